/*
 * Exercises CQorFile and the path, code-page and attribute helpers against real files in a fresh
 * temporary folder. Each test seeds files with WriteBytes, drives CQorFile through Open, the read
 * and write calls and Close, then checks the disk with ReadBytes or std::filesystem. The opening,
 * sharing and line-reading tests are tables of cases run in a loop under SCOPED_TRACE, so a
 * failure names its row. QorFileTimeTest pins TZ to a rule string for each of its tests and
 * restores the previous value afterwards, so time results do not depend on the machine's zone.
 */
#include "common/qor_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/sync.h"

namespace fs = std::filesystem;

namespace {

// "中文" in GBK and in UTF-8.
constexpr char kChineseGbk[] = "\xD6\xD0\xCE\xC4";
constexpr char kChineseUtf8[] = "\xE4\xB8\xAD\xE6\x96\x87";

// Owns a uniquely named folder below the system temporary directory for the life of one object.
// mkdtemp replaces the six X characters in place, so the template must be a writable buffer, which
// tmpl.data() provides.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-file-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, even when a test has already
    // removed entries.
    fs::remove_all(path_, ec);
  }
  // The temporary folder's name is ASCII, so it reads the same in GBK.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Binary mode keeps "\r\n" and zero bytes exactly as given. The temporary stream is flushed and
// closed at the end of the statement, before the caller opens the file.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file byte for byte, so tests can compare exact contents, line ends included.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each row gives a disposition, an access mode, whether "old" exists beforehand and the expected
// result. For example, "create always, new folder" expects Open to create one missing parent
// folder. "x/y/f.txt", with two missing levels, fails with ERROR_PATH_NOT_FOUND.
TEST(QorFileTest, OpeningCases) {
  struct Case {
    const char* name;
    DWORD disposition;
    DWORD access;
    bool fileBefore;       // "old" is in the file before
    const char* rel;       // the path below the temporary folder
    bool opens;
    DWORD error;           // last error after a failed open
    const char* contentAfter;  // nullptr: no file afterwards
  };
  const Case cases[] = {
      {"create always, new folder", CREATE_ALWAYS, GENERIC_WRITE, false, "new/f.txt", true, 0, ""},
      {"create always, two missing levels", CREATE_ALWAYS, GENERIC_WRITE, false, "x/y/f.txt", false,
       ERROR_PATH_NOT_FOUND, nullptr},
      {"create always, existing", CREATE_ALWAYS, GENERIC_WRITE, true, "f.txt", true, 0, ""},
      {"create new, existing", CREATE_NEW, GENERIC_WRITE, true, "f.txt", false, ERROR_FILE_EXISTS, "old"},
      {"create new, missing", CREATE_NEW, GENERIC_READ | GENERIC_WRITE, false, "f.txt", true, 0, ""},
      {"open existing, missing", OPEN_EXISTING, GENERIC_READ, false, "f.txt", false, ERROR_FILE_NOT_FOUND, nullptr},
      {"open existing, missing folder", OPEN_EXISTING, GENERIC_READ, false, "new/f.txt", false,
       ERROR_PATH_NOT_FOUND, nullptr},
      {"open existing", OPEN_EXISTING, GENERIC_READ, true, "f.txt", true, 0, "old"},
      {"open always, missing", OPEN_ALWAYS, GENERIC_WRITE, false, "new/f.txt", true, 0, ""},
      {"open always, existing", OPEN_ALWAYS, GENERIC_WRITE, true, "f.txt", true, 0, "old"},
      {"truncate existing", TRUNCATE_EXISTING, GENERIC_WRITE, true, "f.txt", true, 0, ""},
  };
  // Every row gets its own TempDir, so a file left by one row cannot change the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp / c.rel;
    if (c.fileBefore) WriteBytes(path, "old");
    CQorFile file;
    HANDLE handle = file.Open(path, c.disposition, c.access);
    EXPECT_EQ(handle != nullptr, c.opens);
    EXPECT_EQ(file.GetHandle(), handle);
    EXPECT_EQ(file.GetPath(), path);  // kept whether or not the open worked
    if (!c.opens) {
      // Read straight after Open, before any other call on the file.
      EXPECT_EQ(GetLastError(), c.error);
    }
    file.Close();
    EXPECT_EQ(file.GetHandle(), nullptr);
    EXPECT_EQ(file.GetPath(), path);
    // An empty contentAfter means the file exists but is empty, as after CREATE_ALWAYS or
    // TRUNCATE_EXISTING. nullptr means no file is left at all.
    if (c.contentAfter) {
      EXPECT_EQ(ReadBytes(path), c.contentAfter);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
  // Two missing levels: no folder is made at all.
  TempDir tmp;
  CQorFile file;
  // The same CQorFile object is reused for two failed opens in a row.
  EXPECT_EQ(file.Open(tmp / "x/y/f.txt", CREATE_ALWAYS, GENERIC_WRITE), nullptr);
  EXPECT_FALSE(fs::exists(tmp / "x"));
  // Opening only never creates the folder.
  EXPECT_EQ(file.Open(tmp / "only/f.txt", OPEN_EXISTING, GENERIC_READ), nullptr);
  EXPECT_FALSE(fs::exists(tmp / "only"));
}

// The path given to Open is GBK bytes. The file is then read back under its UTF-8 name, so both
// the new folder and the file name were converted, and the folder was created. The content "x\r\n"
// shows WriteLine appends CR LF.
TEST(QorFileTest, GbkPathsReachTheFileSystemAsUtf8) {
  TempDir tmp;
  const std::string gbk = tmp / (std::string(kChineseGbk) + "/" + kChineseGbk + ".txt");
  CQorFile file;
  ASSERT_NE(file.Open(gbk, CREATE_ALWAYS, GENERIC_WRITE), nullptr);
  EXPECT_TRUE(file.WriteLine("x"));
  file.Close();
  EXPECT_EQ(ReadBytes(tmp / (std::string(kChineseUtf8) + "/" + kChineseUtf8 + ".txt")), "x\r\n");

  // Bytes that are not GBK name no file.
  const std::string bad = tmp / "bad\x81";
  EXPECT_EQ(file.Open(bad, CREATE_ALWAYS, GENERIC_WRITE), nullptr);
  EXPECT_EQ(file.GetPath(), bad);
  std::vector<std::string> names;
  // Listing the folder shows the failed open left nothing beside the converted folder.
  for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{kChineseUtf8});
}

// A first CQorFile holds the file while a second asks for it. Only the two-reader row may share.
// Every pairing that involves writing, truncating or creating is expected to fail with
// ERROR_SHARING_VIOLATION.
TEST(QorFileTest, SharingCases) {
  struct Case {
    const char* name;
    DWORD firstDisposition, firstAccess;
    DWORD secondDisposition, secondAccess;
    bool secondOpens;
  };
  const DWORD RW = GENERIC_READ | GENERIC_WRITE;
  const Case cases[] = {
      {"reader, reader", OPEN_EXISTING, GENERIC_READ, OPEN_EXISTING, GENERIC_READ, true},
      {"reader, writer", OPEN_EXISTING, GENERIC_READ, OPEN_EXISTING, GENERIC_WRITE, false},
      {"reader, create always", OPEN_EXISTING, GENERIC_READ, CREATE_ALWAYS, GENERIC_WRITE, false},
      {"reader, truncate", OPEN_EXISTING, GENERIC_READ, TRUNCATE_EXISTING, RW, false},
      {"writer, reader", OPEN_EXISTING, GENERIC_WRITE, OPEN_EXISTING, GENERIC_READ, false},
      {"writer, create always", CREATE_ALWAYS, GENERIC_WRITE, CREATE_ALWAYS, GENERIC_WRITE, false},
      {"read-write, reader", OPEN_ALWAYS, RW, OPEN_EXISTING, GENERIC_READ, false},
      {"read-write, read-write", OPEN_EXISTING, RW, OPEN_EXISTING, RW, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp / "shared.txt";
    WriteBytes(path, "content");
    CQorFile first;
    ASSERT_NE(first.Open(path, c.firstDisposition, c.firstAccess), nullptr);
    // Taken after the first open, because a CREATE_ALWAYS first open has already emptied the file:
    // in "writer, create always" the snapshot is "", not "content".
    std::string before = ReadBytes(path);
    CQorFile second;
    HANDLE handle = second.Open(path, c.secondDisposition, c.secondAccess);
    EXPECT_EQ(handle != nullptr, c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      EXPECT_EQ(ReadBytes(path), before);  // a refused truncation left it intact
    }
    // Once the first one is closed, the second gets in.
    first.Close();
    if (!c.secondOpens) {
      // Retried on the same second object, whose earlier open failed.
      EXPECT_NE(second.Open(path, c.secondDisposition, c.secondAccess), nullptr);
    }
  }
}

// From the cases: ReadLine skips leading CR and LF bytes, then returns text up to and including
// the first CR or LF. For "abc\r\n", the first call gives "abc\r", and the next call skips "\n",
// reaches the end and gives "". A line longer than 8191 bytes comes back in 8191-byte pieces, so
// 10000 bytes give 8191, then 1809 plus "\r". A zero byte ends the returned text, yet the rest of
// that line up to "\n" is still consumed.
TEST(QorFileTest, LineReadingCases) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;  // what ReadLine gives until it gives ""
  };
  const std::string longLine(10000, 'a');
  const Case cases[] = {
      {"CR LF line", "abc\r\n", {"abc\r"}},
      {"empty lines first", "\r\n\r\nxy", {"xy"}},
      {"LF between", "ab\ncd", {"ab\n", "cd"}},
      {"several", "one\r\ntwo\r\n\r\nthree\n", {"one\r", "two\r", "three\n"}},
      {"bare CR", "a\rb", {"a\r", "b"}},
      {"long line", longLine + "\r\n", {std::string(8191, 'a'), std::string(1809, 'a') + "\r"}},
      {"zero byte", std::string("a\0b\nc", 5), {"a", "c"}},
      {"only line ends", "\r\n\n\r", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteBytes(tmp / "lines.txt", c.content);
    CQorFile file;
    ASSERT_NE(file.Open(tmp / "lines.txt", OPEN_EXISTING, GENERIC_READ), nullptr);
    std::vector<std::string> got;
    // The cap of ten calls keeps a ReadLine that never returns "" from hanging the test.
    for (int i = 0; i < 10; ++i) {
      std::string line = file.ReadLine();
      if (line.empty()) break;
      got.push_back(line);
    }
    EXPECT_EQ(got, c.lines);
    // End of file after the final "", even where the content ended in line ends, shows those were
    // consumed too.
    EXPECT_TRUE(file.IsEof());
  }
}

// WriteLine("abc") writes the 5 bytes "abc\r\n" and leaves the position at 5, the end. StepBack
// moves back one byte and returns the new position, 4, where ReadByte finds the '\n'.
TEST(QorFileTest, WriteLineThenReadLine) {
  TempDir tmp;
  CQorFile file;
  ASSERT_NE(file.Open(tmp / "w.txt", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE), nullptr);
  EXPECT_TRUE(file.WriteLine("abc"));
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.Tell(), 5);
  EXPECT_TRUE(file.IsEof());
  EXPECT_EQ(file.StepBack(), 4);
  char byte = 0;
  DWORD read = 0;
  EXPECT_FALSE(file.ReadByte(&byte, &read));  // false means it worked
  EXPECT_EQ(byte, '\n');
  EXPECT_EQ(read, 1u);

  file.Close();
  ASSERT_NE(file.Open(tmp / "w.txt", OPEN_EXISTING, GENERIC_READ), nullptr);
  EXPECT_EQ(file.ReadLine(), "abc\r");
  EXPECT_EQ(file.ReadLine(), "");
  // ReadLine giving "" left the position at the end, 5, so stepping back returns 4 again.
  EXPECT_EQ(file.StepBack(), 4);
  EXPECT_FALSE(file.WriteLine("no"));  // opened for reading only
  // At position 0 there is nothing to step back to.
  CQorFile other;
  ASSERT_NE(other.Open(tmp / "w.txt", OPEN_EXISTING, GENERIC_READ), nullptr);
  EXPECT_EQ(other.StepBack(), 0);
}

// The first two calls consume 6 + 8191 = 8197 bytes. Cutting the file to 100 bytes puts that
// position past the new end, so the next ReadLine gives "" and reports end of file instead of
// failing or blocking.
TEST(QorFileTest, LineReadingEndsWhenTheFileShrinks) {
  TempDir tmp;
  WriteBytes(tmp / "s.txt", "hello\n" + std::string(20000, 'x'));
  CQorFile file;
  ASSERT_NE(file.Open(tmp / "s.txt", OPEN_EXISTING, GENERIC_READ), nullptr);
  EXPECT_EQ(file.ReadLine(), "hello\n");
  EXPECT_EQ(file.ReadLine(), std::string(8191, 'x'));
  fs::resize_file(tmp / "s.txt", 100);  // another writer cuts the file short
  EXPECT_EQ(file.ReadLine(), "");
  EXPECT_TRUE(file.IsEof());

}

// After SetLastError(ERROR_SUCCESS), each probe on a never-opened object is expected to leave
// 0xFFFFFFFF as the last error, besides giving its empty or zero result. The writes fail, ReadByte
// reports failure with true, the size is 0, and both times read as -1.
TEST(QorFileTest, NoOpenFile) {
  CQorFile file;
  struct Probe {
    const char* name;
    bool (*check)(CQorFile&);
  };
  const Probe probes[] = {
      {"ReadLine", [](CQorFile& f) { return f.ReadLine().empty(); }},
      {"StepBack", [](CQorFile& f) { return f.StepBack() == 0; }},
      {"Tell", [](CQorFile& f) { return f.Tell() == 0; }},
      {"IsEof", [](CQorFile& f) { return f.IsEof(); }},
  };
  for (const Probe& p : probes) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(p.check(file)) << p.name;
    EXPECT_EQ(GetLastError(), 0xFFFFFFFFu) << p.name;
  }
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_FALSE(file.WriteLine("x"));
  char byte;
  DWORD read = 7;
  EXPECT_TRUE(file.ReadByte(&byte, &read));  // true means it failed
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.GetLastWriteTime().GetTime(), -1);
  EXPECT_EQ(file.GetPathLastWriteTime().GetTime(), -1);
}

// SetUp saves any TZ value and TearDown puts it back or unsets it. tzset after each change makes
// the C library read TZ again.
class QorFileTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    // US Eastern rules written out, so no zone files are needed: on
    // 2026-11-01 the hour from 01:00 to 02:00 comes twice.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Sets a file's modification time from epoch seconds plus milliseconds. The sum is cast to the
// system clock's duration, then file_clock::from_sys converts it for last_write_time.
void SetModified(const std::string& path, std::int64_t seconds, int millis) {
  using namespace std::chrono;
  auto sys = system_clock::time_point(duration_cast<system_clock::duration>(seconds * 1s + millis * 1ms));
  fs::last_write_time(path, file_clock::from_sys(sys));
}

TEST_F(QorFileTimeTest, LastWriteTimeIsTheFilesOwnTime) {
  TempDir tmp;
  const std::string path = tmp / "t.txt";
  WriteBytes(path, "x");
  // 01:30 local on 2026-11-01, the second time round (standard time).
  const std::int64_t repeated = 1793514600;
  // repeated and repeated - 3600 both show 01:30 on the local clock, the standard-time and
  // daylight-time passes of the same hour. A round trip through local calendar fields could merge
  // them, so getting each back exactly shows the times stay epoch seconds. The third value is an
  // ordinary time away from the change.
  for (std::int64_t when : {repeated, repeated - 3600, std::int64_t{1709222400}}) {
    SetModified(path, when, 750);  // milliseconds are dropped
    CQorFile file;
    ASSERT_NE(file.Open(path, OPEN_EXISTING, GENERIC_READ), nullptr);
    EXPECT_EQ(file.GetLastWriteTime().GetTime(), when);
    EXPECT_EQ(file.GetPathLastWriteTime().GetTime(), when);
    file.Close();
    EXPECT_EQ(file.GetPathLastWriteTime().GetTime(), when);  // works closed too
  }
  SetModified(path, repeated, 0);
  CQorFile file;
  ASSERT_NE(file.Open(path, OPEN_EXISTING, GENERIC_READ), nullptr);
  // The repeated instant reads as local hour 1 under the TZ rules set in SetUp.
  EXPECT_EQ(file.GetLastWriteTime().GetHour(), 1);
  fs::remove(path);
  // The file is still open, yet the path's time is -1 once the path is gone.
  EXPECT_EQ(file.GetPathLastWriteTime().GetTime(), -1);
}

// The directory part is the text before the last '/', without that separator. "/run.txt" gives "",
// and a trailing '/' gives an empty name. GBK bytes are split on the '/' byte like ASCII.
TEST(QorPathTest, DirectoryAndFileNameParts) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"/opt/game/run.txt", "/opt/game", "run.txt"},
      {"run.txt", "", "run.txt"},
      {"/run.txt", "", "run.txt"},
      {"/opt/game/", "/opt/game", ""},
      {"\xD6\xD0/\xCE\xC4", "\xD6\xD0", "\xCE\xC4"},
  };
  for (const Case& c : cases) {
    char folder[kQorPathBufferSize];
    char name[64];
    EXPECT_STREQ(GetDirectoryPart(c.path, folder), c.folder) << c.path;
    EXPECT_STREQ(GetFileNamePart(c.path, name, sizeof(name)), c.name) << c.path;
  }
  // Parts that do not fit throw with the GBK text for "buffer too small".
  const std::string longFolder = "/" + std::string(kQorPathBufferSize - 1, 'f');  // 512 characters
  char folder[kQorPathBufferSize];
  try {
    GetDirectoryPart((longFolder + "/x").c_str(), folder);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "\xBB\xBA\xB3\xE5\xCC\xAB\xD0\xA1");
  }
  EXPECT_STREQ(GetDirectoryPart((longFolder.substr(1) + "/x").c_str(), folder), longFolder.substr(1).c_str());
  char small[4];
  // "abcd" needs 5 bytes with its terminator, one more than small holds, while "abc" needs exactly
  // 4.
  EXPECT_THROW(GetFileNamePart("/a/abcd", small, sizeof(small)), std::exception);
  EXPECT_STREQ(GetFileNamePart("/a/abc", small, sizeof(small)), "abc");

  // Open passes the exception on after closing the file it had.
  TempDir tmp;
  CQorFile file;
  ASSERT_NE(file.Open(tmp / "f.txt", CREATE_ALWAYS, GENERIC_WRITE), nullptr);
  // The failed second Open leaves the object without the handle it held before.
  EXPECT_THROW(file.Open(longFolder + "/x", CREATE_ALWAYS, GENERIC_WRITE), std::exception);
  EXPECT_EQ(file.GetHandle(), nullptr);
}

TEST(QorPathTest, ExecutableAndSystemFolders) {
  const std::string exe = platform::ExecutablePath();
  EXPECT_EQ(GetExePath(), exe);
  char folder[kQorPathBufferSize];
  ASSERT_NE(GetExeDirectory(folder), nullptr);
  // The expected folder keeps its trailing '/', because the substring runs through the last
  // separator.
  EXPECT_EQ(std::string(folder), exe.substr(0, exe.find_last_of('/') + 1));
  EXPECT_EQ(GetExeDirectoryString(), std::string(folder));
  EXPECT_EQ(GetSystemDirectoryPath(), "/usr/lib");
}

// The plain forms take the buffer size last and leave an empty string on failure. Two wide slots
// hold both characters but not the terminator, and 4 GBK bytes leave no room for one either. Null
// buffers or null input give nullptr.
TEST(QorPathTest, CodePageConversions) {
  wchar_t wide[16];
  ASSERT_NE(GbkToWide(wide, kChineseGbk, 16), nullptr);
  EXPECT_STREQ(wide, L"\u4E2D\u6587");
  EXPECT_EQ(GbkToWide(wide, kChineseGbk, 2), nullptr);  // no room for the terminator
  EXPECT_EQ(wide[0], L'\0');
  EXPECT_EQ(GbkToWide(nullptr, kChineseGbk, 16), nullptr);
  EXPECT_EQ(GbkToWide(wide, nullptr, 16), nullptr);

  char gbk[16];
  ASSERT_NE(WideToGbk(gbk, L"\u4E2D\u6587", 16), nullptr);
  EXPECT_STREQ(gbk, kChineseGbk);
  EXPECT_EQ(WideToGbk(gbk, L"\u4E2D\u6587", 4), nullptr);
  EXPECT_EQ(gbk[0], '\0');

  // A character GBK cannot hold (Thai ko kai) ends the Ex form's text.
  std::memset(gbk, 'z', sizeof(gbk));
  ASSERT_NE(WideToGbkEx(gbk, 16, L"\u4E2D\u6587\u0E01\u4E2D"), nullptr);
  EXPECT_STREQ(gbk, kChineseGbk);
  // The Ex forms do not clear the output, yet a text that does not fit is cut
  // and terminated rather than left open.
  std::memset(gbk, 'z', sizeof(gbk));
  // Four bytes hold one two-byte character and the terminator. The second character would need two
  // more, so the text is cut at a whole character.
  ASSERT_NE(WideToGbkEx(gbk, 4, L"\u4E2D\u6587"), nullptr);
  EXPECT_STREQ(gbk, "\xD6\xD0");
  std::wmemset(wide, L'z', 16);
  // Two wide slots hold one character and the terminator.
  ASSERT_NE(GbkToWideEx(wide, 2, kChineseGbk), nullptr);
  EXPECT_STREQ(wide, L"\u4E2D");
  ASSERT_NE(GbkToWideEx(wide, 16, kChineseGbk), nullptr);
  EXPECT_STREQ(wide, L"\u4E2D\u6587");
  EXPECT_EQ(GbkToWideEx(nullptr, 16, kChineseGbk), nullptr);
  EXPECT_EQ(WideToGbkEx(gbk, 16, nullptr), nullptr);
}

// A missing file gives false from both helpers. A mode without write bits makes the path
// unwritable. SetNormalAttributes gives the owner write access back. CreateDirectoryIfMissing
// succeeds when the folder already exists but fails when its parent is missing. FillBytes fills
// only the count given and returns its pointer.
TEST(QorPathTest, AttributesAndWritability) {
  TempDir tmp;
  const std::string path = tmp / "ro.txt";
  EXPECT_FALSE(SetNormalAttributes(path.c_str()));
  EXPECT_FALSE(IsPathWritable(path.c_str()));
  WriteBytes(path, "x");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(IsPathWritable(path.c_str()));  // read-only by its mode, even for root
  EXPECT_TRUE(SetNormalAttributes(path.c_str()));
  EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(IsPathWritable(path.c_str()));
  EXPECT_TRUE(IsPathWritable(tmp.path().c_str()));

  EXPECT_TRUE(CreateDirectoryIfMissing((tmp / "d").c_str()));
  EXPECT_TRUE(CreateDirectoryIfMissing((tmp / "d").c_str()));  // already there
  EXPECT_FALSE(CreateDirectoryIfMissing((tmp / "a/b").c_str()));
  EXPECT_TRUE(fs::is_directory(tmp / "d"));

  unsigned char bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(FillBytes(bytes, 3, 0xAB), bytes);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[2], 0xAB);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(GetInvalidInt64(), -1);
}

}  // namespace
