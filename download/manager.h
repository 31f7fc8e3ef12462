// The download engine's front: one download job per game id, run on the
// network service's first pool, with stop and retry through the registry of
// running games.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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

  // Registry of running games; each takes m_lock for one look-up or change.
  bool IsGameIdle(std::int32_t gameId);
  bool IsRetryRequested(std::int32_t gameId);
  void SetRetryRequested(std::int32_t gameId, bool value);

  // Telemetry.
  void InitReporter();
  void ReportDownloadBegin(EDownloadType type, std::int32_t gameId, std::int64_t beginTime);
  void ReportDownloadEnd(EDownloadType type, std::int32_t gameId, std::int64_t beginTime, std::int64_t endTime,
                         std::int64_t duration, std::uint64_t totalBytes, std::uint64_t completedBytes,
                         bool complete, const std::string& failedUrl);

  // The download job and its preparation.
  static void RunDownloadJob(EDownloadType type, std::int32_t gameId, const std::wstring& installDir,
                             GameDownloadProgressCallback progress, GameDownloadSpeedCallback speed,
                             void* userData);
  std::vector<FileEntry> BuildPendingList(std::int32_t gameId, const std::vector<FileEntry>& files,
                                          GameDownloadProgressCallback progress, void* userData,
                                          std::int32_t* error);

  // File-server protocol.
  static std::int64_t GetServerTime();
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

  std::unordered_map<std::int32_t, bool> m_runningGames;
  CQVCriticalSection m_lock;
  qv_reporter::UdpReporter* m_reporter = nullptr;

  std::mutex m_timingLock;  // guards the two timing values only
  DownloadSleeper m_sleeper;
  DWORD m_speedTickMs = 1000;
};

IVexoroGameDownloadManager* GetGameDownloadManager();
