/*
 * Exercises the Windows-style shims over POSIX files and processes. The tests cover folder
 * creation and removal with their error codes, environment and module-name lookups with wide
 * strings, and drive-letter mapping below a configurable root. They also cover the settings lookup
 * order, the debug-output sink and its standard-error default, and the interlocked and per-thread
 * last-error helpers. Tests that change a setting use ScopedOverride, so the earlier value returns
 * when the scope ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "platform/fs.h"
#include "platform/settings.h"
#include "platform/sync.h"

namespace fs = std::filesystem;
using platform::settings::Key;
using platform::settings::ScopedOverride;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // rel is appended as it is, so callers pass it with a leading slash, as in "/f.txt".
  std::wstring wpath(const std::string& rel = "") const { return Utf8ToWide(path_ + rel); }

 private:
  std::string path_;
};

TEST(FsTest, CreateDirectoryMakesEveryMissingFolder) {
  TempDir tmp;
  // The wide name is stored on disk as UTF-8: the check below looks for the UTF-8 bytes of the
  // same character.
  std::wstring deep = tmp.wpath("/a/b c/\u4E2D");
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), 0);
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/a/b c/\xE4\xB8\xAD"));
  EXPECT_TRUE(PathFileExistsW(deep.c_str()));
  // A second call on an existing folder answers ERROR_ALREADY_EXISTS, not 0.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), static_cast<int>(ERROR_ALREADY_EXISTS));
  // Backslashes separate folders too.
  std::string mixed = tmp.path() + "\\x\\y";
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, mixed.c_str(), nullptr), 0);
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/x/y"));
}

TEST(FsTest, CreateDirectoryFailures) {
  TempDir tmp;
  std::ofstream(tmp.path() + "/file") << "x";
  // A file at the full path answers ERROR_FILE_EXISTS, while a file in the middle of the path
  // answers ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, (tmp.path() + "/file").c_str(), nullptr),
            static_cast<int>(ERROR_FILE_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, (tmp.path() + "/file/sub").c_str(), nullptr),
            static_cast<int>(ERROR_PATH_NOT_FOUND));
  // Relative and empty paths are refused with ERROR_BAD_PATHNAME, and nothing is created relative
  // to the working directory.
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, "relative/dir", nullptr), static_cast<int>(ERROR_BAD_PATHNAME));
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, "", nullptr), static_cast<int>(ERROR_BAD_PATHNAME));
  EXPECT_FALSE(fs::exists("relative"));
}

TEST(FsTest, DeleteAndRemove) {
  TempDir tmp;
  fs::create_directories(tmp.path() + "/full/inner");
  std::ofstream(tmp.path() + "/f.txt") << "x";
  EXPECT_TRUE(DeleteFileW(tmp.wpath("/f.txt").c_str()));
  EXPECT_FALSE(PathFileExistsW(tmp.wpath("/f.txt").c_str()));
  EXPECT_FALSE(DeleteFileW(tmp.wpath("/f.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(tmp.wpath("/full").c_str()));   // a folder is not a file
  EXPECT_FALSE(RemoveDirectoryW(tmp.wpath("/full").c_str()));  // not empty
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(RemoveDirectoryW(tmp.wpath("/full/inner").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(tmp.wpath("/full").c_str()));
}

TEST(FsTest, EnvironmentAndModuleName) {
  setenv("BRINDLE_TEST_VALUE", "abc\xE4\xB8\xAD", 1);
  wchar_t small[3];
  // With room for 3 wide characters, the call answers the size needed including the terminator:
  // abc plus one character is 4, plus 1 makes 5. With enough room, it answers the length without
  // the terminator.
  EXPECT_EQ(GetEnvironmentVariableW(L"BRINDLE_TEST_VALUE", small, 3), 5u);  // needed size with terminator
  wchar_t buf[16];
  EXPECT_EQ(GetEnvironmentVariableW(L"BRINDLE_TEST_VALUE", buf, 16), 4u);
  EXPECT_EQ(std::wstring(buf), L"abc\u4E2D");
  EXPECT_EQ(GetEnvironmentVariableW(L"BRINDLE_SURELY_UNSET", buf, 16), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  ASSERT_GT(n, 0u);
  // Compared with the canonical target of /proc/self/exe, so the shim must report the resolved
  // executable path.
  EXPECT_EQ(WideToUtf8(std::wstring(path, n)), fs::canonical("/proc/self/exe").string());
  wchar_t tiny[4];
  EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A cut-off result is still terminated: 3 characters and a null fill the 4-slot buffer.
  EXPECT_EQ(tiny[3], L'\0');
}

TEST(FsTest, DrivePathsMapBelowTheDriveRoot) {
  {
    // A drive letter of either case is dropped and backslashes become slashes below the root; a
    // path that is already POSIX stays as it is.
    ScopedOverride root(Key::kDriveRoot, std::string("/tmp/root"));
    EXPECT_EQ(platform::MapDrivePath("C:\\vexorodebug.txt"), "/tmp/root/vexorodebug.txt");
    EXPECT_EQ(platform::MapDrivePath("c:\\a\\b.log"), "/tmp/root/a/b.log");
    EXPECT_EQ(platform::MapDrivePath("/opt/x.switch"), "/opt/x.switch");
  }
  // With the root cleared, drive paths map below /.
  ScopedOverride root(Key::kDriveRoot, std::nullopt);
  EXPECT_EQ(platform::MapDrivePath("C:\\vexorodebug.str"), "/vexorodebug.str");
}

// Lookup order: the default when the environment variable is unset, the environment value when it
// is set, and a ScopedOverride above both while it lives.
TEST(SettingsTest, EnvironmentOverridesDefaultAndTestsOverrideBoth) {
  const auto& s = platform::settings::Describe(Key::kCommonPrograms);
  EXPECT_STREQ(s.name, "BRINDLE_COMMON_PROGRAMS");
  unsetenv("BRINDLE_COMMON_PROGRAMS");
  EXPECT_EQ(platform::settings::Get(Key::kCommonPrograms), "/usr/local/share/applications");
  EXPECT_FALSE(platform::settings::IsSet(Key::kCommonPrograms));
  setenv("BRINDLE_COMMON_PROGRAMS", "/srv/apps", 1);
  EXPECT_EQ(platform::settings::Get(Key::kCommonPrograms), "/srv/apps");
  {
    ScopedOverride o(Key::kCommonPrograms, std::string("/x"));
    EXPECT_EQ(platform::settings::Get(Key::kCommonPrograms), "/x");
  }
  EXPECT_EQ(platform::settings::Get(Key::kCommonPrograms), "/srv/apps");
  unsetenv("BRINDLE_COMMON_PROGRAMS");
  // Every setting has a BRINDLE_ name and the key secret is marked.
  for (const auto& setting : platform::settings::All()) {
    EXPECT_EQ(std::string(setting.name).rfind("BRINDLE_", 0), 0u);
  }
  EXPECT_TRUE(platform::settings::Describe(Key::kUrlSignKey).secret);
}

TEST(DebugOutputTest, SinkReceivesUtf8FromEveryForm) {
  std::vector<std::string> got;
  // SetDebugOutputSink answers the sink it replaces, and that sink is put back so later tests see
  // the default again.
  auto old = SetDebugOutputSink([&](const std::string& s) { got.push_back(s); });
  OutputDebugStringA("plain");
  OutputDebugStringW(L"\u4E2D");
  // Text in the CP_GBK code page reaches the sink converted to UTF-8.
  OutputDebugStringCp("QV_ES \xD6\xD0", CP_GBK);
  SetDebugOutputSink(old);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "plain");
  EXPECT_EQ(got[1], "\xE4\xB8\xAD");
  EXPECT_EQ(got[2], "QV_ES \xE4\xB8\xAD");
}

TEST(DebugOutputTest, DefaultSinkIsSilentUnlessSwitchedOn) {
  // With the switch cleared the default sink writes nothing; set to "1", it writes each text to
  // standard error followed by a line break.
  ScopedOverride off(Key::kDebugOutput, std::nullopt);
  testing::internal::CaptureStderr();
  OutputDebugStringA("hidden");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ScopedOverride on(Key::kDebugOutput, std::string("1"));
  testing::internal::CaptureStderr();
  OutputDebugStringW(L"shown \u4E2D");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown \xE4\xB8\xAD\n");
}

// On standard error every text ends its own line: one that lacks a line
// break gets one, one that has it keeps it, and the texts themselves (what
// an installed sink receives) stay as they are.
TEST(DebugOutputTest, DefaultSinkEndsEveryTextWithALineBreak) {
  ScopedOverride on(Key::kDebugOutput, std::string("1"));
  testing::internal::CaptureStderr();
  OutputDebugStringCp("QV_ES \xD6\xD0", CP_GBK);
  OutputDebugStringA("ends its line\n");
  // An empty text still ends a line of its own, which gives a lone line break.
  OutputDebugStringA("");
  OutputDebugStringA("last");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QV_ES \xE4\xB8\xAD\nends its line\n\nlast\n");
}

TEST(SyncTest, InterlockedAndIds) {
  // Compare-exchange answers the value it saw before the call and swaps only when that value
  // equals the comparand.
  InterlockedWord w{0};
  EXPECT_EQ(InterlockedCompareExchange(&w, 1, 0), 0u);
  EXPECT_EQ(InterlockedCompareExchange(&w, 2, 0), 1u);  // fails, answers the old value
  EXPECT_EQ(InterlockedExchange(&w, 7), 1u);
  EXPECT_EQ(w.load(), 7u);
  EXPECT_GT(GetCurrentThreadId(), 0u);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  SetLastError(42);
  DWORD other = 0;
  // The last error is kept per thread: a new thread starts at 0, and this thread's 42 is left
  // untouched.
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 42u);
}

}  // namespace
