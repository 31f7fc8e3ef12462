/*
 * Runs loopback HTTP, HTTPS and raw TCP peers for tests, each on a free port that the kernel
 * picks. TestServer wraps a cpp-httplib server: its pre-routing hook gives each request an arrival
 * number before any handler runs, and its logger files the finished record under that number.
 * Requests() waits until the records catch up with the arrivals, then sorts them by number.
 * Stalled routes block a worker on a Gate until Stop() opens every gate, so the server can then
 * stop and join. RawServer gives each accepted socket a thread that runs the test's script through
 * a buffering RawConnection.
 */
#include "network/tests/support/test_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "network/tests/support/test_certificates.h"

namespace testsupport {

// The flag is set under the lock and waiters are notified after it is released. A Wait that begins
// after Open sees the flag through its predicate and returns at once.
void Gate::Open() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
  }
  m_changed.notify_all();
}

bool Gate::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_open;
}

bool Gate::Wait(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> guard(m_lock);
  // With a predicate, wait_for ignores spurious wakeups. At the limit it returns the flag's
  // current value, so a gate opened at the last moment still counts as opened.
  return m_changed.wait_for(guard, limit, [this] { return m_open; });
}

std::string RecordedRequest::Header(const std::string& name) const {
  // An absent header and an empty one both give "".
  auto it = headers.find(name);  // httplib::Headers compares case-insensitively
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }

namespace {

// One block of the pattern; its size is a multiple of 251, so a copy may
// start at any offset % 251.
const std::string& PatternBlock() {
  static const std::string block = [] {
    // The size is 251 * 4096 = 1,028,096 bytes, so block[j] is j % 251, the same as
    // PatternByte(j). The static is built once, on first use.
    std::string b(251 * 4096, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = TestServer::PatternByte(i);
    return b;
  }();
  return block;
}

}  // namespace

TestServer::TestServer(TlsMode tls, int workers) : m_tls(tls) {
  if (tls == TlsMode::kNone) {
    m_server = std::make_unique<httplib::Server>();
  } else {
    const TestCertificates& certs = GetTestCertificates();
    // The trusted pair is the default, and the other two modes replace it.
    std::string cert = certs.trustedCert, key = certs.trustedKey;
    if (tls == TlsMode::kWrongName) cert = certs.wrongNameCert, key = certs.wrongNameKey;
    if (tls == TlsMode::kUntrusted) cert = certs.untrustedCert, key = certs.untrustedKey;
    m_server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // is_valid() is false when the certificate or key could not be loaded.
    if (!m_server->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
  }
  // Each worker runs one request at a time, so a handler blocked on a gate holds a whole worker.
  m_server->new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  // A client slowed by a loaded machine (or a sanitizer) may leave a large
  // answer unread for seconds: the server waits for it rather than cutting
  // the answer short after the library's 5 s.
  m_server->set_write_timeout(60, 0);
  // Runs before routing. The request's slot in m_arrivals is its arrival number, kept under the
  // Request's address until the logger sees the same object. Returning Unhandled lets normal
  // routing go on.
  m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending[&req] = m_arrivals.size();
    m_arrivals.push_back(req.path);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  m_server->set_logger([this](const httplib::Request& req, const httplib::Response&) {
    RecordedRequest record{req.method, req.target, req.path, req.body, req.headers};
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Such a request never got a pending entry. It takes the current count, which sorts after
      // every arrival so far.
      size_t number = m_arrivals.size();  // not routed (a malformed request): last
      auto it = m_pending.find(&req);
      if (it != m_pending.end()) {
        number = it->second;
        m_pending.erase(it);
      }
      // Records come in as answers finish, not as requests arrived; Requests() restores arrival
      // order.
      m_requests.emplace_back(number, std::move(record));
    }
    m_recorded.notify_all();
  });
}

TestServer::~TestServer() { Stop(); }

TestServer& TestServer::ServeText(const std::string& path, const std::string& body, int status,
                                  const std::string& contentType) {
  m_server->Get(path, [body, status, contentType](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType.c_str());
  });
  return *this;
}

TestServer& TestServer::ServeStatus(const std::string& path, int status, const std::string& body) {
  return ServeText(path, body, status);
}

TestServer& TestServer::ServeRedirect(const std::string& path, int status, const std::string& location) {
  m_server->Get(path, [status, location](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
  });
  return *this;
}

TestServer& TestServer::ServeGenerated(const std::string& path, std::uint64_t size, int status) {
  m_server->Get(path, [size, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               const std::string& block = PatternBlock();
                               // The block starts at a multiple of 251, so block[start + k] equals
                               // (offset + k) % 251. For example, offset 1000 gives start 247, and
                               // block[247] = 247 = 1000 % 251. A write may be shorter than
                               // length; later calls at the advanced offset send the rest.
                               const size_t start = offset % 251;
                               const size_t n = std::min(length, block.size() - start);
                               return sink.write(block.data() + start, n);
                             });
  });
  return *this;
}

TestServer& TestServer::ServeStalled(const std::string& path, Gate& gate, int status, const std::string& body,
                                     bool afterHeaders, std::chrono::milliseconds limit) {
  // The route keeps only a pointer, so the gate must outlive the server. Gates from MakeGate live
  // as long as the server.
  Gate* g = &gate;
  m_server->Get(path, [g, status, body, afterHeaders, limit](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!afterHeaders) {
      // The result is ignored: once the limit passes, the answer goes out anyway.
      g->Wait(limit);
      res.set_content(body, "text/plain");
      return;
    }
    res.set_content_provider(body.size(), "text/plain",
                             [g, body, limit](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Each call to the provider waits, but once the gate is open every
                               // later call passes at once.
                               g->Wait(limit);
                               return sink.write(body.data() + offset, length);
                             });
  });
  return *this;
}

TestServer& TestServer::ServeEcho(const std::string& path) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    res.set_content(req.body, "application/octet-stream");
  };
  m_server->Get(path, echo);
  m_server->Post(path, echo);
  return *this;
}

Gate& TestServer::MakeGate() {
  std::lock_guard<std::mutex> guard(m_lock);
  // A std::list keeps earlier gates at the same address as more are added. The lock matters
  // because Stop walks the list.
  return m_gates.emplace_back();
}

void TestServer::Start() {
  if (m_started) return;
  // Returns the chosen port, or a value of zero or less on failure.
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("test server could not bind 127.0.0.1");
  m_started = true;
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // Listening starts at bind; this only makes sure the accept loop runs.
  for (int i = 0; i < 500 && !m_server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TestServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The gates open first, even on a server that never started, so a blocked handler returns and
    // stop() can join its worker.
    for (Gate& gate : m_gates) gate.Open();
  }
  if (!m_started) return;
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
  m_started = false;
}

std::string TestServer::Url(const std::string& path) const {
  return std::string(IsTls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::unique_lock<std::mutex> guard(m_lock);
  // Gives up after 20 s and returns whatever is recorded. Unrouted requests add records without
  // arrivals, hence >= rather than ==.
  m_recorded.wait_for(guard, std::chrono::seconds(20), [this] { return m_requests.size() >= m_arrivals.size(); });
  auto ordered = m_requests;
  // stable_sort keeps records that share a number in the order they were recorded.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RecordedRequest> records;
  for (auto& entry : ordered) records.push_back(std::move(entry.second));
  return records;
}

int TestServer::Hits(const std::string& path) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Counts exact, case-sensitive matches of the path as routed.
  return static_cast<int>(std::count(m_arrivals.begin(), m_arrivals.end(), path));
}

namespace {

// A TCP socket bound to a free port on 127.0.0.1, listening when asked; its
// port goes to *port. Throws `failure` when it cannot be had.
int LoopbackSocket(bool listening, int* port, const char* failure) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // A zeroed sin_port asks the kernel for a free port; getsockname reads the chosen port back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // listen is called only when asked for. A socket that is bound but not listening refuses
  // connections.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (listening && ::listen(fd, 64) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error(failure);
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

RefusingPort::RefusingPort() { m_fd = LoopbackSocket(false, &m_port, "bind failed"); }

RefusingPort::~RefusingPort() {
  if (m_fd >= 0) ::close(m_fd);
}

std::string RefusingPort::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

bool RawConnection::Fill() {
  char piece[64 * 1024];
  for (;;) {
    // One recv of up to 64 KiB is appended to the buffer. It returns false on peer close (0) or
    // any error but EINTR.
    const ssize_t got = ::recv(m_fd, piece, sizeof piece, 0);
    if (got > 0) {
      m_buffered.append(piece, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string RawConnection::ReadHead() {
  std::size_t end;
  // Bytes after the blank line stay buffered for ReadBody or the next ReadHead. For "GET /
  // HTTP/1.1\r\n\r\nabc", end is 14, the head is 18 bytes and "abc" remains.
  while ((end = m_buffered.find("\r\n\r\n")) == std::string::npos) {
    // On close, any partial head stays in m_buffered.
    if (!Fill()) return std::string();
  }
  std::string head = m_buffered.substr(0, end + 4);
  m_buffered.erase(0, end + 4);
  return head;
}

std::string RawConnection::ReadBody(std::size_t count) {
  while (m_buffered.size() < count && Fill()) {
  }
  std::string body = m_buffered.substr(0, std::min(count, m_buffered.size()));
  m_buffered.erase(0, body.size());
  return body;
}

bool RawConnection::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    const ssize_t put = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

RawServer::RawServer(Script script) : m_script(std::move(script)) {
  // The socket already listens when the constructor returns, so the port can be used at once.
  m_fd = LoopbackSocket(true, &m_port, "raw server could not listen on 127.0.0.1");
  m_acceptor = std::thread([this] { Accept(); });
}

RawServer::~RawServer() { Stop(); }

void RawServer::Accept() {
  for (;;) {
    // Blocks until Stop shuts the listening socket down, which makes accept fail.
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    // The lock covers the check, the push and the spawn, so Stop sees every descriptor and thread.
    // A connection accepted after stopping is closed at once.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopped) {
      ::close(fd);
      return;
    }
    m_connections.push_back(fd);
    // The script's end shuts the socket down but does not close it. Stop closes it after the
    // joins, so its number cannot be reused while it is still in m_connections.
    m_threads.emplace_back([this, fd] {
      RawConnection connection(fd);
      m_script(connection);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

int RawServer::Connections() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Counts every connection accepted so far, including finished ones.
  return static_cast<int>(m_connections.size());
}

void RawServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Stop runs once; a second call returns here.
    if (m_stopped) return;
    m_stopped = true;
    ::shutdown(m_fd, SHUT_RDWR);
    for (int fd : m_connections) ::shutdown(fd, SHUT_RDWR);
  }
  // The acceptor is joined before m_threads is taken, so no thread can be added after the swap.
  if (m_acceptor.joinable()) m_acceptor.join();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    threads.swap(m_threads);
  }
  for (std::thread& t : threads) t.join();
  for (int fd : m_connections) ::close(fd);
  ::close(m_fd);
}

std::string RawServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string HeadHeader(const std::string& head, const std::string& name) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // The lowercase copy has the same length as head, so indexes found in it apply to the original.
  // The leading "\n" keeps the request line from matching and makes the name begin a line.
  const std::string text = lower(head);
  const std::string key = "\n" + lower(name) + ":";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::string();
  std::size_t begin = at + key.size();
  // The value ends at CR or LF, so bare-LF lines work. Leading spaces are skipped, trailing ones
  // kept, and only the first match counts. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" and name
  // "host", begin is 21, moves to 22, end is 23, and the result is "a".
  const std::size_t end = head.find_first_of("\r\n", begin);
  while (begin < end && head[begin] == ' ') ++begin;
  return head.substr(begin, end - begin);
}

}  // namespace testsupport
