/*
 * Checks the uploader's JSON writers byte for byte. Fields are filled in through ReportData or
 * given as maps directly. The tests pin down the four-space indent, the ": " separator and the
 * comma placement. They also cover string escapes and UTF-8 output, integers written as unsigned
 * numbers, string members written before integer members, and "{}" for empty input.
 */
#include <gtest/gtest.h>

#include <string>

#include "reporter/report_data.h"
#include "reporter/uploader.h"

using qv_reporter::IntFieldMap;
using qv_reporter::ReportData;
using qv_reporter::StringFieldMap;
using qv_reporter::Uploader;

namespace {

// The record's maps have one field each, so the member order is fixed and an exact comparison is
// possible.
TEST(ReportJsonTest, WorkedExampleIsByteExact) {
  ReportData record;
  record.SetString(L"_x", L"udp_demo");
  record.SetInt(L"game_id", 28238);
  const std::string json = Uploader::MergedToJson(record.GetStrings(), record.GetInts());
  // Counting the characters: "{", a newline, four spaces, "\"_x\": \"udp_demo\"," and so on give
  // 46 bytes, with no newline after "}".
  const std::string expected = "{\n    \"_x\": \"udp_demo\",\n    \"game_id\": 28238\n}";
  EXPECT_EQ(json, expected);
  EXPECT_EQ(json.size(), 46u);
}

struct EscapeCase {
  std::wstring value;
  std::string written;
};

TEST(ReportJsonTest, StringEscapes) {
  const EscapeCase cases[] = {
      {L"a\tb", "\"a\\tb\""},
      {L"say \"hi\"", "\"say \\\"hi\\\"\""},
      {L"C:\\games", "\"C:\\\\games\""},
      {std::wstring(L"x") + wchar_t(1) + L"y", "\"x\\u0001y\""},
      {std::wstring(1, wchar_t(0x1F)), "\"\\u001F\""},
      {L"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {L"a/b", "\"a/b\""},
      {L"\u4E2D\u6587", "\"\xE4\xB8\xAD\xE6\x96\x87\""},  // Chinese text as UTF-8
      {L"\U0001F600", "\"\xF0\x9F\x98\x80\""},            // outside the BMP: four bytes
      {std::wstring(L"\xD83D\xDE00"), "\"\xF0\x9F\x98\x80\""},  // a UTF-16 surrogate pair
      {std::wstring(1, wchar_t(0xD800)), "\"\xEF\xBF\xBD\""},   // lone surrogate: U+FFFD
  };
  // Each case uses a one-field map, so the member order cannot change the output.
  for (const auto& c : cases) {
    StringFieldMap strings{{L"k", c.value}};
    EXPECT_EQ(Uploader::StringsToJson(strings), "{\n    \"k\": " + c.written + "\n}")
        << c.written;
  }
}

TEST(ReportJsonTest, NonAsciiNameIsUtf8) {
  StringFieldMap strings{{L"\u540D", L"v"}};
  EXPECT_EQ(Uploader::StringsToJson(strings), "{\n    \"\xE5\x90\x8D\": \"v\"\n}");
}

// INT32_MIN is written as 2147483648 and -1 as 4294967295, because SetInt stores the bit pattern
// as unsigned.
TEST(ReportJsonTest, IntegersAreUnsignedDecimalsOfTheir32BitPattern) {
  const struct {
    std::int32_t value;
    const char* written;
  } cases[] = {{0, "0"},
               {2147483647, "2147483647"},
               {-2147483647 - 1, "2147483648"},
               {-1, "4294967295"},
               {28238, "28238"}};
  for (const auto& c : cases) {
    ReportData record;
    record.SetInt(L"n", c.value);
    EXPECT_EQ(Uploader::IntsToJson(record.GetInts()),
              std::string("{\n    \"n\": ") + c.written + "\n}");
  }
}

// An unordered_map has no fixed iteration order, so either order is accepted.
TEST(ReportJsonTest, TwoStringFieldsInEitherOrder) {
  StringFieldMap strings{{L"a", L"1"}, {L"b", L"2"}};
  const std::string json = Uploader::StringsToJson(strings);
  EXPECT_TRUE(json == "{\n    \"a\": \"1\",\n    \"b\": \"2\"\n}" ||
              json == "{\n    \"b\": \"2\",\n    \"a\": \"1\"\n}")
      << json;
}

// The two maps are written one after the other without merging, so the duplicate name appears
// twice, with the text member first.
TEST(ReportJsonTest, NameInBothMapsStandsTwiceTextFirst) {
  StringFieldMap strings{{L"id", L"x"}};
  IntFieldMap ints{{L"id", 7}};
  EXPECT_EQ(Uploader::MergedToJson(strings, ints), "{\n    \"id\": \"x\",\n    \"id\": 7\n}");
}

TEST(ReportJsonTest, StringMembersComeBeforeIntegerMembers) {
  StringFieldMap strings{{L"s1", L"a"}, {L"s2", L"b"}, {L"s3", L"c"}};
  IntFieldMap ints{{L"i1", 1}, {L"i2", 2}, {L"i3", 3}};
  const std::string json = Uploader::MergedToJson(strings, ints);
  size_t lastString = 0;
  size_t firstInt = std::string::npos;
  // find returns npos for a missing name, which makes lastString npos and fails the test, so every
  // name must be present.
  for (const char* s : {"\"s1\"", "\"s2\"", "\"s3\""}) lastString = std::max(lastString, json.find(s));
  for (const char* i : {"\"i1\"", "\"i2\"", "\"i3\""}) firstInt = std::min(firstInt, json.find(i));
  EXPECT_LT(lastString, firstInt) << json;
}

// Empty input gives "{}" with no newline and no indent.
TEST(ReportJsonTest, EmptyMapsGiveEmptyObject) {
  EXPECT_EQ(Uploader::StringsToJson({}), "{}");
  EXPECT_EQ(Uploader::IntsToJson({}), "{}");
  EXPECT_EQ(Uploader::MergedToJson({}, {}), "{}");
}

TEST(ReportJsonTest, SettingANameTwiceKeepsTheLastValue) {
  ReportData record;
  record.SetString(L"s", L"first");
  record.SetString(L"s", L"last");
  record.SetInt(L"i", 1);
  record.SetInt(L"i", -2);
  ASSERT_EQ(record.GetStrings().size(), 1u);
  ASSERT_EQ(record.GetInts().size(), 1u);
  EXPECT_EQ(record.GetStrings().at(L"s"), L"last");
  // The last value, -2, is stored as 4294967294.
  EXPECT_EQ(record.GetInts().at(L"i"), 4294967294u);
}

}  // namespace
