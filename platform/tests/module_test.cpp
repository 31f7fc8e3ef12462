/*
 * Checks the module and clock shims. Code and data addresses map to the loaded object that holds
 * them, and that object's file path is reported through the platform calls and through both
 * GetModuleFileName forms, with their Windows error codes. GetLocalTime is checked against the
 * realtime clock to the second and to the millisecond.
 */
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/systime.h"

namespace {

// A global of the test binary itself, so its address lies in the executable's image.
int g_marker;

TEST(ModuleTest, AddressesMapToTheirModules) {
  HMODULE exe = platform::ModuleFromAddress(&g_marker);
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(platform::ModuleFilePath(exe), platform::ExecutablePath());
  // A null module stands for the executable.
  EXPECT_EQ(platform::ModuleFilePath(nullptr), platform::ExecutablePath());

  // getpid comes from the C library, which is a different module from the executable.
  HMODULE libc = platform::ModuleFromAddress(reinterpret_cast<const void*>(&::getpid));
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(libc, exe);
  std::string libcPath = platform::ModuleFilePath(libc);
  EXPECT_NE(libcPath.find("libc"), std::string::npos) << libcPath;

  char narrow[4096];
  wchar_t wide[4096];
  EXPECT_EQ(GetModuleFileNameA(exe, narrow, sizeof narrow), platform::ExecutablePath().size());
  EXPECT_EQ(narrow, platform::ExecutablePath());
  EXPECT_EQ(GetModuleFileNameW(libc, wide, 4096), Utf8ToWide(libcPath).size());
  EXPECT_EQ(WideToUtf8(wide), libcPath);

  EXPECT_EQ(platform::ModuleFromAddress(nullptr), nullptr);
}

TEST(ModuleTest, FileNameErrors) {
  char tiny[4];
  // With room for 4 characters, the call answers the buffer size and sets
  // ERROR_INSUFFICIENT_BUFFER; the text is cut to 3 characters plus the terminating null.
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(tiny), platform::ExecutablePath().substr(0, 3));

  char buf[64];
  wchar_t wbuf[64];
  // No module is loaded at address 16, so both forms answer 0 and set ERROR_INVALID_HANDLE.
  HMODULE unknown = reinterpret_cast<HMODULE>(std::uintptr_t{16});
  EXPECT_EQ(GetModuleFileNameA(unknown, buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleFileNameW(unknown, wbuf, 64), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleFileNameA(nullptr, nullptr, 10), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Both bounds come from the clock GetLocalTime reads: time() reads the
// kernel's coarse clock, which can still be in the previous second.
TEST(SysTimeTest, LocalTimeMatchesTheClock) {
  struct timespec before = {}, after = {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &before), 0);
  SYSTEMTIME st;
  GetLocalTime(&st);
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &after), 0);
  struct tm tm = {};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_isdst = -1;
  // mktime turns the local broken-down time back into seconds and fills in tm_wday for the weekday
  // check. tm_isdst of -1 lets it work out daylight saving itself.
  time_t back = ::mktime(&tm);
  EXPECT_GE(back, before.tv_sec);
  EXPECT_LE(back, after.tv_sec);
  EXPECT_EQ(tm.tm_wday, st.wDayOfWeek);
  EXPECT_LT(st.wMilliseconds, 1000);
  // To the millisecond, too.
  auto ms = [](const struct timespec& ts) { return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000; };
  // The two clock readings bracket the GetLocalTime call, so its time in milliseconds must fall
  // between them.
  int64_t backMs = int64_t{back} * 1000 + st.wMilliseconds;
  EXPECT_GE(backMs, ms(before));
  EXPECT_LE(backMs, ms(after));
}

}  // namespace
