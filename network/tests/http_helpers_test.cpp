// The network service's synchronous helpers and asynchronous requests,
// against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/network_service.h"
#include "network/tests/support/test_certificates.h"
#include "network/tests/support/test_server.h"
#include "platform/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::settings::Key;
using platform::settings::ScopedOverride;
using testsupport::Gate;
using testsupport::TestServer;
using testsupport::TlsMode;
using Service = CQVSingleton<CVexoroNetworkService>;

// Polls pred every 5 ms for up to 2000 tries, about 10 s in all, and returns as soon as it holds.
// The final check after the loop means a condition that turns true right at the deadline still
// counts.
template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Records the limits and header lines of every client the service configures.
struct ClientLog {
  // One record per configured client: the limits and header lines the hook read when the service
  // set that client up.
  struct Entry {
    CHttpClient::Limits limits;
    std::vector<std::string> headers;
  };
  std::mutex lock;
  std::vector<Entry> entries;
  // Hands back everything recorded so far and leaves the log empty, under the same lock the hook
  // takes. Each check therefore sees only the clients configured since the previous Take.
  std::vector<Entry> Take() {
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(entries, {});
  }
};

class HttpHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so the pattern is passed as a writable
    // buffer and dir_ takes the resulting name.
    std::string pattern = (fs::temp_directory_path() / "brindle-helpers-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    server_.ServeText("/text", "hello");
    server_.ServeText("/empty", "");
    server_.ServeStatus("/missing", 404, "not here");
    server_.ServeStatus("/forbidden", 403, "no");
    server_.ServeEcho("/echo");
    // 1 << 20 is 1,048,576 bytes, the size every download check below compares file sizes against.
    server_.ServeGenerated("/file.bin", 1 << 20);
    server_.Start();
    service_ = Service::Instance();
    // The hook runs for each client the service configures, and some of those are on pool threads,
    // so it appends under log_.lock just as Take reads under it.
    CVexoroNetworkService::SetClientHookForTesting([this](CHttpClient& client) {
      std::lock_guard<std::mutex> g(log_.lock);
      log_.entries.push_back({client.GetLimits(), client.GetHeaders()});
    });
  }
  void TearDown() override {
    // Instance(true) destroys the singleton, so the next test starts with a fresh service and
    // fresh pools even after a test called Shutdown. The hook is then reset to empty so a test
    // that replaced it does not affect the next one.
    Service::Instance(true);
    CVexoroNetworkService::SetClientHookForTesting({});
    std::error_code ignored;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  TestServer server_;
  CVexoroNetworkService* service_ = nullptr;
  ClientLog log_;
  fs::path dir_;
};

// Checks the two given timeouts and the fixed low-speed pair every client here carries: an abort
// when the rate stays below 1 byte per second for 60 s.
void ExpectLimits(const CHttpClient::Limits& l, long connect, long total) {
  EXPECT_EQ(l.connectTimeoutMs, connect);
  EXPECT_EQ(l.timeoutMs, total);
  EXPECT_EQ(l.lowSpeedLimit, 1);
  EXPECT_EQ(l.lowSpeedTime, 60);
}

// ---- synchronous helpers ------------------------------------------------------

TEST_F(HttpHelpersTest, HttpGetWithHeaderLinesGivesBodyOrErrorText) {
  // Starting from "stale" shows that a successful call overwrites error with an empty string
  // rather than leaving it alone.
  std::string error = "stale";
  // Header lines are passed as "Name:value" with no space. The server sees each line split into
  // its name and value.
  EXPECT_EQ(service_->HttpGet(server_.Url("/text"), {"Referer:https://www.example.test", "User-Agent:Brindle"}, 3000,
                              error),
            "hello");
  EXPECT_EQ(error, "");
  EXPECT_EQ(service_->HttpGet(server_.Url("/missing"), {"X-A:1"}, 3000, error), "");
  // A 404 gives an empty result and error in the form "[status:reason]".
  EXPECT_EQ(error, "[404:Not Found]");
  // An empty 200 answer also returns "", but with an empty error. Callers must therefore look at
  // error, not the body, to tell a failure from an empty answer.
  EXPECT_EQ(service_->HttpGet(server_.Url("/empty"), {"X-A:1"}, 3000, error), "");
  EXPECT_EQ(error, "");
  // Called with no header lines, this fourth request carries neither the earlier X-A nor any
  // User-Agent. Header lines do not carry over between calls, and the service adds no User-Agent
  // of its own.
  EXPECT_EQ(service_->HttpGet(server_.Url("/text"), {}, 3000, error), "hello");

  const auto requests = server_.Requests();
  // Exactly one request per call, so the 404 was not retried.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Header("Referer"), "https://www.example.test");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Brindle");
  EXPECT_FALSE(requests[3].HasHeader("X-A"));
  EXPECT_FALSE(requests[3].HasHeader("User-Agent"));
}

TEST_F(HttpHelpersTest, PlainGetsAndPosts) {
  EXPECT_EQ(service_->HttpGet(server_.Url("/text")), "hello");
  EXPECT_EQ(service_->HttpGet(server_.Url("/text").c_str()), "hello");
  // The short form reports a 404 only as an empty string, since it has no error out-parameter.
  EXPECT_EQ(service_->HttpGet(server_.Url("/missing")), "");
  EXPECT_EQ(service_->HttpPost(server_.Url("/echo"), "body"), "body");
  std::string error = "stale";
  EXPECT_EQ(service_->HttpPost(server_.Url("/echo"), "{}", {CVexoroNetworkService::kJsonHeaderLine}, 2500, error),
            "{}");
  EXPECT_EQ(error, "");
  EXPECT_EQ(server_.Requests().back().Header("Content-Type"), "application/json;charset=UTF-8");
  // The constant is pinned exactly. "Content-Type:" (13) plus "application/json;" (17) plus
  // "charset=UTF-8" (13) gives 43 characters.
  EXPECT_EQ(std::string(CVexoroNetworkService::kJsonHeaderLine), "Content-Type:application/json;charset=UTF-8");
  EXPECT_EQ(std::string(CVexoroNetworkService::kJsonHeaderLine).size(), 43u);
}

// Seven calls configure seven clients in call order, and the log is taken only after all have
// returned. That lets entries be matched to calls by index.
TEST_F(HttpHelpersTest, EachHelperUsesTheProductsTimeouts) {
  std::string error;
  service_->DownloadFile(server_.Url("/file.bin"), Path("a"), {"X-A:1"}, error, nullptr, nullptr);
  service_->DownloadFile(server_.Url("/file.bin").c_str(), Path("b").c_str());
  service_->HttpGet(server_.Url("/text"));
  service_->HttpGet(server_.Url("/text").c_str());
  service_->HttpGet(server_.Url("/text"), {"X-A:1"}, 3000, error);
  service_->HttpPost(server_.Url("/echo"), "x");
  service_->HttpPost(server_.Url("/echo"), "x", {}, 2500, error);
  const auto entries = log_.Take();
  ASSERT_EQ(entries.size(), 7u);
  ExpectLimits(entries[0].limits, 3000, 0);  // downloads: no overall limit
  ExpectLimits(entries[1].limits, 3000, 0);
  ExpectLimits(entries[2].limits, 3000, 0);  // the server-time GET
  ExpectLimits(entries[3].limits, 3000, 0);
  // An explicit timeout argument becomes both the connect and the total limit: 3000 gives
  // 3000/3000 and 2500 gives 2500/2500. The short HttpPost form uses 5000 for both.
  ExpectLimits(entries[4].limits, 3000, 3000);  // version text and file list
  ExpectLimits(entries[5].limits, 5000, 5000);
  ExpectLimits(entries[6].limits, 2500, 2500);
  // Download header lines reach the client unchanged, and the short download form passes none.
  EXPECT_EQ(entries[0].headers, std::vector<std::string>{"X-A:1"});
  EXPECT_TRUE(entries[1].headers.empty());
}

TEST_F(HttpHelpersTest, TheLowSpeedAbortEndsASilentDownload) {
  // A second server whose route sends headers and then stalls until its gate opens. The gate is
  // never opened here, so only the low-speed abort can end the transfer.
  TestServer silent;
  Gate& gate = silent.MakeGate();
  silent.ServeStalled("/silent", gate, 200, std::string(100, 'x'), /*afterHeaders=*/true);
  silent.Start();
  // This hook takes the fixture's place, so clients in this test are not logged. It shortens only
  // the low-speed window, keeping the service's other limits.
  CVexoroNetworkService::SetClientHookForTesting([](CHttpClient& client) {
    CHttpClient::Limits shorter = client.GetLimits();
    shorter.lowSpeedTime = 1;  // the product waits 60 s
    client.SetLimitsForTesting(shorter);
  });
  std::string error;
  EXPECT_FALSE(service_->DownloadFile(silent.Url("/silent"), Path("f"), {}, error, nullptr, nullptr));
  // Error 28 is libcurl's timeout code, formatted "[code:text]" like the HTTP statuses. The failed
  // download leaves nothing at the target path.
  EXPECT_EQ(error, "[28:Timeout was reached]");
  EXPECT_FALSE(fs::exists(Path("f")));
}

// Shared between the test and the progress callback. It counts callback calls and tells the
// callback when to stop the transfer.
struct Progress {
  std::atomic<int> calls{0};
  std::atomic<bool> abort{false};
};

// Has the libcurl transfer-info signature; the third argument is taken as the bytes received so
// far. Returning nonzero aborts the transfer, but only once data has arrived, so the abort happens
// mid-download rather than before it starts.
int OnProgress(void* context, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* p = static_cast<Progress*>(context);
  ++p->calls;
  return (p->abort && now > 0) ? 1 : 0;
}

TEST_F(HttpHelpersTest, DownloadFileWithProgressAbortAndStatusFailure) {
  Progress progress;
  std::string error = "stale";
  ASSERT_TRUE(service_->DownloadFile(server_.Url("/file.bin"), Path("ok.bin"), {"X-Sig:1"}, error, &OnProgress,
                                     &progress));
  EXPECT_EQ(error, "");
  // 1u << 20 bytes means the whole generated file arrived, and the extra header line reached the
  // server.
  EXPECT_EQ(fs::file_size(Path("ok.bin")), 1u << 20);
  EXPECT_GT(progress.calls.load(), 0);
  EXPECT_EQ(server_.Requests().back().Header("X-Sig"), "1");

  progress.abort = true;
  EXPECT_FALSE(service_->DownloadFile(server_.Url("/file.bin"), Path("ok.bin"), {}, error, &OnProgress, &progress));
  // 42 is libcurl's code for a transfer stopped by its progress callback.
  EXPECT_EQ(error, "[42:Operation was aborted by an application callback]");
  // Although the aborted transfer had already received data, ok.bin still has the first download's
  // full size. A failed download does not overwrite an existing target.
  EXPECT_EQ(fs::file_size(Path("ok.bin")), 1u << 20);  // the earlier file stays

  // A 403 fails with its status text and creates no file at all.
  EXPECT_FALSE(service_->DownloadFile(server_.Url("/forbidden"), Path("no.bin"), {}, error, nullptr, nullptr));
  EXPECT_EQ(error, "[403:Forbidden]");
  EXPECT_FALSE(fs::exists(Path("no.bin")));
  // A missing parent folder fails with the errno text "2:No such file or directory" in brackets,
  // the same form platform::FormatErrnoError produces.
  EXPECT_FALSE(service_->DownloadFile(server_.Url("/file.bin"), Path("none/x.bin"), {}, error, nullptr, nullptr));
  EXPECT_EQ(error, "[2:No such file or directory]");
  // The short form returns true on success and has no error or progress arguments.
  EXPECT_TRUE(service_->DownloadFile(server_.Url("/file.bin").c_str(), Path("text.bin").c_str()));
}

TEST_F(HttpHelpersTest, HelpersWorkOverHttpsAndAfterShutdown) {
  ScopedOverride ca(Key::kCaFile, testsupport::GetTestCertificates().caFile);
  TestServer secure(TlsMode::kTrusted);
  secure.ServeText("/v", "1.0.3");
  secure.Start();
  // The synchronous helpers still work after Shutdown. The asynchronous ones, by contrast, return
  // E_POINTER once the pools are gone.
  service_->Shutdown();
  // The connect time-out covers the TLS handshake, which a loaded test
  // machine may take longer than 3 s for.
  CVexoroNetworkService::SetClientHookForTesting([](CHttpClient& client) { client.SetTimeouts(30000, 30000); });
  std::string error;
  EXPECT_EQ(service_->HttpGet(secure.Url("/v"), {}, 3000, error), "1.0.3");
  EXPECT_EQ(error, "");
}

// ---- asynchronous requests ------------------------------------------------------

// Records every sink call and the pool it ran on.
struct Sinks : INetworkDownloadSink, INetworkGetSink, INetworkResponseSink {
  // One sink call. text holds the save path or the body, v1 and v2 are set only by OnResponse, and
  // pool records which service pool ran the call.
  struct Call {
    std::string kind;
    bool ok = false;
    std::string url, text;
    std::size_t length = 0;
    void* context = nullptr;
    std::int32_t v1 = 0, v2 = 0;
    const ThreadPool* pool = nullptr;
  };
  CVexoroNetworkService* service = nullptr;
  std::mutex lock;
  std::vector<Call> calls;

  // Asks each of the three pools whether the calling thread is one of its workers, skipping pools
  // already cleared to null. It returns null when called from a thread outside all three, such as
  // the test thread.
  const ThreadPool* CurrentPool() const {
    for (const ThreadPool* p : {service->TaskPool(), service->ResponsePool(), service->TransferPool()})
      if (p != nullptr && p->IsWorkerThread()) return p;
    return nullptr;
  }
  void Add(Call c) {
    // The pool is found before taking the lock, on the sink's own thread, because IsWorkerThread
    // answers for the thread that calls it.
    c.pool = CurrentPool();
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::move(c));
  }
  void OnDownloadComplete(bool ok, const char* url, const char* savePath, void* context) override {
    Add({"download", ok, url, savePath, 0, context});
  }
  void OnGetComplete(bool ok, const char* url, const char* body, std::size_t length, void* context) override {
    Add({"get", ok, url, body, length, context});
  }
  void OnResponse(const char* body, std::int32_t v1, std::int32_t v2) override {
    // OnResponse carries no success flag or URL, so ok is recorded as true and url as empty.
    Add({"response", true, "", body, 0, nullptr, v1, v2});
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return calls.size();
  }
  std::vector<Call> All() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

TEST_F(HttpHelpersTest, AsynchronousRequestsRunOnTheirPoolsAndCallTheirSinks) {
  Sinks sinks;
  sinks.service = service_;
  int context = 0;
  std::string url = server_.Url("/file.bin");
  std::string save = Path("async.bin");
  ASSERT_EQ(service_->DownloadFileAsync(url.c_str(), save.c_str(), &sinks, &context), S_OK);
  url = "changed";  // the service keeps its own copies
  save = "changed";
  ASSERT_EQ(service_->HttpGetAsync(server_.Url("/text").c_str(), &sinks, &context), S_OK);
  // Waiting here for the first two calls keeps the download and plain get apart from the later
  // requests. Each later wait fixes the order of the two response-pool calls.
  ASSERT_TRUE(Eventually([&] { return sinks.Count() == 2; }));
  ASSERT_EQ(service_->HttpGetAsync2(server_.Url("/text").c_str(), &sinks, 7, -8), S_OK);
  ASSERT_TRUE(Eventually([&] { return sinks.Count() == 3; }));
  ASSERT_EQ(service_->PostJsonAsync(server_.Url("/echo").c_str(), "{\"k\":2}", &sinks, 1, 2), S_OK);
  ASSERT_TRUE(Eventually([&] { return sinks.Count() == 4; }));

  auto calls = sinks.All();
  // Kinds sort as "download" < "get" < "response". Because the sort is stable, the two responses
  // keep their arrival order at indices 2 and 3.
  std::stable_sort(calls.begin(), calls.end(), [](auto& a, auto& b) { return a.kind < b.kind; });
  EXPECT_EQ(calls[0].kind, "download");
  EXPECT_TRUE(calls[0].ok);
  EXPECT_EQ(calls[0].url, server_.Url("/file.bin"));
  EXPECT_EQ(calls[0].text, Path("async.bin"));
  EXPECT_EQ(calls[0].context, &context);
  // The download and the plain get call their sinks on the transfer pool.
  EXPECT_EQ(calls[0].pool, service_->TransferPool());
  EXPECT_EQ(fs::file_size(Path("async.bin")), 1u << 20);

  EXPECT_EQ(calls[1].kind, "get");
  EXPECT_TRUE(calls[1].ok);
  EXPECT_EQ(calls[1].text, "hello");
  // 5 is the length of "hello", passed beside the body pointer.
  EXPECT_EQ(calls[1].length, 5u);
  EXPECT_EQ(calls[1].pool, service_->TransferPool());

  // Both answers of the response pool, in the order they were asked for.
  EXPECT_EQ(calls[2].text, "hello");
  EXPECT_EQ(calls[2].v1, 7);
  EXPECT_EQ(calls[2].v2, -8);
  // HttpGetAsync2 and PostJsonAsync answer on the response pool and pass their two integers
  // through unchanged, including the negative -8.
  EXPECT_EQ(calls[2].pool, service_->ResponsePool());
  EXPECT_EQ(calls[3].text, "{\"k\":2}");
  EXPECT_EQ(calls[3].v1, 1);
  EXPECT_EQ(calls[3].v2, 2);
  EXPECT_EQ(calls[3].pool, service_->ResponsePool());

  const auto entries = log_.Take();
  // The four clients are configured in whatever order the pools reach them. The download and the
  // plain get both carry 3000/0, so their relative order does not matter to these checks.
  ASSERT_EQ(entries.size(), 4u);
  ExpectLimits(entries[0].limits, 3000, 0);
  ExpectLimits(entries[1].limits, 3000, 0);
  ExpectLimits(entries[2].limits, 3000, 0);
  ExpectLimits(entries[3].limits, 5000, 5000);
  // Only the JSON post adds a header line, and it uses the same 5000/5000 limits as the short
  // HttpPost.
  EXPECT_EQ(entries[3].headers, std::vector<std::string>{"Content-Type:application/json;charset=UTF-8"});
}

TEST_F(HttpHelpersTest, AsyncEdgeCases) {
  Sinks sinks;
  sinks.service = service_;
  // A null body posts an empty one with the JSON header line.
  ASSERT_EQ(service_->PostJsonAsync(server_.Url("/echo").c_str(), nullptr, &sinks, 3, 4), S_OK);
  // An empty 200 answer is "not ok" with length 0.
  ASSERT_EQ(service_->HttpGetAsync(server_.Url("/empty").c_str(), &sinks, nullptr), S_OK);
  // The two requests run concurrently, so the loop tells the calls apart by kind rather than by
  // position.
  ASSERT_TRUE(Eventually([&] { return sinks.Count() == 2; }));
  for (const auto& call : sinks.All()) {
    if (call.kind == "response") {
      EXPECT_EQ(call.text, "");
      EXPECT_EQ(call.v1, 3);
    } else {
      EXPECT_FALSE(call.ok);
      EXPECT_EQ(call.length, 0u);
    }
  }
  const auto posts = server_.Requests();
  const auto post = std::find_if(posts.begin(), posts.end(), [](auto& r) { return r.method == "POST"; });
  ASSERT_NE(post, posts.end());
  // The null body is sent as a zero-length body, yet it still carries the JSON content type.
  EXPECT_EQ(post->Header("Content-Length"), "0");
  EXPECT_EQ(post->Header("Content-Type"), "application/json;charset=UTF-8");

  // A null sink: the request runs, nothing is called.
  ASSERT_EQ(service_->HttpGetAsync2(server_.Url("/missing").c_str(), nullptr, 0, 0), S_OK);
  // Three requests reaching the server shows the sinkless request ran, even though no sink could
  // report it.
  EXPECT_TRUE(Eventually([&] { return server_.Requests().size() == 3; }));
}

TEST_F(HttpHelpersTest, ShutdownWaitsForRunningRequestsAndDropsQueuedOnes) {
  TestServer slow;
  Gate& gate = slow.MakeGate();
  slow.ServeStalled("/slow", gate, 200, "done");
  slow.Start();
  Sinks sinks;
  sinks.service = service_;
  const std::string url = slow.Url("/slow");
  // The server holds every response until the gate opens. Eight of the nine requests reach it at
  // once, and the ninth stays queued in the transfer pool.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(service_->HttpGetAsync(url.c_str(), &sinks, nullptr), S_OK);
  ASSERT_TRUE(Eventually([&] { return slow.Hits("/slow") == 8; }));  // the ninth waits in the queue

  std::atomic<bool> done{false};
  std::thread closer([&] {
    service_->Shutdown();
    done = true;
  });
  // The pool's pointer is cleared just before the pool drops its queue.
  ASSERT_TRUE(Eventually([&] { return service_->TransferPool() == nullptr; }));
  // The 50 ms pause gives Shutdown time to return if it were not waiting, so the next check can
  // catch that.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load());  // still waiting for the eight running requests
  // Opening the gate lets the eight stalled requests finish, and that lets Shutdown return.
  gate.Open();
  closer.join();
  // Eight sink calls and eight server hits show the queued ninth request was dropped: it never ran
  // and never called its sink.
  EXPECT_EQ(sinks.Count(), 8u);  // every running request called its sink before Shutdown returned
  EXPECT_EQ(slow.Hits("/slow"), 8);
  // After Shutdown, asynchronous requests are refused with E_POINTER and call no sink.
  EXPECT_EQ(service_->HttpGetAsync(url.c_str(), &sinks, nullptr), E_POINTER);
  EXPECT_EQ(service_->PostJsonAsync(url.c_str(), "{}", &sinks, 0, 0), E_POINTER);
  EXPECT_EQ(sinks.Count(), 8u);
}

}  // namespace
