/*
 * Keeps the registry of running jobs under m_lock, keyed by game id, each entry holding a token
 * and a retry flag. Starting registers the id and posts the job to the network service's pool, and
 * stopping erases the entry. A job compares its own token against the entry, so it can tell its
 * own registration from one made by a later start. The manager also holds the sleeper and speed
 * tick that a job reads when it starts, sends begin and end telemetry through a UDP reporter, and
 * performs the signed version and file-list requests against the file server.
 */
#include "download/manager.h"

#include <json/json.h>

#include <ctime>
#include <new>

#include "common/string_util.h"
#include "download/base_url.h"
#include "download/messages.h"
#include "download/protocol.h"
#include "network/network_service.h"
#include "platform/codepage.h"
#include "platform/settings.h"
#include "reporter/reporter.h"

using namespace download_messages;

namespace {
constexpr unsigned short kCollectorPort = 39600;
constexpr int kRequestTimeoutMs = 3000;
}  // namespace

// If the reporter cannot be allocated, m_reporter stays null and both report methods skip sending.
CVexoroGameDownloadManager::CVexoroGameDownloadManager() { InitReporter(); }

CVexoroGameDownloadManager::~CVexoroGameDownloadManager() {
  delete m_reporter;
  m_reporter = nullptr;
}

IVexoroGameDownloadManager* GetGameDownloadManager() { return CQVSingleton<CVexoroGameDownloadManager>::Instance(); }

// ---- start operations ------------------------------------------------------

bool CVexoroGameDownloadManager::StartGameDownload(std::int32_t gameId, const wchar_t* installDir,
                                                   GameDownloadProgressCallback progress,
                                                   GameDownloadSpeedCallback speed, void* userData) {
  return StartJob(eTypeDownload, gameId, installDir, progress, speed, userData);
}

bool CVexoroGameDownloadManager::StartGameUpdate(std::int32_t gameId, const wchar_t* installDir,
                                                 GameDownloadProgressCallback progress,
                                                 GameDownloadSpeedCallback speed, void* userData) {
  return StartJob(eTypeUpdate, gameId, installDir, progress, speed, userData);
}

bool CVexoroGameDownloadManager::StartJob(EDownloadType type, std::int32_t gameId, const wchar_t* installDir,
                                          GameDownloadProgressCallback progress, GameDownloadSpeedCallback speed,
                                          void* userData) {
  CQVAutoLock lock(m_lock);
  // Only one job runs per id: a second start while the id is registered reports
  // eStatusAlreadyRunning to the callback, if there is one, and returns false without posting
  // anything.
  if (m_runningGames.count(gameId) != 0) {
    if (progress != nullptr) {
      GameDownloadProgressInfo info;
      info.gameId = gameId;
      info.status = eStatusAlreadyRunning;
      progress(userData, info);
    }
    return false;
  }
  // The pre-increment gives each start a fresh token. A job started after a stop and a restart of
  // the same id therefore never holds the token of the job that was stopped.
  const RegistrationToken token = ++m_lastToken;
  // The id is registered under the lock before the task is posted. The job then finds its entry at
  // its first check, and a stop that arrives before the job runs has already erased the entry.
  m_runningGames[gameId] = Registration{false, token};
  // A null folder becomes an empty string, and the lambda owns its own copy, so the task does not
  // depend on the caller's pointer after this call returns.
  std::wstring folder = installDir != nullptr ? std::wstring(installDir) : std::wstring();
  CQVSingleton<CVexoroNetworkService>::Instance()->PostTask(
      [type, gameId, folder = std::move(folder), progress, speed, userData, token] {
        RunDownloadJob(type, gameId, folder, progress, speed, userData, token);
      });
  return true;
}

// ---- registry --------------------------------------------------------------

bool CVexoroGameDownloadManager::Unregister(std::int32_t gameId) {
  CQVAutoLock lock(m_lock);
  // A stop erases whatever registration holds the id, whatever its token, and returns true even
  // when nothing was registered. The job notices the stop at its next IsGameIdle check.
  m_runningGames.erase(gameId);
  return true;
}

bool CVexoroGameDownloadManager::StopGameDownload(std::int32_t gameId) { return Unregister(gameId); }
bool CVexoroGameDownloadManager::StopGameUpdate(std::int32_t gameId) { return Unregister(gameId); }

bool CVexoroGameDownloadManager::RetryGameDownload(std::int32_t gameId) {
  CQVAutoLock lock(m_lock);
  // The flag is set on whichever registration holds the id. A job waiting in WaitForRetry takes it
  // and clears it; with no registration the request is dropped.
  if (Registration* r = FindLocked(gameId, kAnyRegistration)) r->retryRequested = true;
  return true;
}

CVexoroGameDownloadManager::Registration* CVexoroGameDownloadManager::FindLocked(std::int32_t gameId,
                                                                                 RegistrationToken registration) {
  auto it = m_runningGames.find(gameId);
  if (it == m_runningGames.end()) return nullptr;
  // kAnyRegistration matches any token; any other value must equal the stored token. For a stopped
  // job whose id was restarted, this returns null.
  if (registration != kAnyRegistration && it->second.token != registration) return nullptr;
  return &it->second;
}

bool CVexoroGameDownloadManager::IsGameIdle(std::int32_t gameId, RegistrationToken registration) {
  CQVAutoLock lock(m_lock);
  // Idle means no matching entry, so an id taken over by a newer job still counts as idle, that is
  // stopped, for the older job's token.
  return FindLocked(gameId, registration) == nullptr;
}

bool CVexoroGameDownloadManager::IsRetryRequested(std::int32_t gameId, RegistrationToken registration) {
  CQVAutoLock lock(m_lock);
  const Registration* r = FindLocked(gameId, registration);
  return r != nullptr && r->retryRequested;
}

void CVexoroGameDownloadManager::SetRetryRequested(std::int32_t gameId, bool value,
                                                   RegistrationToken registration) {
  CQVAutoLock lock(m_lock);
  if (Registration* r = FindLocked(gameId, registration)) r->retryRequested = value;
}

CVexoroGameDownloadManager::RegistrationToken CVexoroGameDownloadManager::RegistrationOf(std::int32_t gameId) {
  CQVAutoLock lock(m_lock);
  const Registration* r = FindLocked(gameId, kAnyRegistration);
  // An id with no registration yields kAnyRegistration, and a job holding that value then matches
  // any later registration of the id.
  return r != nullptr ? r->token : kAnyRegistration;
}

void CVexoroGameDownloadManager::EndRegistration(std::int32_t gameId, RegistrationToken registration) {
  CQVAutoLock lock(m_lock);
  // The entry is erased only while it still carries this registration. A newer start's entry
  // survives the old job's end.
  if (FindLocked(gameId, registration) != nullptr) m_runningGames.erase(gameId);
}

// ---- timing ----------------------------------------------------------------

void CVexoroGameDownloadManager::SetJobTiming(DownloadSleeper sleeper, DWORD speedTickMs) {
  std::lock_guard<std::mutex> lock(m_timingLock);
  m_sleeper = std::move(sleeper);
  // A requested tick of 0 is stored as 1 ms, so SpeedTickMs never returns zero.
  m_speedTickMs = speedTickMs == 0 ? 1 : speedTickMs;
}

DownloadSleeper CVexoroGameDownloadManager::JobSleeper() {
  std::lock_guard<std::mutex> lock(m_timingLock);
  // Each call returns a copy of the configured sleeper, or a plain Sleep when none is set. A job
  // reads it once at its start, so changing it later affects only jobs that start afterwards.
  if (m_sleeper) return m_sleeper;
  return [](DWORD ms) { Sleep(ms); };
}

DWORD CVexoroGameDownloadManager::SpeedTickMs() {
  std::lock_guard<std::mutex> lock(m_timingLock);
  return m_speedTickMs;
}

// ---- telemetry -------------------------------------------------------------

void CVexoroGameDownloadManager::InitReporter() {
  m_reporter = new (std::nothrow) qv_reporter::UdpReporter(kCollectorPort);
  if (m_reporter != nullptr) m_reporter->Start();
}

static const wchar_t* TypeWord(CVexoroGameDownloadManager::EDownloadType type) {
  return type == CVexoroGameDownloadManager::eTypeUpdate ? L"update" : L"download";
}

// Keeps the low 32 bits and reads them as signed. For example, 0x100000005 becomes 5 and
// 0xFFFFFFFF becomes -1; every time and size field goes through it.
static std::int32_t Low32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

void CVexoroGameDownloadManager::ReportDownloadBegin(EDownloadType type, std::int32_t gameId,
                                                     std::int64_t beginTime) {
  qv_reporter::ReportStringMap strings;
  qv_reporter::ReportIntMap ints;
  strings[L"_x"] = L"game_download_status";
  strings[L"download_event_id"] = L"download_begin";
  strings[L"download_type"] = TypeWord(type);
  ints[L"game_id"] = gameId;
  ints[L"download_time_begin"] = Low32(static_cast<std::uint64_t>(beginTime));
  if (m_reporter != nullptr) m_reporter->Report(ints, strings);
}

void CVexoroGameDownloadManager::ReportDownloadEnd(EDownloadType type, std::int32_t gameId, std::int64_t beginTime,
                                                   std::int64_t endTime, std::int64_t duration,
                                                   std::uint64_t totalBytes, std::uint64_t completedBytes,
                                                   bool complete, const std::string& failedUrl) {
  qv_reporter::ReportStringMap strings;
  qv_reporter::ReportIntMap ints;
  strings[L"_x"] = L"game_download_status";
  strings[L"download_event_id"] = L"download_end";
  strings[L"download_type"] = TypeWord(type);
  // The failed URL is widened using the thread's ANSI code page; it is empty when the job had no
  // failure.
  strings[L"download_failed_url"] = NarrowToWide(failedUrl, CP_THREAD_ACP);
  ints[L"game_id"] = gameId;
  ints[L"download_time_begin"] = Low32(static_cast<std::uint64_t>(beginTime));
  ints[L"download_time_end"] = Low32(static_cast<std::uint64_t>(endTime));
  ints[L"download_time"] = Low32(static_cast<std::uint64_t>(duration));
  ints[L"is_download_complete"] = complete ? 1 : 0;
  // Sizes are sent in whole KiB, rounded down, so 1536 bytes becomes 1 and 1023 bytes becomes 0.
  ints[L"total_file_size_kb"] = Low32(totalBytes / 1024);
  ints[L"downloaded_file_size_kb"] = Low32(completedBytes / 1024);
  if (m_reporter != nullptr) m_reporter->Report(ints, strings);
}

// ---- file-server protocol ----------------------------------------------------

std::optional<std::int64_t> CVexoroGameDownloadManager::AskServerTime(std::string* errorText) {
  const std::string url = platform::settings::Get(platform::settings::Key::kTimeServiceUrl);
  std::string error;
  // A bounded request: a stopped job must end within a bounded time. An
  // answer longer than any honest one fails the request as it passes the
  // cap, so it is never received whole, let alone parsed.
  const std::string body = CQVSingleton<CVexoroNetworkService>::Instance()->HttpGet(
      url, std::vector<std::string>(), kRequestTimeoutMs, error, download_protocol::kMaxTimeAnswerBytes);
  if (errorText != nullptr) *errorText = error;
  // The body is parsed even after a failed request. ParseServerTime alone decides whether a time
  // came back, and errorText keeps the transport error for the caller.
  return download_protocol::ParseServerTime(body);
}

std::int64_t CVexoroGameDownloadManager::GetServerTime() {
  if (auto t = AskServerTime()) return *t;
  // When the time service gives no parsable time, the local clock in seconds takes its place, so
  // this never fails.
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string CVexoroGameDownloadManager::SignUrl(const std::string& baseUrl, const std::string& path) {
  // Without a usable key nothing is signed and nothing is asked.
  const std::optional<std::string> key = download_protocol::SigningKey();
  if (!key) return std::string();
  const std::int64_t t = GetServerTime();
  std::string stamp = download_protocol::FormatTimeStamp(t);
  // If the server time cannot be formatted as a stamp, the local clock is tried once more before
  // the URL is built.
  if (stamp.empty()) stamp = download_protocol::FormatTimeStamp(static_cast<std::int64_t>(std::time(nullptr)));
  return download_protocol::BuildSignedUrl(baseUrl, *key, stamp, path);
}

// Runs one signed GET of `path` below the base URL; *url is the URL that a
// failure message names. A base URL that names no host fails at once, as
// libcurl fails a URL it cannot use: nothing is signed (so the time-stamp
// service is not asked) and nothing is sent, and *url is the unsigned base
// and path. An unsigned URL (no key) fails without a request.
static std::string SignedGet(const std::string& baseUrl, const std::string& path, std::string* url,
                             std::string& errorText) {
  if (!download_base_url::IsUsable(baseUrl)) {
    *url = baseUrl + path;
    errorText = download_base_url::kUnusableError;
    return std::string();
  }
  *url = CVexoroGameDownloadManager::SignUrl(baseUrl, path);
  if (url->empty()) {
    errorText = "[no URL-signing key]";
    return std::string();
  }
  return CQVSingleton<CVexoroNetworkService>::Instance()->HttpGet(
      *url, CVexoroGameDownloadManager::BuildRequestHeaders(), kRequestTimeoutMs, errorText);
}

static void LogFetchFailure(int gameId, const std::string& baseUrl, const std::string& url,
                            const std::string& errorText) {
  // The URL is logged as download_base_url::Shown renders it, and the transport error is appended
  // only when there is one.
  std::string message = GameMessage(gameId, kFetchFailed) + download_base_url::Shown(baseUrl, url);
  if (!errorText.empty()) message += kErrorInfo + errorText;
  LogError(message);
}

std::string CVexoroGameDownloadManager::FetchVersion(int gameId, const std::string& baseUrl, int* error) {
  // For example, game 7 asks for "/version/7.txt" below the base URL.
  const std::string path = "/version/" + std::to_string(gameId) + ".txt";
  std::string url;
  std::string errorText;
  std::string body = SignedGet(baseUrl, path, &url, errorText);
  // Trimming both ends makes a body of only whitespace count as no answer.
  TrimLeft(body);
  TrimRight(body);
  // The version goes into every list entry and every URL: one that is too
  // long, or that would not reach the server as it is, counts as no answer.
  if (!body.empty()) {
    const std::string refused = download_protocol::RefusedVersionReason(body);
    if (!refused.empty()) {
      body.clear();
      errorText = "[" + refused + "]";
    }
  }
  // An empty result here covers a failed request, a whitespace-only body and a refused version.
  // Each one is logged and sets eStatusFailed, and RunPass notices the gap by comparing the count
  // of versions with the count of ids.
  if (body.empty()) {
    LogFetchFailure(gameId, baseUrl, url, errorText);
    if (error != nullptr) *error = eStatusFailed;
  }
  return body;
}

std::vector<FileEntry> CVexoroGameDownloadManager::FetchFileList(int gameId, const std::wstring& installDir,
                                                                 const std::string& version,
                                                                 const std::string& baseUrl, int* error) {
  const std::string path = download_protocol::ListUrlPathOf(gameId, version);
  std::string url;
  std::string errorText;
  const std::string body = SignedGet(baseUrl, path, &url, errorText);
  // An empty body is a failure before any parsing, and *url names the URL that was tried, which
  // may be unsigned.
  if (body.empty()) {
    LogFetchFailure(gameId, baseUrl, url, errorText);
    if (error != nullptr) *error = eStatusFailed;
    return {};
  }
  std::vector<FileEntry> list = ParseFileList(gameId, installDir, version, body);
  // A list that parses to no entries is also a failure, logged separately from a fetch failure,
  // although the caller sees an empty vector in both cases.
  if (list.empty()) {
    LogError(GameMessage(gameId, kListUnreadable));
    if (error != nullptr) *error = eStatusFailed;
  }
  return list;
}

