// brindle-fetch run as a user runs it: a relative install folder, against a
// fake file server on loopback, with list sizes that make the ratio huge.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "download/testing/fake_file_server.h"
#include "platform/testing/own_host.h"
#include "tools/testing/tool_process.h"

namespace {

namespace fs = std::filesystem;
constexpr char kKey[] = "F3tchT00lTestKey0nly42";  // made up; 22 letters and digits
constexpr char kReferer[] = "files.brindle.test";

struct FetchRun {
  int status = -1;
  std::string out;
};

// Runs the tool in `workDir` with the server's settings and a telemetry host
// of this test's own, where nobody listens; collects stdout, kept in a file
// in `outputDir`. A `fileSizeLimit` caps every file the tool writes
// (RLIMIT_FSIZE), with the signal that a write past it raises at its default
// action. The status is the tool's exit status, or -1 when it did not exit
// within the limit or died of a signal.
FetchRun RunFetch(const fake_server::FakeFileServer& server, const std::string& outputDir, const std::string& workDir,
                  const std::string& folder, rlim_t fileSizeLimit = RLIM_INFINITY) {
  const tool_test::EnvList env = {{"BRINDLE_URL_SIGN_KEY", kKey},
                                  {"BRINDLE_REFERER", kReferer},
                                  {"BRINDLE_FILE_SERVER_URL", server.BaseUrl()},
                                  {"BRINDLE_TIME_SERVICE_URL", server.TimeUrl()},
                                  {"BRINDLE_COLLECTOR_HOST", platform::test_support::OwnLoopbackHost()}};
  tool_test::ToolProcess tool({FETCH_EXE, folder}, env, workDir, outputDir, fileSizeLimit);
  FetchRun run;
  run.status = tool.Wait(std::chrono::minutes(3));
  run.out = tool.Out();
  if (run.status < 0) run.out += "\n(" + tool.Ending() + ")";
  return run;
}

class FetchToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "brindle-fetch-XXXXXX").string();
    tmp_ = mkdtemp(templ.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path tmp_;
};

TEST_F(FetchToolTest, ARelativeFolderIsTakenAgainstTheWorkingFolder) {
  fake_server::FakeFileServer server({kKey, kReferer, nullptr});
  server.AddGame(28238, "1.0.0", {{"sub dir/a.txt", fake_server::Content::Bytes("relative"), {}, {}}});
  ASSERT_TRUE(server.Start());
  fs::create_directories(tmp_ / "work");
  const FetchRun run = RunFetch(server, tmp_.string(), (tmp_ / "work").string(), "my games/brindle");
  EXPECT_EQ(run.status, 0) << run.out;
  std::ifstream in(tmp_ / "work" / "my games" / "brindle" / "sub dir" / "a.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "relative");
  server.Stop();
}

// A backslash in the folder separates folders, as "/" does, from the
// folder's first character on: an absolute folder written with backslashes
// is that folder wherever the tool runs, and a relative one is taken
// against the working folder.
TEST_F(FetchToolTest, BackslashesInTheFolderSeparateFoldersAsSlashesDo) {
  fake_server::FakeFileServer server({kKey, kReferer, nullptr});
  server.AddGame(28238, "1.0.0", {{"sub dir/a.txt", fake_server::Content::Bytes("backslashed"), {}, {}}});
  ASSERT_TRUE(server.Start());
  const fs::path work = tmp_ / "work";
  fs::create_directories(work);
  std::string absolute = (tmp_ / "\xe6\xb8\xb8\xe6\x88\x8f games" / "brindle").string();  // 游戏
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  const struct {
    std::string folder;
    fs::path installed;
  } rows[] = {
      {absolute, tmp_ / "\xe6\xb8\xb8\xe6\x88\x8f games" / "brindle"},
      {"my games\\brindle", work / "my games" / "brindle"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder);
    const FetchRun run = RunFetch(server, tmp_.string(), work.string(), row.folder);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(tool_test::ReadFile((row.installed / "sub dir" / "a.txt").string()), "backslashed");
  }
  // Nothing else was made in the working folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"my games"});
  server.Stop();
}

TEST_F(FetchToolTest, ARatioFarBeyondAnIntIsPrintedAsItIs) {
  // The list says 1 byte; the body is 40 MiB, so the ratio grows to about
  // 4.2e7 and the percentage to about 4.2e9, beyond any int.
  fake_server::FakeFileServer server({kKey, kReferer, nullptr});
  server.AddGame(28238, "1.0.0", {{"big.pak", fake_server::Content::Generated(40u << 20, 5), {}, 1}});
  ASSERT_TRUE(server.Start());
  const FetchRun run = RunFetch(server, tmp_.string(), tmp_.string(), (tmp_ / "install").string());
  EXPECT_EQ(run.status, 0) << run.out;
  double largest = 0;
  int lines = 0;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("downloading", 0) != 0) continue;
    const double percent = std::strtod(line.c_str() + 11, nullptr);  // "downloading" then the figure
    EXPECT_GE(percent, 0.0) << line;
    largest = std::max(largest, percent);
    ++lines;
  }
  EXPECT_GT(lines, 1);
  EXPECT_GT(largest, static_cast<double>(INT_MAX)) << run.out.substr(0, 2000);
  EXPECT_LE(largest, 100.0 * (40u << 20));
  EXPECT_NE(run.out.find("finished"), std::string::npos);
  server.Stop();
}

// Under a file-size limit the first write past it fails the download like a
// full disk: the tool is not killed, every pass removes its temporary file,
// and the copy that stood at the path stays.
TEST_F(FetchToolTest, AFileSizeLimitFailsTheDownloadAndLeavesNoTemporaryFile) {
  fake_server::FakeFileServer server({kKey, kReferer, nullptr});
  server.AddGame(28238, "1.0.0", {{"数据/big file.pak", fake_server::Content::Generated(4u << 20, 7), {}, {}}});
  ASSERT_TRUE(server.Start());
  const fs::path install = tmp_ / "install";
  fs::create_directories(install / "数据");
  {
    std::ofstream earlier(install / "数据" / "big file.pak", std::ios::binary);
    earlier << "earlier content";
  }
  const FetchRun run = RunFetch(server, tmp_.string(), tmp_.string(), install.string(), 1u << 20);
  EXPECT_EQ(run.status, 1) << run.out;  // failed, not ended by a signal (128 + 25)
  EXPECT_NE(run.out.find("failed"), std::string::npos) << run.out;
  // Eleven passes, each refused at the limit.
  EXPECT_EQ(server.Requests(fake_server::FileUrlPath(28238, "1.0.0", "数据/big file.pak")), 11);
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(install)) {
    names.push_back(fs::relative(e.path(), install).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"数据", "数据/big file.pak"}));
  std::ifstream in(install / "数据" / "big file.pak", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "earlier content");
  server.Stop();
}

}  // namespace
