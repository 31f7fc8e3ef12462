// CHttpClient against a real server on 127.0.0.1 (HTTP and HTTPS).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "network/http_client.h"
#include "network/tests/support/test_certificates.h"
#include "network/tests/support/test_server.h"
#include "platform/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::settings::Key;
using platform::settings::ScopedOverride;
using testsupport::Gate;
using testsupport::RawConnection;
using testsupport::RawServer;
using testsupport::RecordedRequest;
using testsupport::HeadHeader;
using testsupport::RefusingPort;
using testsupport::TestServer;
using testsupport::TlsMode;

constexpr char kTlsFailure[] = "[60:SSL peer certificate or SSH remote key was not OK]";

// The connect time-out covers the TLS handshake; on a loaded test machine
// that can take longer than the product's 3 s, so TLS tests allow more.
constexpr long kTlsTestConnectMs = 30000;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "brindle-net-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool MatchesPattern(const std::string& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != TestServer::PatternByte(i)) return false;
  }
  return true;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CHttpClient::GlobalInit(); }
  static void TearDownTestSuite() { CHttpClient::GlobalCleanup(); }
};

// ---- error texts ----------------------------------------------------------

struct StatusRow {
  int code;
  const char* text;
};
const StatusRow kTable[] = {
    {100, "[100:Continue]"},
    {101, "[101:Switching Protocols]"},
    {200, "[200:OK]"},
    {201, "[201:Created]"},
    {202, "[202:Accepted]"},
    {203, "[203:Non-Authoritative Information]"},
    {204, "[204:No Content]"},
    {205, "[205:Reset Content]"},
    {206, "[206:Partial Content]"},
    {300, "[300:Multiple Choices]"},
    {301, "[301:Moved Permanently]"},
    {302, "[302:Found]"},
    {303, "[303:See Other]"},
    {304, "[304:Not Modified]"},
    {305, "[305:Use Proxy]"},
    {307, "[307:Temporary Redirect]"},
    {400, "[400:Bad Request]"},
    {401, "[401:Unauthorized]"},
    {402, "[402:Payment Required]"},
    {403, "[403:Forbidden]"},
    {404, "[404:Not Found]"},
    {405, "[405:Method Not Allowed]"},
    {406, "[406:Not Acceptable]"},
    {407, "[407:Proxy Authentication Required]"},
    {408, "[408:Request Time-out]"},
    {409, "[409:Conflict]"},
    {410, "[410:Gone]"},
    {411, "[411:Length Required]"},
    {412, "[412:Precondition Failed]"},
    {413, "[413:Request Entity Too Large]"},
    {414, "[414:Request-URI Too Large]"},
    {415, "[415:Unsupported Media Type]"},
    {416, "[416:Requested range not satisfiable]"},
    {417, "[417:Expectation Failed]"},
    {500, "[500:Internal Server Error]"},
    {501, "[501:Not Implemented]"},
    {502, "[502:Bad Gateway]"},
    {503, "[503:Service Unavailable]"},
    {504, "[504:Gateway Time-out]"},
    {505, "[505:Version Not Supported]"},
};

TEST_F(HttpClientTest, StatusTableHasFortyRowsWithTheirWording) {
  ASSERT_EQ(std::size(kTable), 40u);
  for (const StatusRow& row : kTable) {
    CHttpClient client;
    client.HttpStatusText(row.code);
    EXPECT_EQ(client.GetErrorString(), row.text) << row.code;
  }
  for (int code : {0, 99, 207, 306, 308, 418, 429, 506, 599}) {
    CHttpClient client;
    client.HttpStatusText(code);
    EXPECT_EQ(client.GetErrorString(), "") << code;
  }
}

TEST_F(HttpClientTest, AStatusTextNeverOverwritesAnEarlierOne) {
  CHttpClient client;
  client.HttpStatusText(404);
  client.HttpStatusText(500);
  EXPECT_EQ(client.GetErrorString(), "[404:Not Found]");
}

TEST_F(HttpClientTest, EveryNon200StatusOnTheWireGivesEmptyBodyAndItsTableText) {
  TestServer server;
  for (const StatusRow& row : kTable) {
    if (row.code < 200 || row.code == 200) continue;  // 1xx are never final answers
    server.ServeStatus("/status/" + std::to_string(row.code), row.code, "body that is dropped");
  }
  server.ServeStatus("/status/429", 429, "no row");
  server.ServeStatus("/status/306", 306, "no row");
  server.ServeText("/empty", "");
  server.Start();
  for (const StatusRow& row : kTable) {
    if (row.code <= 200) continue;
    CHttpClient client;
    EXPECT_EQ(client.Get(server.Url("/status/" + std::to_string(row.code))), "") << row.code;
    EXPECT_EQ(client.GetErrorString(), row.text);
  }
  for (const char* path : {"/status/429", "/status/306", "/empty"}) {
    CHttpClient client;
    EXPECT_EQ(client.Get(server.Url(path)), "") << path;
    EXPECT_EQ(client.GetErrorString(), "") << path;
  }
}

TEST_F(HttpClientTest, GetReturnsTheBodyAndMendsBackslashesInTheUrl) {
  TestServer server;
  server.ServeEcho("/a/b");
  server.ServeText("/text", "hello");
  server.Start();
  CHttpClient client;
  EXPECT_EQ(client.Get(server.Url("/text")), "hello");
  EXPECT_EQ(client.GetErrorString(), "");
  EXPECT_EQ(client.GetResponseCode(), 200);
  client.Get(server.Url("\\a\\b?x=1\\2"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/a/b?x=1/2");
}

TEST_F(HttpClientTest, ConnectionRefusedGivesCurlsCodeAndText) {
  RefusingPort port;
  CHttpClient client;
  EXPECT_EQ(client.Get(port.Url("/x")), "");
  EXPECT_EQ(client.GetErrorString(), "[7:Couldn't connect to server]");
}

// GetResponseCode keeps its own look-up's result as the last code: read the
// error text before it, or the bracketed form gives way to libcurl's message.
TEST_F(HttpClientTest, AskingTheResponseCodeAfterAFailureLeavesLibcurlsMessage) {
  RefusingPort port;
  CHttpClient client;
  EXPECT_EQ(client.Get(port.Url("/x")), "");
  EXPECT_EQ(client.GetErrorString(), "[7:Couldn't connect to server]");
  EXPECT_EQ(client.GetResponseCode(), 0);
  const std::string detailed = client.GetErrorString();
  EXPECT_NE(detailed, "");
  EXPECT_NE(detailed.front(), '[') << detailed;
}

// A 404 that has not come by the time limit is a time-out; one whose
// headers came ends at its status at once, though its body never comes.
TEST_F(HttpClientTest, TheCurlCodeWinsOverAStatus) {
  TestServer server;
  Gate& beforeStatus = server.MakeGate();
  Gate& afterHeaders = server.MakeGate();
  server.ServeStalled("/late404", beforeStatus, 404, "never");
  server.ServeStalled("/bodiless404", afterHeaders, 404, "never", /*afterHeaders=*/true);
  server.Start();
  CHttpClient client;
  client.SetLimitsForTesting({3000, 1, 60, 500});
  EXPECT_EQ(client.Get(server.Url("/late404")), "");
  EXPECT_EQ(client.GetErrorString(), "[28:Timeout was reached]");
  // A limit far above what the headers need; the body would outlast it.
  client.SetLimitsForTesting({3000, 1, 60, 30000});
  EXPECT_EQ(client.Get(server.Url("/bodiless404")), "");
  EXPECT_EQ(client.GetErrorString(), "[404:Not Found]");
  EXPECT_FALSE(afterHeaders.IsOpen());
}

// ---- time-outs --------------------------------------------------------------

TEST_F(HttpClientTest, DefaultLimitsAreTheProducts) {
  CHttpClient client;
  const CHttpClient::Limits limits = client.GetLimits();
  EXPECT_EQ(limits.connectTimeoutMs, 3000);
  EXPECT_EQ(limits.lowSpeedLimit, 1);
  EXPECT_EQ(limits.lowSpeedTime, 60);
  EXPECT_EQ(limits.timeoutMs, 0);
  client.SetTimeouts(1234, 5678);
  const CHttpClient::Limits changed = client.GetLimits();
  EXPECT_EQ(changed.connectTimeoutMs, 1234);
  EXPECT_EQ(changed.timeoutMs, 5678);
  EXPECT_EQ(changed.lowSpeedLimit, 1);  // the low-speed pair stays
  EXPECT_EQ(changed.lowSpeedTime, 60);
}

TEST_F(HttpClientTest, ASilentServerIsAbortedByTheLowSpeedRuleWithoutATotalLimit) {
  TestServer server;
  Gate& gate = server.MakeGate();
  server.ServeStalled("/silent", gate, 200, "never", /*afterHeaders=*/true);
  server.Start();
  CHttpClient client;
  client.SetLimitsForTesting({3000, 1, 1, 0});  // 60 s shortened to 1 s
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Get(server.Url("/silent")), "");
  EXPECT_EQ(client.GetErrorString(), "[28:Timeout was reached]");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(HttpClientTest, TheTotalTimeoutEndsASlowAnswer) {
  TestServer server;
  Gate& gate = server.MakeGate();
  server.ServeStalled("/slow", gate, 200, "late");
  server.Start();
  CHttpClient client;
  client.SetTimeouts(3000, 300);
  EXPECT_EQ(client.Get(server.Url("/slow")), "");
  EXPECT_EQ(client.GetErrorString(), "[28:Timeout was reached]");
}

// ---- POST and header lines -------------------------------------------------

TEST_F(HttpClientTest, PostSendsTheBodyAndTheHeaderLinesAsGiven) {
  TestServer server;
  server.ServeEcho("/echo");
  server.Start();
  CHttpClient client;
  client.SetHeaders({"Content-Type:application/json;charset=UTF-8", "X-Game:28238"});
  EXPECT_EQ(client.Post(server.Url("/echo"), "{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(client.GetErrorString(), "");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(requests[0].Header("X-Game"), "28238");
}

TEST_F(HttpClientTest, WithoutHeaderLinesNoExtraHeadersGoOut) {
  TestServer server;
  server.ServeEcho("/echo");
  server.Start();
  CHttpClient client;
  client.Get(server.Url("/echo"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].HasHeader("User-Agent"));
  EXPECT_FALSE(requests[0].HasHeader("Referer"));
  EXPECT_FALSE(requests[0].HasHeader("X-Game"));
}

TEST_F(HttpClientTest, PostWithoutBodySendsContentLengthZeroAndLeavesStandardInputAlone) {
  TestServer server;
  server.ServeEcho("/echo");
  server.Start();

  // Standard input holds data that must still be there afterwards.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int savedStdin = ::dup(0);
  ASSERT_EQ(::write(pipeFds[1], "stdin-data", 10), 10);
  ::close(pipeFds[1]);
  ::dup2(pipeFds[0], 0);
  ::close(pipeFds[0]);

  CHttpClient client;
  const std::string answer = client.Post(server.Url("/echo"), "");
  char buffer[32] = {};
  const ssize_t left = ::read(0, buffer, sizeof(buffer));
  ::dup2(savedStdin, 0);
  ::close(savedStdin);

  EXPECT_EQ(answer, "");
  EXPECT_EQ(client.GetErrorString(), "");
  EXPECT_EQ(std::string(buffer, left > 0 ? left : 0), "stdin-data");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Content-Length"), "0");
  EXPECT_EQ(requests[0].body, "");
}

// ---- redirects ---------------------------------------------------------------

class RedirectTest : public HttpClientTest {
 protected:
  void SetUp() override {
    // /hop/N redirects to /hop/N-1; /hop/0 answers "arrived".
    plain_.Raw().Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.status = 302;
        res.set_header("Location", plain_.Url("/hop/" + std::to_string(n - 1)));
      }
    });
    secure_.ServeText("/secure", "secret");
    secure_.ServeStatus("/secure404", 404);
    secure_.Start();
    plain_.ServeText("/plain", "plain");
    plain_.ServeRedirect("/to-https", 302, secure_.Url("/secure"));
    plain_.ServeRedirect("/to-https404", 301, secure_.Url("/secure404"));
    plain_.ServeRedirect("/to-ftp", 302, "ftp://127.0.0.1/file");
    plain_.Start();
  }
  TestServer plain_;
  TestServer secure_{TlsMode::kTrusted};
  ScopedOverride ca_{Key::kCaFile, testsupport::GetTestCertificates().caFile};
};

TEST_F(RedirectTest, HttpToHttpsIsFollowedAndTheFinalStatusDecides) {
  CHttpClient client;
  client.SetTimeouts(kTlsTestConnectMs, 0);
  EXPECT_EQ(client.Get(plain_.Url("/to-https")), "secret");
  EXPECT_EQ(client.GetErrorString(), "");
  EXPECT_EQ(client.Get(plain_.Url("/to-https404")), "");
  EXPECT_EQ(client.GetErrorString(), "[404:Not Found]");
}

TEST_F(RedirectTest, OtherSchemesAndDowngradesAreRefused) {
  CHttpClient client;
  client.SetTimeouts(kTlsTestConnectMs, 0);
  EXPECT_EQ(client.Get(plain_.Url("/to-ftp")), "");
  EXPECT_EQ(client.GetErrorString(), "[1:Unsupported protocol]");
  EXPECT_EQ(client.Get("ftp://127.0.0.1/file"), "");
  EXPECT_EQ(client.GetErrorString(), "[1:Unsupported protocol]");
}

TEST_F(RedirectTest, HttpsIsNeverRedirectedToPlainHttp) {
  TestServer downgrader(TlsMode::kTrusted);
  downgrader.ServeRedirect("/down", 302, plain_.Url("/plain"));
  downgrader.Start();
  CHttpClient client;
  client.SetTimeouts(kTlsTestConnectMs, 0);
  EXPECT_EQ(client.Get(downgrader.Url("/down")), "");
  EXPECT_EQ(client.GetErrorString(), "[1:Unsupported protocol]");
  EXPECT_EQ(plain_.Hits("/plain"), 0);
}

TEST_F(RedirectTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  CHttpClient client;
  client.SetTimeouts(kTlsTestConnectMs, 0);
  EXPECT_EQ(client.Get(plain_.Url("/hop/10")), "arrived");
  EXPECT_EQ(client.GetErrorString(), "");
  EXPECT_EQ(client.Get(plain_.Url("/hop/11")), "");
  EXPECT_EQ(client.GetErrorString(), "[47:Number of redirects hit maximum amount]");
}

// ---- URLs without a scheme --------------------------------------------------------

// A URL without a scheme goes out as http://, whatever its host name, and
// ReadUrl reads each URL as the requests take it: every URL that it reads
// as http:// or https:// with a host reaches the server, and no other does.
// (libcurl resolves the names under "localhost" itself, to loopback.)
TEST_F(HttpClientTest, AUrlIsReadAsTheRequestsTakeIt) {
  TestServer server;
  server.ServeText("/t", "reached");
  server.Start();
  const std::string at = "127.0.0.1:" + std::to_string(server.Port());
  const std::string local = "localhost:" + std::to_string(server.Port());
  const struct {
    std::string url;
    bool schemeGiven;
    const char* scheme;
    bool reaches;
  } rows[] = {
      {"http://" + at + "/t", true, "http", true},
      {"HTTP://" + at + "/t", true, "http", true},
      {"http:/" + at + "/t", true, "http", true},
      {at + "/t", false, "http", true},
      {at + "\\t", false, "http", true},
      {local + "/t", false, "http", true},
      {"ftp." + local + "/t", false, "http", true},  // libcurl alone would guess ftp://
      {"dict." + local + "/t", false, "http", true},
      {"ftp://" + at + "/t", true, "ftp", false},
      {"FILE:///t", true, "file", false},
      {"gopher:/" + at + "/t", true, "gopher", false},
      {"http:" + at + "/t", false, "http", false},  // no ":/": taken as http://http:...
      {"https://", true, "https", false},
  };
  int reached = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const CHttpClient::UrlReading reading = CHttpClient::ReadUrl(row.url);
    EXPECT_EQ(reading.schemeGiven, row.schemeGiven);
    EXPECT_EQ(reading.scheme, row.scheme);
    const bool readsAsUsable =
        (reading.scheme == "http" || reading.scheme == "https") && reading.parsed && !reading.host.empty();
    EXPECT_EQ(readsAsUsable, row.reaches);
    CHttpClient client;
    EXPECT_EQ(client.Get(row.url), row.reaches ? "reached" : "") << client.GetErrorString();
    reached += row.reaches;
    EXPECT_EQ(server.Hits("/t"), reached);
  }
}

// A base URL as it may be shown: its password masked, whatever characters
// it holds, from the first ":" after the scheme's slashes to the last "@",
// and nothing else changed.
TEST(UrlTextTest, APasswordIsMaskedAndNothingElseChanges) {
  const struct {
    const char* url;
    const char* shown;
  } rows[] = {
      {"http://user:PASSWORD@127.0.0.1:8080", "http://user:***@127.0.0.1:8080"},
      {"HTTPS://u:p:q@files.example/game", "HTTPS://u:***@files.example/game"},  // from the first ":"
      {"http://:p@h", "http://:***@h"},
      {"http://u:@h", "http://u:***@h"},
      {"http://me@mail:p@ss@h", "http://me@mail:***@h"},  // up to the last "@"
      {"http://u:p%40w%2F@h/game", "http://u:***@h/game"},
      // Raw characters that end an authority elsewhere.
      {"http://user:Se/cr3t@127.0.0.1:8080", "http://user:***@127.0.0.1:8080"},
      {"http://user:a#b@h", "http://user:***@h"},
      {"http://user:a?b@h/game", "http://user:***@h/game"},
      {"http://user:a\\b@h", "http://user:***@h"},
      {"http://user:a@b@h", "http://user:***@h"},
      {"http://user:/?#\\@@h:8080", "http://user:***@h:8080"},
      {"user:secret@127.0.0.1:80", "user:***@127.0.0.1:80"},  // no scheme: http://
      {"http:\\\\u:p@h", "http:\\\\u:***@h"},                // backslashes read as "/"
      {"http:///u:p@h", "http:///u:***@h"},
      // An "@" in the path after a port: masked past the password.
      {"http://h:8080/a@b", "http://h:***@b"},
      {"http://user@h:8080", "http://user@h:8080"},  // no password: the ":" comes after the "@"
      {"http://user@h", "http://user@h"},
      {"http://h:8080/game", "http://h:8080/game"},
      {"http:", "http:"},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CHttpClient::MaskPassword(row.url), row.shown) << row.url;
  }
}

// ---- TLS -----------------------------------------------------------------------

TEST_F(HttpClientTest, HttpsVerifiesPeerAndHostAndTrustsTheConfiguredCaOnEveryRequest) {
  TestServer trusted(TlsMode::kTrusted), wrongName(TlsMode::kWrongName), untrusted(TlsMode::kUntrusted);
  for (TestServer* s : {&trusted, &wrongName, &untrusted}) {
    s->ServeText("/t", "tls ok");
    s->Start();
  }
  {
    CHttpClient client;  // the test CA is not in the system's store
    client.SetTimeouts(kTlsTestConnectMs, 0);
    EXPECT_EQ(client.Get(trusted.Url("/t")), "");
    EXPECT_EQ(client.GetErrorString(), kTlsFailure);
  }
  ScopedOverride ca(Key::kCaFile, testsupport::GetTestCertificates().caFile);
  CHttpClient client;
  client.SetTimeouts(kTlsTestConnectMs, 0);
  EXPECT_EQ(client.Get(trusted.Url("/t")), "tls ok") << client.GetErrorString();
  EXPECT_EQ(client.Get(trusted.Url("/t")), "tls ok") << client.GetErrorString();  // the CA survives the reset
  EXPECT_EQ(client.Get(wrongName.Url("/t")), "");
  EXPECT_EQ(client.GetErrorString(), kTlsFailure);
  EXPECT_EQ(client.Get(untrusted.Url("/t")), "");
  EXPECT_EQ(client.GetErrorString(), kTlsFailure);
  EXPECT_EQ(wrongName.Hits("/t") + untrusted.Hits("/t"), 0);
}

// ---- memory cap ------------------------------------------------------------------

TEST_F(HttpClientTest, BodiesInMemoryAreCappedAt64MiB) {
  TestServer server;
  server.ServeGenerated("/exact", CHttpClient::kMaxBodyBytes);
  server.ServeGenerated("/over", CHttpClient::kMaxBodyBytes + 1);
  server.Start();
  CHttpClient client;
  const std::string body = client.Get(server.Url("/exact"));
  EXPECT_EQ(body.size(), CHttpClient::kMaxBodyBytes);
  EXPECT_EQ(client.GetErrorString(), "");
  EXPECT_EQ(client.Get(server.Url("/over")), "");
  EXPECT_EQ(client.GetErrorString(), "[23:Failed writing received data to disk/application]");
}

TEST_F(HttpClientTest, ABodyLimitCapsTheRequestsThatFollow) {
  TestServer server;
  server.ServeGenerated("/at", 4096);
  server.ServeGenerated("/past", 4097);
  server.ServeGenerated("/huge", CHttpClient::kMaxBodyBytes);
  server.ServeEcho("/echo");
  server.Start();
  CHttpClient client;
  EXPECT_EQ(client.GetBodyLimit(), CHttpClient::kMaxBodyBytes);
  client.SetBodyLimit(4096);
  EXPECT_EQ(client.Get(server.Url("/at")).size(), 4096u);
  EXPECT_EQ(client.GetErrorString(), "");
  for (const char* path : {"/past", "/huge"}) {
    EXPECT_EQ(client.Get(server.Url(path)), "") << path;
    EXPECT_EQ(client.GetErrorString(), "[23:Failed writing received data to disk/application]") << path;
  }
  EXPECT_EQ(client.Post(server.Url("/echo"), std::string(4096, 'e')), std::string(4096, 'e'));
  EXPECT_EQ(client.Post(server.Url("/echo"), std::string(4097, 'e')), "");
  EXPECT_EQ(client.GetErrorString(), "[23:Failed writing received data to disk/application]");
  // No limit reaches past the client's own cap.
  client.SetBodyLimit(CHttpClient::kMaxBodyBytes + 1);
  EXPECT_EQ(client.GetBodyLimit(), CHttpClient::kMaxBodyBytes);
}

// ---- downloads -------------------------------------------------------------------

struct ProgressLog {
  int calls = 0;
  curl_off_t lastTotal = 0, lastNow = 0;
  curl_off_t abortAfter = -1;  // abort once this many bytes arrived
};

int OnProgress(void* context, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
  auto* log = static_cast<ProgressLog*>(context);
  ++log->calls;
  log->lastTotal = dlTotal;
  log->lastNow = dlNow;
  return (log->abortAfter >= 0 && dlNow > log->abortAfter) ? 1 : 0;
}

class DownloadTest : public HttpClientTest {
 protected:
  void SetUp() override {
    server_.ServeGenerated("/file.bin", kSize);
    server_.ServeGenerated("/small.bin", 3000);
    server_.ServeGenerated("/past-buffer.bin", kPastBuffer);
    server_.ServeStatus("/forbidden", 403, "no");
    server_.Start();
  }
  static constexpr std::uint64_t kSize = 3u << 20;
  // A body a little larger than the download stream's buffer (1 MiB).
  static constexpr std::uint64_t kPastBuffer = (1u << 20) + 128 * 1024;
  TestServer server_;
  TempDir dir_;
};

TEST_F(DownloadTest, WritesTheWholeBodyAndReportsProgress) {
  CHttpClient client;
  ProgressLog log;
  const std::string target = dir_ / "game.pak";
  WriteFile(target, "old content");
  ASSERT_TRUE(client.DownloadToFile(server_.Url("/file.bin"), target, &log, &OnProgress));
  EXPECT_EQ(client.GetErrorString(), "");
  const std::string data = ReadFile(target);
  EXPECT_EQ(data.size(), kSize);
  EXPECT_TRUE(MatchesPattern(data));
  EXPECT_GT(log.calls, 0);
  EXPECT_EQ(log.lastTotal, static_cast<curl_off_t>(kSize));
  EXPECT_EQ(log.lastNow, static_cast<curl_off_t>(kSize));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"game.pak"});  // no temporary file left
}

TEST_F(DownloadTest, ProgressNeedsBothCallbackAndContext) {
  CHttpClient client;
  ProgressLog log;
  // With progress switched on but no callback of ours, libcurl would print
  // its own progress meter to standard error.
  testing::internal::CaptureStderr();
  const bool first = client.DownloadToFile(server_.Url("/file.bin"), dir_ / "a", nullptr, &OnProgress);
  const bool second = client.DownloadToFile(server_.Url("/file.bin"), dir_ / "b", &log, nullptr);
  std::fflush(stderr);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(printed, "");
}

TEST_F(DownloadTest, AnAbortingCallbackFailsTheDownloadAndKeepsTheEarlierFile) {
  CHttpClient client;
  ProgressLog log;
  log.abortAfter = 1;
  const std::string target = dir_ / "game.pak";
  WriteFile(target, "old content");
  EXPECT_FALSE(client.DownloadToFile(server_.Url("/file.bin"), target, &log, &OnProgress));
  EXPECT_EQ(client.GetErrorString(), "[42:Operation was aborted by an application callback]");
  EXPECT_EQ(ReadFile(target), "old content");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"game.pak"});
}

TEST_F(DownloadTest, AStatusOtherThan200FailsWithItsTextAndLeavesNoNewFile) {
  CHttpClient client;
  const std::string fresh = dir_ / "fresh.bin";
  EXPECT_FALSE(client.DownloadToFile(server_.Url("/forbidden"), fresh));
  EXPECT_EQ(client.GetErrorString(), "[403:Forbidden]");
  EXPECT_FALSE(fs::exists(fresh));
  const std::string earlier = dir_ / "earlier.bin";
  WriteFile(earlier, "keep me");
  EXPECT_FALSE(client.DownloadToFile(server_.Url("/forbidden"), earlier));
  EXPECT_EQ(ReadFile(earlier), "keep me");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"earlier.bin"});
}

TEST_F(DownloadTest, AFolderThatDoesNotExistFailsBeforeAnyRequest) {
  CHttpClient client;
  EXPECT_FALSE(client.DownloadToFile(server_.Url("/file.bin"), dir_ / "missing/file.bin"));
  EXPECT_EQ(client.GetErrorString(), "[2:No such file or directory]");
  EXPECT_EQ(server_.Hits("/file.bin"), 0);
}

TEST_F(DownloadTest, AFailedRenameReportsLikeAFailedOpen) {
  CHttpClient client;
  fs::create_directory(dir_ / "taken");  // a folder where the file should go
  EXPECT_FALSE(client.DownloadToFile(server_.Url("/file.bin"), dir_ / "taken"));
  EXPECT_EQ(client.GetErrorString(), "[21:Is a directory]");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"taken"});
}

// Caps the size of any file this process writes (RLIMIT_FSIZE), with SIGXFSZ
// ignored so that a write past the cap fails with EFBIG like a full disk;
// both are restored at the end of the scope.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*savedHandler_)(int) = SIG_DFL;
  bool ok_ = false;
};

// A disk that fills up during the transfer (the write callback fails), and
// one that fills up only when the close writes what the stream's buffer still
// holds: both fail with libcurl's write error, leave no temporary file and
// keep the file that stood at the path. A disk that takes exactly the body
// loses and doubles nothing.
TEST_F(DownloadTest, AFailedWriteOrCloseFailsTheDownloadAndKeepsTheEarlierFile) {
  const struct {
    const char* what;
    const char* path;
    rlim_t cap;
    bool succeeds;
  } cases[] = {
      {"refused during the transfer", "/file.bin", 64 * 1024, false},
      {"the whole body in the buffer, refused at the close", "/small.bin", 1000, false},
      {"the first MiB written, the rest refused at the close", "/past-buffer.bin", (1u << 20) + 64 * 1024, false},
      {"exactly at the cap", "/past-buffer.bin", kPastBuffer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir_ / "存档 game.pak";
    WriteFile(target, "earlier content");
    CHttpClient client;
    bool ok = !c.succeeds;
    {
      ScopedFileSizeLimit full(c.cap);
      ASSERT_TRUE(full.ok());
      ok = client.DownloadToFile(server_.Url(c.path), target);
    }
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"存档 game.pak"});  // no temporary file left
    if (c.succeeds) {
      EXPECT_EQ(client.GetErrorString(), "");
      const std::string data = ReadFile(target);
      EXPECT_EQ(data.size(), kPastBuffer);
      EXPECT_TRUE(MatchesPattern(data));
    } else {
      EXPECT_EQ(client.GetErrorString(), "[23:Failed writing received data to disk/application]");
      EXPECT_EQ(ReadFile(target), "earlier content");
    }
  }
  // Without the cap the same download goes through.
  CHttpClient client;
  EXPECT_TRUE(client.DownloadToFile(server_.Url("/small.bin"), dir_ / "存档 game.pak"));
  EXPECT_EQ(ReadFile(dir_ / "存档 game.pak").size(), 3000u);
}

TEST_F(DownloadTest, DownloadsOverHttps) {
  ScopedOverride ca(Key::kCaFile, testsupport::GetTestCertificates().caFile);
  TestServer secure(TlsMode::kTrusted);
  secure.ServeGenerated("/file.bin", kSize);
  secure.Start();
  CHttpClient client;
  client.SetTimeouts(kTlsTestConnectMs, 0);
  ASSERT_TRUE(client.DownloadToFile(secure.Url("/file.bin"), dir_ / "s.bin"));
  EXPECT_TRUE(MatchesPattern(ReadFile(dir_ / "s.bin")));
}

// The descriptor form writes the body into the open file from its offset
// on, and leaves the file to the caller whatever the outcome: no file of its
// own is made, renamed or removed, and the descriptor stays open.
TEST_F(DownloadTest, IntoAnOpenFileFromItsOffset) {
  const struct {
    const char* what;
    const char* path;
    rlim_t cap;          // RLIM_INFINITY: none
    curl_off_t abortAfter;  // -1: none
    bool succeeds;
    const char* error;
  } cases[] = {
      {"a large body", "/file.bin", RLIM_INFINITY, -1, true, ""},
      {"a body past the write buffer", "/past-buffer.bin", RLIM_INFINITY, -1, true, ""},
      {"a status other than 200", "/forbidden", RLIM_INFINITY, -1, false, "[403:Forbidden]"},
      {"an aborting callback", "/file.bin", RLIM_INFINITY, 1, false,
       "[42:Operation was aborted by an application callback]"},
      {"a full disk during the transfer", "/file.bin", 64 * 1024, -1, false,
       "[23:Failed writing received data to disk/application]"},
      {"a full disk at the last write", "/small.bin", 1000, -1, false,
       "[23:Failed writing received data to disk/application]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / "open.bin";
    WriteFile(path, "head");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CHttpClient client;
    ProgressLog log;
    log.abortAfter = c.abortAfter;
    bool ok = false;
    {
      std::optional<ScopedFileSizeLimit> full;
      if (c.cap != RLIM_INFINITY) {
        full.emplace(c.cap);
        ASSERT_TRUE(full->ok());
      }
      ok = client.DownloadToDescriptor(server_.Url(c.path), fd, &log, &OnProgress);
    }
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(client.GetErrorString(), c.error);
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open
    ::close(fd);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"open.bin"});
    const std::string data = ReadFile(path);
    EXPECT_EQ(data.substr(0, 4), "head");
    if (c.succeeds) {
      EXPECT_EQ(data.size(), 4 + static_cast<std::size_t>(log.lastNow));
      EXPECT_TRUE(MatchesPattern(data.substr(4)));
      EXPECT_GT(log.calls, 0);
    }
    fs::remove(path);
  }
  EXPECT_EQ(server_.Hits("/forbidden"), 1);
}

// ---- a final status other than 200 ----------------------------------------------

// What the server sent of one answer's body, and a gate that opens when the
// answer has ended (sent whole, or cut off by the client).
struct SentCount {
  std::atomic<std::uint64_t> bytes{0};
  Gate* ended = nullptr;
};

// GET and POST of `path` answer `status` with a body of `size` bytes,
// announced with its length and streamed as the client reads it.
void ServeCounted(TestServer& server, const std::string& path, int status, std::uint64_t size, SentCount* sent,
                  const std::string& location = "") {
  auto answer = [status, size, sent, location](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!location.empty()) res.set_header("Location", location);
    res.set_content_provider(
        static_cast<size_t>(size), "text/html",
        [sent](size_t, size_t length, httplib::DataSink& sink) {
          static const std::string block(64 * 1024, 'e');
          const size_t n = std::min(length, block.size());
          if (!sink.write(block.data(), n)) return false;
          sent->bytes += n;
          return true;
        },
        [sent](bool) { sent->ended->Open(); });
  };
  server.Raw().Get(path, answer);
  server.Raw().Post(path, answer);
}

// A final status whose body never comes, from a peer that writes its
// answers itself: the status line and `headers` with CRLF or bare-LF line
// ends, then nothing until the test lets the connection close (bounded, so
// that a client that waits for the body fails instead of hanging).
RawServer::Script StalledAnswer(const std::string& statusLine, const std::string& headers, bool bareLf,
                                const Gate& release) {
  std::string answer = statusLine + "\r\n" + headers + "\r\n";
  if (bareLf) answer.erase(std::remove(answer.begin(), answer.end(), '\r'), answer.end());
  return [answer, &release](RawConnection& connection) {
    if (connection.ReadHead().empty()) return;
    connection.Write(answer);
    release.Wait(10s);
  };
}

// Every request form stops at a final status other than 200, whatever the
// size of the body that follows it: nothing of the body is written or kept,
// and the server is left with nearly all of it unsent. The status decides
// only once the redirects and the interim answers are behind: a redirect's
// body does not stop the request, and neither does the "100 Continue" that
// a POST waits for. A status also ends the request when its header block
// ends, so a body that never comes is not waited for; a 417 to a POST's
// "Expect: 100-continue" is an interim refusal that libcurl meets by
// sending the request again without it.
TEST_F(HttpClientTest, AFinalStatusOtherThan200EndsTheRequestBeforeItsBody) {
  constexpr std::uint64_t kPage = 2ull << 30;  // 2 GiB announced
  // Less than any such page; more than the socket buffers between the
  // two ends can hold.
  constexpr std::uint64_t kFewBytes = 64u << 20;
  constexpr char kFile[] = "the whole file";
  // Over 1 MiB, so libcurl asks "Expect: 100-continue" of its own accord.
  const std::string kPostBody = std::string(1536 * 1024, 'p') + "{\"a\":1}";
  Gate release;  // lets the stalled answers close
  // Answers 417 to a request that expects "100 Continue", the whole file
  // to one that does not (a GET, or the POST sent again).
  std::mutex postsLock;
  std::vector<std::string> postsSentAgain;
  // The connection stays open after the 417 (libcurl sends nothing again
  // on one that the server closes), and may carry the request sent again.
  RawServer refusesExpect([&](RawConnection& connection) {
    for (;;) {
      const std::string head = connection.ReadHead();
      if (head.empty()) return;
      if (HeadHeader(head, "Expect") == "100-continue") {
        connection.Write("HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n");
        continue;
      }
      if (head.rfind("POST ", 0) == 0) {
        const std::string body = connection.ReadBody(std::stoul(HeadHeader(head, "Content-Length")));
        std::lock_guard<std::mutex> guard(postsLock);
        postsSentAgain.push_back(body);
      }
      connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sizeof kFile - 1) +
                       "\r\nConnection: close\r\n\r\n" + kFile);
      return;
    }
  });
  const std::string kHugeLength = "Content-Type: text/html\r\nContent-Length: 2147483648\r\n";
  RawServer stalled401(StalledAnswer("HTTP/1.1 401 Unauthorized",
                                     "WWW-Authenticate: Basic realm=\"game\"\r\n" + kHugeLength, false, release));
  RawServer stalled407(StalledAnswer("HTTP/1.1 407 Proxy Authentication Required",
                                     "Proxy-Authenticate: Basic realm=\"proxy\"\r\n" + kHugeLength, false, release));
  RawServer stalledLf404(StalledAnswer("HTTP/1.1 404 Not Found", kHugeLength, true, release));
  RawServer stalled421(StalledAnswer("HTTP/1.1 421 Misdirected Request", kHugeLength, false, release));

  struct Case {
    const char* what;
    int status;
    const char* redirect;   // a redirect answered first: "301" or "302"
    RawServer* raw;         // the peer that answers, instead of the HTTP server
    bool succeeds;
    const char* text;
  };
  const Case cases[] = {
      {"404 with a 2 GiB page", 404, "", nullptr, false, "[404:Not Found]"},
      {"403", 403, "", nullptr, false, "[403:Forbidden]"},
      {"429, a status the table lacks", 429, "", nullptr, false, ""},
      {"500", 500, "", nullptr, false, "[500:Internal Server Error]"},
      {"303 that names no target, so is final", 303, "", nullptr, false, "[303:See Other]"},
      {"301 to a 404", 404, "301", nullptr, false, "[404:Not Found]"},
      {"302 with a body, to 200", 200, "302", nullptr, true, ""},
      {"401 whose body never comes", 401, "", &stalled401, false, "[401:Unauthorized]"},
      {"407 whose body never comes", 407, "", &stalled407, false, "[407:Proxy Authentication Required]"},
      {"404 with bare-LF header lines, its body never coming", 404, "", &stalledLf404, false, "[404:Not Found]"},
      {"421 whose body never comes, a status the table lacks", 421, "", &stalled421, false, ""},
      {"417 to Expect: 100-continue, then 200 without it", 200, "", &refusesExpect, true, ""},
  };
  enum class Call { kFile, kFileOverEarlier, kDescriptor, kGet, kPost };
  const std::pair<Call, const char*> calls[] = {{Call::kFile, "DownloadToFile"},
                                                {Call::kFileOverEarlier, "DownloadToFile over a file"},
                                                {Call::kDescriptor, "DownloadToDescriptor"},
                                                {Call::kGet, "Get"},
                                                {Call::kPost, "Post"}};

  TestServer server;
  auto serve = [&server](const std::string& path, httplib::Server::Handler handler) {
    server.Raw().Get(path, handler);
    server.Raw().Post(path, handler);
  };
  serve("/file", [&](const httplib::Request&, httplib::Response& res) { res.set_content(kFile, "text/plain"); });
  std::list<SentCount> counts;
  std::map<std::string, SentCount*> countOf;  // by the route that the request starts at
  auto route = [](size_t call, size_t c) { return "/c" + std::to_string(call) + "/" + std::to_string(c); };
  for (size_t call = 0; call < std::size(calls); ++call) {
    for (size_t c = 0; c < std::size(cases); ++c) {
      const Case& k = cases[c];
      if (k.raw != nullptr) continue;
      const std::string path = route(call, c);
      const std::string redirect = k.redirect;
      if (redirect == "302") {  // libcurl follows a 302 (and a 301) with a GET, also after a POST
        serve(path, [&server](const httplib::Request&, httplib::Response& res) {
          res.status = 302;
          res.set_header("Location", server.Url("/file"));
          res.set_content(std::string(100000, 'r'), "text/html");
        });
        continue;
      }
      SentCount& sent = counts.emplace_back();
      sent.ended = &server.MakeGate();
      countOf[path] = &sent;
      const std::string pagePath = redirect == "301" ? path + "/moved" : path;
      if (redirect == "301") {
        serve(path, [&server, pagePath](const httplib::Request&, httplib::Response& res) {
          res.status = 301;
          res.set_header("Location", server.Url(pagePath));
        });
      }
      ServeCounted(server, pagePath, k.status, kPage, &sent);
    }
  }
  server.Start();

  for (size_t call = 0; call < std::size(calls); ++call) {
    for (size_t c = 0; c < std::size(cases); ++c) {
      const Case& k = cases[c];
      SCOPED_TRACE(std::string(calls[call].second) + ": " + k.what);
      const std::string url = k.raw != nullptr ? k.raw->Url(route(call, c)) : server.Url(route(call, c));
      TempDir dir;
      const std::string target = dir / "game.pak";
      CHttpClient client;
      bool ok = !k.succeeds;
      std::string body = "not asked";
      {
        // Were the page written, it would be cut short here rather than
        // fill the disk.
        ScopedFileSizeLimit cap(1u << 20);
        ASSERT_TRUE(cap.ok());
        switch (calls[call].first) {
          case Call::kFileOverEarlier:
            WriteFile(target, "earlier content");
            [[fallthrough]];
          case Call::kFile:
            ok = client.DownloadToFile(url, target);
            break;
          case Call::kDescriptor: {
            WriteFile(target, "head");
            const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ok = client.DownloadToDescriptor(url, fd);
            ::close(fd);
            break;
          }
          case Call::kGet:
            body = client.Get(url);
            ok = !body.empty();
            break;
          case Call::kPost:
            // Not the form type that libcurl would name, which the HTTP
            // server caps at 8 KiB.
            client.SetHeaders({"Content-Type: application/octet-stream"});
            body = client.Post(url, kPostBody);
            ok = !body.empty();
            break;
        }
      }
      EXPECT_EQ(ok, k.succeeds);
      EXPECT_EQ(client.GetErrorString(), k.text);
      switch (calls[call].first) {
        case Call::kFile:
          EXPECT_EQ(dir.Names(), k.succeeds ? std::vector<std::string>{"game.pak"} : std::vector<std::string>{});
          if (k.succeeds) {
            EXPECT_EQ(ReadFile(target), kFile);
          }
          break;
        case Call::kFileOverEarlier:
          EXPECT_EQ(dir.Names(), std::vector<std::string>{"game.pak"});
          EXPECT_EQ(ReadFile(target), k.succeeds ? kFile : "earlier content");
          break;
        case Call::kDescriptor:
          EXPECT_EQ(dir.Names(), std::vector<std::string>{"game.pak"});
          EXPECT_EQ(ReadFile(target), k.succeeds ? std::string("head") + kFile : "head");
          break;
        case Call::kGet:
        case Call::kPost:
          EXPECT_EQ(body, k.succeeds ? kFile : "");
          break;
      }
      if (auto it = countOf.find(route(call, c)); it != countOf.end()) {
        SentCount* sent = it->second;
        ASSERT_TRUE(sent->ended->Wait(20s)) << "the answer is still being sent";
        EXPECT_LT(sent->bytes.load(), kFewBytes);
      }
    }
  }
  release.Open();
  // The POSTs waited for the server's "100 Continue" before their bodies;
  // the one refused with 417 was sent again whole, once.
  for (const RecordedRequest& r : server.Requests()) {
    if (r.method == "POST") {
      EXPECT_EQ(r.Header("Expect"), "100-continue") << r.path;
      EXPECT_TRUE(r.body == kPostBody) << r.path << ": a body of " << r.body.size() << " bytes";
    }
  }
  refusesExpect.Stop();
  ASSERT_EQ(postsSentAgain.size(), 1u);
  EXPECT_TRUE(postsSentAgain[0] == kPostBody) << "a body of " << postsSentAgain[0].size() << " bytes";
}

// ---- header-only requests ----------------------------------------------------

TEST_F(HttpClientTest, ContentLengthReadsOnlyHeadersAndPrintsNothing) {
  TestServer server;
  server.ServeGenerated("/file.bin", 123456);
  server.ServeStatus("/missing", 404, "gone");
  server.Start();
  CHttpClient client;
  testing::internal::CaptureStdout();
  const std::int64_t length = client.GetContentLength(server.Url("/file.bin"));
  const std::int64_t missing = client.GetContentLength(server.Url("/missing"));
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(length, 123456);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(client.GetErrorString(), "");  // no status text for this request
  EXPECT_EQ(printed, "");
  EXPECT_EQ(server.Requests().at(0).method, "HEAD");
}

TEST_F(HttpClientTest, HeaderOnlyRequestsCarryTheSameLimits) {
  TestServer server;
  Gate& gate = server.MakeGate();
  server.ServeStalled("/slow", gate, 302, "late");
  server.Start();
  TestServer wrongName(TlsMode::kWrongName);
  wrongName.ServeText("/t", "x");
  wrongName.Start();
  ScopedOverride ca(Key::kCaFile, testsupport::GetTestCertificates().caFile);

  CHttpClient client;
  client.SetTimeouts(3000, 300);
  EXPECT_EQ(client.GetContentLength(server.Url("/slow")), -1);
  EXPECT_EQ(client.GetErrorString(), "[28:Timeout was reached]");
  EXPECT_EQ(client.ResolveRedirect(server.Url("/slow")), "");
  EXPECT_EQ(client.GetErrorString(), "[28:Timeout was reached]");
  client.SetTimeouts(kTlsTestConnectMs, 0);
  EXPECT_EQ(client.GetContentLength(wrongName.Url("/t")), -1);
  EXPECT_EQ(client.GetErrorString(), kTlsFailure);
  EXPECT_EQ(client.GetContentLength("ftp://127.0.0.1/x"), -1);
  EXPECT_EQ(client.GetErrorString(), "[1:Unsupported protocol]");
}

TEST_F(HttpClientTest, ResolveRedirectNamesTheTargetWithoutFollowingOrPrinting) {
  TestServer server;
  server.ServeRedirect("/old", 302, "http://127.0.0.1:1/new");
  server.ServeText("/here", "a body that must not be printed");
  server.Start();
  CHttpClient client;
  testing::internal::CaptureStdout();
  const std::string target = client.ResolveRedirect(server.Url("/old"));
  const std::string same = client.ResolveRedirect(server.Url("/here"));
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(target, "http://127.0.0.1:1/new");
  EXPECT_EQ(same, server.Url("/here"));
}

// ---- small pieces ----------------------------------------------------------------

TEST_F(HttpClientTest, CallbacksAndFormatting) {
  std::string text;
  char data[] = "abc";
  EXPECT_EQ(CHttpClient::WriteToString(data, 1, 3, &text), 3u);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(CHttpClient::WriteToString(data, 1, 3, nullptr), static_cast<size_t>(-1));
  EXPECT_EQ(CHttpClient::WriteToString(nullptr, 1, 3, &text), static_cast<size_t>(-1));

  std::string trace;
  CHttpClient::DebugTraceCallback(nullptr, CURLINFO_HEADER_OUT, data, 3, &trace);
  EXPECT_EQ(trace, "=> send header:abc");
  CHttpClient::DebugTraceCallback(nullptr, CURLINFO_SSL_DATA_IN, data, 1, &trace);
  EXPECT_EQ(trace, "<= recv ssl data:a");
  CHttpClient::DebugTraceCallback(nullptr, static_cast<curl_infotype>(7), data, 1, &trace);
  EXPECT_EQ(trace, "7a");

  EXPECT_EQ(CHttpClient::FormatWin32Error(2), "2:No such file or directory");
  EXPECT_EQ(CHttpClient::FormatWin32Error(13), "13:Permission denied");
}

}  // namespace
