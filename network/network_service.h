// CVexoroNetworkService: the process's one network service.
//
// Reached through CQVSingleton<CVexoroNetworkService>::Instance(); created on
// first use (libcurl's global initialisation and three pools of eight
// workers), deleted by Instance(true).
//
//   task pool      PostTask
//   response pool  HttpGetAsync2, PostJsonAsync
//   transfer pool  DownloadFileAsync, HttpGetAsync
//
// Shutdown(): for each pool in that order, drops its queued tasks, waits for
// its running ones to return and joins its workers. Afterwards PostTask
// answers false and the asynchronous operations answer E_POINTER without
// queuing anything; the synchronous helpers keep working. Shutdown and the
// destructor must run on a thread that is not a worker of the service, and
// not while another thread may still post to it.
//
// Every HTTP operation builds its own CHttpClient for one request. Errors
// come back as CHttpClient's bracketed texts (empty after a success).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/singleton.h"
#include "network/http_client.h"
#include "network/thread_pool.h"
#include "platform/win_types.h"

// Completion sinks of the asynchronous requests. They are called on a worker
// of the pool that ran the request; the texts are valid only during the call.
// The service does not own a sink: the caller keeps it alive until it has
// been called or the service has been shut down.
struct INetworkDownloadSink {
  virtual void OnDownloadComplete(bool ok, const char* url, const char* savePath, void* context) = 0;

 protected:
  ~INetworkDownloadSink() = default;
};

struct INetworkGetSink {
  virtual void OnGetComplete(bool ok, const char* url, const char* body, std::size_t bodyLength,
                             void* context) = 0;

 protected:
  ~INetworkGetSink() = default;
};

struct INetworkResponseSink {
  virtual void OnResponse(const char* body, std::int32_t value1, std::int32_t value2) = 0;

 protected:
  ~INetworkResponseSink() = default;
};

// The service's interface. No virtual destructor: the service is only ever
// destroyed as itself, by its singleton.
struct IVexoroNetworkService {
  virtual void Shutdown() = 0;
  virtual HRESULT DownloadFileAsync(const char* url, const char* savePath, INetworkDownloadSink* sink,
                                    void* context) = 0;
  virtual HRESULT HttpGetAsync(const char* url, INetworkGetSink* sink, void* context) = 0;
  virtual HRESULT HttpGetAsync2(const char* url, INetworkResponseSink* sink, std::int32_t value1,
                                std::int32_t value2) = 0;
  virtual HRESULT PostJsonAsync(const char* url, const char* body, INetworkResponseSink* sink,
                                std::int32_t value1, std::int32_t value2) = 0;

 protected:
  ~IVexoroNetworkService() = default;
};

class CVexoroNetworkService final : public IVexoroNetworkService, public CQVSingleton<CVexoroNetworkService> {
 public:
  // The header line of a JSON POST.
  static constexpr const char kJsonHeaderLine[] = "Content-Type:application/json;charset=UTF-8";
  // Time-outs (connect and total) of the POST helpers and the JSON POST.
  static constexpr std::int32_t kPostTimeoutMs = 5000;

  // Queues a task on the task pool. False (and the task is dropped) when the
  // task is empty or the pool is gone.
  bool PostTask(PoolTask task);

  // IVexoroNetworkService.
  void Shutdown() override;
  HRESULT DownloadFileAsync(const char* url, const char* savePath, INetworkDownloadSink* sink,
                            void* context) override;
  HRESULT HttpGetAsync(const char* url, INetworkGetSink* sink, void* context) override;
  HRESULT HttpGetAsync2(const char* url, INetworkResponseSink* sink, std::int32_t value1,
                        std::int32_t value2) override;
  HRESULT PostJsonAsync(const char* url, const char* body, INetworkResponseSink* sink, std::int32_t value1,
                        std::int32_t value2) override;

  // Synchronous helpers: one request on the calling thread, no pool.
  // Downloads keep the client's default time-outs (3000 ms to connect, abort
  // below 1 byte/s over 60 s, no overall limit).
  // `check`, when given, looks at the finished body before it replaces the
  // file at savePath (CHttpClient::DownloadCheck).
  bool DownloadFile(const std::string& url, const std::string& savePath,
                    const std::vector<std::string>& headerLines, std::string& errorText,
                    curl_xferinfo_callback progress, void* progressContext,
                    const CHttpClient::DownloadCheck& check = nullptr);
  // The same into a file that the caller holds open (CHttpClient::
  // DownloadToDescriptor): the caller owns the file whatever the outcome.
  bool DownloadFile(const std::string& url, int fd, const std::vector<std::string>& headerLines,
                    std::string& errorText, curl_xferinfo_callback progress, void* progressContext);
  bool DownloadFile(const char* url, const char* savePath);
  std::string HttpGet(const std::string& url);
  // timeoutMs sets both the connect and the total time-out; a body longer
  // than maxBodyBytes ends the request as a failure (CHttpClient::SetBodyLimit).
  std::string HttpGet(const std::string& url, const std::vector<std::string>& headerLines,
                      std::int32_t timeoutMs, std::string& errorText,
                      std::size_t maxBodyBytes = CHttpClient::kMaxBodyBytes);
  std::string HttpGet(const char* url);
  std::string HttpPost(const std::string& url, const std::string& body);
  std::string HttpPost(const std::string& url, const std::string& body,
                       const std::vector<std::string>& headerLines, std::int32_t timeoutMs,
                       std::string& errorText);

  // "k1=v1&k2=v2&" + tail, keys in ascending byte order, nothing escaped;
  // "" for an empty map.
  static std::string BuildQueryString(const std::map<std::string, std::string>& params, const std::string& tail);

  // The pools, for diagnostics and tests (null once shut down).
  const ThreadPool* TaskPool() const { return m_taskPool.load(); }
  const ThreadPool* ResponsePool() const { return m_responsePool.load(); }
  const ThreadPool* TransferPool() const { return m_transferPool.load(); }

  // Test seam: called with every client that an HTTP operation of any
  // service has configured, just before its request runs (on the thread
  // that runs it). Tests read the limits the operation chose and may
  // shorten them. An empty function removes the hook.
  using ClientHook = std::function<void(CHttpClient&)>;
  static void SetClientHookForTesting(ClientHook hook);

 private:
  friend class CQVSingleton<CVexoroNetworkService>;
  CVexoroNetworkService();
  ~CVexoroNetworkService();
  CVexoroNetworkService(const CVexoroNetworkService&) = delete;
  CVexoroNetworkService& operator=(const CVexoroNetworkService&) = delete;

  void Init();
  static void ReleasePool(std::atomic<ThreadPool*>& pool);
  static void RunClientHook(CHttpClient& client);

  // Owned; null when the allocation failed or after Shutdown. Atomic so that
  // a task of a pool that is being shut down reads null rather than a
  // pointer being torn down.
  std::atomic<ThreadPool*> m_taskPool{nullptr};
  std::atomic<ThreadPool*> m_responsePool{nullptr};
  std::atomic<ThreadPool*> m_transferPool{nullptr};
};

// The same as CQVSingleton<CVexoroNetworkService>::Instance().
CVexoroNetworkService* GetNetworkService();
