// brindle-fetch: installs the game into a folder through the download
// manager, printing its progress. The file server, time-stamp service and
// key come from the usual BRINDLE_* settings.
//
//   brindle-fetch [--] INSTALL-FOLDER
//   brindle-fetch --help
//
// A relative folder is taken against the working folder.
// The last line (finished, failed, ...) is printed when the final record
// arrives, before the tool shuts the services down, so that a timer reading
// the output sees when the job ended. Why a pass failed goes to standard
// error: the engine's own messages, through the logging facility's message
// handler, as UTF-8.
//
// Once a stop signal has asked the job to stop, what the job then reports
// is the stop winding down, not news for the user: the engine aborts the
// transfer in hand, reports the bytes of the files finished before it (less
// than the last line showed) and names the aborted transfer as a failure.
// Neither is printed; "stopped" follows the last progress line.
//
// Exit status: 0 installed, 1 failed (status 3 or 8), 2 usage,
// 128 + the signal's number when SIGHUP, SIGINT or SIGTERM stopped the job.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/debug_log.h"
#include "download/manager.h"
#include "download/protocol.h"
#include "download/settings_check.h"
#include "network/http_client.h"
#include "network/network_service.h"
#include "platform/codepage.h"
#include "platform/codepage_strict.h"
#include "platform/fs.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "tools/fetch/engine_text.h"

namespace {

constexpr char kTool[] = "brindle-fetch";

// The last line for each final status. The engine fetches every listed
// file, so it never ends with status 6; the word stays for its record.
const char* const kFinalWords[] = {"", "", "finished", "failed", "stopped", "", "nothing to download", "",
                                   "could not run"};

// Set by a stop signal before the job is asked to stop: the engine's
// messages from then on are the stop's own doing.
std::atomic<bool> g_stopAsked{false};

struct Progress {
  std::mutex mutex;
  std::condition_variable cv;
  int finalStatus = 0;
  int stopSignal = 0;  // the signal that asked for the stop, before the final record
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
      if (p->stopSignal != 0) break;  // the stop winding down (see the top of this file)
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

// The engine's messages, one line each on standard error, in one write so
// that lines of different threads never mix. The engine's message that the
// signing key is refused is left out: the start-up check's line names that
// setting already (the debug output, when switched on, still shows it).
void PrintEngineMessage(ELogLevel, const char* message) {
  if (g_stopAsked.load()) return;
  if (std::strncmp(message, download_protocol::kSigningKeyMessageStart,
                   sizeof download_protocol::kSigningKeyMessageStart - 1) == 0) {
    return;
  }
  const std::string line = std::string(kTool) + ": " + fetch_tool::EngineMessageToUtf8(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void PrintHelp() {
  std::printf(
      "usage: brindle-fetch [--] INSTALL-FOLDER\n"
      "       brindle-fetch --help\n"
      "\n"
      "Installs the game (id %d) into INSTALL-FOLDER as the installer's window does:\n"
      "asks the time-stamp service for the time, fetches the version text and the\n"
      "file list from the file server through signed URLs, downloads every listed\n"
      "file and checks its CRC-32. A failed pass is repeated after three seconds,\n"
      "eleven passes in all, before the install counts as failed. It makes no\n"
      "desktop launchers and starts nothing.\n"
      "\n"
      "Standard output shows the progress, one line per whole percent; the last\n"
      "line says how it ended: finished, failed, stopped or could not run.\n"
      "Standard error names every setting that cannot work, at the start, and why\n"
      "each failed pass failed (the HTTP status, a host that does not resolve, a\n"
      "certificate problem, a refused path, a full disk, ...).\n"
      "\n"
      "Arguments:\n"
      "  INSTALL-FOLDER  the folder to install into, made when missing; a relative\n"
      "                  one is taken against the working folder. Its name must be\n"
      "                  valid UTF-8. A name that begins with \"-\" goes after \"--\".\n"
      "  --              ends the options: what follows is the folder.\n"
      "  -h, --help      prints this text and exits.\n"
      "\n"
      "Settings (environment variables):\n",
      kGameId);
  using platform::settings::Key;
  for (Key key : {Key::kFileServerUrl, Key::kTimeServiceUrl, Key::kReferer, Key::kUrlSignKey, Key::kCaFile,
                  Key::kCollectorHost, Key::kDebugOutput}) {
    const platform::settings::Setting& s = platform::settings::Describe(key);
    std::printf("  %s\n      %s\n", s.name, s.description);
    if (s.secret || s.defaultValue[0] == '\0') continue;
    // A password in a built-in URL is not shown.
    const bool url = key == Key::kFileServerUrl || key == Key::kTimeServiceUrl;
    std::printf("      Built-in value: %s\n",
                url ? CHttpClient::MaskPassword(s.defaultValue).c_str() : s.defaultValue);
  }
  std::printf(
      "\n"
      "Exit status:\n"
      "  0    installed\n"
      "  1    the install failed after eleven passes, or could not run\n"
      "  2    a wrong command line: an unknown option, a missing or extra\n"
      "       argument, or a folder name that is not valid UTF-8\n"
      "  129  stopped by SIGHUP, 130 by SIGINT (Ctrl-C), 143 by SIGTERM: the job\n"
      "       is stopped, its last record awaited, its temporary files removed\n");
}

enum class Parsed { kRun, kHelp, kWrong };

// One line on standard error for a wrong command line.
Parsed Wrong(const std::string& what) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kTool, what.c_str(), kTool);
  return Parsed::kWrong;
}

Parsed ParseArguments(int argc, char** argv, std::string* folder) {
  bool haveFolder = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      return Parsed::kHelp;
    } else if (!optionsEnded && !arg.empty() && arg[0] == '-') {
      return Wrong("unknown option '" + fetch_tool::EscapedUtf8(arg) + "'");
    } else if (haveFolder) {
      return Wrong("one install folder only; unexpected argument '" + fetch_tool::EscapedUtf8(arg) + "'");
    } else {
      *folder = arg;
      haveFolder = true;
    }
  }
  if (!haveFolder) return Wrong("missing argument INSTALL-FOLDER");
  if (folder->empty()) return Wrong("the install folder is an empty text");
  return Parsed::kRun;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folderArg;
  switch (ParseArguments(argc, argv, &folderArg)) {
    case Parsed::kHelp:
      PrintHelp();
      return 0;
    case Parsed::kWrong:
      return 2;
    case Parsed::kRun:
      break;
  }
  // The engine takes the folder as it is: a relative one is made absolute
  // against the working folder here. Its name goes through wide text, where
  // bytes that are not UTF-8 would all become one replacement character and
  // two names one folder: such a name is refused before anything is made.
  if (!platform::IsValidUtf8(folderArg)) {
    std::fprintf(stderr, "%s: the install folder's name is not valid UTF-8: '%s'; nothing was written\n", kTool,
                 fetch_tool::EscapedUtf8(folderArg).c_str());
    return 2;
  }
  // A '\' separates folders, as everywhere in an install folder's path: it
  // is read as '/' before the folder is made absolute, so "\opt\games" is
  // "/opt/games" and not a folder below the working folder.
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::absolute(std::filesystem::path(platform::NativePath(folderArg)), error);
  if (error) {
    std::fprintf(stderr, "%s: cannot make an absolute folder of '%s'\n", kTool, fetch_tool::EscapedUtf8(folderArg).c_str());
    return 2;
  }
  if (!platform::IsValidUtf8(folder.string())) {
    std::fprintf(stderr, "%s: the working folder's name is not valid UTF-8: '%s'; nothing was written\n", kTool,
                 fetch_tool::EscapedUtf8(folder.string()).c_str());
    return 2;
  }

  Progress progress;
  // Before any other thread starts: SIGINT, SIGTERM and SIGHUP stop the job
  // instead of ending the process with its temporary file left behind.
  std::optional<platform::StopSignalWatcher> stopSignals;
  stopSignals.emplace([&progress](int signal) {
    {
      std::lock_guard<std::mutex> lock(progress.mutex);
      if (progress.finalStatus != 0 || progress.stopSignal != 0) return;
      progress.stopSignal = signal;
      g_stopAsked.store(true);
    }
    CQVSingleton<CVexoroGameDownloadManager>::Instance()->StopGameDownload(kGameId);
  });
  // Under a file-size limit a write past it fails the download like a full
  // disk, and the temporary file is removed, instead of the signal ending
  // the tool with the file left behind.
  platform::CatchFileSizeLimitSignalOnce();
  // The engine's messages say why a pass failed; this tool shows them.
  SetDebugLogMessageHandler(&PrintEngineMessage);
  download_settings::PrintSettingProblems(kTool, stderr);

  auto* manager = CQVSingleton<CVexoroGameDownloadManager>::Instance();
  if (!manager->StartGameDownload(kGameId, Utf8ToWide(folder.string()).c_str(), &OnProgress, nullptr,
                                  &progress)) {
    std::fprintf(stderr, "%s: a download is already running\n", kTool);
    return 1;
  }
  int status;
  int stopSignal;
  {
    std::unique_lock<std::mutex> lock(progress.mutex);
    // A signal that came before the job was registered stopped nothing.
    if (progress.stopSignal != 0 && progress.finalStatus == 0) {
      lock.unlock();
      manager->StopGameDownload(kGameId);
      lock.lock();
    }
    progress.cv.wait(lock, [&] { return progress.finalStatus != 0; });
    status = progress.finalStatus;
    stopSignal = progress.stopSignal;
  }
  // From here on a stop signal is dropped: the tool is ending anyway.
  stopSignals.reset();
  // A failed job waits for a retry: stop it so that it ends.
  manager->StopGameDownload(kGameId);
  CQVSingleton<CVexoroNetworkService>::Instance()->Shutdown();
  CQVSingleton<CVexoroGameDownloadManager>::Instance(true);
  CQVSingleton<CVexoroNetworkService>::Instance(true);
  SetDebugLogMessageHandler(nullptr);
  if (stopSignal != 0 && status == eStatusStopped) return 128 + stopSignal;
  return status == eStatusSucceeded || status == eStatusNothingToDownload ? 0 : 1;
}
