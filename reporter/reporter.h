// The telemetry reporter: copies each report's fields into the uploader's
// queues and sends every finished JSON text as one UDP datagram to the
// collector (zlib-compressed at port 39600).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net_socket.h"
#include "reporter/report_data.h"
#include "reporter/uploader.h"

namespace qv_reporter {

// What a reporter takes from its surroundings; empty members use the system's.
// A dotted host (the collector host setting, e.g. "127.0.0.2") never reaches a
// name server, so tests aim a reporter at their own loopback listener through
// the setting alone; `resolve` replaces the resolver entirely.
struct ReporterEnv {
  // Host name to IPv4 address (network byte order).
  platform::net::Ipv4Resolver resolve;
  // Opens a socket: (family, type, protocol) to the socket or INVALID_SOCKET.
  std::function<SOCKET(int, int, int)> openSocket;
};

class Reporter {
 public:
  // Takes ownership of uploader. Opens nothing; the subclass calls Init. The
  // host is the collector host setting.
  Reporter(Uploader* uploader, std::uint16_t port, ReporterEnv env = {});
  virtual ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  virtual void SetOption(int option);
  // type 1: UDP socket, 2: TCP socket; resolves the host into the address.
  virtual void Init(int type);
  virtual void SetHost(const char* host);
  void SetHost(const std::string& host);
  // The sending rule follows the new port at once; the address keeps the old
  // port until the next Init.
  virtual void SetPort(std::uint16_t port);
  virtual void Reopen() = 0;
  virtual void Close() = 0;

  // Starts the uploader's worker when Init succeeded; otherwise nothing.
  void Start();

  // One report; returns once the fields are queued. Two empty maps queue nothing.
  void Report(const ReportIntMap& ints, const ReportStringMap& strings);
  // keys[i] = values[i]; nothing when the sizes differ.
  void ReportPairs(const std::vector<std::wstring>& keys, const std::vector<std::wstring>& values);
  // "test123" = the current time in ms, then key = value.
  void ReportTest(const std::wstring& key, const std::wstring& value);
  void Send(DataBase& record);

  void SetUploader(Uploader* uploader);
  // The host's IPv4 address in network byte order; 0 when it cannot be resolved.
  std::uint32_t ResolveHost();

  sockaddr_in GetAddress() const { return m_address; }
  std::uint16_t GetPort() const { return m_port.load(); }
  SOCKET GetSocket() const { return m_socket; }
  std::string GetHost() const { return m_host; }
  bool HasError() const { return m_error != 0; }
  // 0 none, 1 bad socket type, 2 startup failed, 3 no socket.
  int GetError() const { return m_error; }
  Uploader* GetUploader() const { return m_uploader; }
  static bool IsValidType(int type) { return type == 1 || type == 2; }

 protected:
  int m_option = 0;
  int m_error = 0;
  std::atomic<std::uint16_t> m_port;
  SOCKET m_socket = INVALID_SOCKET;
  sockaddr_in m_address{};
  std::string m_host;
  Uploader* m_uploader = nullptr;
  ReporterEnv m_env;
};

class UdpReporter : public Reporter, public SimpleUploader::Helper {
 public:
  // Opens a UDP socket and resolves the collector host; a failure shows only
  // in GetError(). Call Start() afterwards.
  explicit UdpReporter(std::uint16_t port, ReporterEnv env = {});
  // Stops and joins the worker first, then closes the socket.
  ~UdpReporter() override;

  void Reopen() override;
  void Close() override;

  // One datagram for the text, by the port rule: 39500 and 39700 send
  // nothing, 39600 the zlib stream of the text, any other port the text.
  void Upload(const std::string& json) override;
};

}  // namespace qv_reporter
