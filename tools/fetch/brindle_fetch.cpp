// brindle-fetch: installs the game into a folder through the download
// manager, printing its progress. The file server, time-stamp service and
// key come from the usual BRINDLE_* settings.
//
//   brindle-fetch INSTALL-FOLDER
//
// A relative folder is taken against the working folder.
// The last line (finished, failed, ...) is printed when the final record
// arrives, before the tool shuts the services down, so that a timer reading
// the output sees when the job ended.
//
// Exit status: 0 installed, 1 failed (status 3 or 8), 2 usage.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "download/manager.h"
#include "network/network_service.h"
#include "platform/codepage.h"
#include "platform/signals.h"

namespace {

const char* const kFinalWords[] = {"", "", "finished", "failed", "stopped", "", "nothing to download", "",
                                   "could not run"};

struct Progress {
  std::mutex mutex;
  std::condition_variable cv;
  int finalStatus = 0;
  double lastPercent = -1.0;
  int lastStatus = 0;
};

void OnProgress(void* userData, const GameDownloadProgressInfo& info) {
  auto* p = static_cast<Progress*>(userData);
  std::lock_guard<std::mutex> lock(p->mutex);
  switch (info.status) {
    case eStatusPreparing:
      if (info.prepareRatio == 1.0) std::printf("prepared the file list\n");
      break;
    case eStatusDownloading: {
      // Whole percent, kept as a double: a server's sizes can make the ratio
      // anything, far beyond what an int holds.
      const double percent = std::floor(info.downloadRatio * 100.0);
      if (percent != p->lastPercent || p->lastStatus != eStatusDownloading) {
        std::printf("downloading %3.0f%%  %llu / %llu bytes\n", percent,
                    static_cast<unsigned long long>(info.downloadedBytes),
                    static_cast<unsigned long long>(info.totalBytes));
        p->lastPercent = percent;
      }
      break;
    }
    case eStatusSucceeded:
    case eStatusFailed:
    case eStatusStopped:
    case eStatusNothingToDownload:
    case eStatusHandlerFailed:
      if (p->finalStatus == 0) std::printf("%s\n", kFinalWords[info.status]);
      p->finalStatus = info.status;
      p->cv.notify_all();
      break;
    default:
      break;
  }
  p->lastStatus = info.status;
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brindle-fetch INSTALL-FOLDER\n");
    return 2;
  }
  // Under a file-size limit a write past it fails the download like a full
  // disk, and the temporary file is removed, instead of the signal ending
  // the tool with the file left behind.
  platform::CatchFileSizeLimitSignalOnce();
  // The engine takes the folder as it is: a relative one is made absolute
  // against the working folder here.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(argv[1]), error);
  if (error || std::string(argv[1]).empty()) {
    std::fprintf(stderr, "brindle-fetch: cannot make an absolute folder of '%s'\n", argv[1]);
    return 2;
  }
  Progress progress;
  auto* manager = CQVSingleton<CVexoroGameDownloadManager>::Instance();
  if (!manager->StartGameDownload(kGameId, Utf8ToWide(folder.string()).c_str(), &OnProgress, nullptr,
                                  &progress)) {
    std::fprintf(stderr, "brindle-fetch: a download is already running\n");
    return 1;
  }
  int status;
  {
    std::unique_lock<std::mutex> lock(progress.mutex);
    progress.cv.wait(lock, [&] { return progress.finalStatus != 0; });
    status = progress.finalStatus;
  }
  // A failed job waits for a retry: stop it so that it ends.
  manager->StopGameDownload(kGameId);
  CQVSingleton<CVexoroNetworkService>::Instance()->Shutdown();
  CQVSingleton<CVexoroGameDownloadManager>::Instance(true);
  CQVSingleton<CVexoroNetworkService>::Instance(true);
  return status == eStatusSucceeded || status == eStatusNothingToDownload ? 0 : 1;
}
