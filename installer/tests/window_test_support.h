// Test support for the installer window: the kit set up headless, a fake
// download manager, a scheduler that acts inside modal loops, temporary
// folders, environment variables and a telemetry listener.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/manager.h"
#include "installer/main_dlg.h"
#include "installer/message_box.h"
#include "kit/shell_browse.h"
#include "kit/simple_wnd.h"
#include "kit/tests/kit_test_env.h"
#include "kit/tests/loop_deadline.h"
#include "platform/codepage.h"
#include "platform/settings.h"
#include "platform/testing/own_host.h"
#include "platform/testing/scoped_env.h"
#include "platform/udp_receiver.h"
#include "reporter/tests/telemetry_test_util.h"

namespace wintest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "brindle-window-XXXXXX").string();
    char* made = mkdtemp(templ.data());
    path_ = made ? fs::path(made) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::wstring wide(const std::string& sub = "") const {
    return Utf8ToWide(sub.empty() ? path_.string() : (path_ / sub).string());
  }

 private:
  fs::path path_;
};

inline void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

using platform::test_support::ScopedEnv;

// The manager's interface, recording every call.
class FakeManager : public IVexoroGameDownloadManager {
 public:
  struct Start {
    std::int32_t gameId;
    std::wstring folder;
    GameDownloadProgressCallback progress;
    GameDownloadSpeedCallback speed;
    void* userData;
  };

  bool StartGameDownload(std::int32_t gameId, const wchar_t* installDir, GameDownloadProgressCallback progress,
                         GameDownloadSpeedCallback speed, void* userData) override {
    starts.push_back({gameId, installDir ? installDir : L"", progress, speed, userData});
    calls.push_back("start");
    if (refuseStarts) {
      GameDownloadProgressInfo info;
      info.gameId = gameId;
      info.status = eStatusAlreadyRunning;
      progress(userData, info);
      return false;
    }
    if (onStart) onStart(starts.back());
    return true;
  }
  bool StopGameDownload(std::int32_t gameId) override {
    stopIds.push_back(gameId);
    calls.push_back("stop");
    if (onStop) onStop();
    return true;
  }
  bool StartGameUpdate(std::int32_t, const wchar_t*, GameDownloadProgressCallback, GameDownloadSpeedCallback,
                       void*) override {
    return false;
  }
  bool StopGameUpdate(std::int32_t) override { return true; }
  bool RetryGameDownload(std::int32_t gameId) override {
    retryIds.push_back(gameId);
    calls.push_back("retry");
    return true;
  }

  // Reports a record through the last start's callback, as the job would.
  void Report(std::int32_t status, std::uint64_t done = 0, std::uint64_t total = 0, double ratio = 0.0) {
    ASSERT_FALSE(starts.empty());
    GameDownloadProgressInfo info;
    info.gameId = kGameId;
    info.status = status;
    info.downloadedBytes = done;
    info.totalBytes = total;
    info.downloadRatio = ratio;
    starts.back().progress(starts.back().userData, info);
  }

  std::vector<Start> starts;
  std::vector<std::int32_t> stopIds;
  std::vector<std::int32_t> retryIds;
  std::vector<std::string> calls;
  bool refuseStarts = false;
  std::function<void(const Start&)> onStart;
  std::function<void()> onStop;
};

// Runs actions after a delay on the loop's clock, also inside modal loops.
class Scheduler : public SOUI::CSimpleWnd {
 public:
  Scheduler() {
    kit::WindowOptions o;
    o.native.width = 1;
    o.native.height = 1;
    CreateNative(o);
  }
  void At(unsigned ms, std::function<void()> action) {
    UINT_PTR id = ++next_;
    actions_[id] = std::move(action);
    SetTimer(id, ms);
  }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_TIMER) {
      KillTimer(wParam);
      auto it = actions_.find(wParam);
      if (it != actions_.end()) {
        auto action = std::move(it->second);
        actions_.erase(it);
        action();
      }
      return 0;
    }
    return DefWindowProc(msg, wParam, lParam);
  }

 private:
  UINT_PTR next_ = 0;
  std::map<UINT_PTR, std::function<void()>> actions_;
};

// What a message box showed and how the test answered it.
struct BoxSeen {
  std::wstring message;
  int mode = -1;
  std::wstring okText, cancelText;
  bool okVisible = false, cancelVisible = false;
  HWND owner = nullptr;
};

// One telemetry datagram, inflated and read.
struct Event {
  std::map<std::string, std::string> strings;
  std::map<std::string, std::int64_t> ints;
};

// A collector at port 39600 of a loopback host of this test's own, with the
// collector host setting pointing there while it lives.
class TelemetryListener {
 public:
  TelemetryListener()
      : ip_(platform::test_support::OwnLoopbackHost()),
        receiver_(ip_, 39600),
        host_(platform::settings::Key::kCollectorHost, ip_) {}
  bool ok() const { return receiver_.ok(); }
  const std::string& Error() const { return receiver_.Error(); }
  std::optional<Event> Next(int timeoutMs = 3000) {
    auto datagram = receiver_.Receive(timeoutMs);
    if (!datagram) return std::nullopt;
    auto text = telemetry_test::Inflate(*datagram);
    if (!text) return std::nullopt;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text->data(), text->data() + text->size(), &root, &errors) || !root.isObject())
      return std::nullopt;
    Event e;
    for (const auto& name : root.getMemberNames()) {
      const Json::Value& v = root[name];
      if (v.isString()) {
        e.strings[name] = v.asString();
      } else if (v.isIntegral()) {
        e.ints[name] = v.asInt64();
      }
    }
    return e;
  }

 private:
  const std::string ip_;
  platform::net::UdpReceiver receiver_;
  platform::settings::ScopedOverride host_;
};

// The kit as the program sets it up (headless, virtual clock), a main
// window with a fake manager, a desktop folder and an install folder.
class WindowFixture : public ::testing::Test {
 public:
  void SetUp() override {
    kit_ = std::make_unique<kittest::KitEnv>(virtualClock_);
    desktop_ = std::make_unique<platform::settings::ScopedOverride>(platform::settings::Key::kCommonDesktop,
                                                                    (tmp_.path() / "desktop").string());
    fs::create_directories(tmp_.path() / "desktop");
    installer::SetMessageBoxObserver([this](CMessageBox& box) { OnBox(box); });
  }
  void TearDown() override {
    dlg_.reset();
    scheduler_.reset();
    installer::SetMessageBoxObserver(nullptr);
    kit::SetFolderBrowserSeam(nullptr);
    kit_.reset();
  }

  virtual ~WindowFixture() = default;

  virtual MainDlgEnv Env() {
    MainDlgEnv env;
    env.manager = [this]() -> IVexoroGameDownloadManager* { return &manager_; };
    if (withReporter_) env.createReporter = &CreateWindowReporter;
    env.shellExecute = [this](HWND owner, const wchar_t* op, const wchar_t* file, const wchar_t* params,
                              const wchar_t* dir, int show) {
      launches_.push_back({owner, op, file, params, dir, show});
    };
    env.releaseServices = [this] { manager_.calls.push_back("release"); };
    return env;
  }

  // Creates the window as the program's entry does, without running its loop.
  void Open() {
    dlg_.reset();
    kit::DiscardQuit();  // an earlier main window's end asked for a quit
    dlg_ = std::make_unique<CMainDlg>(Env());
    ASSERT_NE(dlg_->Create(nullptr, 0, 0, 0, 0), nullptr);
    hwnd_ = dlg_->m_hWnd;
    dlg_->SendMessage(WM_INITDIALOG, 0, 0);
    dlg_->CenterWindow(hwnd_);
    dlg_->ShowWindow(SW_SHOWNORMAL);
    scheduler_ = std::make_unique<Scheduler>();
  }

  // Opens the window with the field set to a folder, presses install.
  void OpenAndInstall(const std::wstring& folder) {
    Open();
    SetField(folder);
    Click(L"btn_install");
  }

  SOUI::SWindow* W(const wchar_t* name) { return dlg_->FindChildByName(name); }
  int Page() { return dlg_->FindChildByName2<SOUI::STabCtrl>(L"tab_install_page")->GetCurSel(); }
  std::wstring Field() { return W(L"edid_install_dir")->GetWindowText(); }
  void SetField(const std::wstring& text) {
    static_cast<SOUI::SEdit*>(W(L"edid_install_dir"))->SetWindowText(text.c_str());
  }
  // A real click: mouse move, press and release over the widget.
  void Click(const wchar_t* name) {
    SOUI::SWindow* w = W(name);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->IsVisible(TRUE)) << "not visible: " << WideToUtf8(name);
    kittest::Click(hwnd_, w);
  }
  // One tick of timer 80.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      kit_->backend->Advance(200ms);
      kit::PumpPending();
    }
  }
  void Pump() { kit::PumpPending(); }

  // Answers the next message boxes in turn: "btn_ok", "btn_cancel" or
  // "btn_close", clicked after delayMs on the loop's clock (timers and
  // posted messages keep running meanwhile); `during` runs while it is open.
  struct BoxAnswer {
    std::wstring button;
    unsigned delayMs = 0;
    std::function<void()> during;
  };
  void AnswerBox(std::wstring button, unsigned delayMs = 0, std::function<void()> during = nullptr) {
    answers_.push_back({std::move(button), delayMs, std::move(during)});
  }
  void OnBox(CMessageBox& box) {
    BoxSeen seen;
    seen.message = box.GetMessage();
    seen.mode = box.GetButtons().mode;
    seen.okText = box.FindChildByName(L"btn_ok")->GetWindowText();
    seen.cancelText = box.FindChildByName(L"btn_cancel")->GetWindowText();
    seen.okVisible = box.FindChildByName(L"btn_ok")->IsVisible();
    seen.cancelVisible = box.FindChildByName(L"btn_cancel")->IsVisible();
    seen.owner = kit::OwnerOf(box.m_hWnd);
    boxes_.push_back(seen);
    BoxAnswer a{L"btn_close", 0, nullptr};
    if (!answers_.empty()) {
      a = answers_.front();
      answers_.erase(answers_.begin());
    }
    CMessageBox* target = &box;
    if (a.during) scheduler_->At(1, a.during);
    HWND boxWnd = box.m_hWnd;
    // A box that the answer does not end fails the test instead of hanging it.
    boxDeadlines_.push_back(std::make_unique<kittest::LoopDeadline>(
        std::chrono::seconds(60), "the message box answered with " + WideToUtf8(a.button.c_str()),
        [boxWnd] { return !IsWindow(boxWnd); }));
    scheduler_->At(a.delayMs + 2, [target, boxWnd, button = a.button] {
      if (!IsWindow(boxWnd)) return;  // it ended some other way
      kittest::Click(boxWnd, target->FindChildByName(button.c_str()));
    });
  }

  struct Launch {
    HWND owner;
    std::wstring op, file, params, dir;
    int show;
  };

  TempDir tmp_;
  std::unique_ptr<kittest::KitEnv> kit_;
  std::unique_ptr<platform::settings::ScopedOverride> desktop_;
  FakeManager manager_;
  bool withReporter_ = false;
  bool virtualClock_ = true;
  std::unique_ptr<CMainDlg> dlg_;
  std::unique_ptr<Scheduler> scheduler_;
  HWND hwnd_ = nullptr;
  std::vector<Launch> launches_;
  std::vector<BoxAnswer> answers_;
  std::vector<BoxSeen> boxes_;
  std::vector<std::unique_ptr<kittest::LoopDeadline>> boxDeadlines_;
};

}  // namespace wintest
