#include "network/network_service.h"

#include <exception>
#include <mutex>
#include <utility>

#include "platform/signals.h"

namespace {

std::mutex g_hookLock;
CVexoroNetworkService::ClientHook g_clientHook;

ThreadPool* MakePool() {
  try {
    return new ThreadPool();
  } catch (...) {
    return nullptr;  // the service works without this pool
  }
}

// Hands a request to a pool and drops its future. False when the pool is
// gone or refuses (its destruction has begun).
template <typename Request>
bool Queue(std::atomic<ThreadPool*>& slot, Request&& request) {
  ThreadPool* pool = slot.load();
  if (pool == nullptr) return false;
  try {
    pool->enqueue(std::forward<Request>(request));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

CVexoroNetworkService::CVexoroNetworkService() { Init(); }

CVexoroNetworkService::~CVexoroNetworkService() {
  Shutdown();
  curl_global_cleanup();
}

void CVexoroNetworkService::Init() {
  platform::IgnoreSigpipeOnce();
  curl_global_init(CURL_GLOBAL_ALL);
  m_taskPool.store(MakePool());
  m_responsePool.store(MakePool());
  m_transferPool.store(MakePool());
}

void CVexoroNetworkService::ReleasePool(std::atomic<ThreadPool*>& slot) {
  // The pointer is cleared before the pool goes down, so a running task of
  // that pool that posts again finds no pool.
  ThreadPool* pool = slot.exchange(nullptr);
  delete pool;
}

void CVexoroNetworkService::Shutdown() {
  ReleasePool(m_taskPool);
  ReleasePool(m_responsePool);
  ReleasePool(m_transferPool);
}

bool CVexoroNetworkService::PostTask(PoolTask task) {
  if (!task) return false;
  return Queue(m_taskPool, std::move(task));
}

void CVexoroNetworkService::SetClientHookForTesting(ClientHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_clientHook = std::move(hook);
}

void CVexoroNetworkService::RunClientHook(CHttpClient& client) {
  ClientHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookLock);
    hook = g_clientHook;
  }
  if (hook) hook(client);
}

// ---- asynchronous requests ------------------------------------------------

HRESULT CVexoroNetworkService::DownloadFileAsync(const char* url, const char* savePath, INetworkDownloadSink* sink,
                                                 void* context) {
  if (m_transferPool.load() == nullptr) return E_POINTER;
  if (url == nullptr || savePath == nullptr) return E_INVALIDARG;
  auto request = [url = std::string(url), savePath = std::string(savePath), sink, context]() {
    CHttpClient client;
    RunClientHook(client);
    const bool ok = client.DownloadToFile(url, savePath);
    if (sink != nullptr) sink->OnDownloadComplete(ok, url.c_str(), savePath.c_str(), context);
  };
  return Queue(m_transferPool, std::move(request)) ? S_OK : E_POINTER;
}

HRESULT CVexoroNetworkService::HttpGetAsync(const char* url, INetworkGetSink* sink, void* context) {
  if (m_transferPool.load() == nullptr) return E_POINTER;
  if (url == nullptr) return E_INVALIDARG;
  auto request = [url = std::string(url), sink, context]() {
    CHttpClient client;
    RunClientHook(client);
    const std::string body = client.Get(url);
    if (sink != nullptr) sink->OnGetComplete(!body.empty(), url.c_str(), body.c_str(), body.size(), context);
  };
  return Queue(m_transferPool, std::move(request)) ? S_OK : E_POINTER;
}

HRESULT CVexoroNetworkService::HttpGetAsync2(const char* url, INetworkResponseSink* sink, std::int32_t value1,
                                             std::int32_t value2) {
  if (m_responsePool.load() == nullptr) return E_POINTER;
  if (url == nullptr) return E_INVALIDARG;
  auto request = [url = std::string(url), sink, value1, value2]() {
    CHttpClient client;
    RunClientHook(client);
    const std::string body = client.Get(url);
    if (sink != nullptr) sink->OnResponse(body.c_str(), value1, value2);
  };
  return Queue(m_responsePool, std::move(request)) ? S_OK : E_POINTER;
}

HRESULT CVexoroNetworkService::PostJsonAsync(const char* url, const char* body, INetworkResponseSink* sink,
                                             std::int32_t value1, std::int32_t value2) {
  if (m_responsePool.load() == nullptr) return E_POINTER;
  if (url == nullptr) return E_INVALIDARG;
  auto request = [url = std::string(url), body = std::string(body != nullptr ? body : ""), sink, value1,
                  value2]() {
    CHttpClient client;
    client.SetHeaders({kJsonHeaderLine});
    client.SetTimeouts(kPostTimeoutMs, kPostTimeoutMs);
    RunClientHook(client);
    const std::string answer = client.Post(url, body);
    if (sink != nullptr) sink->OnResponse(answer.c_str(), value1, value2);
  };
  return Queue(m_responsePool, std::move(request)) ? S_OK : E_POINTER;
}

// ---- synchronous helpers --------------------------------------------------

bool CVexoroNetworkService::DownloadFile(const std::string& url, const std::string& savePath,
                                         const std::vector<std::string>& headerLines, std::string& errorText,
                                         curl_xferinfo_callback progress, void* progressContext,
                                         const CHttpClient::DownloadCheck& check) {
  CHttpClient client;
  if (!headerLines.empty()) client.SetHeaders(headerLines);
  RunClientHook(client);
  const bool ok = client.DownloadToFile(url, savePath, progressContext, progress, check);
  errorText = client.GetErrorString();
  return ok;
}

bool CVexoroNetworkService::DownloadFile(const std::string& url, int fd, const std::vector<std::string>& headerLines,
                                         std::string& errorText, curl_xferinfo_callback progress,
                                         void* progressContext) {
  CHttpClient client;
  if (!headerLines.empty()) client.SetHeaders(headerLines);
  RunClientHook(client);
  const bool ok = client.DownloadToDescriptor(url, fd, progressContext, progress);
  errorText = client.GetErrorString();
  return ok;
}

bool CVexoroNetworkService::DownloadFile(const char* url, const char* savePath) {
  if (url == nullptr || savePath == nullptr) return false;
  CHttpClient client;
  RunClientHook(client);
  return client.DownloadToFile(url, savePath);
}

std::string CVexoroNetworkService::HttpGet(const std::string& url) {
  CHttpClient client;
  RunClientHook(client);
  return client.Get(url);
}

std::string CVexoroNetworkService::HttpGet(const std::string& url, const std::vector<std::string>& headerLines,
                                           std::int32_t timeoutMs, std::string& errorText,
                                           std::size_t maxBodyBytes) {
  CHttpClient client;
  if (!headerLines.empty()) client.SetHeaders(headerLines);
  client.SetTimeouts(timeoutMs, timeoutMs);
  client.SetBodyLimit(maxBodyBytes);
  RunClientHook(client);
  std::string body = client.Get(url);
  errorText = client.GetErrorString();
  return body;
}

std::string CVexoroNetworkService::HttpGet(const char* url) {
  if (url == nullptr) return std::string();
  return HttpGet(std::string(url));
}

std::string CVexoroNetworkService::HttpPost(const std::string& url, const std::string& body) {
  CHttpClient client;
  client.SetTimeouts(kPostTimeoutMs, kPostTimeoutMs);
  RunClientHook(client);
  return client.Post(url, body);
}

std::string CVexoroNetworkService::HttpPost(const std::string& url, const std::string& body,
                                            const std::vector<std::string>& headerLines, std::int32_t timeoutMs,
                                            std::string& errorText) {
  CHttpClient client;
  if (!headerLines.empty()) client.SetHeaders(headerLines);
  client.SetTimeouts(timeoutMs, timeoutMs);
  RunClientHook(client);
  std::string answer = client.Post(url, body);
  errorText = client.GetErrorString();
  return answer;
}

std::string CVexoroNetworkService::BuildQueryString(const std::map<std::string, std::string>& params,
                                                    const std::string& tail) {
  std::string text;
  for (const auto& [key, value] : params) {  // std::map orders keys byte-wise
    text += key;
    text += "=";
    text += value;
    text += "&";
  }
  if (!text.empty()) text += tail;
  return text;
}

CVexoroNetworkService* GetNetworkService() { return CQVSingleton<CVexoroNetworkService>::Instance(); }
