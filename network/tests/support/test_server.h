// TestServer: an HTTP or HTTPS server on 127.0.0.1, on a free port, running
// inside the test process (cpp-httplib), for tests and benchmarks that need
// real traffic without leaving the machine.
//
//   testsupport::TestServer server;                      // plain HTTP
//   testsupport::TestServer tls(testsupport::TlsMode::kTrusted);
//   server.ServeText("/version/1.txt", "1.0.3");         // routes first ...
//   server.ServeStatus("/missing", 404, "gone");
//   server.ServeRedirect("/old", 302, server.Url("/new"));
//   server.ServeGenerated("/big.bin", 512ull << 20);     // PatternByte(i)
//   auto& gate = server.MakeGate();
//   server.ServeStalled("/slow", gate, 200, "late");     // waits for gate
//   server.Start();                                      // ... then start
//   std::string url = server.Url("/version/1.txt");      // http(s)://127.0.0.1:PORT/...
//   server.Requests();  server.Hits("/slow");            // what arrived
//
// Any other route: server.Raw().Get(...) / .Post(...) before Start().
//
// TLS modes (certificates from test_certificates.h): kTrusted is signed by
// the test CA (trust it with ScopedOverride(Key::kCaFile, GetTestCertificates()
// .caFile)); kWrongName is signed by that CA for another name; kUntrusted is
// self-signed.
//
// Stop() (also run by the destructor) opens every gate made by MakeGate, stops
// listening and waits for the handlers that run. Requests are handled by a
// pool of `workers` threads (default 32), so that many can block at once.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

enum class TlsMode { kNone, kTrusted, kWrongName, kUntrusted };

// One-way latch: handlers wait for it, the test opens it.
class Gate {
 public:
  void Open();
  bool IsOpen() const;
  // True when the gate opened within the limit.
  bool Wait(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_recorded;
  mutable std::condition_variable m_changed;
  bool m_open = false;
};

// A request as the server handled it (recorded once its answer was sent).
struct RecordedRequest {
  std::string method;
  std::string target;  // raw, undecoded request target, query included
  std::string path;
  std::string body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const;  // "" when absent
  bool HasHeader(const std::string& name) const;
};

class TestServer {
 public:
  explicit TestServer(TlsMode tls = TlsMode::kNone, int workers = 32);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Routes (exact paths; add them before Start()).
  TestServer& ServeText(const std::string& path, const std::string& body, int status = 200,
                        const std::string& contentType = "text/plain");
  TestServer& ServeStatus(const std::string& path, int status, const std::string& body = "");
  TestServer& ServeRedirect(const std::string& path, int status, const std::string& location);
  // size bytes of PatternByte(offset), streamed with a Content-Length.
  TestServer& ServeGenerated(const std::string& path, std::uint64_t size, int status = 200);
  // Waits for the gate (up to `limit`) before anything is sent; with
  // afterHeaders, sends the status line and headers first and stalls
  // before the body.
  TestServer& ServeStalled(const std::string& path, Gate& gate, int status, const std::string& body,
                           bool afterHeaders = false,
                           std::chrono::milliseconds limit = std::chrono::seconds(60));
  // GET and POST: answers 200 with the request's body.
  TestServer& ServeEcho(const std::string& path);
  httplib::Server& Raw() { return *m_server; }

  Gate& MakeGate();

  void Start();
  void Stop();

  int Port() const { return m_port; }
  bool IsTls() const { return m_tls != TlsMode::kNone; }
  // "http://127.0.0.1:PORT" + path (https for a TLS server).
  std::string Url(const std::string& path = "/") const;

  // Requests whose answers have been sent, in the order they arrived. The
  // record is made just after the answer went out, so this first waits (up
  // to 20 s) until every request that has arrived is recorded.
  std::vector<RecordedRequest> Requests() const;
  // Requests for the path that have arrived (counted before the handler runs).
  int Hits(const std::string& path) const;

  static char PatternByte(std::uint64_t offset) { return static_cast<char>(offset % 251); }

 private:
  TlsMode m_tls;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  bool m_started = false;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_recorded;
  std::vector<std::pair<size_t, RecordedRequest>> m_requests;  // arrival number, record
  std::vector<std::string> m_arrivals;
  std::map<const httplib::Request*, size_t> m_pending;  // arrived, not yet recorded
  std::list<Gate> m_gates;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening,
// held for the object's life so no other process can take it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return m_port; }
  std::string Url(const std::string& path = "/") const;

 private:
  int m_fd = -1;
  int m_port = 0;
};

// One connection to a RawServer: the test reads the request and writes the
// answer byte for byte.
class RawConnection {
 public:
  explicit RawConnection(int fd) : m_fd(fd) {}
  // The next request's line and header lines, up to and with the blank line
  // that ends them; "" when the peer closed first.
  std::string ReadHead();
  // `count` bytes of request body, fewer when the peer closed first.
  std::string ReadBody(std::size_t count);
  bool Write(const std::string& bytes);

 private:
  bool Fill();
  int m_fd;
  std::string m_buffered;
};

// A plain-TCP peer on 127.0.0.1, on a free port, for answers that no HTTP
// library writes: header lines ended by a bare LF, a status whose body
// never comes, a 417 to "Expect: 100-continue". Each connection runs
// `script` on a thread of its own and is closed when the script returns.
// Stop() (also run by the destructor) shuts every connection down, so that
// a script that reads returns, and waits for the scripts.
class RawServer {
 public:
  using Script = std::function<void(RawConnection&)>;
  explicit RawServer(Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return m_port; }
  std::string Url(const std::string& path = "/") const;
  int Connections() const;
  void Stop();

 private:
  void Accept();

  Script m_script;
  int m_fd = -1;
  int m_port = 0;
  mutable std::mutex m_lock;
  bool m_stopped = false;
  std::vector<int> m_connections;
  std::vector<std::thread> m_threads;
  std::thread m_acceptor;
};

// The value of a header line in a request head (name without case), or ""
// when it has none.
std::string HeadHeader(const std::string& head, const std::string& name);

}  // namespace testsupport
