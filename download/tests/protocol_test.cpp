// Time stamps, signatures, the signing key, time-stamp answers, CRC texts,
// list paths and file lists.
#include "download/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/hash.h"
#include "download/manager.h"
#include "download/testing/list_scan_check.h"
#include "platform/debug_output.h"
#include "platform/settings.h"

using namespace download_protocol;
using platform::settings::Key;
using platform::settings::ScopedOverride;

namespace {

void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// 2025-12-13 10:00:59 UTC
constexpr std::int64_t kTenUtc = 1765620059;

}  // namespace

TEST(TimeStampTest, LocalCalendarTimeWithSecondsDropped) {
  SetZone("UTC");
  EXPECT_EQ(FormatTimeStamp(kTenUtc), "202512131000");
  EXPECT_EQ(FormatTimeStamp(kTenUtc + 8 * 3600), "202512131800");
  SetZone("UTC-8");  // eight hours east of UTC
  EXPECT_EQ(FormatTimeStamp(kTenUtc), "202512131800");
  EXPECT_EQ(FormatTimeStamp(0), "197001010800");
}

TEST(SignedUrlTest, DigestOfKeyStampAndPathAsItAppears) {
  const std::string key = "Ab3dEf6hIj9kLm2nOp5qRs";
  const std::string path = "/28238/1.0.3/data/a%20b.pak";
  const std::string url = BuildSignedUrl("http://h", key, "202512131800", path);
  EXPECT_EQ(url, "http://h/202512131800/" + Md5Hex(key + "202512131800" + path) + path);
  EXPECT_EQ(url.size(), std::string("http://h/").size() + 12 + 1 + 32 + path.size());
  // The digest changes with each of the three inputs.
  const std::string digest = url.substr(22, 32);
  EXPECT_NE(BuildSignedUrl("http://h", key, "202512131801", path).find(digest), 22u);
  EXPECT_EQ(BuildSignedUrl("http://h", key, "202512131800", path + "x").find(digest), std::string::npos);
  EXPECT_EQ(BuildSignedUrl("http://h", "Xb3dEf6hIj9kLm2nOp5qRs", "202512131800", path).find(digest),
            std::string::npos);
}

TEST(SigningKeyTest, TwentyTwoLettersAndDigits) {
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {
      {"Ab3dEf6hIj9kLm2nOp5qRs", true},  {"0000000000000000000000", true},
      {"", false},                        {"Ab3dEf6hIj9kLm2nOp5qR", false},   // 21
      {"Ab3dEf6hIj9kLm2nOp5qRsT", false}, {"Ab3dEf6hIj9kLm2nOp5q-s", false},  // a dash
      {"Ab3dEf6hIj9kLm2nOp5q s", false},  {std::string("Ab3dEf6hIj9kLm2nOp5q\xc3\xa9", 22), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidSignKey(c.key), c.valid) << c.key;
}

TEST(SigningKeyTest, BadKeyIsReportedOnceWithoutItsValue) {
  std::vector<std::string> lines;
  SetDebugOutputSink([&](const std::string& text) { lines.push_back(text); });
  {
    ScopedOverride key(Key::kUrlSignKey, std::string("short-secret-value"));
    EXPECT_FALSE(SigningKey().has_value());
    EXPECT_FALSE(SigningKey().has_value());

  }
  {
    ScopedOverride key(Key::kUrlSignKey, std::string("Ab3dEf6hIj9kLm2nOp5qRs"));
    EXPECT_EQ(SigningKey().value(), "Ab3dEf6hIj9kLm2nOp5qRs");
  }
  SetDebugOutputSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr("BRINDLE_URL_SIGN_KEY"));
  EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr("short-secret-value")));
}

TEST(ServerTimeTest, AnswersAcceptedAndRefused) {
  struct Case {
    const char* body;
    std::optional<std::int64_t> time;
  } cases[] = {
      {"{\"time\": 1765620059}", 1765620059},
      {" {\"time\":1765620059, \"zone\":\"x\"} \n", 1765620059},
      {"{\"time\": 1765620059.9}", 1765620059},  // truncated
      {"{\"time\": true}", 1},
      {"{\"time\": -5}", -5},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"null", std::nullopt},
      {"{\"time\": 0}", std::nullopt},
      {"{\"time\": null}", std::nullopt},
      {"[1765620059]", std::nullopt},
      {"{\"time\": \"1765620059\"}", std::nullopt},
      {"{\"time\": [1]}", std::nullopt},
      {"{\"time\": {}}", std::nullopt},
      {"{\"time\": 1e300}", std::nullopt},
      {"{\"time\": 18446744073709551615}", std::nullopt},
      {"{\"time\": ", std::nullopt},
      {"42", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseServerTime(c.body), c.time) << c.body;
}

TEST(CrcTextTest, EightHexDigitsEitherCase) {
  EXPECT_EQ(ParseCrcText("0a1B2c3D"), 0x0a1b2c3du);
  EXPECT_EQ(ParseCrcText("FFFFFFFF"), 0xffffffffu);
  EXPECT_EQ(ParseCrcText("00000000"), 0u);
  for (const char* bad : {"", "1234567", "123456789", "0x123456", "1234567g", " 1234567", "-1234567"}) {
    EXPECT_FALSE(ParseCrcText(bad).has_value()) << bad;
  }
}

TEST(ListPathTest, RefusedPaths) {
  for (const char* ok : {"a.txt", "data/sub/a b.pak", "data\\sub\\c.pak", "/lead.txt", "..a/b..", "a/.../b",
                         ".hidden/.a", "a./.b", "100%.txt", "what?#.txt",
                         "\xe6\x95\xb0\xe6\x8d\xae/\xe8\xaf\xb4\xe6\x98\x8e \xe6\x96\x87\xe4\xbb\xb6.txt",
                         "\xf0\x9f\x98\x80.txt"}) {
    EXPECT_EQ(RefusedPathReason(ok), "") << ok;
  }
  for (const char* bad : {"", "..", "../x", "a/../b", "a\\..\\b", "a/..", "C:x", "c:/windows", "a\tb",
                          "a\x7f" "b", "a\nb", ".", "./a", "a/./b", "a\\.\\b", "a/.",
                          "\xff\xfe.txt",       // not UTF-8 at all
                          "\xe6\x95.txt",        // a character cut short
                          "\xc0\xaf.txt",        // an overlong "/"
                          "\xed\xa0\x80.txt",    // a UTF-16 surrogate
                          "\xf4\x90\x80\x80.txt"}) {  // beyond U+10FFFF
    EXPECT_NE(RefusedPathReason(bad), "") << bad;
  }
}

TEST(ListPathTest, PathsThatCanNeverLand) {
  const std::string longest(255, 'n');
  for (const std::string& ok : {longest, "a/" + longest + "/b", std::string("a//b"), "\\" + longest}) {
    EXPECT_EQ(RefusedPathReason(ok), "") << ok;
  }
  for (const std::string& bad : {std::string("a/"), std::string("/"), std::string("\\"), std::string("a\\b\\"),
                                 longest + "n", "a/" + longest + "n/b", longest + "n\\b"}) {
    EXPECT_NE(RefusedPathReason(bad), "") << bad;
  }
  EXPECT_EQ(RefusedLocalPathReason(std::string(4095, 'p')), "");
  EXPECT_NE(RefusedLocalPathReason(std::string(4096, 'p')), "");
  EXPECT_EQ(RefusedLocalPathReason(LocalPathOf("/games/X", "a/b")), "");
}

TEST(ListPathTest, EscapedPiecesGoOutAsSigned) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/Name-1_2.~x", "plain/Name-1_2.~x"},
      {"a b", "a%20b"},
      {"100%.txt", "100%25.txt"},
      {"100%41.txt", "100%2541.txt"},
      {"q?x#y", "q%3fx%23y"},
      {"[x]&=+,;@!$'()*\"<>{}|^`", "[x]&=+,;@!$'()*\"<>{}|^`"},  // libcurl sends these unchanged
      {"\xe6\x95\xb0 \xff", "%e6%95%b0%20%ff"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeUrlPathPiece(c.in), c.out) << c.in;
}

TEST(VersionTextTest, RefusedVersions) {
  for (const std::string& ok : {std::string("1.0.3"), std::string("v 2#?%"), std::string(128, '7'),
                                std::string("2025/1.0"), std::string("\xe7\x89\x88\xe6\x9c\xac 1")}) {
    EXPECT_EQ(RefusedVersionReason(ok), "") << ok;
  }
  for (const std::string& bad : {std::string(), std::string(129, '7'), std::string(1 << 20, 'v'),
                                 std::string("."), std::string(".."), std::string("1/../2"), std::string("1/./2"),
                                 std::string("1\\2"), std::string("1\t2"), std::string("1\n2")}) {
    EXPECT_NE(RefusedVersionReason(bad), "") << bad.substr(0, 40);
  }
}

TEST(ListPathTest, LocalAndUrlPaths) {
  EXPECT_EQ(LocalPathOf("/games/X", "data/sub/a b.pak"), "/games/X/data/sub/a b.pak");
  EXPECT_EQ(LocalPathOf("/games/X", "data\\sub\\a.pak"), "/games/X/data/sub/a.pak");
  EXPECT_EQ(LocalPathOf("/games/X", "/lead.txt"), "/games/X//lead.txt");
  EXPECT_EQ(FileUrlPathOf(28238, "1.0.3", "data/sub/a b.pak"), "/28238/1.0.3/data/sub/a%20b.pak");
  EXPECT_EQ(FileUrlPathOf(-1, "v 2", "x+y#.txt"), "/-1/v%202/x+y%23.txt");
  EXPECT_EQ(FileUrlPathOf(28238, "1", "data\\a b\\c.pak"), "/28238/1/data/a%20b/c.pak");
  EXPECT_EQ(FileUrlPathOf(28238, "1.0.3", "\xe6\x95\xb0\xe6\x8d\xae/\xe8\xaf\xb4\xe6\x98\x8e \xe6\x96\x87\xe4\xbb\xb6.txt"),
            "/28238/1.0.3/%e6%95%b0%e6%8d%ae/%e8%af%b4%e6%98%8e%20%e6%96%87%e4%bb%b6.txt");
  EXPECT_EQ(ListUrlPathOf(28238, "\xe7\x89\x88 1?"), "/28238/%e7%89%88%201%3f.json");
  // The local file keeps the list's own bytes.
  EXPECT_EQ(LocalPathOf("/games/X", "\xe6\x95\xb0 %41#?.txt"), "/games/X/\xe6\x95\xb0 %41#?.txt");
}

TEST(RequestHeadersTest, RefererThenUserAgent) {
  ScopedOverride referer(Key::kReferer, std::string("files.example"));
  const auto headers = CVexoroGameDownloadManager::BuildRequestHeaders();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], "referer:files.example");
  EXPECT_EQ(headers[1], "user-agent:vexoro.exe/6.0 vexoroproxy.exe/1.0");
  EXPECT_EQ(headers[1].size(), 56u - 11u);
}

TEST(FileListTest, ReadsEveryElementInOrder) {
  const std::string json = R"({"version":"x","files":[
      {"path":"data/a b.pak","file_size":10,"crc":"0A1B2C3D","extra":1},
      {"path":"data/a b.pak","file_size":20.7,"crc":"00000000"},
      {"path":"c.txt"},
      {"path":12,"crc":true,"file_size":null},
      null]})";
  const auto list = CVexoroGameDownloadManager::ParseFileList(28238, L"/games/\u4e2d", "1.0.3", json);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].path, "data/a b.pak");
  EXPECT_EQ(list[0].fileSize, 10u);
  EXPECT_EQ(list[0].crc, "0A1B2C3D");
  EXPECT_EQ(list[0].gameId, 28238);
  EXPECT_EQ(list[0].version, "1.0.3");
  EXPECT_EQ(list[0].installDir, "/games/\xe4\xb8\xad");
  EXPECT_EQ(list[1], (FileEntry{28238, "1.0.3", "/games/\xe4\xb8\xad", "data/a b.pak", "00000000", 20}));
  EXPECT_EQ(list[2].crc, "");
  EXPECT_EQ(list[2].fileSize, 0u);
  EXPECT_EQ(list[3].path, "12");
  EXPECT_EQ(list[3].crc, "true");
  EXPECT_EQ(list[4].path, "");
}

TEST(FileListTest, OneBadElementEmptiesTheList) {
  const char* cases[] = {
      R"({"files":[]})",
      R"({"files":{}})",
      R"([{"path":"a"}])",
      R"({"nofiles":[]})",
      R"("files")",
      R"({"files":[{"path":"a","file_size":1},{"path":"b","file_size":-1}]})",
      R"({"files":[{"path":"a","file_size":1},{"path":"b","file_size":"2"}]})",
      R"({"files":[{"path":"a","file_size":1},{"path":["b"]}]})",
      R"({"files":[{"path":"a","file_size":1},{"path":"b","crc":{}}]})",
      R"({"files":[{"path":"a","file_size":1},7]})",
      R"({"files":[{"path":"a","file_size":1},["b"]]})",
      R"({"files":[{"path":"a")",
      "",
      // Sizes whose sum does not fit in 64 bits.
      R"({"files":[{"path":"a","file_size":18446744073709551615},{"path":"b","file_size":10}]})",
      R"({"files":[{"path":"a","file_size":9223372036854775808},{"path":"b","file_size":9223372036854775808}]})",
  };
  for (const char* json : cases) {
    EXPECT_TRUE(CVexoroGameDownloadManager::ParseFileList(28238, L"/g", "1", json).empty()) << json;
  }
}

TEST(FileListTest, SizesThatSumToExactlyTheLargestValueAreRead) {
  const auto list = CVexoroGameDownloadManager::ParseFileList(
      28238, L"/g", "1",
      R"({"files":[{"path":"a","file_size":18446744073709551614},{"path":"b","file_size":1},{"path":"c"}]})");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].fileSize + list[1].fileSize, 18446744073709551615ull);
}

TEST(FileListTest, SizesThatRoundToTwoToTheSixtyFourAreUnreadable) {
  struct Case {
    const char* size;
    bool readable;
    std::uint64_t value;
  } cases[] = {
      {"18446744073709551615", true, 18446744073709551615ull},  // the largest integer
      {"18446744073709549568.0", true, 18446744073709549568ull},  // the largest real below 2^64
      {"1.8446744073709550e19", true, 18446744073709549568ull},
      {"18446744073709551616", false, 0},  // 2^64: read as a real
      {"18446744073709552000", false, 0},
      {"18446744073709553664", false, 0},  // 2^64 + 2048 still rounds to 2^64
      {"1.8446744073709552e19", false, 0},
      {"18446744073709551616.5", false, 0},
      {"1.8446744073709556e19", false, 0},  // beyond 2^64, refused as before
      {"1e300", false, 0},
  };
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"files":[{"path":"a","file_size":)") + c.size + "}]}";
    const auto list = CVexoroGameDownloadManager::ParseFileList(28238, L"/g", "1", json);
    ASSERT_EQ(list.size(), c.readable ? 1u : 0u) << c.size;
    if (c.readable) {
      EXPECT_EQ(list[0].fileSize, c.value) << c.size;
    }
  }
}

namespace {

// The values of a parsed document, counted as the scan counts them.
std::uint64_t ValuesIn(const Json::Value& v) {
  std::uint64_t n = 1;
  if (v.isArray() || v.isObject()) {
    for (const Json::Value& child : v) n += ValuesIn(child);
  }
  return n;
}

std::string Repeat(const std::string& piece, std::uint64_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::uint64_t i = 0; i < times; ++i) out += piece;
  return out;
}

ListCounts Count(const std::string& text) { return CountListValues(text.data(), text.data() + text.size()); }

}  // namespace

// Every text here is one that Json::Reader reads: the scan must count at
// least what the reader builds, and exactly that unless "files" comes twice.
TEST(ListScanTest, CountsAtLeastWhatTheReaderBuilds) {
  struct Case {
    const char* what;
    std::string json;
    bool filesRepeated;
  } cases[] = {
      {"plain entries", R"({"files":[{"path":"a","file_size":1,"crc":"00000000"},{},null]})", false},
      {"comments", "/* [[ */ { // \"files\": [1,\n \"files\": /* [ { */ [ {}, // ] }\r {} /* ] */ ], /**/\"x\":1 }",
       false},
      {"text after the root", R"({"files":[{}]} trailing [[[[ {{{ "files":[1,2,3] )", false},
      {"closers after the root", R"({"files":[1]}]]}}})", false},
      {"leading zeros and signs", R"({"files":[{"file_size":007},{"file_size":-0.5e+3},00,-01]})", false},
      {"control characters in texts", std::string("{\"files\":[{\"path\":\"a\x01\x7f\tb\n\x1f\"}]}"), false},
      {"a NUL in a text", std::string("{\"files\":[\"a\0b\",\"c\"]}", 21), false},
      {"escaped quotes and backslashes", R"({"files":[{"path":"a\"]}, {\\"},"\\",{"\"files\"":[1]}]})", false},
      {"brackets and slashes in texts", R"({"files":["/*","//","[","{","]","}"]})", false},
      {"nested arrays inside entries", R"({"files":[{"x":[[1,2],[{"files":[1,2,3]}]]},[[]],3,[{"files":[]}]]})",
       false},
      {"files not first", R"({"a":{"files":[1,2]},"b":["files","files"],"files":[1,2,3],"c":{"d":[[]]}})", false},
      {"files written with escapes", R"({"fil\u0065s":[{},{}],"x":0})", false},
      {"files with \\u0066", R"({"\u0066iles":[1,2,3,4]})", false},
      {"blanks before the colon", "{\"files\" \r\n\t :[1,2]}", false},
      {"a member like files", R"({"filesx":[1,2],"file":[3],"Files":[4],"files":[5]})", false},
      {"numbers", R"({"files":[1e5,-2,3.25E-2,0,1E+2],"n":[true,false,null]})", false},
      {"empty files", R"({"files":[]})", false},
      {"files an object", R"({"files":{"a":[1,2],"b":{}}})", false},
      {"root an array", R"([1,[2,{}],"files",{"files":[1]}])", false},
      {"root a text", R"("files" : [1,2,3])", false},
      {"root a number", "12 [1,2]", false},
      {"root null", "null", false},
      {"files repeated", R"({"files":[1,2],"x":0,"files":[3]})", true},
      {"deep nesting", "{\"files\":[" + Repeat("[", 900) + Repeat("]", 900) + "]}", false},
  };
  for (const Case& c : cases) {
    Json::Reader reader;
    Json::Value root;
    const char* begin = c.json.data();
    const char* end = begin + c.json.size();
    ASSERT_TRUE(reader.parse(begin, end, root)) << c.what << ": " << reader.getFormattedErrorMessages();
    const std::uint64_t values = ValuesIn(root);
    const std::uint64_t entries =
        root.isObject() && root.isMember("files") && root["files"].isArray() ? root["files"].size() : 0;
    const ListCounts counts = CountListValues(begin, end);
    EXPECT_GE(counts.values, values) << c.what;
    EXPECT_GE(counts.entries, entries) << c.what;
    if (!c.filesRepeated) {
      EXPECT_EQ(counts.values, values) << c.what;
      EXPECT_EQ(counts.entries, entries) << c.what;
    }
  }
}

// After a member's value the reader reads one token; when that is a
// comment it skips any further comments and then takes whatever token comes
// as the separator: a closer, an opener, a text, even a bad comment. Every
// text here is one the reader reads whole, and the scan counts exactly what
// it builds.
TEST(ListScanTest, TheTokenTakenAfterACommentIsOnlyASeparator) {
  struct Case {
    const char* what;
    std::string json;
  } cases[] = {
      {"a closer", R"({"x":0/**/] "files":[{},{},{}]})"},
      {"an array opener", R"({"x":0/**/[ "files":[{},{}]})"},
      {"an object opener", R"({"x":0/**/{ "files":[{},{}]})"},
      {"a text", R"({"x":0/**/"junk" "files":[{},{}]})"},
      {"a text holding a closer", R"({"x":0/**/"\"]" "files":[{},{}]})"},
      {"a bad comment taking a closer", R"({"x":0/**//] "files":[{},{}]})"},
      {"a bad comment taking a quote", R"({"x":0/**//" "files":[{},{}]})"},
      {"a bad comment taking an opener", R"({"x":0/**//[ "files":[{},{}]})"},
      {"several comments", "{\"x\":0/**/// ]\n/*]*/] \"files\":[{},{}]}"},
      {"a line comment", "{\"x\":0//]\n] \"files\":[{},{}]}"},
      {"a NUL", std::string("{\"x\":0/**/\0 \"files\":[{},{}]}", 29)},
      {"a number and a literal", R"({"x":0/**/7 "a":1/**/true "files":[{},{}]})"},
      {"inside an entry", R"({"files":[{"path":"a"/**/[ "crc":"b"},{},{}]})"},
      {"an opener, then the end of an object with an empty last name", R"({"files":[{"":0/**/[},{},{}]})"},
      {"a closer after an array", R"({"a":[{},{}]/**/] "files":[{},{},{}]})"},
      {"a comma after an empty last name, then the end", R"({"files":[{"":1,},{}]})"},
      {"an array element's comment before its comma", R"({"files":[{}/**/,{}// x
,{}]})"},
      {"a comment ending at the very end of the text with a slash", R"({"files":[{}]}/*/)"},
  };
  for (const Case& c : cases) {
    Json::Reader reader;
    Json::Value root;
    const char* begin = c.json.data();
    const char* end = begin + c.json.size();
    ASSERT_TRUE(reader.parse(begin, end, root, false)) << c.what << ": " << reader.getFormattedErrorMessages();
    const ListCounts counts = CountListValues(begin, end);
    EXPECT_EQ(counts.values, ValuesIn(root)) << c.what;
    EXPECT_EQ(counts.entries, root["files"].size()) << c.what;
  }
  // The prefix before a list one past the entry bound: the reader reads every
  // entry, so the list is unreadable without being parsed.
  const std::string past = "{\"x\":0/**/] \"files\":[" + Repeat("{},", kMaxListEntries) + "{}]}";
  EXPECT_GT(Count(past).entries, kMaxListEntries);
  EXPECT_FALSE(ListWithinBounds(past.data(), past.data() + past.size()));
  EXPECT_TRUE(CVexoroGameDownloadManager::ParseFileList(28238, L"/g", "1", past).empty());
}

// Generated texts around everything where the scan and the reader could
// part, read with and without comments kept; the reader's counts include
// what it built before it stopped at an error or threw. A fixed seed, so
// every run reads the same texts.
TEST(ListScanTest, CountsAtLeastWhatTheReaderBuildsForGeneratedTexts) {
  list_scan_check::TextMaker maker(0x5EED2112u);
  constexpr int kTexts = 40000;
  int accepted = 0, exactWhenAccepted = 0, withSeparatorComment = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = maker.Next();
    const list_scan_check::Comparison c = list_scan_check::Compare(text, i % 2 == 1);
    ASSERT_FALSE(c.low) << "text " << i << " (" << text.size() << " bytes): " << ::testing::PrintToString(text)
                        << "\nreader: " << c.reader.values << " values, " << c.reader.entries << " entries, "
                        << c.reader.entryTextBytes << " text bytes; scan: " << c.scan.values << ", "
                        << c.scan.entries << ", " << c.scan.entryTextBytes;
    if (c.reader.accepted) {
      ++accepted;
      exactWhenAccepted += c.exact;
      withSeparatorComment += text.find("*/") != std::string::npos || text.find("//") != std::string::npos;
    }
  }
  // The texts test something: many are read whole, many of those with comments.
  EXPECT_GT(accepted, kTexts / 4);
  EXPECT_GT(withSeparatorComment, accepted / 4);
  EXPECT_GT(exactWhenAccepted, accepted / 2);
}

TEST(ListScanTest, NestingBeyondWhatAnyReaderTakesIsCountedWithoutRecursion) {
  const std::string deep = "{\"files\":[" + Repeat("[", 2000000) + Repeat("]", 2000000) + "]}";
  const ListCounts counts = Count(deep);
  // The root, "files", the places the reader makes up to its depth limit
  // (where it throws), then every bracket after.
  EXPECT_EQ(counts.values, 2000003u);
  EXPECT_EQ(counts.entries, 1u);
  EXPECT_TRUE(ListWithinBounds(deep.data(), deep.data() + deep.size()));
}

TEST(ListScanTest, BoundsAtAndOnePast) {
  struct Case {
    const char* what;
    std::string json;
    bool within;
  } cases[] = {
      {"entries at the bound", "{\"files\":[" + Repeat("0,", kMaxListEntries - 1) + "0]}", true},
      {"entries one past", "{\"files\":[" + Repeat("0,", kMaxListEntries) + "0]}", false},
      // root, "files", its entry, "pad" and its elements
      {"values at the bound", "{\"files\":[0],\"pad\":[" + Repeat("0,", kMaxListValues - 5) + "0]}", true},
      {"values one past", "{\"files\":[0],\"pad\":[" + Repeat("0,", kMaxListValues - 4) + "0]}", false},
      {"entries summed over repeated files", "{\"files\":[" + Repeat("0,", kMaxListEntries / 2) +
                                                 "0],\"files\":[" + Repeat("0,", kMaxListEntries / 2) + "0]}",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListWithinBounds(c.json.data(), c.json.data() + c.json.size()), c.within) << c.what;
  }
  const ListCounts atEntries = Count(cases[0].json);
  EXPECT_EQ(atEntries.entries, kMaxListEntries);
  EXPECT_EQ(atEntries.values, kMaxListEntries + 2);
  EXPECT_EQ(Count(cases[2].json).values, kMaxListValues);
}

// Lists one past either bound are unreadable, though the reader would read
// them: the values of the second are plain numbers beside a good entry.
TEST(FileListTest, ListsPastEitherBoundAreUnreadable) {
  const std::string cases[] = {
      "{\"files\":[" + Repeat("{},", kMaxListEntries) + "{}]}",
      // root, "files", its entry and "path", "pad" and its elements
      "{\"files\":[{\"path\":\"a\"}],\"pad\":[" + Repeat("0,", kMaxListValues - 5) + "0]}",
  };
  for (const std::string& json : cases) {
    EXPECT_TRUE(CVexoroGameDownloadManager::ParseFileList(28238, L"/g", "1", json).empty()) << json.size();
  }
  // The same shape, short of the bound, is read.
  const std::string small = "{\"files\":[{\"path\":\"a\"}],\"pad\":[" + Repeat("0,", 999) + "0]}";
  EXPECT_EQ(CVexoroGameDownloadManager::ParseFileList(28238, L"/g", "1", small).size(), 1u);
}

// Every entry carries the install folder and the version besides its own
// path and CRC text: a list whose entries would take more than 768 MiB is
// unreadable, whatever the other bounds say. Each entry counts its 144-byte
// record and its texts; a text over 15 bytes counts its length plus 40, a
// shorter one nothing. The figures below are worked out by hand from those
// numbers, so that a change to any of them shows here.
TEST(FileListTest, ListsWhoseEntriesPassTheirMemoryBudgetAreUnreadable) {
  // The budget: 768 x 1,048,576 = 805,306,368 bytes.
  // Empty entries into a 4,000-byte folder with a 5-byte version: each
  // counts 144 + (4,000 + 40) + 0 = 4,184 bytes; 805,306,368 / 4,184 =
  // 192,472 (192,472 x 4,184 = 805,302,848; one more makes 805,307,032).
  constexpr std::uint64_t atLongFolder = 192472;
  // 1,000 entries with 100-byte paths (100 + 40 = 140 each) and a 1-byte
  // version (nothing) into a folder of 805,306 - 140 - 144 - 40 = 804,982
  // bytes: each counts 144 + (804,982 + 40) + 140 = 805,306, in all
  // 805,306,000; the first path takes the 368 left over, 468 bytes
  // (468 + 40 = 140 + 368), and fills the budget to the byte.
  constexpr std::size_t folder = 804982;
  const std::string firstPath(468, 'f');
  const std::string entry100 = "{\"path\":\"" + std::string(100, 'p') + "\"}";
  // 1,000 entries: `first`, then 999 with 100-byte paths.
  auto thousand = [&](const std::string& first) {
    return "{\"files\":[" + first + "," + Repeat(entry100 + ",", 998) + entry100 + "]}";
  };
  const std::string atBudget = thousand("{\"path\":\"" + firstPath + "\"}");
  struct Case {
    const char* what;
    std::string json;
    std::size_t folderBytes;
    std::size_t versionBytes;
    bool within;
  } cases[] = {
      {"4,000-byte folder, at the budget", "{\"files\":[" + Repeat("{},", atLongFolder - 1) + "{}]}", 4000, 5,
       true},
      {"4,000-byte folder, one entry past", "{\"files\":[" + Repeat("{},", atLongFolder) + "{}]}", 4000, 5, false},
      {"1,000 paths, at the budget", atBudget, folder, 1, true},
      {"1,000 paths, one byte past", thousand("{\"path\":\"" + firstPath + "p\"}"), folder, 1, false},
      // 15 bytes count nothing; 16 count 56 more in each of the 1,000
      // entries, which fit again in a folder 56 bytes shorter.
      {"a 15-byte version counts nothing", atBudget, folder, 15, true},
      {"a 16-byte version counts 56 bytes", atBudget, folder, 16, false},
      {"a 16-byte version, 56 bytes less folder", atBudget, folder - 56, 16, true},
      {"a CRC text counts as a path does", thousand("{\"crc\":\"" + firstPath + "c\"}"), folder, 1, false},
      {"a number counts as its longest text", thousand("{\"path\":\"" + firstPath + "\",\"crc\":7}"), folder, 1,
       false},
      {"texts of other members count nothing",
       thousand("{\"path\":\"" + firstPath + "\",\"x\":\"" + std::string(5000, 'x') + "\"}"), folder, 1, true},
      {"1,000,000 entries into a 4,000-byte folder", "{\"files\":[" + Repeat(R"({"path":"data/f.bin","file_size":1,"crc":"0a1b2c3d"},)", 999999) + "{}]}",
       4000, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListWithinBounds(c.json.data(), c.json.data() + c.json.size(), c.folderBytes, c.versionBytes),
              c.within)
        << c.what;
    if (!c.within) {
      // Refused before anything is parsed or built.
      const std::wstring installDir(c.folderBytes, L'd');
      EXPECT_TRUE(CVexoroGameDownloadManager::ParseFileList(28238, installDir, std::string(c.versionBytes, 'v'),
                                                            c.json)
                      .empty())
          << c.what;
    }
  }
  // A list well within the budget is read, each entry with its folder.
  const std::string small = "{\"files\":[" + Repeat(entry100 + ",", 99) + "{}]}";
  const auto entries = CVexoroGameDownloadManager::ParseFileList(28238, std::wstring(4000, L'd'), "1", small);
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().installDir.size(), 4000u);
}

TEST(PackedFileEntriesTest, UnpackGivesBackTheSameList) {
  const std::string nul("a\0b", 3);
  const std::vector<std::vector<FileEntry>> lists = {
      {},
      {FileEntry{}},
      {{28238, "1.0.3", "/games/\xe4\xb8\xad", "data/a b.pak", "0A1B2C3D", 10},
       {28238, "1.0.3", "/games/\xe4\xb8\xad", "data/a b.pak", "0A1B2C3D", 10},  // all repeated
       {28238, "1.0.3", "/games/\xe4\xb8\xad", "c.txt", "", 0},
       {7, "2", "/other", nul, nul, ~0ull},
       {-1, "", "", "", "", 1},
       {28238, std::string(128, 'v'), std::string(300, 'd'), std::string(5000, 'p'), "x", 5}},
  };
  for (const auto& list : lists) {
    std::vector<FileEntry> copy = list;
    const PackedFileEntries packed(std::move(copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(packed.empty(), list.empty());
    EXPECT_EQ(packed.Unpack(), list);
  }
}
