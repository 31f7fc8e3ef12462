#include "network/http_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/errno_text.h"
#include "platform/file_descriptor.h"
#include "platform/fs.h"
#include "platform/settings.h"
#include "platform/sibling_file.h"
#include "platform/signals.h"

namespace {

struct StatusRow {
  std::int32_t code;
  const char* reason;
};

constexpr StatusRow kStatusTable[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "Version Not Supported"},
};
static_assert(sizeof(kStatusTable) / sizeof(kStatusTable[0]) == 40);

// Debug-trace labels by curl_infotype.
constexpr const char* kTraceLabels[] = {
    "== info:",          "<= recv header:",   "=> send header:",   "<= recv data:",
    "=> send data:",     "<= recv ssl data:", "=> send ssl data:",
};

// Buffer of a download file's stream: the body reaches the disk in writes of
// this size instead of the C library's default pieces (a few KiB), which
// would make a fast transfer bound by system calls.
constexpr size_t kFileBufferBytes = 1u << 20;

// The stream buffer of this thread's download file, kept for the thread's
// life. Freeing a megabyte after every file lets the allocator hand the top
// of the thread's heap back to the system and fault it in again for the
// next file, which costs more than a small file's whole transfer. Null when
// the thread's buffer is in use already or cannot be had.
class ThreadFileBuffer {
 public:
  ThreadFileBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    thread_local bool inUse = false;
    if (inUse) return;
    if (!buffer) buffer.reset(new (std::nothrow) char[kFileBufferBytes]);
    if (!buffer) return;
    inUse = true;
    m_inUse = &inUse;
    m_data = buffer.get();
  }
  ~ThreadFileBuffer() {
    if (m_inUse != nullptr) *m_inUse = false;
  }
  ThreadFileBuffer(const ThreadFileBuffer&) = delete;
  ThreadFileBuffer& operator=(const ThreadFileBuffer&) = delete;
  char* data() const { return m_data; }

 private:
  bool* m_inUse = nullptr;
  char* m_data = nullptr;
};

// The body of a download into an open file: gathered in the thread's file
// buffer and written in large pieces, as the stream of a file download is.
struct DescriptorSink {
  int fd = -1;
  char* buffer = nullptr;  // null: each piece is written as it arrives
  size_t used = 0;
  int error = 0;  // of the first write that failed

  bool Flush() {
    if (used == 0 || error != 0) return error == 0;
    error = platform::WriteAll(fd, buffer, used);
    used = 0;
    return error == 0;
  }
  size_t Take(const char* data, size_t bytes) {
    if (error != 0) return 0;
    if (buffer == nullptr || bytes >= kFileBufferBytes) {
      if (!Flush()) return 0;
      error = platform::WriteAll(fd, data, bytes);
      return error == 0 ? bytes : 0;
    }
    if (bytes > kFileBufferBytes - used && !Flush()) return 0;
    std::memcpy(buffer + used, data, bytes);
    used += bytes;
    return bytes;
  }
};

// Appends a piece of a body kept in memory, or answers 0 (a write error,
// which ends the transfer) when it would take the body past `limit`, or
// when the append fails: nothing may unwind through libcurl.
size_t AppendCapped(std::string* target, const char* data, size_t bytes, size_t limit) {
  if (bytes > limit - target->size()) return 0;
  try {
    target->append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

size_t WriteToDescriptorSink(char* data, size_t size, size_t count, void* user) {
  if (user == nullptr) return 0;
  return static_cast<DescriptorSink*>(user)->Take(data, size * count);
}

// libcurl's receive buffer for downloads: the body arrives in pieces of up
// to this size instead of libcurl's default 16 KiB.
constexpr long kReceiveBufferBytes = 512L * 1024;

}  // namespace

CHttpClient::CHttpClient() {
  platform::IgnoreSigpipeOnce();
  m_ownedHandle = curl_easy_init();
  m_handle = m_ownedHandle;
}

CHttpClient::~CHttpClient() {
  if (m_headerList != nullptr) curl_slist_free_all(m_headerList);
  if (m_ownedHandle != nullptr) curl_easy_cleanup(m_ownedHandle);
}

void CHttpClient::SetTimeouts(long connectTimeoutMs, long timeoutMs) {
  m_connectTimeoutMs = connectTimeoutMs;
  m_timeoutMs = timeoutMs;
}

void CHttpClient::SetHeaders(const std::vector<std::string>& headerLines) { m_headerLines = headerLines; }

CHttpClient::Limits CHttpClient::GetLimits() const {
  return Limits{m_connectTimeoutMs, m_lowSpeedLimit, m_lowSpeedTime, m_timeoutMs};
}

void CHttpClient::SetBodyLimit(std::size_t bytes) { m_bodyLimit = std::min(bytes, kMaxBodyBytes); }

void CHttpClient::SetLimitsForTesting(const Limits& limits) {
  m_connectTimeoutMs = limits.connectTimeoutMs;
  m_lowSpeedLimit = limits.lowSpeedLimit;
  m_lowSpeedTime = limits.lowSpeedTime;
  m_timeoutMs = limits.timeoutMs;
}

template <typename T>
CURLcode CHttpClient::SetOption(CURLoption option, T value) {
  m_lastCode = curl_easy_setopt(m_handle, option, value);
  return m_lastCode;
}

bool CHttpClient::Begin() {
  m_lastCode = CURLE_OK;
  if (m_handle == nullptr) {
    m_lastCode = CURLE_FAILED_INIT;
    return false;
  }
  Reset();
  return true;
}

// ---- requests -------------------------------------------------------------

std::string CHttpClient::Get(const std::string& url) {
  std::string body;
  CappedBody capped{&body, m_bodyLimit};
  StatusGate gate;
  if (!Begin()) return std::string();
  if (SetUrl(url) != CURLE_OK || SetCommonOptions() != CURLE_OK || ApplyHeaders() != CURLE_OK ||
      ApplyTlsOptions() != CURLE_OK || SetGatedBody(&gate, &CHttpClient::WriteToCappedBody, &capped) != CURLE_OK ||
      PerformGated(gate) != CURLE_OK) {
    return std::string();
  }
  const long code = GetResponseCode();
  if (m_lastCode != CURLE_OK) return std::string();
  if (code == 200) return body;
  HttpStatusText(code);
  return std::string();
}

std::string CHttpClient::Post(const std::string& url, const std::string& body) {
  std::string answer;
  CappedBody capped{&answer, m_bodyLimit};
  StatusGate gate;
  if (!Begin()) return std::string();
  if (SetUrl(url) != CURLE_OK || SetCommonOptions() != CURLE_OK || ApplyHeaders() != CURLE_OK ||
      ApplyTlsOptions() != CURLE_OK || SetPostData(body) != CURLE_OK ||
      SetGatedBody(&gate, &CHttpClient::WriteToCappedBody, &capped) != CURLE_OK || PerformGated(gate) != CURLE_OK) {
    return std::string();
  }
  const long code = GetResponseCode();
  if (m_lastCode != CURLE_OK) return std::string();
  if (code == 200) return answer;
  HttpStatusText(code);
  return std::string();
}

bool CHttpClient::DownloadToFile(const std::string& url, const std::string& savePath, void* progressContext,
                                 curl_xferinfo_callback progress, const DownloadCheck& check) {
  if (!Begin()) return false;

  // The body goes to a new file next to the target; the target is replaced
  // only by a complete, successful transfer.
  const std::string target = platform::NativePath(savePath);
  std::string tempPath;
  int openError = 0;
  // The stream's buffer is ours (the C library ignores a size given without
  // a buffer) and is declared before the stream, so that it outlives the
  // close that writes what it still holds.
  ThreadFileBuffer fileBuffer;
  std::FILE* file = platform::CreateSiblingTempFile(target, &tempPath, &openError);
  if (file == nullptr) {
    SetFileError(openError);
    return false;
  }
  if (fileBuffer.data() != nullptr) std::setvbuf(file, fileBuffer.data(), _IOFBF, kFileBufferBytes);

  StatusGate gate;
  const bool transferred =
      SetUrl(url) == CURLE_OK && SetCommonOptions() == CURLE_OK && ApplyHeaders() == CURLE_OK &&
      ApplyTlsOptions() == CURLE_OK && SetOption(CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK &&
      SetGatedBody(&gate, &CHttpClient::WriteToFile, file) == CURLE_OK &&
      SetProgress(progressContext, progress) == CURLE_OK && PerformGated(gate) == CURLE_OK;

  // Data still in the stream's buffer can fail to reach the disk only now.
  const bool closed = std::fclose(file) == 0;
  if (transferred && !closed) m_lastCode = CURLE_WRITE_ERROR;

  if (transferred && closed) {
    const long code = GetResponseCode();
    if (m_lastCode == CURLE_OK && code == 200) {
      // The check sees the new file before it is put in place, so the target
      // only ever holds what passed it, or what was there before.
      if (check) {
        std::string refused;
        try {
          refused = check(tempPath);
        } catch (...) {
          platform::RemoveFile(tempPath);
          throw;
        }
        if (!refused.empty()) {
          SetErrorText(refused);
          platform::RemoveFile(tempPath);
          return false;
        }
      }
      const int renameError = platform::ReplaceFileWith(tempPath, target);
      if (renameError == 0) return true;
      SetFileError(renameError);
      platform::RemoveFile(tempPath);
      return false;
    }
    if (m_lastCode == CURLE_OK) HttpStatusText(code);
  }
  platform::RemoveFile(tempPath);
  return false;
}

bool CHttpClient::DownloadToDescriptor(const std::string& url, int fd, void* progressContext,
                                       curl_xferinfo_callback progress) {
  if (!Begin()) return false;
  ThreadFileBuffer fileBuffer;
  DescriptorSink sink;
  sink.fd = fd;
  sink.buffer = fileBuffer.data();
  StatusGate gate;
  const bool transferred =
      SetUrl(url) == CURLE_OK && SetCommonOptions() == CURLE_OK && ApplyHeaders() == CURLE_OK &&
      ApplyTlsOptions() == CURLE_OK && SetOption(CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK &&
      SetGatedBody(&gate, &WriteToDescriptorSink, &sink) == CURLE_OK &&
      SetProgress(progressContext, progress) == CURLE_OK && PerformGated(gate) == CURLE_OK;
  if (!transferred) return false;
  // What the buffer still holds can fail to reach the file only now.
  if (!sink.Flush()) {
    m_lastCode = CURLE_WRITE_ERROR;
    return false;
  }
  const long code = GetResponseCode();
  if (m_lastCode != CURLE_OK) return false;
  if (code == 200) return true;
  HttpStatusText(code);
  return false;
}

std::int64_t CHttpClient::GetContentLength(const std::string& url) {
  if (!Begin()) return -1;
  // The headers are read but never written anywhere.
  if (SetUrl(url) != CURLE_OK || SetCommonOptions() != CURLE_OK || ApplyHeaders() != CURLE_OK ||
      ApplyTlsOptions() != CURLE_OK || SetOption(CURLOPT_HEADER, 1L) != CURLE_OK ||
      SetOption(CURLOPT_NOBODY, 1L) != CURLE_OK ||
      SetOption(CURLOPT_WRITEFUNCTION, &CHttpClient::DiscardWrite) != CURLE_OK || Perform() != CURLE_OK) {
    return -1;
  }
  const long code = GetResponseCode();
  if (m_lastCode != CURLE_OK || code != 200) return -1;
  curl_off_t length = -1;
  m_lastCode = curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (m_lastCode != CURLE_OK) return -1;
  return static_cast<std::int64_t>(length);
}

std::string CHttpClient::ResolveRedirect(const std::string& url) {
  if (!Begin()) return std::string();
  if (SetUrl(url) != CURLE_OK) return std::string();
  // The answer is only looked at, never followed; it still goes out under the
  // same protocol, TLS and time limits as every other request, and its body
  // is discarded.
  if (SetCommonOptions() != CURLE_OK || SetOption(CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK ||
      ApplyTlsOptions() != CURLE_OK || SetOption(CURLOPT_WRITEFUNCTION, &CHttpClient::DiscardWrite) != CURLE_OK ||
      Perform() != CURLE_OK) {
    return std::string();
  }
  const long code = GetResponseCode();
  if (m_lastCode != CURLE_OK) return url;
  if (code / 100 != 3) return url;
  char* location = nullptr;
  m_lastCode = curl_easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location);
  if (m_lastCode != CURLE_OK || location == nullptr) return std::string();
  return std::string(location);
}

// ---- after a request ------------------------------------------------------

std::string CHttpClient::GetErrorString() const {
  if (m_lastCode != CURLE_OK) {
    return "[" + std::to_string(static_cast<int>(m_lastCode)) + ":" + curl_easy_strerror(m_lastCode) + "]";
  }
  return std::string(m_errorBuffer);
}

long CHttpClient::GetResponseCode() {
  long code = 0;
  if (m_handle == nullptr) {
    m_lastCode = CURLE_FAILED_INIT;
    return 0;
  }
  m_lastCode = curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
  return m_lastCode == CURLE_OK ? code : 0;
}

// ---- single steps ---------------------------------------------------------

void CHttpClient::Reset() {
  if (m_handle != nullptr) curl_easy_reset(m_handle);
  m_url.clear();
}

CURLcode CHttpClient::Perform() {
  m_lastCode = curl_easy_perform(m_handle);
  return m_lastCode;
}

CURLcode CHttpClient::SetUrl(const std::string& url) {
  m_lastCode = CURLE_OK;
  m_url = AsRequested(url);
  return SetOption(CURLOPT_URL, m_url.c_str());
}

CURLcode CHttpClient::SetErrorBuffer() {
  m_lastCode = CURLE_OK;
  std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
  return SetOption(CURLOPT_ERRORBUFFER, m_errorBuffer);
}

CURLcode CHttpClient::SetCommonOptions() {
  if (SetErrorBuffer() != CURLE_OK) return m_lastCode;
  if (SetRedirectOptions() != CURLE_OK) return m_lastCode;
  if (SetNoSignal() != CURLE_OK) return m_lastCode;
  return ApplyTimeouts();
}

bool CHttpClient::IsHttpsUrl() const {
  static constexpr char kHttps[] = "https:";
  if (m_url.size() < sizeof(kHttps) - 1) return false;
  for (size_t i = 0; i + 1 < sizeof(kHttps); ++i) {
    char c = m_url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttps[i]) return false;
  }
  return true;
}

CURLcode CHttpClient::SetRedirectOptions() {
  m_lastCode = CURLE_OK;
  if (SetOption(CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_MAXREDIRS, kMaxRedirects) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) return m_lastCode;
  // A request that started encrypted never continues in plain text.
  return SetOption(CURLOPT_REDIR_PROTOCOLS_STR, IsHttpsUrl() ? "https" : "http,https");
}

CURLcode CHttpClient::SetNoSignal() {
  m_lastCode = CURLE_OK;
  return SetOption(CURLOPT_NOSIGNAL, 1L);
}

CURLcode CHttpClient::ApplyTimeouts() {
  m_lastCode = CURLE_OK;
  if (SetOption(CURLOPT_CONNECTTIMEOUT_MS, m_connectTimeoutMs) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_LOW_SPEED_LIMIT, m_lowSpeedLimit) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_LOW_SPEED_TIME, m_lowSpeedTime) != CURLE_OK) return m_lastCode;
  return SetOption(CURLOPT_TIMEOUT_MS, m_timeoutMs);
}

CURLcode CHttpClient::ApplyHeaders() {
  m_lastCode = CURLE_OK;
  if (m_headerLines.empty()) return m_lastCode;
  if (m_headerList != nullptr) {
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
  }
  for (const std::string& line : m_headerLines) {
    curl_slist* grown = curl_slist_append(m_headerList, line.c_str());
    if (grown == nullptr) {
      m_lastCode = CURLE_OUT_OF_MEMORY;
      return m_lastCode;
    }
    m_headerList = grown;
  }
  return SetOption(CURLOPT_HTTPHEADER, m_headerList);
}

CURLcode CHttpClient::ApplyTlsOptions() {
  m_lastCode = CURLE_OK;
  if (SetOption(CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK) return m_lastCode;
  // An extra CA file from the settings. libcurl keeps its built-in CA folder
  // (the system's store) beside it, so both are trusted. Read on every
  // request, because the reset before each one drops it.
  const std::string caFile = platform::settings::Get(platform::settings::Key::kCaFile);
  if (!caFile.empty()) return SetOption(CURLOPT_CAINFO, caFile.c_str());
  return m_lastCode;
}

CURLcode CHttpClient::SetWriteToString(std::string* target) {
  m_lastCode = CURLE_OK;
  if (SetOption(CURLOPT_WRITEFUNCTION, &CHttpClient::WriteToString) != CURLE_OK) return m_lastCode;
  return SetOption(CURLOPT_WRITEDATA, static_cast<void*>(target));
}

CURLcode CHttpClient::SetGatedBody(StatusGate* gate, curl_write_callback write, void* data) {
  m_lastCode = CURLE_OK;
  gate->handle = m_handle;
  gate->write = write;
  gate->data = data;
  if (SetOption(CURLOPT_HEADERFUNCTION, &CHttpClient::GateHeaderLine) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_HEADERDATA, static_cast<void*>(gate)) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_WRITEFUNCTION, &CHttpClient::GateWrite) != CURLE_OK) return m_lastCode;
  return SetOption(CURLOPT_WRITEDATA, static_cast<void*>(gate));
}

CURLcode CHttpClient::PerformGated(const StatusGate& gate) {
  if (Perform() == CURLE_WRITE_ERROR && gate.stopped) {
    // Our own stop at the final status: the request ends as though the
    // body had come and been dropped, so the status gives the error text.
    m_lastCode = CURLE_OK;
    std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
  }
  return m_lastCode;
}

CURLcode CHttpClient::SetPostData(const std::string& body) {
  m_lastCode = CURLE_OK;
  if (SetOption(CURLOPT_POST, 1L) != CURLE_OK) return m_lastCode;
  // An empty body is sent as an empty body (Content-Length: 0); without
  // these two options libcurl would read the body from standard input.
  static const char kEmpty[] = "";
  const char* data = body.empty() ? kEmpty : body.data();
  if (SetOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) != CURLE_OK) return m_lastCode;
  return SetOption(CURLOPT_POSTFIELDS, data);
}

CURLcode CHttpClient::DisableProgress() {
  m_lastCode = CURLE_OK;
  return SetOption(CURLOPT_NOPROGRESS, 1L);
}

CURLcode CHttpClient::SetProgress(void* context, curl_xferinfo_callback callback) {
  m_lastCode = CURLE_OK;
  if (context == nullptr || callback == nullptr) return SetOption(CURLOPT_NOPROGRESS, 1L);
  if (SetOption(CURLOPT_NOPROGRESS, 0L) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_XFERINFOFUNCTION, callback) != CURLE_OK) return m_lastCode;
  return SetOption(CURLOPT_XFERINFODATA, context);
}

CURLcode CHttpClient::EnableVerbose(void* data, curl_debug_callback callback) {
  m_lastCode = CURLE_OK;
  if (SetOption(CURLOPT_VERBOSE, 1L) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_DEBUGFUNCTION, callback) != CURLE_OK) return m_lastCode;
  return SetOption(CURLOPT_DEBUGDATA, data);
}

CURLcode CHttpClient::SetUserPassword(const std::string& user, const std::string& password) {
  m_lastCode = CURLE_OK;
  const std::string both = user + ":" + password;
  return SetOption(CURLOPT_USERPWD, both.c_str());
}

CURLcode CHttpClient::SetCaFile(const std::string& caFile, const std::string& certType) {
  m_lastCode = CURLE_OK;
  if (SetOption(CURLOPT_SSLCERTTYPE, certType.c_str()) != CURLE_OK) return m_lastCode;
  if (SetOption(CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK) return m_lastCode;
  return SetOption(CURLOPT_CAINFO, caFile.c_str());
}

void CHttpClient::HttpStatusText(long statusCode) {
  if (m_errorBuffer[0] != '\0') return;  // a text already there wins
  for (const StatusRow& row : kStatusTable) {
    if (row.code == statusCode) {
      std::snprintf(m_errorBuffer, sizeof(m_errorBuffer), "[%d:%s]", row.code, row.reason);
      return;
    }
  }
}

void CHttpClient::SetFileError(int err) { SetErrorText("[" + FormatWin32Error(static_cast<DWORD>(err)) + "]"); }

void CHttpClient::SetErrorText(const std::string& text) {
  std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
  std::memcpy(m_errorBuffer, text.data(), std::min(text.size(), sizeof(m_errorBuffer) - 1));
}

// ---- static operations and callbacks --------------------------------------

CURLcode CHttpClient::GlobalInit() { return curl_global_init(CURL_GLOBAL_ALL); }

void CHttpClient::GlobalCleanup() { curl_global_cleanup(); }

size_t CHttpClient::WriteToString(char* data, size_t size, size_t count, void* user) {
  if (user == nullptr || data == nullptr) return static_cast<size_t>(-1);
  return AppendCapped(static_cast<std::string*>(user), data, size * count, kMaxBodyBytes);
}

size_t CHttpClient::WriteToCappedBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<CappedBody*>(user);
  if (body == nullptr || body->text == nullptr || data == nullptr) return static_cast<size_t>(-1);
  return AppendCapped(body->text, data, size * count, body->limit);
}

// After the interim 1xx answers and the redirects that libcurl follows,
// one answer is final. libcurl hands on the body of the final answer
// alone (a followed redirect's body is read past, never written), so the
// first piece of body shows the final status. Most statuses are known to
// be final already when their header block ends (a line of CRLF, or of a
// bare LF from a server that ends its lines so), which ends the transfer
// before any body is waited for: all but 1xx, 200, the redirects, and
// the one answer that libcurl meets with a new request of its own: 417 to
// an "Expect: 100-continue" (sent again without it).
//
// 401 and 407 are final here: no request sets an authentication method,
// and credentials in a URL (or a proxy's) go out as Basic in the first
// request, so libcurl never answers them with a request of its own. A
// request that set another method (CURLOPT_HTTPAUTH, CURLOPT_PROXYAUTH:
// Digest, NTLM, Negotiate, or Basic only when asked) would have to let
// them through.
//
// 421 is final too: the libcurl that this is built for (7.88) does nothing
// of its own on a 421, over HTTP/1.1 or HTTP/2, and never sends the
// request again. A libcurl that meets it with a request on a new
// connection would need 421 let through here.
size_t CHttpClient::GateHeaderLine(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  auto* gate = static_cast<StatusGate*>(user);
  const bool blank = (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
  if (!blank || gate->open) return bytes;
  long code = 0;
  if (curl_easy_getinfo(gate->handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return bytes;
  const bool mayGoOn = code < 200 || code == 200 || code / 100 == 3 || code == 417;
  if (mayGoOn) return bytes;
  gate->stopped = true;
  return CURL_WRITEFUNC_ERROR;
}

size_t CHttpClient::GateWrite(char* data, size_t size, size_t count, void* user) {
  auto* gate = static_cast<StatusGate*>(user);
  if (!gate->open) {
    long code = 0;
    if (curl_easy_getinfo(gate->handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200) {
      gate->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    gate->open = true;
  }
  return gate->write(data, size, count, gate->data);
}

size_t CHttpClient::WriteToFile(char* data, size_t size, size_t count, void* user) {
  if (user == nullptr) return 0;
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user));
}

size_t CHttpClient::DiscardWrite(char*, size_t size, size_t count, void*) { return size * count; }

int CHttpClient::DebugTraceCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (user == nullptr) return 0;
  auto* target = static_cast<std::string*>(user);
  const int index = static_cast<int>(type);
  // Nothing may unwind through libcurl; a trace that cannot be kept is
  // dropped (libcurl gives this callback no way to end the transfer).
  try {
    if (index >= 0 && index < static_cast<int>(sizeof(kTraceLabels) / sizeof(kTraceLabels[0]))) {
      *target = kTraceLabels[index];
    } else {
      *target = std::to_string(index);
    }
    if (data != nullptr) target->append(data, size);
  } catch (...) {
    target->clear();
  }
  return 0;
}

int CHttpClient::CheckTransfer(CURL* handle, std::int64_t limit, std::int64_t count) {
  curl_off_t total = 0;
  if (curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total) != CURLE_OK) return 1;
  if (limit != 0 && count > limit) return 1;
  return 0;
}

std::size_t CHttpClient::SchemeLength(std::string_view url) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isSchemeChar = [&](char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; };
  if (url.empty() || !isAlpha(url[0])) return 0;
  std::size_t end = 1;
  while (end < url.size() && isSchemeChar(url[end])) ++end;
  const bool named = end + 1 < url.size() && url[end] == ':' && (url[end + 1] == '/' || url[end + 1] == '\\');
  return named ? end : 0;
}

std::string CHttpClient::AsRequested(std::string url) {
  std::replace(url.begin(), url.end(), '\\', '/');
  // A URL without a scheme is plain HTTP, whatever its host name: libcurl
  // would guess ftp:// for a host "ftp.*", and so on, and would take any
  // name before ":/" for a scheme, "127.0.0.1" among them.
  if (SchemeLength(url) == 0) url.insert(0, "http://");
  return url;
}

CHttpClient::UrlReading CHttpClient::ReadUrl(const std::string& url) {
  UrlReading reading;
  const std::size_t end = SchemeLength(url);
  reading.schemeGiven = end > 0;
  if (reading.schemeGiven) {
    reading.scheme = url.substr(0, end);
    for (char& c : reading.scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    reading.scheme = "http";
  }
  const std::string mended = AsRequested(url);
  // Parsed as libcurl's own transfers parse the URL they are given.
  CURLU* parser = curl_url();
  if (parser == nullptr) return reading;
  const CURLUcode parsed =
      curl_url_set(parser, CURLUPART_URL, mended.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  reading.parsed = parsed == CURLUE_OK;
  reading.hostless = parsed == CURLUE_NO_HOST;
  char* host = nullptr;
  if (reading.parsed && curl_url_get(parser, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    reading.host = host;
  }
  curl_free(host);
  curl_url_cleanup(parser);
  return reading;
}

std::string CHttpClient::MaskPassword(std::string_view baseUrl) {
  // After the scheme, its ":" and its slashes, or from the start of a URL
  // that names no scheme (taken as http://).
  std::size_t begin = SchemeLength(baseUrl);
  if (begin > 0) {
    ++begin;
    while (begin < baseUrl.size() && (baseUrl[begin] == '/' || baseUrl[begin] == '\\')) ++begin;
  }
  const std::size_t at = baseUrl.rfind('@');
  const std::size_t colon = baseUrl.find(':', begin);
  if (at == std::string_view::npos || at < begin || colon == std::string_view::npos || colon > at) {
    return std::string(baseUrl);
  }
  std::string masked(baseUrl.substr(0, colon + 1));
  masked += "***";
  masked += baseUrl.substr(at);
  return masked;
}

std::string CHttpClient::FormatWin32Error(DWORD code) { return platform::FormatErrnoError(static_cast<int>(code)); }
