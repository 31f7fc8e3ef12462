/*
 * Copies callers' maps into a ReportData record and routes it to the owned uploader according to
 * which of the record's two maps hold fields; the uploader's worker calls back into Upload with
 * each finished JSON text. Init opens the socket through the environment's opener and builds the
 * destination address from the host and port held at that moment, so SetHost and SetPort reach the
 * address only through the next Init or Reopen. Upload chooses what to send by the current port,
 * and it drops any datagram whose address resolved to 0. The reporter owns its uploader, and
 * UdpReporter deletes it before closing the socket.
 */
#include "reporter/reporter.h"

#include <zlib.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "platform/settings.h"
#include "reporter/utilities.h"

namespace qv_reporter {

namespace {

constexpr std::uint16_t kCompressedPort = 39600;
constexpr std::uint16_t kSilentPortA = 39500;
constexpr std::uint16_t kSilentPortB = 39700;

// "QV_ES 上报采用zlib压缩" and "QV_ES 上报zlib数据sendto错误,err:" in GBK.
constexpr const char kCompressingText[] =
    "QV_ES \xC9\xCF\xB1\xA8\xB2\xC9\xD3\xC3zlib\xD1\xB9\xCB\xF5";
constexpr const char kSendFailedText[] =
    "QV_ES \xC9\xCF\xB1\xA8zlib\xCA\xFD\xBE\xDDsendto\xB4\xED\xCE\xF3,err:";

// Formats the fixed GBK prefix followed by the decimal error number and writes it to the debug
// output in the GBK code page.
void WriteSendFailed(int error) {
  std::string text = std::string(kSendFailedText) + std::to_string(error);
  OutputDebugStringCp(text.c_str(), CP_GBK);
}

}  // namespace

// The host is read from the settings once, here; later changes to the setting are not seen, and
// only SetHost can change it afterwards.
Reporter::Reporter(Uploader* uploader, std::uint16_t port, ReporterEnv env)
    : m_port(port),
      m_host(platform::settings::Get(platform::settings::Key::kCollectorHost)),
      m_uploader(uploader),
      m_env(std::move(env)) {
  // Empty environment members fall back to the system resolver and a plain socket call, so tests
  // replace only the member they need.
  if (!m_env.resolve) m_env.resolve = platform::net::ResolveIpv4;
  if (!m_env.openSocket) {
    m_env.openSocket = [](int family, int type, int protocol) -> SOCKET {
      // SOCK_CLOEXEC is added to whatever type the caller asks for, so the socket is not inherited
      // by programs this process starts.
      return ::socket(family, type | SOCK_CLOEXEC, protocol);
    };
  }
}

Reporter::~Reporter() {
  delete m_uploader;
  m_uploader = nullptr;
}

void Reporter::SetOption(int option) { m_option = option; }

void Reporter::Init(int type) {
  // An invalid type returns before anything is opened or closed, so a socket from an earlier Init
  // stays as it was.
  if (!IsValidType(type)) {
    m_error = 1;
    return;
  }
  WSADATA data{};
  if (WSAStartup(0x0101, &data) != 0) {
    m_error = 2;
    return;
  }
  if (m_socket != INVALID_SOCKET) {  // a second Init replaces the socket
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }
  m_socket = m_env.openSocket(AF_INET, type == 1 ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (m_socket == INVALID_SOCKET) {
    m_error = 3;
    return;
  }
  // The error is cleared only once a socket exists, so a failed Init leaves its own code in place
  // and Start then stays idle.
  m_error = 0;
  m_address = sockaddr_in{};
  m_address.sin_family = AF_INET;
  // Resolved now and stored; 0 when the host cannot be resolved, which Upload later treats as
  // having no address.
  m_address.sin_addr.s_addr = ResolveHost();
  // The port is converted to network byte order when it is stored here; for example, 39600 is
  // stored as htons(39600).
  m_address.sin_port = htons(m_port.load());
}

void Reporter::SetHost(const char* host) { m_host = host ? host : ""; }

void Reporter::SetHost(const std::string& host) { SetHost(host.c_str()); }

void Reporter::SetPort(std::uint16_t port) { m_port = port; }

void Reporter::Start() {
  if (m_error == 0 && m_uploader) m_uploader->Init();
}

void Reporter::Report(const ReportIntMap& ints, const ReportStringMap& strings) {
  ReportData record;
  // Strings and integers go into separate maps, so a name that appears in both maps is kept in
  // both.
  for (const auto& [name, text] : strings) record.SetString(name, text);
  for (const auto& [name, value] : ints) record.SetInt(name, value);
  Send(record);
}

void Reporter::ReportPairs(const std::vector<std::wstring>& keys,
                           const std::vector<std::wstring>& values) {
  // A size mismatch queues nothing at all, instead of a truncated set of pairs.
  if (keys.size() != values.size()) return;
  ReportData record;
  for (size_t i = 0; i < keys.size(); ++i) record.SetString(keys[i], values[i]);
  Send(record);
}

void Reporter::ReportTest(const std::wstring& key, const std::wstring& value) {
  ReportData record;
  // Set first, so a caller's key "test123" overwrites the timestamp, as the routing test expects.
  record.SetString(L"test123", std::to_wstring(CurrentTimeMs()));
  record.SetString(key, value);
  Send(record);
}

void Reporter::Send(DataBase& record) {
  if (!m_uploader) return;
  const StringFieldMap& strings = record.GetStrings();
  const IntFieldMap& ints = record.GetInts();
  // Two empty maps match no branch, so nothing reaches the uploader.
  if (!strings.empty() && !ints.empty()) {
    m_uploader->PushBoth(strings, ints);
  } else if (!strings.empty()) {
    m_uploader->PushStrings(strings);
  } else if (!ints.empty()) {
    m_uploader->PushInts(ints);
  }
}

void Reporter::SetUploader(Uploader* uploader) {
  // Without this check, setting the current uploader again would delete the object that stays in
  // use.
  if (uploader == m_uploader) return;
  Uploader* previous = m_uploader;
  m_uploader = uploader;
  // The old uploader is deleted only after m_uploader points at the new one, so m_uploader never
  // holds a deleted pointer.
  delete previous;
}

std::uint32_t Reporter::ResolveHost() {
  std::optional<std::uint32_t> address = m_env.resolve(m_host);
  // Network byte order is kept as the resolver gives it; nullopt becomes 0, meaning "no address".
  return address ? *address : 0;
}

UdpReporter::UdpReporter(std::uint16_t port, ReporterEnv env) : Reporter(nullptr, port, std::move(env)) {
  // Created in the body, once this object is fully constructed, because the uploader is given this
  // object as its helper; Init(1) then opens the UDP socket and records any failure only in
  // m_error.
  m_uploader = new SimpleUploader(this);
  Init(1);
}

UdpReporter::~UdpReporter() {
  // The worker calls back into this object: it must be gone before the socket.
  delete m_uploader;
  m_uploader = nullptr;
  Close();
}

void UdpReporter::Reopen() {
  // Close runs only when a socket is open; Init then opens a new socket and resolves the host
  // again, and this is how a new host or port reaches the address.
  if (m_socket != INVALID_SOCKET) Close();
  Init(1);
}

void UdpReporter::Close() {
  if (m_socket != INVALID_SOCKET) {
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }
  WSACleanup();
}

void UdpReporter::Upload(const std::string& json) {
  // The rule follows the current port, which can differ from the port stored in the address after
  // a SetPort without a following Init.
  const std::uint16_t port = GetPort();
  if (port == kSilentPortA || port == kSilentPortB) return;
  const sockaddr_in address = GetAddress();
  // An unresolved collector leaves 0.0.0.0, which would reach this machine's
  // own listeners: such a datagram is never sent.
  const bool haveAddress = address.sin_addr.s_addr != 0;

  if (port != kCompressedPort) {
    if (haveAddress) {
      ::sendto(GetSocket(), json.data(), json.size(), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    return;
  }

  OutputDebugStringCp(kCompressingText, CP_GBK);
  // compressBound gives the largest possible output for this input length; compress then lowers
  // compressedLength to the size it actually wrote.
  uLong sourceLength = static_cast<uLong>(json.size());
  uLongf compressedLength = compressBound(sourceLength);
  // A failed allocation or a failed compression drops the text without any log line.
  std::unique_ptr<Bytef[]> buffer(new (std::nothrow) Bytef[compressedLength]);
  if (!buffer) return;
  if (compress(buffer.get(), &compressedLength, reinterpret_cast<const Bytef*>(json.data()),
               sourceLength) != Z_OK) {
    return;
  }
  // Compression runs before this check, so an unresolved host still logs the send failure, with
  // EADDRNOTAVAIL as the error number.
  if (!haveAddress) {
    WriteSendFailed(EADDRNOTAVAIL);
    return;
  }
  ssize_t sent = ::sendto(GetSocket(), buffer.get(), compressedLength, 0,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // A send of zero or fewer bytes is logged with the socket layer's last error.
  if (sent <= 0) WriteSendFailed(WSAGetLastError());
}

}  // namespace qv_reporter
