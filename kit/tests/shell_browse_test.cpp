// The folder browser without a display: a seam answers in the user's place.
#include <gtest/gtest.h>

#include <string>

#include "kit/headless_backend.h"
#include "kit/shell_browse.h"
#include "kit/simple_wnd.h"
#include "kit/tests/loop_deadline.h"
#include "kit/wnd_core.h"
#include "platform/codepage.h"

namespace {

using namespace std::chrono_literals;

// A private message number that the seam posts to the window, so the test can see that posted
// messages are still dispatched while the browser is open.
constexpr UINT kMsgProgress = WM_USER + 1001;

// Counts WM_TIMER and kMsgProgress arrivals in its window procedure, then passes every message on
// to DefWindowProc so the default handling is unchanged.
class CountingWnd : public SOUI::CSimpleWnd {
 public:
  int ticks = 0;
  int posted = 0;
  HWND Create() {
    kit::WindowOptions o;
    o.native.width = 10;
    o.native.height = 10;
    return CreateNative(o);
  }
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_TIMER) ++ticks;
    if (msg == kMsgProgress) ++posted;
    return DefWindowProc(msg, wp, lp);
  }
};

class ShellBrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<kit::HeadlessBackend>(true);
    kit::InstallBackend(backend_);
  }
  // The seam is cleared first because the lambda installed by a test captures that test's locals
  // by reference, and a later browse must not reach it.
  void TearDown() override {
    kit::SetFolderBrowserSeam(nullptr);
    kit::InstallBackend(nullptr);
  }
  // Fills a BROWSEINFOW with the given owner, root and display-name buffer, plus a fixed title and
  // flags; the item list it returns belongs to the caller, who frees it with CoTaskMemFree.
  LPITEMIDLIST Browse(HWND owner, LPCITEMIDLIST root, wchar_t* name) {
    BROWSEINFOW bi{};
    bi.hwndOwner = owner;
    bi.pidlRoot = root;
    bi.pszDisplayName = name;
    bi.lpszTitle = L"\u8BF7\u9009\u62E9\u6E38\u620F\u5B89\u88C5\u8DEF\u5F84";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    return SHBrowseForFolderW(&bi);
  }
  std::shared_ptr<kit::HeadlessBackend> backend_;
};

TEST_F(ShellBrowseTest, SeamAnswersWhileTimersAndPostsKeepArriving) {
  CountingWnd main;
  HWND hwnd = main.Create();
  // Timer 80 fires every 200 ms, so the three ticks the seam waits for need at least 600 ms of
  // loop time inside the browse call.
  main.SetTimer(80, 200);
  std::string seenTitle, seenRoot;
  HWND seenOwner = nullptr;
  // The seam receives the title converted to UTF-8 and the root as a path, and records them so
  // they can be checked after the browse returns.
  kit::SetFolderBrowserSeam([&](HWND owner, const std::string& title, const std::string& root) {
    seenOwner = owner;
    seenTitle = title;
    seenRoot = root;
    // The user takes a while; the window's timer and a posted record go on.
    PostMessageW(hwnd, kMsgProgress, 0, 0);
    kittest::LoopDeadline deadline(60s, "three ticks and the posted record while the browser is open");
    // Returns only once three WM_TIMER messages and the one kMsgProgress have been dispatched; the
    // deadline stops the wait after 60 s.
    kit::RunMessageLoopUntil([&] { return main.ticks >= 3 && main.posted == 1; });
    // The answer ends with a slash, but the expected path has none, and the display name receives
    // only the last component.
    return std::optional<std::string>("/srv/\xE6\xB8\xB8\xE6\x88\x8F/");
  });
  LPITEMIDLIST root = nullptr;
  // The drives folder is used as the root; the seam sees it as "/".
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &root), S_OK);
  // The buffer starts as "x" so the test can see it being overwritten.
  wchar_t name[kMaxPathChars] = L"x";
  LPITEMIDLIST chosen = Browse(hwnd, root, name);
  // The root is freed before the chosen list is read, so the chosen list cannot depend on it.
  CoTaskMemFree(root);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(seenOwner, hwnd);
  EXPECT_EQ(seenTitle, WideToUtf8(L"\u8BF7\u9009\u62E9\u6E38\u620F\u5B89\u88C5\u8DEF\u5F84"));
  EXPECT_EQ(seenRoot, "/");
  EXPECT_GE(main.ticks, 3);
  EXPECT_EQ(main.posted, 1);
  wchar_t path[kMaxPathChars] = {};
  EXPECT_TRUE(SHGetPathFromIDListW(chosen, path));
  EXPECT_STREQ(path, L"/srv/\u6E38\u620F");
  EXPECT_STREQ(name, L"\u6E38\u620F");
  CoTaskMemFree(chosen);
}

// Because TearDown clears the seam, no seam is installed at this point, and a failed browse leaves
// an empty display name.
TEST_F(ShellBrowseTest, CancelOutsideRootAndNoBrowserAnswerNothing) {
  wchar_t name[kMaxPathChars] = L"x";
  // No seam and no display: nothing can be shown.
  EXPECT_EQ(Browse(nullptr, nullptr, name), nullptr);
  EXPECT_STREQ(name, L"");

  struct Case {
    std::optional<std::string> answer;
    const char* root;
    const char* expected;  // null: no item list
  } cases[] = {
      {std::nullopt, "/", nullptr},           // cancel
      {std::string(""), "/", nullptr},
      {std::string("/"), "/", "/"},           // the root itself
      {std::string("/data/games"), "/data", "/data/games"},
      {std::string("/data"), "/data", "/data"},
      {std::string("/database"), "/data", nullptr},  // beside the root, not in it
      {std::string("/etc"), "/data", nullptr},
  };
  for (const Case& c : cases) {
    // Each iteration installs a fresh seam that returns that case's answer; an empty answer is
    // refused just like a cancel.
    kit::SetFolderBrowserSeam([&](HWND, const std::string&, const std::string&) { return c.answer; });
    LPITEMIDLIST root = platform::MakeItemIdList(c.root);
    LPITEMIDLIST got = Browse(nullptr, root, name);
    if (c.expected) {
      ASSERT_NE(got, nullptr) << c.root;
      EXPECT_EQ(platform::ItemIdListPath(got), c.expected);
    } else {
      EXPECT_EQ(got, nullptr) << (c.answer ? *c.answer : "(cancel)");
    }
    // In the refused cases got is null, and CoTaskMemFree does nothing with a null pointer.
    CoTaskMemFree(got);
    CoTaskMemFree(root);
  }
  // A null BROWSEINFO also yields no item list, even though the last case's seam is still
  // installed.
  EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
}

}  // namespace
