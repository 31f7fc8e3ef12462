#include "download/game_downloader.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>

#include "common/hash.h"
#include "common/string_util.h"
#include "download/manager.h"
#include "download/messages.h"
#include "download/protocol.h"
#include "network/network_service.h"
#include "platform/codepage.h"
#include "platform/errno_text.h"
#include "platform/fs.h"
#include "platform/held_folder.h"

using namespace download_messages;

namespace {

enum class FolderResult { kReady, kCannotCreate, kLink, kNoFolderPaths };

// Holds the install folder of a pass open by descriptor and reaches each
// file's folder afresh from it, one name at a time, never through a link.
// Every file call of the pass then names its file through the descriptor of
// the folder that holds it, so a folder that another process renames or
// swaps for a link cannot send a file anywhere else. Only the install folder
// itself is kept between files (it is the user's choice, and may be reached
// through links); a file's folder is held for that file alone.
class FolderGuard {
 public:
  // Opens the file's folder, `relative` below the install folder (made when
  // missing, with the folders on the way), into *folder; *folder stays
  // closed when the file goes into the install folder itself (Root()).
  FolderResult Reach(const std::string& installDir, std::string_view relative, platform::HeldFolder* folder,
                     int* error) {
    *error = 0;
    if (!m_root.IsOpen() || installDir != m_installDir) {
      m_root = platform::HeldFolder();
      int rc = platform::OpenFolder(installDir, &m_root);
      if (rc == ENOENT) {
        const int made = SHCreateDirectoryExA(nullptr, installDir.c_str(), nullptr);
        if (made != static_cast<int>(ERROR_SUCCESS) && made != static_cast<int>(ERROR_ALREADY_EXISTS)) {
          return FolderResult::kCannotCreate;
        }
        rc = platform::OpenFolder(installDir, &m_root);
      }
      if (rc != 0) return FolderResult::kCannotCreate;
      // Where the system cannot name files through an open folder, they
      // could only be named by their full paths, which this guard avoids:
      // the pass fails instead.
      rc = platform::CheckFolderPaths(m_root);
      if (rc != 0) {
        m_root = platform::HeldFolder();
        *error = rc;
        return FolderResult::kNoFolderPaths;
      }
      m_installDir = installDir;
    }
    switch (platform::OpenFolderBelow(m_root, relative, folder, error)) {
      case platform::FolderStep::kOpened:
        return FolderResult::kReady;
      case platform::FolderStep::kLink:
        return FolderResult::kLink;
      case platform::FolderStep::kNotFolder:
        break;
    }
    return FolderResult::kCannotCreate;
  }

  const platform::HeldFolder& Root() const { return m_root; }

 private:
  std::string m_installDir;  // the install folder as named, that m_root holds
  platform::HeldFolder m_root;
};

}  // namespace

GameDownloader::GameDownloader(int gameId, const std::string& baseUrl, std::vector<FileEntry> files)
    : m_gameId(gameId), m_baseUrl(baseUrl), m_pendingFiles(std::move(files)) {}

GameDownloader::~GameDownloader() { StopSpeedThread(); }

void GameDownloader::SignalStop() {
  {
    std::lock_guard<std::mutex> lock(m_tickMutex);
    m_stop.store(true);
  }
  m_tickCv.notify_all();
}

void GameDownloader::StopSpeedThread() {
  SignalStop();
  if (m_speedThread) {
    if (m_speedThread->joinable()) m_speedThread->join();
    m_speedThread.reset();
  }
}

void GameDownloader::SetCallbacks(GameDownloadProgressCallback progress, GameDownloadSpeedCallback speed,
                                  void* userData) {
  m_progressCallback = progress;
  m_speedCallback = speed;
  m_userData = userData;
}

void GameDownloader::SetTotalBytes(std::uint64_t total) { m_totalBytes.store(total); }

void GameDownloader::SetSpeedTick(DWORD milliseconds) { m_speedTickMs = milliseconds == 0 ? 1 : milliseconds; }

void GameDownloader::SetRegistration(std::uint64_t registration) { m_registration = registration; }

std::uint64_t GameDownloader::GetCompletedBytes() const { return m_completedBytes.load(); }
std::string GameDownloader::GetFailedUrl() const { return m_failedUrl; }
std::vector<FileEntry> GameDownloader::GetRemainingFiles() {
  std::vector<FileEntry> remaining = std::move(m_pendingFiles);
  m_pendingFiles.clear();
  remaining.erase(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(m_firstPending));
  m_firstPending = 0;
  return remaining;
}

void GameDownloader::Send(const GameDownloadProgressInfo& info) const {
  if (m_progressCallback != nullptr) m_progressCallback(m_userData, info);
}

static double Ratio(std::uint64_t part, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(total);
}

bool GameDownloader::Fail(const std::string& url, const std::string& errorText) {
  const std::uint64_t completed = m_completedBytes.load();
  const std::uint64_t total = m_totalBytes.load();
  Send({m_gameId, eStatusDownloading, completed, total, Ratio(completed, total), 0.0});
  m_failedUrl = url;
  std::string message = GameMessage(m_gameId, kFileFailed) + url;
  if (!errorText.empty()) message += kErrorInfo + errorText;
  LogError(message);
  SignalStop();
  return false;
}

bool GameDownloader::Run(int* retryCount) {
  m_failedUrl.clear();
  if (m_baseUrl.empty() || m_pendingFiles.empty()) {
    LogError(GameMessage(m_gameId, kBadArguments));
    return false;
  }
  std::uint64_t sum = 0;
  for (const FileEntry& e : m_pendingFiles) sum += e.fileSize;
  if (m_totalBytes.load() < sum) m_totalBytes.store(sum);
  const std::uint64_t finished = m_totalBytes.load() - sum;
  m_completedBytes.store(finished);
  m_downloadedBytes.store(finished);

  m_stop.store(false);
  m_speedThread = std::make_unique<std::thread>(&GameDownloader::SpeedThreadProc, this);

  // Files finish in list order, so the first entry still pending is always
  // the one in hand: a finished file moves the start of the pending list on
  // by one, and the list itself is never copied or shifted.
  FolderGuard folders;
  for (std::size_t index = 0; index < m_pendingFiles.size(); ++index) {
    const FileEntry& entry = m_pendingFiles[index];
    // The install folder as every file call names it ("\" a separator), so
    // that the files, the clean-up and the shortcuts all mean one folder.
    const std::string installDir = platform::NativePath(entry.installDir);
    const std::string localPath = download_protocol::LocalPathOf(installDir, entry.path);
    const std::string urlPath = download_protocol::FileUrlPathOf(entry.gameId, entry.version, entry.path);
    const std::string url = CVexoroGameDownloadManager::SignUrl(m_baseUrl, urlPath);
    const std::vector<std::string> headers = CVexoroGameDownloadManager::BuildRequestHeaders();

    std::string refused = download_protocol::RefusedPathReason(entry.path);
    if (refused.empty()) refused = download_protocol::RefusedLocalPathReason(localPath);
    if (!refused.empty()) return Fail(url, "[" + refused + "]");
    if (url.empty()) return Fail(url, "[no URL-signing key]");

    // The file's folder below the install folder, and its name there.
    const std::size_t lastSeparator = entry.path.find_last_of("/\\");
    const std::string_view relativeFolder =
        lastSeparator == std::string::npos ? std::string_view() : std::string_view(entry.path).substr(0, lastSeparator);
    const std::string name = lastSeparator == std::string::npos ? entry.path : entry.path.substr(lastSeparator + 1);
    const std::string folder = localPath.substr(0, localPath.rfind('/') + 1);
    platform::HeldFolder fileFolder;
    int folderError = 0;
    switch (folders.Reach(installDir, relativeFolder, &fileFolder, &folderError)) {
      case FolderResult::kReady:
        break;
      case FolderResult::kCannotCreate:
        LogError(GameMessage(m_gameId, kMakeFolderFailed) + folder);
        SignalStop();
        return false;
      case FolderResult::kLink:
        return Fail(url, "[path goes through a symbolic link]");
      case FolderResult::kNoFolderPaths:
        return Fail(url, "[files cannot be named through the open install folder: " +
                             platform::FormatErrnoError(folderError) + "]");
    }
    const platform::HeldFolder& held = fileFolder.IsOpen() ? fileFolder : folders.Root();
    int kindError = 0;
    switch (platform::KindOfEntry(held, name, &kindError)) {
      case platform::EntryKind::kLink:
        return Fail(url, "[path goes through a symbolic link]");
      case platform::EntryKind::kFolder:
        return Fail(url, "[a folder stands at the file's path]");
      default:
        break;  // what else stands there is replaced by the rename, or makes the transfer fail
    }
    // Every file call below names the file through the held folder.
    const std::string heldPath = held.PathOf(name);

    // The CRC is checked on the new file before it replaces anything: a
    // wrong body never stands at the final path, and an earlier good copy
    // stays when the new one does not match.
    const auto expected = download_protocol::ParseCrcText(entry.crc);
    auto checkCrc = [&expected](const std::string& tempPath) -> std::string {
      std::uint32_t crc = 0;
      if (!TryCrc32OfFile(NarrowToWide(tempPath, CP_THREAD_ACP).c_str(), &crc)) {
        return "[downloaded file unreadable]";
      }
      if (!expected || *expected != crc) return "[crc mismatch]";
      return std::string();
    };
    std::string errorText;
    const bool ok = CQVSingleton<CVexoroNetworkService>::Instance()->DownloadFile(
        url, heldPath, headers, errorText, &GameDownloader::OnTransferProgress, this, checkCrc);
    // What the progress callback threw ends the pass as if it was thrown
    // here; the aborted transfer has cleaned up after itself.
    if (m_transferError) {
      std::exception_ptr error = std::move(m_transferError);
      m_transferError = nullptr;
      std::rethrow_exception(error);
    }
    if (!ok) return Fail(url, errorText);

    m_completedBytes.fetch_add(entry.fileSize);
    m_firstPending = index + 1;
    if (retryCount != nullptr) *retryCount = 0;
  }
  return true;
}

int GameDownloader::OnTransferProgress(void* clientp, std::int64_t, std::int64_t dlnow, std::int64_t,
                                       std::int64_t) {
  auto* self = static_cast<GameDownloader*>(clientp);
  if (self == nullptr) return 1;
  // Called from inside libcurl: nothing may unwind through it. What is
  // thrown is kept, the transfer is aborted, and Run throws it again once
  // the transfer has cleaned up.
  try {
    if (CQVSingleton<CVexoroGameDownloadManager>::Instance()->IsGameIdle(self->m_gameId, self->m_registration)) return 1;
    const std::uint64_t received = dlnow > 0 ? static_cast<std::uint64_t>(dlnow) : 0;
    const std::uint64_t current = self->m_completedBytes.load() + received;
    const std::uint64_t total = self->m_totalBytes.load();
    self->Send({self->m_gameId, eStatusDownloading, current, total, Ratio(current, total), 0.0});
    self->m_downloadedBytes.store(current);
    return 0;
  } catch (...) {
    self->m_transferError = std::current_exception();
    return 1;
  }
}

std::uint64_t GameDownloader::SpeedKBps(std::uint64_t delta, DWORD tickMs) {
  if (tickMs == 0) tickMs = 1;
  const double perSecond = static_cast<double>(delta) * (1000.0 / static_cast<double>(tickMs));
  const double kb = perSecond * (1.0 / 1024.0);
  if (!(kb < 18446744073709551615.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(kb);
}

std::int64_t GameDownloader::SecondsLeft(std::uint64_t delta, DWORD tickMs, std::uint64_t current,
                                         std::uint64_t total) {
  if (delta == 0 || current > total) return -1;
  if (tickMs == 0) tickMs = 1;
  const double perSecond = static_cast<double>(delta) * (1000.0 / static_cast<double>(tickMs));
  const double seconds = std::ceil(static_cast<double>(total - current) / perSecond);
  if (!(seconds < 9.2e18)) return -1;
  return static_cast<std::int64_t>(seconds);
}

void GameDownloader::SpeedThreadProc(GameDownloader* d) {
  if (d == nullptr) return;
  std::uint64_t previous = d->m_downloadedBytes.load();
  for (;;) {
    const std::uint64_t current = d->m_downloadedBytes.load();
    // A count that went back (a failed transfer's bytes dropped) is no speed.
    const std::uint64_t delta = current >= previous ? current - previous : 0;
    previous = current;
    if (d->m_speedCallback != nullptr) {
      d->m_speedCallback(d->m_userData, d->m_gameId, SpeedKBps(delta, d->m_speedTickMs),
                         SecondsLeft(delta, d->m_speedTickMs, current, d->m_totalBytes.load()));
    }
    {
      std::unique_lock<std::mutex> lock(d->m_tickMutex);
      d->m_tickCv.wait_for(lock, std::chrono::milliseconds(d->m_speedTickMs), [d] { return d->m_stop.load(); });
    }
    if (d->m_stop.load()) break;
    if (CQVSingleton<CVexoroGameDownloadManager>::Instance()->IsGameIdle(d->m_gameId, d->m_registration)) break;
  }
  if (d->m_speedCallback != nullptr) d->m_speedCallback(d->m_userData, d->m_gameId, 0, -1);
}
