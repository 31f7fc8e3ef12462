// The download engine's front: one download job per game id, run on the
// network service's first pool, with stop and retry through the registry of
// running games.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/lock.h"
#include "common/singleton.h"
#include "download/file_entry.h"
#include "download/progress.h"
#include "platform/win_types.h"

namespace qv_reporter {
class UdpReporter;
}

class IVexoroGameDownloadManager {
 public:
  virtual bool StartGameDownload(std::int32_t gameId, const wchar_t* installDir,
                                 GameDownloadProgressCallback progress, GameDownloadSpeedCallback speed,
                                 void* userData) = 0;
  virtual bool StopGameDownload(std::int32_t gameId) = 0;
  virtual bool StartGameUpdate(std::int32_t gameId, const wchar_t* installDir,
                               GameDownloadProgressCallback progress, GameDownloadSpeedCallback speed,
                               void* userData) = 0;
  virtual bool StopGameUpdate(std::int32_t gameId) = 0;
  virtual bool RetryGameDownload(std::int32_t gameId) = 0;

 protected:
  ~IVexoroGameDownloadManager() = default;
};

// The pauses of a job: called with the length of each one-second step.
using DownloadSleeper = std::function<void(DWORD milliseconds)>;

class CVexoroGameDownloadManager final : public IVexoroGameDownloadManager,
                                   public CQVSingleton<CVexoroGameDownloadManager> {
  friend class CQVSingleton<CVexoroGameDownloadManager>;

 public:
  enum EDownloadType : std::int32_t {
    eTypeDownload = 0,  // "download"
    eTypeUpdate = 1,    // "update"
  };

  bool StartGameDownload(std::int32_t gameId, const wchar_t* installDir, GameDownloadProgressCallback progress,
                         GameDownloadSpeedCallback speed, void* userData) override;
  bool StopGameDownload(std::int32_t gameId) override;
  bool StartGameUpdate(std::int32_t gameId, const wchar_t* installDir, GameDownloadProgressCallback progress,
                       GameDownloadSpeedCallback speed, void* userData) override;
  bool StopGameUpdate(std::int32_t gameId) override;
  bool RetryGameDownload(std::int32_t gameId) override;

  // Each start of an id gets a token of its own, so that a job can tell its
  // own registration from one made by a later start of the same id. 0 names
  // no registration in particular: whichever one the id has.
  using RegistrationToken = std::uint64_t;
  static constexpr RegistrationToken kAnyRegistration = 0;

  // Registry of running games; each takes m_lock for one look-up or change.
  // With a token they answer for that registration only: an id registered
  // again by a later start counts as idle for the earlier job.
  bool IsGameIdle(std::int32_t gameId, RegistrationToken registration = kAnyRegistration);
  bool IsRetryRequested(std::int32_t gameId, RegistrationToken registration = kAnyRegistration);
  void SetRetryRequested(std::int32_t gameId, bool value, RegistrationToken registration = kAnyRegistration);
  // The token of the id's registration; kAnyRegistration when it has none.
  RegistrationToken RegistrationOf(std::int32_t gameId);
  // A job's own unregistering: erases the id only while it is still
  // registered under the job's token.
  void EndRegistration(std::int32_t gameId, RegistrationToken registration);

  // Telemetry.
  void InitReporter();
  void ReportDownloadBegin(EDownloadType type, std::int32_t gameId, std::int64_t beginTime);
  // `failedUrl` goes out as given, in a datagram that travels unencrypted:
  // the job hands it with its password masked (download_base_url::Shown).
  void ReportDownloadEnd(EDownloadType type, std::int32_t gameId, std::int64_t beginTime, std::int64_t endTime,
                         std::int64_t duration, std::uint64_t totalBytes, std::uint64_t completedBytes,
                         bool complete, const std::string& failedUrl);

  // The download job and its preparation. The start operations hand the job
  // the token of the registration they made; without one the job takes the
  // id's registration as it finds it when it begins.
  static void RunDownloadJob(EDownloadType type, std::int32_t gameId, const std::wstring& installDir,
                             GameDownloadProgressCallback progress, GameDownloadSpeedCallback speed,
                             void* userData, RegistrationToken registration = kAnyRegistration);
  // Takes the list itself (the caller's merged list is not kept) and gives
  // it back as the pending list, or empty after a stop.
  std::vector<FileEntry> BuildPendingList(std::int32_t gameId, std::vector<FileEntry> files,
                                          GameDownloadProgressCallback progress, void* userData,
                                          std::int32_t* error,
                                          RegistrationToken registration = kAnyRegistration);

  // File-server protocol.
  static std::int64_t GetServerTime();
  // The time-stamp service's time, or nullopt when it gives no usable
  // answer (GetServerTime then takes the local clock); *errorText, when
  // given, receives the request's error text ("" after a success).
  static std::optional<std::int64_t> AskServerTime(std::string* errorText = nullptr);
  static std::vector<std::string> BuildRequestHeaders();
  // "" when no signing key is available: the request then fails unsent.
  static std::string SignUrl(const std::string& baseUrl, const std::string& path);
  static std::string FetchVersion(int gameId, const std::string& baseUrl, int* error);
  static std::vector<FileEntry> FetchFileList(int gameId, const std::wstring& installDir,
                                              const std::string& version, const std::string& baseUrl,
                                              int* error);
  static std::vector<FileEntry> ParseFileList(int gameId, const std::wstring& installDir,
                                              const std::string& version, const std::string& json);

  // How long the jobs' steps take: the sleeper of their one-second pauses and
  // the speed threads' tick. The program keeps the defaults (Sleep, 1000 ms);
  // tests make them short.
  void SetJobTiming(DownloadSleeper sleeper, DWORD speedTickMs);
  DownloadSleeper JobSleeper();
  DWORD SpeedTickMs();

 private:
  CVexoroGameDownloadManager();
  ~CVexoroGameDownloadManager();

  bool StartJob(EDownloadType type, std::int32_t gameId, const wchar_t* installDir,
                GameDownloadProgressCallback progress, GameDownloadSpeedCallback speed, void* userData);
  bool Unregister(std::int32_t gameId);

  struct Registration {
    bool retryRequested = false;
    RegistrationToken token = kAnyRegistration;
  };
  // Under m_lock: the id's registration, or null when it has none or (with a
  // token) has another one.
  Registration* FindLocked(std::int32_t gameId, RegistrationToken registration);

  std::unordered_map<std::int32_t, Registration> m_runningGames;
  CQVCriticalSection m_lock;
  RegistrationToken m_lastToken = kAnyRegistration;  // guarded by m_lock
  qv_reporter::UdpReporter* m_reporter = nullptr;

  std::mutex m_timingLock;  // guards the two timing values only
  DownloadSleeper m_sleeper;
  DWORD m_speedTickMs = 1000;
};

IVexoroGameDownloadManager* GetGameDownloadManager();
