// CHttpClient: one libcurl easy handle running one HTTP or HTTPS request at a
// time on the calling thread.
//
// Requests: Get (body into a string), Post, DownloadToFile (body into a file,
// with an optional transfer-progress callback), GetContentLength (header-only)
// and ResolveRedirect. Each request resets the handle and applies its whole
// option set again, so time-outs, header lines and the trusted CA file stay in
// force from one request to the next.
//
// The final answer's status decides (after the redirects that are followed
// and the interim 1xx answers): a final status other than 200 ends Get,
// Post, DownloadToFile and DownloadToDescriptor as soon as it is known,
// before any of that answer's body is written or kept, and the request then
// fails as if the body had come and been dropped.
//
// After a request GetErrorString() gives one bracketed text, or "" after a
// success:
//   "[<curl code>:<curl's text>]"   a libcurl failure (always wins),
//   "[<status>:<reason>]"           a status other than 200 that the
//                                   40-row table knows ("" for others),
//   "[<errno>:<system text>]"       a download file that could not be
//                                   created or put in place (<= 255 chars),
//   the check's own text            a download that its check refused.
// DownloadToDescriptor writes into a file that the caller holds open and
// leaves the file to the caller, whatever the outcome.
// GetResponseCode() keeps its own look-up's result as the last code, so once
// it is called after a failed request, GetErrorString() no longer gives the
// bracketed form but libcurl's detailed message from the error buffer (such
// as "Operation timed out after 1502 milliseconds ..."). Read the error text
// first.
//
// Limits every request carries: HTTP and HTTPS only (a URL without a scheme
// is taken as http://, whatever its host name); at most 10 redirects;
// an https request never follows a redirect to plain http; TLS peer and host
// verification always on (the system's CA store plus the CA file that the
// BRINDLE_CA_FILE setting names); a body read into memory is capped at
// 64 MiB, or less where SetBodyLimit says so; a download is written to a new file next to the target and renamed
// over it only when the whole transfer succeeded with status 200 and the
// download's check, where one is given, accepted the new file.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

class CHttpClient {
 public:
  // Largest body that Get and Post keep in memory.
  static constexpr std::size_t kMaxBodyBytes = 64u * 1024u * 1024u;
  static constexpr long kMaxRedirects = 10;

  // The time limits of a request. The defaults are the product's.
  struct Limits {
    long connectTimeoutMs = 3000;  // CURLOPT_CONNECTTIMEOUT_MS
    long lowSpeedLimit = 1;        // bytes per second ...
    long lowSpeedTime = 60;        // ... over this many seconds, else abort
    long timeoutMs = 0;            // CURLOPT_TIMEOUT_MS, 0 = no limit
  };

  CHttpClient();
  ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // Configuration.
  void SetTimeouts(long connectTimeoutMs, long timeoutMs);
  void SetHeaders(const std::vector<std::string>& headerLines);
  Limits GetLimits() const;
  const std::vector<std::string>& GetHeaders() const { return m_headerLines; }
  // The largest body that Get and Post keep in memory, for this client's
  // requests from now on: at most kMaxBodyBytes, which is also the default.
  // A longer body ends its transfer as a write error as soon as it passes
  // the cap, so the rest is never received.
  void SetBodyLimit(std::size_t bytes);
  std::size_t GetBodyLimit() const { return m_bodyLimit; }
  // Test seam: replaces every limit, the low-speed pair included, so that
  // tests need not wait for the product's time-outs.
  void SetLimitsForTesting(const Limits& limits);

  // Looks at a finished download (the new file next to the target) before
  // it is put in place: "" lets it replace the target; any other text fails
  // the download with that text as its error, the new file is removed and
  // the target stays as it was.
  using DownloadCheck = std::function<std::string(const std::string& tempPath)>;

  // Requests.
  std::string Get(const std::string& url);
  std::string Post(const std::string& url, const std::string& body);
  bool DownloadToFile(const std::string& url, const std::string& savePath, void* progressContext = nullptr,
                      curl_xferinfo_callback progress = nullptr, const DownloadCheck& check = nullptr);
  // Writes the answer's body into a file that the caller holds open, from
  // the descriptor's offset on: true only when the transfer succeeded with
  // status 200 and every byte reached the file. The caller owns the file:
  // nothing is opened, renamed, removed or closed here, and after a failure
  // the file holds whatever had been written.
  bool DownloadToDescriptor(const std::string& url, int fd, void* progressContext = nullptr,
                            curl_xferinfo_callback progress = nullptr);
  std::int64_t GetContentLength(const std::string& url);
  std::string ResolveRedirect(const std::string& url);

  // After a request.
  std::string GetErrorString() const;
  // CURLINFO_RESPONSE_CODE of the last transfer, 0 when it cannot be read.
  // Replaces the last code with the look-up's result (see above).
  long GetResponseCode();

  // Single steps; each returns the CURLcode it also keeps as the last code.
  void Reset();
  CURLcode Perform();
  CURLcode SetUrl(const std::string& url);
  CURLcode SetErrorBuffer();
  CURLcode SetCommonOptions();
  CURLcode SetRedirectOptions();
  CURLcode SetNoSignal();
  CURLcode ApplyTimeouts();
  CURLcode ApplyHeaders();
  CURLcode ApplyTlsOptions();
  CURLcode SetWriteToString(std::string* target);
  CURLcode SetPostData(const std::string& body);
  CURLcode DisableProgress();
  CURLcode SetProgress(void* context, curl_xferinfo_callback callback);
  CURLcode EnableVerbose(void* data, curl_debug_callback callback);
  CURLcode SetUserPassword(const std::string& user, const std::string& password);
  CURLcode SetCaFile(const std::string& caFile, const std::string& certType);
  // Writes "[code:reason]" for a code of the status table into the error
  // buffer, unless the buffer already holds a text.
  void HttpStatusText(long statusCode);

  // Process-wide libcurl state (the network service makes the same calls).
  static CURLcode GlobalInit();
  static void GlobalCleanup();

  // Callbacks.
  static size_t WriteToString(char* data, size_t size, size_t count, void* user);
  static size_t WriteToFile(char* data, size_t size, size_t count, void* user);
  static size_t DiscardWrite(char* data, size_t size, size_t count, void* user);
  static int DebugTraceCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
  static int CheckTransfer(CURL* handle, std::int64_t limit, std::int64_t count);

  // The error number, ":" and the system's text for it. (The code is the C
  // library's error number on this platform.)
  static std::string FormatWin32Error(DWORD code);

  // The length of the scheme that a URL begins with: a letter, then
  // letters, digits, "+", "-" or ".", then ":/" (libcurl's test, but for
  // the letter first); 0 when it names none. A backslash counts as "/".
  static std::size_t SchemeLength(std::string_view url);

  // The URL that a request sends for `url`: every backslash read as "/",
  // and "http://" put before a URL that names no scheme (SchemeLength), so
  // that "127.0.0.1:/x" is port 80 of 127.0.0.1 and not a scheme of that
  // name. SetUrl takes every URL so.
  static std::string AsRequested(std::string url);

  // How the requests read a URL, before anything is sent (AsRequested): a
  // URL names its scheme when SchemeLength finds one; one that does not is
  // taken as http://.
  struct UrlReading {
    bool schemeGiven = false;
    std::string scheme;     // lower case: as written, or "http"
    bool parsed = false;    // libcurl's URL parser takes it
    bool hostless = false;  // refused because it names no host
    std::string host;       // when parsed
  };
  static UrlReading ReadUrl(const std::string& url);

  // A base URL (one with no request path below it) as it may be shown or
  // reported, its password masked whatever characters it holds: when an
  // "@" follows the scheme's ":" and slashes (or, without a scheme, comes
  // anywhere), the text from the first ":" after those slashes up to the
  // last "@" becomes "***", provided that ":" comes before that "@".
  // Otherwise the URL stays as it is. A base whose path holds an "@" after
  // a port is masked past its password: only lines show it. Requests send
  // the URL unmasked; a line that names a request's URL masks its base
  // alone, and the request path below it stays as it is.
  static std::string MaskPassword(std::string_view baseUrl);

 private:
  // A body in memory and the cap it is read under.
  struct CappedBody {
    std::string* text;
    std::size_t limit;
  };
  static size_t WriteToCappedBody(char* data, size_t size, size_t count, void* user);

  // Where a request's body goes, behind the check of the final status: the
  // body reaches `write` only under status 200; any other final status ends
  // the transfer (a write error for libcurl) and is noted in `stopped`.
  struct StatusGate {
    CURL* handle = nullptr;
    curl_write_callback write = nullptr;
    void* data = nullptr;
    bool open = false;     // the body's first piece came under status 200
    bool stopped = false;  // the transfer was ended at a final status
  };
  static size_t GateHeaderLine(char* data, size_t size, size_t count, void* user);
  static size_t GateWrite(char* data, size_t size, size_t count, void* user);
  CURLcode SetGatedBody(StatusGate* gate, curl_write_callback write, void* data);
  // Perform for a request whose body goes through the gate: a stop at the
  // final status leaves the request as a completed transfer with that
  // status (no transfer error, no text of libcurl's).
  CURLcode PerformGated(const StatusGate& gate);

  template <typename T>
  CURLcode SetOption(CURLoption option, T value);
  bool Begin();  // clears the last code and resets; false without a handle
  void SetFileError(int err);
  void SetErrorText(const std::string& text);
  bool IsHttpsUrl() const;

  CURL* m_ownedHandle = nullptr;
  CURL* m_handle = nullptr;
  CURLcode m_lastCode = CURLE_OK;
  char m_errorBuffer[CURL_ERROR_SIZE] = {};
  curl_slist* m_headerList = nullptr;
  long m_connectTimeoutMs = 3000;
  long m_lowSpeedLimit = 1;
  long m_lowSpeedTime = 60;
  long m_timeoutMs = 0;
  std::size_t m_bodyLimit = kMaxBodyBytes;
  std::vector<std::string> m_headerLines;
  std::string m_url;  // the URL as last set, for the redirect rule
};

// Holder of one easy handle.
class CCurlHandle {
 public:
  CCurlHandle() : m_handle(curl_easy_init()) {}
  ~CCurlHandle() { Release(); }
  CCurlHandle(const CCurlHandle&) = delete;
  CCurlHandle& operator=(const CCurlHandle&) = delete;
  void Release() {
    if (m_handle != nullptr) curl_easy_cleanup(m_handle);
    m_handle = nullptr;
  }
  CURL* Get() const { return m_handle; }

 private:
  CURL* m_handle;
};
