// The program on a display (a private Xvfb) against a fake file server on
// loopback, asked to stop by a signal on each page, with a message box or
// the folder chooser open, while the time-stamp service never answers, and
// after a confirmed exit has closed the window while the program still
// ends: it must end by itself with exit status 128 plus the signal's number
// (an exit, not a death by the signal), leave no temporary file, keep what
// it installed unless the user had confirmed a stop or an exit, and finish a
// confirmed one with its clean-up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/testing/fake_file_server.h"
#include "installer/tests/desktop_commands.h"
#include "platform/testing/own_host.h"
#include "tools/testing/tool_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::ClickAt;
using desktop_test::FindWindow;
using desktop_test::Gone;
using desktop_test::kActionButtonX;
using desktop_test::kActionButtonY;
using desktop_test::MakeKey;
using desktop_test::PressUntil;
using desktop_test::Sh;
using desktop_test::ShowsStopButton;
using desktop_test::Visible;
using tool_test::ToolProcess;

const char kWindowTitle[] = "Brindle Wick Installer";
const char kChooserTitle[] =
    "\xE8\xAF\xB7\xE9\x80\x89\xE6\x8B\xA9\xE6\xB8\xB8\xE6\x88\x8F\xE5\xAE\x89\xE8\xA3\x85\xE8\xB7\xAF\xE5\xBE\x84";  // 请选择游戏安装路径

// A time-stamp service that takes connections and never answers: every
// request runs into the program's own 3 s limit. It keeps each connection,
// so that a test can tell whether a request is still waiting.
class SilentService {
 public:
  SilentService() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 128) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;  // shut down
        }
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(connection);
        changed_.notify_all();
      }
    });
  }
  ~SilentService() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (int connection : connections_) close(connection);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return port_ != 0; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  int Accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(connections_.size());
  }
  bool WaitForAccepted(int count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return static_cast<int>(connections_.size()) >= count; });
  }
  // The connections whose client has not closed them: the requests that
  // still wait for an answer. (What they sent is read and dropped.)
  int Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int waiting = 0;
    for (int connection : connections_) {
      char piece[4096];
      ssize_t got;
      while ((got = recv(connection, piece, sizeof piece, MSG_DONTWAIT)) > 0) {
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++waiting;
    }
    return waiting;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<int> connections_;
  std::thread acceptor_;
};

// The program's temporary files (.brindle-*.part) anywhere under a folder.
std::vector<fs::path> TemporaryFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".brindle-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
      found.push_back(it->path());
  }
  return found;
}

// Whether the window `id` with this title has gone, shown or hidden, as a
// search that ran to its end found.
bool WindowGone(const std::string& title, const std::string& id) {
  const auto ids = desktop_test::WindowsTitled(title, true);
  return ids && std::find(ids->begin(), ids->end(), id) == ids->end();
}

// Where the window is when the signal comes.
enum class Where {
  kFirstPage,           // page 0
  kFolderChooser,       // page 0, the folder chooser open
  kDownloading,         // page 1, a file half written under its temporary name
  kStopQuestion,        // page 1 as above, the stop question open
  kConfirmedStop,       // page 1, a stop confirmed and still under way
  kAfterConfirmedExit,  // an exit confirmed on page 1, the window gone, the program still ending
  kFinished,            // page 2
};

struct Row {
  const char* name;
  Where where;
  int signal;
  bool silentTimeService;  // every time-stamp request runs into its 3 s limit
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class StopSignalDesktopTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    std::string templ = (fs::temp_directory_path() / "brindle-signal-XXXXXX").string();
    tmp_ = mkdtemp(templ.data());
    fs::create_directories(tmp_ / "desktop");
  }
  void TearDown() override {
    std::error_code ec;
    if (!tmp_.empty()) fs::remove_all(tmp_, ec);
  }
  fs::path tmp_;
};

TEST_P(StopSignalDesktopTest, EndsWithTheSignalsStatusAndLeavesNoTemporaryFile) {
  const Row& row = GetParam();
  const bool pageOne = row.where == Where::kDownloading || row.where == Where::kStopQuestion ||
                       row.where == Where::kConfirmedStop || row.where == Where::kAfterConfirmedExit;
  const bool confirmed = row.where == Where::kConfirmedStop || row.where == Where::kAfterConfirmedExit;
  const std::string key = MakeKey();
  fake_server::FakeFileServer server({key, "files.brindle.test", nullptr});
  std::vector<fake_server::GameFile> game = {
      {"BrindleWick/Brindle Wick.exe", fake_server::Content::Bytes(std::string(300000, 'B')), {}, {}},
      {"vexoro/vexoro.exe", fake_server::Content::Bytes("acc"), {}, {}},
      {"BrindleWick/data/big.pak", fake_server::Content::Generated(8 << 20, 3), {}, {}},
  };
  server.AddGame(28238, "2.0.1", game);
  if (pageOne) {
    // Half of the last file, then nothing: it stays under its temporary name.
    fake_server::Knobs stall;
    stall.stall = true;
    server.SetKnobs(fake_server::FileUrlPath(28238, "2.0.1", "BrindleWick/data/big.pak"), stall);
  }
  ASSERT_TRUE(server.Start());
  SilentService silent;
  ASSERT_TRUE(silent.ok());

  // A file of the user's in the game's folder: only the clean-up of a
  // confirmed stop or exit removes it.
  const fs::path install = tmp_ / "install here";
  const fs::path users = install / "BrindleWick" / "saves" / "slot1.sav";
  fs::create_directories(users.parent_path());
  std::ofstream(users) << "mine";

  fs::create_directories(tmp_ / "output");
  ToolProcess program({INSTALLER_EXE},
                      {{"BRINDLE_FILE_SERVER_URL", server.BaseUrl()},
                       {"BRINDLE_TIME_SERVICE_URL", row.silentTimeService ? silent.Url() : server.TimeUrl()},
                       {"BRINDLE_URL_SIGN_KEY", key},
                       {"BRINDLE_REFERER", "files.brindle.test"},
                       {"BRINDLE_COLLECTOR_HOST", platform::test_support::OwnLoopbackHost()},
                       {"BRINDLE_COMMON_DESKTOP", (tmp_ / "desktop").string()},
                       {"ProgramFiles(x86)", tmp_.string()},
                       {"GSETTINGS_BACKEND", "memory"},
                       {"NO_AT_BRIDGE", "1"}},
                      tmp_.string(), (tmp_ / "output").string());
  ASSERT_TRUE(program.Started());
  const std::string window = FindWindow(kWindowTitle);
  ASSERT_FALSE(window.empty()) << program.Ending() << "\n" << program.Err();
  Sh("xdotool windowfocus --sync " + window);

  // The folder is there before the install: the install has begun once
  // the job asks for its first time stamp, or the progress page shows its
  // stop button.
  auto installBegan = [&] { return server.TimeRequests() > 0 || silent.Accepted() > 0 || ShowsStopButton(window); };
  auto startInstall = [&] {
    ClickAt(window, 500, 459);  // the folder field
    Sh("xdotool key ctrl+a BackSpace");
    Sh("xdotool type --delay 5 '" + install.string() + "'");
    ASSERT_TRUE(PressUntil(window, kActionButtonX, kActionButtonY, installBegan, "the install button"))
        << "no sign of the install's start";  // btn_install
  };
  // Presses the button at (x, y) until the question it opens shows, then
  // OK in it until it has gone.
  auto confirm = [&](int x, int y, const std::string& what) {
    ASSERT_TRUE(PressUntil(window, x, y, [] { return Visible("messageBox"); }, what)) << "no question";
    const std::string box = FindWindow("messageBox");
    ASSERT_FALSE(box.empty());
    Sh("xdotool windowfocus --sync " + box);
    ASSERT_TRUE(PressUntil(box, 112, 140, [] { return Gone("messageBox"); }, "the question's OK button"))
        << "the question is still open";  // btn_ok
  };
  switch (row.where) {
    case Where::kFirstPage:
      break;
    case Where::kFolderChooser:
      ASSERT_TRUE(PressUntil(window, 633, 459, [] { return Visible(kChooserTitle); }, "the folder button"))
          << "no folder chooser";  // btn_select_dir
      break;
    case Where::kDownloading:
    case Where::kStopQuestion:
      ASSERT_NO_FATAL_FAILURE(startInstall());
      ASSERT_TRUE(server.WaitForStall(120000));
      ASSERT_TRUE(tool_test::WaitUntil([&] { return !TemporaryFiles(install).empty(); }, 60s));
      if (row.where == Where::kStopQuestion) {
        ASSERT_TRUE(PressUntil(window, kActionButtonX, kActionButtonY, [] { return Visible("messageBox"); },
                               "the stop button"))
            << "no question";  // btn_stop
      }
      break;
    case Where::kConfirmedStop: {
      // With the time-stamp service silent the job takes about 9 s (three
      // requests of 3 s) to reach the point where it sees the stop: the
      // signal must come while the confirmed stop is still under way. The
      // program is frozen while the test looks, and signalled while frozen.
      ASSERT_NO_FATAL_FAILURE(startInstall());
      ASSERT_NO_FATAL_FAILURE(confirm(kActionButtonX, kActionButtonY, "the stop button"));  // btn_stop
      ASSERT_TRUE(tool_test::WaitUntil([] { return Gone("messageBox"); }, 60s));
      ASSERT_TRUE(program.Freeze(60s)) << "the program " << program.Ending() << " before the signal could come\n"
                                       << program.Err();
      // Only the job asks for time stamps, one at a time. Between two of its
      // requests none waits; the next comes at once.
      if (silent.Waiting() == 0 && fs::exists(users)) {
        const int before = silent.Accepted();
        ASSERT_TRUE(program.Thaw());
        silent.WaitForAccepted(before + 1, 10s);
        ASSERT_TRUE(program.Freeze(60s)) << program.Ending() << "\n" << program.Err();
      }
      const int waiting = silent.Waiting();
      const bool cleanedUp = !fs::exists(users);
      EXPECT_GE(waiting, 1) << "the time-stamp service holds no request from the job: the stop may be over "
                               "before the signal could come";
      EXPECT_FALSE(cleanedUp) << "the stop's clean-up ran before the signal could come (" << users << " is gone)";
      if (waiting < 1 || cleanedUp) {
        program.Thaw();
        return;
      }
      break;
    }
    case Where::kAfterConfirmedExit: {
      // The exit hides the window; the job sees the stop after its time-stamp
      // requests (3 s each) and reports it, the window goes, and the job's
      // last time-stamp request then holds the program while the services
      // shut down. The signal must come in that request: the program is
      // frozen while the test looks, and signalled while it is frozen.
      ASSERT_NO_FATAL_FAILURE(startInstall());
      ASSERT_NO_FATAL_FAILURE(confirm(798, 94, "the close button"));  // btn_close1: exit
      ASSERT_TRUE(tool_test::WaitUntil([&] { return WindowGone(kWindowTitle, window) || !program.Running(); }, 60s))
          << "the window is still there 60 s after the confirmed exit";
      ASSERT_TRUE(program.Freeze(60s)) << "the program " << program.Ending()
                                       << " before the signal could come after its window\n"
                                       << program.Err();
      // The window went after the job's report, so a request that waits now
      // is the job's last one. None waits when the job has not yet begun it
      // (it then comes next) or is past it (too slow a test: it fails).
      if (silent.Waiting() == 0) {
        const int before = silent.Accepted();
        ASSERT_TRUE(program.Thaw());
        ASSERT_TRUE(silent.WaitForAccepted(before + 1, 10s))
            << "no time-stamp request after the window went: the program " << program.Ending()
            << " before the test caught its last request\n"
            << program.Err();
        ASSERT_TRUE(program.Freeze(60s)) << program.Ending() << "\n" << program.Err();
      }
      ASSERT_EQ(silent.Waiting(), 1) << "the job's last request is over before the signal could come";
      break;
    }
    case Where::kFinished:
      ASSERT_NO_FATAL_FAILURE(startInstall());
      ASSERT_TRUE(tool_test::WaitUntil([&] { return fs::exists(tmp_ / "desktop" / "Brindle Wick.desktop"); }, 120s));
      break;
  }

  ASSERT_TRUE(program.Signal(row.signal));
  if (row.where == Where::kConfirmedStop || row.where == Where::kAfterConfirmedExit) {
    ASSERT_TRUE(program.Thaw());
  }
  const int status = program.Wait(60s);
  server.ReleaseStalls();
  ASSERT_FALSE(program.Running()) << "still running 60 s after signal " << row.signal;
  ASSERT_EQ(program.KilledBy(), 0) << program.Ending() << " instead of ending by itself\n" << program.Err();
  EXPECT_EQ(status, 128 + row.signal) << program.Ending() << "\n" << program.Err();
  const std::vector<fs::path> leftovers = TemporaryFiles(install);
  EXPECT_TRUE(leftovers.empty()) << leftovers.front();
  if (confirmed) {
    EXPECT_FALSE(fs::exists(install / "BrindleWick"));  // the clean-up ran
  } else {
    EXPECT_TRUE(fs::exists(users));
  }
  if (row.where == Where::kDownloading || row.where == Where::kStopQuestion) {
    // What was installed before the signal stays.
    EXPECT_EQ(fs::file_size(install / "BrindleWick" / "Brindle Wick.exe"), 300000u);
  }
  if (row.where == Where::kFinished) {
    EXPECT_EQ(fs::file_size(install / "BrindleWick" / "data" / "big.pak"), 8u << 20);
  }
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Pages, StopSignalDesktopTest,
    ::testing::Values(Row{"FirstPage", Where::kFirstPage, SIGTERM, false},
                      Row{"FolderChooserOpen", Where::kFolderChooser, SIGINT, false},
                      Row{"DownloadingWhileTheTimeServiceIsSilent", Where::kDownloading, SIGHUP, true},
                      Row{"StopQuestionOpen", Where::kStopQuestion, SIGINT, false},
                      Row{"ConfirmedStopWhileTheTimeServiceIsSilent", Where::kConfirmedStop, SIGTERM, true},
                      Row{"AfterAConfirmedExitClosedTheWindow", Where::kAfterConfirmedExit, SIGINT, true},
                      Row{"Finished", Where::kFinished, SIGHUP, false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
