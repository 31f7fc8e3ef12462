// The download job: one download of one game, from the first request to the
// last record, run on a pool thread of the network service.
#include <iterator>
#include <memory>

#include "download/base_url.h"
#include "download/game_downloader.h"
#include "download/handler.h"
#include "download/manager.h"
#include "download/messages.h"

using namespace download_messages;

namespace {

constexpr DWORD kStepMs = 1000;   // one pause step; the sleeper decides how long it really takes
constexpr int kRetriesBeforeFailure = 10;

CVexoroGameDownloadManager* Manager() { return CQVSingleton<CVexoroGameDownloadManager>::Instance(); }

double Ratio(std::uint64_t part, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(total);
}

class DownloadJob {
 public:
  using Type = CVexoroGameDownloadManager::EDownloadType;
  using Token = CVexoroGameDownloadManager::RegistrationToken;

  DownloadJob(Type type, std::int32_t gameId, const std::wstring& installDir, GameDownloadProgressCallback progress,
              GameDownloadSpeedCallback speed, void* userData, Token registration)
      : type_(type), gameId_(gameId), installDir_(installDir), progress_(progress), speed_(speed),
        userData_(userData), registration_(registration) {}

  void Run() {
    try {
      if (registration_ == CVexoroGameDownloadManager::kAnyRegistration) {
        registration_ = Manager()->RegistrationOf(gameId_);
      }
      sleep_ = Manager()->JobSleeper();
      tick_ = Manager()->SpeedTickMs();
      beginTime_ = CVexoroGameDownloadManager::GetServerTime();
      Manager()->ReportDownloadBegin(type_, gameId_, beginTime_);
      RunPasses();
      End();
    } catch (...) {
      Abandon();
    }
  }

 private:
  void Send(std::int32_t status, std::uint64_t downloaded = 0, std::uint64_t total = 0, double downloadRatio = 0.0,
            double prepareRatio = 0.0) {
    if (progress_ == nullptr) return;
    GameDownloadProgressInfo info;
    info.gameId = gameId_;
    info.status = status;
    info.downloadedBytes = downloaded;
    info.totalBytes = total;
    info.downloadRatio = downloadRatio;
    info.prepareRatio = prepareRatio;
    progress_(userData_, info);
  }

  void SendFinal(std::int32_t status) {
    finalSent_ = true;
    Send(status, 0, 0, status == eStatusSucceeded ? 100.0 : 0.0);
  }

  void RunPasses() {
    for (;;) {
      const std::int32_t r = RunPass();
      if (r == eStatusHandlerFailed) {
        result_ = r;
        return;
      }
      if (r == eStatusNone) {
        result_ = eStatusSucceeded;
        SendFinal(eStatusSucceeded);
        return;
      }
      if (r == eStatusStopped || r == eStatusNothingToDownload) {
        result_ = r;
        stopped_ = r == eStatusStopped;
        SendFinal(r);
        return;
      }
      if (retryCount_ < kRetriesBeforeFailure) {
        if (!Pause()) return StopFromWait();
        ++retryCount_;
        continue;
      }
      Send(r);
      if (!WaitForRetry()) return StopFromWait();
    }
  }

  // Three one-second steps; false when the id was found unregistered.
  bool Pause() {
    for (int step = 0;; ++step) {
      if (Stopped()) return false;
      if (step == 3) return true;
      sleep_(kStepMs);
    }
  }

  // After status 3: true when a retry was requested, false on a stop.
  bool WaitForRetry() {
    for (;;) {
      if (Manager()->IsRetryRequested(gameId_, registration_)) {
        retryCount_ = 0;
        Manager()->SetRetryRequested(gameId_, false, registration_);
        return true;
      }
      if (Stopped()) return false;
      sleep_(kStepMs);
    }
  }

  // The job's own registration is gone: erased by a stop, and perhaps
  // replaced since by a later start, which is not this job's.
  bool Stopped() { return Manager()->IsGameIdle(gameId_, registration_); }

  void StopFromWait() {
    result_ = eStatusStopped;
    stopped_ = true;
    SendFinal(eStatusStopped);
  }

  std::int32_t RunPass() {
    int error = eStatusNone;
    if (!handler_) {
      handler_.reset(CreateDownloadHandler(gameId_, installDir_, type_));
      if (!handler_) {
        LogError(GameMessage(gameId_, kHandlerFailed));
        return eStatusHandlerFailed;
      }
    }
    const std::string baseUrl = handler_->GetBaseUrl();
    const std::vector<std::int32_t> ids = handler_->GetGameIds();

    std::vector<std::string> versions;
    for (std::int32_t id : ids) {
      std::string version = CVexoroGameDownloadManager::FetchVersion(id, baseUrl, &error);
      if (!version.empty()) versions.push_back(std::move(version));
    }
    if (versions.size() < ids.size()) return error;

    // Files kept from an earlier pass wait packed while this pass reads its
    // lists, whose parsed form may be large: the two never live at full size
    // together.
    PackedFileEntries kept;
    if (!pending_.empty()) kept = PackedFileEntries(std::move(pending_));
    std::vector<FileEntry> merged;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::wstring folder = handler_->GetGameInstallDir(ids[i]);
      std::vector<FileEntry> list =
          CVexoroGameDownloadManager::FetchFileList(ids[i], folder, versions[i], baseUrl, &error);
      if (merged.empty()) {
        merged = std::move(list);
      } else {
        merged.insert(merged.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
      }
    }
    if (!kept.empty()) {
      // This pass's list only confirms that the server answers.
      const bool answered = !merged.empty();
      std::vector<FileEntry>().swap(merged);
      pending_ = kept.Unpack();
      kept = PackedFileEntries();
      if (!answered) return error;
    }
    if (merged.empty() && pending_.empty()) return error;

    if (pending_.empty()) {
      Send(eStatusPreparing);
      std::int32_t prepareError = eStatusNone;
      pending_ = Manager()->BuildPendingList(gameId_, std::move(merged), progress_, userData_, &prepareError,
                                             registration_);
      if (prepareError != eStatusNone) return prepareError;
      for (const FileEntry& e : pending_) total_ += e.fileSize;
    }
    if (pending_.empty()) return eStatusNothingToDownload;
    if (Stopped()) return eStatusStopped;

    Send(eStatusDownloading, completed_, total_, Ratio(completed_, total_));
    failedUrl_.clear();
    if (runStart_ == 0) runStart_ = CVexoroGameDownloadManager::GetServerTime();

    // The downloader holds the pending list while it runs and hands back
    // what is left after a failure.
    GameDownloader downloader(gameId_, baseUrl, std::move(pending_));
    pending_.clear();
    downloader.SetTotalBytes(total_);
    downloader.SetCallbacks(progress_, speed_, userData_);
    downloader.SetSpeedTick(tick_);
    downloader.SetRegistration(registration_);
    downloader.SetClearedFolders(&clearedFolders_);
    const bool ok = downloader.Run(&retryCount_);
    completed_ = downloader.GetCompletedBytes();
    if (ok) return error;
    if (Stopped()) return eStatusStopped;
    failedUrl_ = download_base_url::Shown(baseUrl, downloader.GetFailedUrl());
    pending_ = downloader.GetRemainingFiles();
    return eStatusFailed;
  }

  void ReportEnd() {
    const std::int64_t endTime = CVexoroGameDownloadManager::GetServerTime();
    const std::int64_t duration = runStart_ > 0 ? endTime - runStart_ : 0;
    Manager()->ReportDownloadEnd(type_, gameId_, beginTime_, endTime, duration, total_, completed_,
                                 result_ == eStatusSucceeded, failedUrl_);
  }

  // Frees the id only while it is still this job's: a stop followed by a new
  // start (possible as soon as the caller has seen the final record) gives the
  // id to a new job, whose registration stays.
  void Unregister() { Manager()->EndRegistration(gameId_, registration_); }

  void End() {
    ReportEnd();
    handler_.reset();
    if (stopped_) return;  // the id is gone already; a new registration belongs to a new job
    Unregister();
    // A job that could not run frees its id first, so that the caller can
    // start again as soon as it sees the final record.
    if (result_ == eStatusHandlerFailed) SendFinal(eStatusHandlerFailed);
  }

  // Something threw: end with status 8 unless a stop was already seen.
  void Abandon() {
    if (stopped_) return;
    try {
      if (!finalSent_) result_ = eStatusHandlerFailed;
      handler_.reset();
      ReportEnd();
    } catch (...) {
    }
    try {
      Unregister();
      if (!finalSent_) SendFinal(eStatusHandlerFailed);
    } catch (...) {
    }
  }

  Type type_;
  std::int32_t gameId_;
  std::wstring installDir_;
  GameDownloadProgressCallback progress_;
  GameDownloadSpeedCallback speed_;
  void* userData_;
  Token registration_;
  DownloadSleeper sleep_;
  DWORD tick_ = 1000;

  std::int64_t beginTime_ = 0;
  std::unique_ptr<DownloadHandler> handler_;
  std::vector<FileEntry> pending_;
  GameDownloader::ClearedFolders clearedFolders_;  // over all passes (GameDownloader::SetClearedFolders)
  std::uint64_t total_ = 0;
  std::uint64_t completed_ = 0;
  std::int64_t runStart_ = 0;
  int retryCount_ = 0;
  std::string failedUrl_;  // as download_end reports it: the password masked
  std::int32_t result_ = eStatusNone;
  bool stopped_ = false;    // status 4 decided: the registry is left alone from here on
  bool finalSent_ = false;  // 2, 4, 6 or 8 sent
};

}  // namespace

void CVexoroGameDownloadManager::RunDownloadJob(EDownloadType type, std::int32_t gameId,
                                                const std::wstring& installDir,
                                                GameDownloadProgressCallback progress,
                                                GameDownloadSpeedCallback speed, void* userData,
                                                RegistrationToken registration) {
  DownloadJob job(type, gameId, installDir, progress, speed, userData, registration);
  job.Run();
}

std::vector<FileEntry> CVexoroGameDownloadManager::BuildPendingList(std::int32_t gameId,
                                                                    std::vector<FileEntry> files,
                                                                    GameDownloadProgressCallback progress,
                                                                    void* userData, std::int32_t* error,
                                                                    RegistrationToken registration) {
  // Every entry is taken as it is, so the list is handed back whole rather
  // than copied entry by entry: a long list would otherwise live twice.
  const std::uint64_t n = files.size();
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (IsGameIdle(gameId, registration)) {
      if (error != nullptr) *error = eStatusStopped;
      return {};
    }
    ++count;
    if (progress != nullptr) {
      GameDownloadProgressInfo info;
      info.gameId = gameId;
      info.status = eStatusPreparing;
      info.prepareRatio = static_cast<double>(count) / static_cast<double>(n);
      progress(userData, info);
    }
  }
  return files;
}
