#include <gtest/gtest.h>

#include "common/string_util.h"

namespace {

struct ReplaceCase {
  const char* text;
  const char* from;
  const char* to;
  const char* expected;
};

TEST(StringUtilTest, ReplaceAllTable) {
  const ReplaceCase cases[] = {
      {"a b", " ", "%20", "a%20b"},
      {"x/y/z", "/", "\\", "x\\y\\z"},
      {"Games/My Game/a b.dat", " ", "%20", "Games/My%20Game/a%20b.dat"},
      {"aXa", "a", "aa", "aaXaa"},  // replacement holding its search text: no endless loop
      {"abc", "b", "b", "abc"},     // equal search and replacement
      {"abc", "", "z", "abc"},      // empty search text ends at once
      {"", "a", "b", ""},
      {"aaa", "aa", "b", "ba"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(ReplaceAll(s, c.from, c.to), c.expected) << c.text << " " << c.from << "->" << c.to;
  }
}

TEST(StringUtilTest, TrimsAsTheVersionTextNeeds) {
  struct {
    const char* in;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"  1.2\r\n", "1.2\r\n", "  1.2", "1.2"},
      {" \t\r\n", "", "", ""},
      {"", "", "", ""},
      {"\xC4\xE3 ", "\xC4\xE3 ", "\xC4\xE3", "\xC4\xE3"},  // high bytes are never white space
  };
  for (const auto& c : cases) {
    std::string l = c.in, r = c.in, b = c.in;
    EXPECT_EQ(TrimLeft(l), c.left);
    EXPECT_EQ(TrimRight(r), c.right);
    EXPECT_EQ(Trim(b), c.both);
  }
  std::wstring w = L"\t v2 \n";
  EXPECT_EQ(Trim(w), L"v2");
}

TEST(StringUtilTest, SplitTable) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a,,b", ","), (V{"a", "", "b"}));
  EXPECT_EQ(Split("a,b,", ","), (V{"a", "b"}));
  EXPECT_EQ(Split("", ","), V{});
  EXPECT_EQ(Split("abc", ","), V{"abc"});
  EXPECT_EQ(Split("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(Split("abc", ""), V{"abc"});  // empty delimiter ends
  EXPECT_EQ(Split("", ""), V{});
}

TEST(StringUtilTest, DigitsAndRuns) {
  EXPECT_FALSE(IsAllDigits(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_TRUE(IsAllDigits("0123"));
  EXPECT_FALSE(IsAllDigits("12a"));
  EXPECT_FALSE(IsAllDigits("\xB2\xB3"));  // high bytes: never digits, never a crash
  EXPECT_TRUE(IsAllDigits(L"42"));
  EXPECT_FALSE(IsAllDigits(L""));
  EXPECT_EQ(DigitRunEnd("id=42x", true), 5);
  EXPECT_EQ(DigitRunEnd("abc", true), 0);
  EXPECT_EQ(DigitRunEnd("42x", false), 2);
  EXPECT_EQ(AlnumRunEnd("k=ab1-2", true), 5);
  EXPECT_EQ(AlnumRunEnd("ab\xC0", false), 2);
}

TEST(StringUtilTest, UrlParams) {
  bool found = true;
  EXPECT_EQ(GetUrlParam(L"x?id=7&v=2#top", L"v", &found), L"2");
  EXPECT_TRUE(found);
  EXPECT_EQ(GetUrlParam(L"x?id=7&v=2#top", L"top", &found), L"");
  EXPECT_FALSE(found);
  EXPECT_EQ(GetUrlParam(L"x?id=7&v=2#top", L"id", nullptr), L"7");
  EXPECT_EQ(GetUrlParam(L"u?a=&b=1", L"a", &found), L"");
  EXPECT_TRUE(found);
  const char* url = "http://h/p?key=1&name=2";
  EXPECT_EQ(FindUrlParamName(url, "name"), url + 17);
  EXPECT_EQ(FindUrlParamName(url, "http"), nullptr);    // at the very beginning
  EXPECT_EQ(FindUrlParamName("ab&b", "b"), nullptr);    // only the first occurrence counts
  EXPECT_NE(FindUrlParamName(L"p#frag", L"frag"), nullptr);
}

TEST(StringUtilTest, CaseAndBlanks) {
  std::string s = "AbC\xC4z";
  EXPECT_EQ(ToLower(s), "abc\xC4z");
  EXPECT_EQ(ToUpper(s), "ABC\xC4Z");
  std::wstring w = L"Straße";
  EXPECT_EQ(ToUpper(w), L"STRAßE");
  std::string b = " a b\tc ";
  RemoveBlanks(b);
  EXPECT_EQ(b, "ab\tc");
}

// "中文" in GBK and UTF-8, written as bytes.
const char kGbkChinese[] = "\xD6\xD0\xCE\xC4";
const char kUtf8Chinese[] = "\xE4\xB8\xAD\xE6\x96\x87";

TEST(StringUtilTest, CodePageRoundTrips) {
  std::wstring wide = NarrowToWide(kGbkChinese, CP_GBK);
  EXPECT_EQ(wide, L"\u4E2D\u6587");
  EXPECT_EQ(WideToNarrow(wide, CP_GBK), kGbkChinese);
  EXPECT_EQ(WideToNarrow(wide, CP_UTF8), kUtf8Chinese);
  EXPECT_EQ(Utf8ToAnsi(kUtf8Chinese), kUtf8Chinese);  // the ANSI code page is UTF-8 here
  EXPECT_EQ(AnsiToUtf8("plain"), "plain");
  EXPECT_EQ(NarrowToWide(static_cast<const char*>(nullptr), CP_GBK), L"");
}

TEST(StringUtilTest, UnconvertibleCharactersAreReplaced) {
  // A Thai letter and an emoji have no GBK form.
  EXPECT_EQ(WideToNarrow(L"a\u0E01b\U0001F600c", CP_GBK), "a?b?c");
  // A broken UTF-8 sequence decodes to U+FFFD and the rest survives.
  EXPECT_EQ(NarrowToWide("a\xFF" "b", CP_UTF8), L"a\uFFFDb");
  // A truncated GBK lead byte at the end.
  EXPECT_EQ(NarrowToWide("ab\xD6", CP_GBK), L"ab\uFFFD");
}

TEST(StringUtilTest, UnknownCodePageThrows) {
  try {
    WideToNarrow(L"x", 12345);
    FAIL() << "no exception";
  } catch (const CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  }
  EXPECT_THROW(NarrowToWide("x", 12345), CAtlException);
}

TEST(StringUtilTest, ResultEndsAtFirstZero) {
  std::wstring withZero(L"ab\0cd", 5);
  EXPECT_EQ(WideToNarrow(withZero, CP_UTF8), "ab");
}

}  // namespace
