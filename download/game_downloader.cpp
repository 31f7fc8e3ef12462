#include "download/game_downloader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "common/hash.h"
#include "common/string_util.h"
#include "download/base_url.h"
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

enum class FolderResult { kReady, kCannotCreate, kLink };

// FNV-1a, 64 bits.
constexpr std::uint64_t kFnvStart = 14695981039346656037ull;
std::uint64_t FnvAdd(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The key of an install folder, and of a folder below the folder of `key`.
std::uint64_t InstallKey(std::string_view installDir) {
  return FnvAdd(FnvAdd(kFnvStart, installDir), std::string_view("\0", 1));
}
std::uint64_t KeyBelow(std::uint64_t key, std::string_view relative) {
  std::size_t at = 0;
  while (at < relative.size()) {
    std::size_t end = relative.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = relative.size();
    if (end > at) key = FnvAdd(FnvAdd(key, relative.substr(at, end - at)), "/");
    at = end + 1;
  }
  return key;
}

// The folder part ("" for none) and the file name of a list path.
std::pair<std::string_view, std::string_view> SplitListPath(std::string_view path) {
  const std::size_t last = path.find_last_of("/\\");
  if (last == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, last), path.substr(last + 1)};
}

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

// Checks the downloaded file against the list's CRC text through the open
// file, then gives it its final name. "" when it stands there; else the
// error text of the failure (the temporary file is then left to the caller
// to remove).
std::string PutInPlace(platform::TemporaryFile& temp, const std::string& name, const std::string& crcText) {
  std::uint32_t crc = 0;
  if (!TryCrc32OfDescriptor(temp.Descriptor(), &crc)) return "[downloaded file unreadable]";
  const auto expected = download_protocol::ParseCrcText(crcText);
  if (!expected || *expected != crc) return "[crc mismatch]";
  int error = 0;
  switch (temp.Publish(name, &error)) {
    case platform::PublishResult::kPublished:
      return std::string();
    case platform::PublishResult::kTemporaryChanged:
      return "[the temporary file was replaced before it took the file's name]";
    case platform::PublishResult::kFinalChanged:
      return "[something else took the file's name, and was removed]";
    case platform::PublishResult::kFailed:
      break;
  }
  return "[" + platform::FormatErrnoError(error) + "]";
}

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

void GameDownloader::SetClearedFolders(ClearedFolders* folders) {
  m_clearedFolders = folders != nullptr ? folders : &m_ownClearedFolders;
}

std::uint64_t GameDownloader::FolderKey(std::string_view installDir, std::string_view relative) {
  return KeyBelow(InstallKey(installDir), relative);
}

bool GameDownloader::ListNames(std::uint64_t folderKey, const std::string& name) {
  // Names of the temporary form are rare in a list: they are gathered once,
  // as indices, and only they are compared.
  auto nameOf = [this](std::size_t i) { return SplitListPath(m_pendingFiles[i].path).second; };
  if (!m_temporaryNamedReady) {
    for (std::size_t i = 0; i < m_pendingFiles.size(); ++i) {
      if (platform::IsTemporaryName(nameOf(i))) m_temporaryNamed.push_back(i);
    }
    std::sort(m_temporaryNamed.begin(), m_temporaryNamed.end(),
              [&](std::size_t a, std::size_t b) { return nameOf(a) < nameOf(b); });
    m_temporaryNamedReady = true;
  }
  auto first = std::lower_bound(m_temporaryNamed.begin(), m_temporaryNamed.end(), name,
                                [&](std::size_t i, const std::string& n) { return nameOf(i) < n; });
  for (auto it = first; it != m_temporaryNamed.end() && nameOf(*it) == name; ++it) {
    const FileEntry& e = m_pendingFiles[*it];
    // Equal keys of two different folders would only keep a stale file.
    if (FolderKey(platform::NativePath(e.installDir), SplitListPath(e.path).first) == folderKey) return true;
  }
  return false;
}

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
  std::string message = GameMessage(m_gameId, kFileFailed) + download_base_url::Shown(m_baseUrl, url);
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

  // A base URL that names no host fails every file at once, before anything
  // is signed or sent (see CVexoroGameDownloadManager::FetchVersion).
  const bool usableBase = download_base_url::IsUsable(m_baseUrl);
  // Files finish in list order, so the first entry still pending is always
  // the one in hand: a finished file moves the start of the pending list on
  // by one, and the list itself is never copied or shifted.
  FolderGuard folders;
  std::string keyedInstallDir;
  std::uint64_t installKey = 0;
  for (std::size_t index = 0; index < m_pendingFiles.size(); ++index) {
    const FileEntry& entry = m_pendingFiles[index];
    // The install folder as every file call names it ("\" a separator), so
    // that the files, the clean-up and the shortcuts all mean one folder.
    const std::string installDir = platform::NativePath(entry.installDir);
    const std::string localPath = download_protocol::LocalPathOf(installDir, entry.path);
    const std::string urlPath = download_protocol::FileUrlPathOf(entry.gameId, entry.version, entry.path);
    const std::string url =
        usableBase ? CVexoroGameDownloadManager::SignUrl(m_baseUrl, urlPath) : m_baseUrl + urlPath;
    const std::vector<std::string> headers = CVexoroGameDownloadManager::BuildRequestHeaders();

    std::string refused = download_protocol::RefusedPathReason(entry.path);
    if (refused.empty()) refused = download_protocol::RefusedLocalPathReason(localPath);
    if (!refused.empty()) return Fail(url, "[" + refused + "]");
    if (!usableBase) return Fail(url, download_base_url::kUnusableError);
    if (url.empty()) return Fail(url, "[no URL-signing key]");

    // The file's folder below the install folder, and its name there.
    const auto [relativeFolder, nameView] = SplitListPath(entry.path);
    const std::string name(nameView);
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
    }
    const platform::HeldFolder& held = fileFolder.IsOpen() ? fileFolder : folders.Root();
    // What a killed pass left in this folder goes before anything is written
    // here. (The install folder's part of the key is worked out once.)
    if (installDir != keyedInstallDir) {
      keyedInstallDir = installDir;
      installKey = InstallKey(installDir);
    }
    const std::uint64_t folderKey = KeyBelow(installKey, relativeFolder);
    if (m_clearedFolders->insert(folderKey).second) {
      platform::RemoveStaleTemporaryFiles(held, [&](const std::string& n) { return ListNames(folderKey, n); });
    }
    int kindError = 0;
    switch (platform::KindOfEntry(held, name, &kindError)) {
      case platform::EntryKind::kLink:
        return Fail(url, "[path goes through a symbolic link]");
      case platform::EntryKind::kFolder:
        return Fail(url, "[a folder stands at the file's path]");
      default:
        break;  // what else stands there is replaced by the rename, or makes the transfer fail
    }

    // The body goes into a new file of the folder, which is read back for
    // the CRC and put in place through the same open file: a wrong body
    // never stands at the final path, an earlier good copy stays when the
    // new one does not match, and whatever another process puts at the
    // temporary name is never read, renamed or waited on.
    bool failed = true;
    std::string errorText;
    {
      platform::TemporaryFile temp;  // removed at the end of this block unless it was put in place
      const int createError = temp.Create(held);
      if (createError != 0) {
        errorText = "[" + platform::FormatErrnoError(createError) + "]";
      } else if (CQVSingleton<CVexoroNetworkService>::Instance()->DownloadFile(
                     url, temp.Descriptor(), headers, errorText, &GameDownloader::OnTransferProgress, this)) {
        errorText = PutInPlace(temp, name, entry.crc);
        failed = !errorText.empty();
      }
      // What the progress callback threw ends the pass as if it was thrown
      // here (the unwinding removes the temporary file).
      if (m_transferError) {
        std::exception_ptr error = std::move(m_transferError);
        m_transferError = nullptr;
        std::rethrow_exception(error);
      }
    }
    if (failed) return Fail(url, errorText);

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
