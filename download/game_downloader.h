// Downloads one pass's pending files into the install folder, one after
// another, checks each against the list's CRC, and reports progress and speed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "download/file_entry.h"
#include "download/progress.h"
#include "platform/win_types.h"

class GameDownloader {
 public:
  // Takes the list itself: pass a copy when the caller still needs it.
  GameDownloader(int gameId, const std::string& baseUrl, std::vector<FileEntry> files);
  ~GameDownloader();
  GameDownloader(const GameDownloader&) = delete;
  GameDownloader& operator=(const GameDownloader&) = delete;

  void SetCallbacks(GameDownloadProgressCallback progress, GameDownloadSpeedCallback speed, void* userData);
  void SetTotalBytes(std::uint64_t total);
  // The speed thread's tick (1000 ms unless a test shortens it); before Run.
  void SetSpeedTick(DWORD milliseconds);
  // The registration of the job that runs this downloader (see the manager's
  // RegistrationToken): a stop is the absence of that registration, and a
  // later start of the same id does not count. 0, the default: any
  // registration of the id. Before Run.
  void SetRegistration(std::uint64_t registration);

  // Before a pass writes into a folder for the first time, it removes the
  // temporary files (platform::IsTemporaryName) that a killed process left
  // there, except those that the list names. The folders already cleared are
  // kept as keys (FolderKey). A job keeps one set over all its passes: a
  // later pass never clears a folder again, because a file that an earlier
  // pass finished there, and that the later pass's shorter list no longer
  // holds, may have a name of that form. Null (the default): a set of the
  // downloader's own, for this pass alone. Before Run.
  using ClearedFolders = std::unordered_set<std::uint64_t>;
  void SetClearedFolders(ClearedFolders* folders);
  // The key of the folder `relative` ("/" or "\" between names, empty names
  // skipped) below the install folder as the files are written there.
  static std::uint64_t FolderKey(std::string_view installDir, std::string_view relative);

  // Downloads every pending file; true when all are finished, false at the
  // first failure. Writes 0 to *retryCount after each finished file.
  bool Run(int* retryCount);

  std::uint64_t GetCompletedBytes() const;
  std::string GetFailedUrl() const;
  // The files not finished, moved out: a second call gives an empty list.
  std::vector<FileEntry> GetRemainingFiles();

  // The transfer-progress callback: 0 goes on, 1 aborts the transfer.
  static int OnTransferProgress(void* clientp, std::int64_t dltotal, std::int64_t dlnow, std::int64_t ultotal,
                                std::int64_t ulnow);
  static void SpeedThreadProc(GameDownloader* downloader);

  // The speed report for `delta` bytes received in a tick of `tickMs`, with
  // `remaining` bytes to come (nullopt: more received than the total).
  static std::uint64_t SpeedKBps(std::uint64_t delta, DWORD tickMs);
  static std::int64_t SecondsLeft(std::uint64_t delta, DWORD tickMs, std::uint64_t current, std::uint64_t total);

 private:
  void Send(const GameDownloadProgressInfo& info) const;
  bool Fail(const std::string& url, const std::string& errorText);
  void SignalStop();
  void StopSpeedThread();
  // Whether the list names the file `name` in the folder of key `folderKey`.
  bool ListNames(std::uint64_t folderKey, const std::string& name);

  int m_gameId;
  std::string m_baseUrl;
  std::string m_failedUrl;
  std::vector<FileEntry> m_pendingFiles;
  std::size_t m_firstPending = 0;  // entries before it are finished
  GameDownloadProgressCallback m_progressCallback = nullptr;
  GameDownloadSpeedCallback m_speedCallback = nullptr;
  void* m_userData = nullptr;
  std::atomic<std::uint64_t> m_totalBytes{0};
  std::atomic<std::uint64_t> m_completedBytes{0};
  std::atomic<std::uint64_t> m_downloadedBytes{0};
  std::atomic<bool> m_stop{true};
  std::unique_ptr<std::thread> m_speedThread;
  std::exception_ptr m_transferError;  // thrown by the progress callback inside a transfer

  ClearedFolders m_ownClearedFolders;
  ClearedFolders* m_clearedFolders = &m_ownClearedFolders;
  // Indices of the entries whose file name has the temporary form, ordered
  // by that name; made when a folder first holds such a file.
  std::vector<std::size_t> m_temporaryNamed;
  bool m_temporaryNamedReady = false;

  DWORD m_speedTickMs = 1000;
  std::uint64_t m_registration = 0;
  std::mutex m_tickMutex;  // with m_tickCv: wakes the speed thread when m_stop is set
  std::condition_variable m_tickCv;
};
