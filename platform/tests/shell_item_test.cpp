#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "platform/shell_item.h"

namespace {

TEST(ShellItemTest, DrivesFolderIsTheFileSystemRoot) {
  LPITEMIDLIST list = reinterpret_cast<LPITEMIDLIST>(1);
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &list), S_OK);
  wchar_t path[kMaxPathChars] = L"x";
  EXPECT_TRUE(SHGetPathFromIDListW(list, path));
  EXPECT_STREQ(path, L"/");
  CoTaskMemFree(list);

  list = reinterpret_cast<LPITEMIDLIST>(1);
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x0019, &list), E_INVALIDARG);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, nullptr), E_POINTER);
}

TEST(ShellItemTest, PathsThatDoNotFitTheBufferAreRefused) {
  struct Case {
    std::string path;
    bool fits;
  } cases[] = {
      {"/home/user/\xE6\xB8\xB8\xE6\x88\x8F", true},
      {"/" + std::string(258, 'a'), true},   // 259 characters and the terminator
      {"/" + std::string(259, 'a'), false},
      {"", false},
  };
  for (const Case& c : cases) {
    LPITEMIDLIST list = platform::MakeItemIdList(c.path);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(platform::ItemIdListPath(list), c.path);
    wchar_t path[kMaxPathChars] = L"x";
    EXPECT_EQ(SHGetPathFromIDListW(list, path), c.fits ? TRUE : FALSE) << c.path.size();
    EXPECT_EQ(std::wstring(path), c.fits ? Utf8ToWide(c.path) : std::wstring());
    CoTaskMemFree(list);
  }
  wchar_t path[kMaxPathChars] = L"x";
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
  EXPECT_STREQ(path, L"");
  CoTaskMemFree(nullptr);
}

}  // namespace
