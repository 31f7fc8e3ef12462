// What brindle-fetch says at start of its file-server and time-service URLs,
// against what its install then does with them: a URL without a scheme is
// named in a warning and works as http://, whatever its host name (one
// under "ftp." among them, or one that begins with a digit); a scheme other
// than http:// or https:// (whose name may hold a ".") gets an
// error line for the file server, and the install fails; for the time
// service a warning that the local clock signs, and the service is never
// asked. A file-server URL below which no request can go (it names no
// host, or holds a query or a fragment) gets an error line, and nothing is
// asked of anyone. A signing key that cannot work is named once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/tests/temp_dir.h"
#include "download/testing/fake_file_server.h"
#include "platform/testing/own_host.h"
#include "platform/testing/private_network.h"
#include "tools/testing/tool_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tool_test::ToolProcess;

constexpr char kKey[] = "St4rtCheckT00lKey0nly7";  // made up; 22 letters and digits
constexpr char kReferer[] = "files.brindle.test";
constexpr char kProgram[] = "brindle-fetch: ";
constexpr char kFileServer[] = "BRINDLE_FILE_SERVER_URL";
constexpr char kTimeService[] = "BRINDLE_TIME_SERVICE_URL";

// The URL of a row, made from the addresses of its own server: "{files}"
// stands for "127.0.0.1:<port>" of the file server, "{time}" for the time
// service's, "{files-port}" and "{time-port}" for the ports alone. libcurl
// resolves the names under "localhost" itself, to loopback.
std::string Fill(std::string url, const fake_server::FakeFileServer& server) {
  const std::string files = server.BaseUrl().substr(std::string("http://").size());
  std::string time = server.TimeUrl().substr(std::string("http://").size());
  time.pop_back();  // its "/"
  const std::pair<std::string, std::string> marks[] = {{"{files}", files},
                                                       {"{time}", time},
                                                       {"{files-port}", files.substr(files.rfind(':') + 1)},
                                                       {"{time-port}", time.substr(time.rfind(':') + 1)}};
  for (const auto& [mark, text] : marks) {
    if (const std::size_t at = url.find(mark); at != std::string::npos) url.replace(at, mark.size(), text);
  }
  return url;
}

// What the time-stamp service is asked: the job asks it for its begin and
// end times (once each; the end time only while the tool is not yet
// ending) whatever the file server's URL, and once more for every URL it
// signs.
enum class TimeAsks {
  kNever,        // no request at all
  kJobTimes,     // the job's begin and end times, nothing signed
  kForSigning,   // more: URLs were signed
};
constexpr int kJobTimeRequests = 2;

// One URL setting: what the start-up check says of it, and what the install
// does with it.
struct Row {
  const char* variable;
  const char* url;
  const char* line;  // "" when the check says nothing
  bool installs;
  TimeAsks timeService;
};

// One row's run: its own server, the tool, the folder it installs into.
struct RowRun {
  std::unique_ptr<fake_server::FakeFileServer> server;
  std::unique_ptr<ToolProcess> fetch;
  fs::path folder;
};

// Starts the tool for a row, with a server of the row's own (where `where`
// puts it, else on free ports of 127.0.0.1), into `tmp`/`name`.
void StartRow(const Row& row, const fs::path& tmp, const std::string& name, const std::string& collector,
              RowRun* run, fake_server::FakeFileServer::Options where = {}) {
  where.key = kKey;
  where.referer = kReferer;
  run->server = std::make_unique<fake_server::FakeFileServer>(where);
  run->server->AddGame(28238, "1.0.0", {{"a.txt", fake_server::Content::Bytes("installed"), {}, {}}});
  ASSERT_TRUE(run->server->Start());
  const std::string url = Fill(row.url, *run->server);
  tool_test::EnvList env = {{"BRINDLE_FILE_SERVER_URL", run->server->BaseUrl()},
                            {"BRINDLE_TIME_SERVICE_URL", run->server->TimeUrl()},
                            {"BRINDLE_REFERER", kReferer},
                            {"BRINDLE_URL_SIGN_KEY", kKey},
                            {"BRINDLE_COLLECTOR_HOST", collector}};
  for (auto& [variable, value] : env) {
    if (variable == row.variable) value = url;
  }
  run->folder = tmp / name;
  run->fetch = std::make_unique<ToolProcess>(std::vector<std::string>{FETCH_EXE, run->folder.string()}, env,
                                             tmp.string(), (tmp / "output").string());
  ASSERT_TRUE(run->fetch->Started());
}

// Waits for a row's tool to end and checks its line against its install.
void CheckRow(const Row& row, RowRun& run) {
  SCOPED_TRACE(std::string(row.variable) + "=" + row.url);
  const int status = run.fetch->Wait(180s);
  const std::string err = run.fetch->Err();
  EXPECT_EQ(status, row.installs ? 0 : 1) << run.fetch->Out() << err;

  // The check's line comes first, and no other line of the check follows.
  const std::vector<std::string> lines = tool_test::Lines(err);
  std::vector<std::string> checkLines;
  for (const std::string& line : lines) {
    if (line.rfind(kProgram + std::string("BRINDLE_"), 0) == 0 ||
        line.rfind(kProgram + std::string("warning: BRINDLE_"), 0) == 0) {
      checkLines.push_back(line);
    }
  }
  if (row.line[0] == '\0') {
    EXPECT_TRUE(checkLines.empty()) << err;
  } else {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], kProgram + std::string(row.line)) << err;
    EXPECT_EQ(checkLines.size(), 1u) << err;
  }

  // What the install did. No request reached the file server in a form
  // that it refuses (a path that begins with "//", say).
  const std::string installed = tool_test::ReadFile((run.folder / "a.txt").string());
  EXPECT_EQ(installed, row.installs ? "installed" : "");
  EXPECT_EQ(run.server->RefusedRequests(), 0) << run.server->LastRefusal();
  const int timeRequests = run.server->TimeRequests();
  switch (row.timeService) {
    case TimeAsks::kNever:
      EXPECT_EQ(timeRequests, 0);
      break;
    case TimeAsks::kJobTimes:
      EXPECT_GE(timeRequests, 1);
      EXPECT_LE(timeRequests, kJobTimeRequests);
      break;
    case TimeAsks::kForSigning:
      EXPECT_GT(timeRequests, kJobTimeRequests);
      break;
  }

  // The line and the install agree: an error line for the file server
  // and a failed install go together, and so do a line that the local
  // clock signs and a time service never asked, and a file server's URL
  // below which no request can go (no host, a query or a fragment) and a
  // time service asked for no signature.
  const bool errorLine = !checkLines.empty() && checkLines[0].rfind(kProgram + std::string("warning: "), 0) != 0;
  EXPECT_EQ(errorLine, status != 0);
  const bool localClock =
      !checkLines.empty() && checkLines[0].find("URLs are signed with the local clock") != std::string::npos;
  EXPECT_EQ(localClock, timeRequests == 0);
  const bool nothingBelow = errorLine && (checkLines[0].find(" names no host: ") != std::string::npos ||
                                          checkLines[0].find(" holds a query or fragment ") != std::string::npos);
  EXPECT_EQ(nothingBelow, timeRequests > 0 && timeRequests <= kJobTimeRequests);
  run.server->Stop();
}

constexpr char kNoSchemeLine[] = "warning: BRINDLE_FILE_SERVER_URL names no scheme: it is taken as an http:// URL";
constexpr char kTimeNoSchemeLine[] =
    "warning: BRINDLE_TIME_SERVICE_URL names no scheme: it is taken as an http:// URL";
constexpr char kQueryLine[] =
    "BRINDLE_FILE_SERVER_URL holds a query or fragment (`?` or `#`): no file can be fetched from the file server";

TEST(FetchStartCheckTest, WhatTheStartLineSaysOfAUrlIsWhatTheInstallDoes) {
  const Row rows[] = {
      {kFileServer, "http://{files}", "", true, TimeAsks::kForSigning},
      {kFileServer, "{files}", kNoSchemeLine, true, TimeAsks::kForSigning},
      {kFileServer, "ftp.localhost:{files-port}", kNoSchemeLine, true, TimeAsks::kForSigning},
      // A trailing backslash is a trailing "/": dropped, so that no request
      // path begins with "//".
      {kFileServer, "http://{files}\\", "", true, TimeAsks::kForSigning},
      {kFileServer, "{files}\\", kNoSchemeLine, true, TimeAsks::kForSigning},
      {kFileServer, "ftp://{files}",
       "BRINDLE_FILE_SERVER_URL is not an http:// or https:// URL: no file can be fetched from the file server",
       false, TimeAsks::kForSigning},
      // A scheme's name may hold a ".": this one is not http.
      {kFileServer, "files.localhost:/game",
       "BRINDLE_FILE_SERVER_URL is not an http:// or https:// URL: no file can be fetched from the file server",
       false, TimeAsks::kForSigning},
      // Read alone as "http://http:", but below it libcurl would take the
      // signed path's time stamp for the host: nothing is signed or sent.
      {kFileServer, "http:", "BRINDLE_FILE_SERVER_URL names no host: no file can be fetched from the file server",
       false, TimeAsks::kJobTimes},
      // The signed path would land in the query, or go with the fragment:
      // nothing is signed or sent.
      {kFileServer, "http://{files}?x=1", kQueryLine, false, TimeAsks::kJobTimes},
      {kFileServer, "http://{files}#f", kQueryLine, false, TimeAsks::kJobTimes},
      {kTimeService, "{time}/", kTimeNoSchemeLine, true, TimeAsks::kForSigning},
      {kTimeService, "ftp.localhost:{time-port}/", kTimeNoSchemeLine, true, TimeAsks::kForSigning},
      {kTimeService, "ftp://{time}/",
       "warning: BRINDLE_TIME_SERVICE_URL is not an http:// or https:// URL: URLs are signed with the local clock",
       true, TimeAsks::kNever},
  };
  TempDir dir;
  const fs::path tmp = dir.path();
  fs::create_directories(tmp / "output");
  const std::string collector = platform::test_support::OwnLoopbackHost();

  // Every row at once, each with a server of its own: a failed install
  // takes its eleven passes.
  std::vector<RowRun> runs(std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    StartRow(rows[i], tmp, "install " + std::to_string(i), collector, &runs[i]);
    if (HasFatalFailure()) return;
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) CheckRow(rows[i], runs[i]);
}

// A host and a colon with no port, and no scheme: taken as http://, whose
// port is 80, with the warning, and not as a scheme of that name (a name
// that begins with a digit is none). Port 80 of a network of the test's
// own, so that nothing else on the machine is asked or in the way.
TEST(FetchStartCheckTest, AHostAndAColonWithoutSchemeIsPort80OfThatHost) {
  if (const std::string why = platform::test_support::EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << "no network of the test's own: " << why;
  }
  using Where = fake_server::FakeFileServer::Options;
  const struct {
    Row row;
    Where where;  // where the row's server listens
  } rows[] = {
      {{kFileServer, "127.0.0.1:", kNoSchemeLine, true, TimeAsks::kForSigning}, Where{.filesPort = 80}},
      {{kFileServer, "localhost:", kNoSchemeLine, true, TimeAsks::kForSigning}, Where{.filesPort = 80}},
      {{kFileServer, "127.0.0.1:/game", kNoSchemeLine, true, TimeAsks::kForSigning},
       Where{.filesPort = 80, .filesPath = "/game"}},
      {{kTimeService, "127.0.0.88:/api/time", kTimeNoSchemeLine, true, TimeAsks::kForSigning},
       Where{.timeAddress = "127.0.0.88", .timePort = 80}},
  };
  TempDir dir;
  const fs::path tmp = dir.path();
  fs::create_directories(tmp / "output");
  const std::string collector = platform::test_support::OwnLoopbackHost();
  // One after the other: they want port 80.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    RowRun run;
    StartRow(rows[i].row, tmp, "install " + std::to_string(i), collector, &run, rows[i].where);
    if (HasFatalFailure()) return;
    CheckRow(rows[i].row, run);
  }
}

// A signing key that cannot work is named by the start-up check's line
// alone: the engine's own message about it is not printed on top.
TEST(FetchStartCheckTest, ABadSigningKeyIsNamedInOneLine) {
  struct Row {
    const char* key;
    const char* line;
  };
  const Row rows[] = {
      {"", "BRINDLE_URL_SIGN_KEY is not set: no file-server request is made without a valid signing key"},
      {"Sh0rtKey", "BRINDLE_URL_SIGN_KEY is not 22 letters and digits: no file-server request is made without a "
                   "valid signing key"},
  };
  TempDir dir;
  const fs::path tmp = dir.path();
  fs::create_directories(tmp / "output");
  fake_server::FakeFileServer server(fake_server::FakeFileServer::Options{kKey, kReferer, nullptr});
  server.AddGame(28238, "1.0.0", {{"a.txt", fake_server::Content::Bytes("installed"), {}, {}}});
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<ToolProcess>> runs;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // BRINDLE_DEBUG_OUTPUT is not set: ToolProcess passes no BRINDLE_* of its own.
    const tool_test::EnvList env = {{"BRINDLE_FILE_SERVER_URL", server.BaseUrl()},
                                    {"BRINDLE_TIME_SERVICE_URL", server.TimeUrl()},
                                    {"BRINDLE_REFERER", kReferer},
                                    {"BRINDLE_URL_SIGN_KEY", std::string(rows[i].key)},
                                    {"BRINDLE_COLLECTOR_HOST", platform::test_support::OwnLoopbackHost()}};
    runs.push_back(std::make_unique<ToolProcess>(
        std::vector<std::string>{FETCH_EXE, (tmp / ("install " + std::to_string(i))).string()}, env, tmp.string(),
        (tmp / "output").string()));
    ASSERT_TRUE(runs.back()->Started());
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::string("BRINDLE_URL_SIGN_KEY=") + rows[i].key);
    ToolProcess& fetch = *runs[i];
    // The first failed fetch comes after the engine has read the key (and
    // reported it, once in the process's life): every line about the key
    // that this run can print is out by then. The install is stopped there.
    ASSERT_TRUE(fetch.WaitForErr("[no URL-signing key]", 60s)) << fetch.Err();
    ASSERT_TRUE(fetch.Signal(SIGTERM));
    EXPECT_EQ(fetch.Wait(60s), 128 + SIGTERM) << fetch.Ending();
    const std::string err = fetch.Err();
    std::vector<std::string> keyLines;
    for (const std::string& line : tool_test::Lines(err)) {
      if (line.find("BRINDLE_URL_SIGN_KEY") != std::string::npos) keyLines.push_back(line);
    }
    EXPECT_EQ(keyLines, std::vector<std::string>{kProgram + std::string(rows[i].line)}) << err;
  }
  EXPECT_EQ(server.Requests(fake_server::VersionUrlPath(28238)), 0);
  EXPECT_EQ(server.RefusedRequests(), 0);
  server.Stop();
}

}  // namespace
