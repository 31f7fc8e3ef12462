// The built-in names and the size texts.
#include "installer/names.h"
#include "installer/tests/window_test_support.h"

namespace wintest {
namespace {

TEST(BuiltInNames, HoldTheGameAndTheAccelerator) {
  EXPECT_EQ(kGameName, L"Brindle Wick");
  EXPECT_EQ(kAccFolderName, L"vexoro");
  EXPECT_EQ(kAccExeName, L"vexoro.exe");
  EXPECT_EQ(kGameFolderName, L"BrindleWick");
  EXPECT_EQ(kGameExeName, L"Brindle Wick.exe");
}

// The expected texts divide by 1024 once per unit with one decimal: 1536 gives 1.5KB, and 1048575
// still reads 1024.0KB because it is one byte short of 1048576. From 1099511627776 (1024 GB)
// upward the cases expect plain bytes rather than a larger unit.
TEST(FormatSize, UsesTheUnitOfItsPowerOf1024) {
  struct Case {
    std::uint64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0B"},
      {512, L"512B"},
      {1023, L"1023B"},
      {1024, L"1.0KB"},
      {1536, L"1.5KB"},
      {1048575, L"1024.0KB"},
      {1048576, L"1.0MB"},
      {3 * 1048576 + 17, L"3.0MB"},
      {1073741823, L"1024.0MB"},
      {1073741824, L"1.0GB"},
      {1099511627775ull, L"1024.0GB"},
      {1099511627776ull, L"1099511627776B"},
      {UINT64_MAX, L"18446744073709551615B"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace wintest
