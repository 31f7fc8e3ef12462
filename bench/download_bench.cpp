// The download engine against curl on loopback, both fetching from
// brindle-fake-server with the same signed URLs:
//   1. one 512 MiB file: transfer throughput of each, the engine's CRC check
//      timed apart, and the engine's resident memory (goal: under 64 MiB);
//   2. 2,000 files of 16 KiB: files per second of each.
// The ratios (goals: at least 0.9 and 0.4 of curl's) are printed last.
//
//   download_bench [--big-mib N] [--files N]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/manager.h"
#include "download/protocol.h"
#include "download/testing/fake_file_server.h"
#include "network/network_service.h"
#include "platform/codepage.h"
#include "platform/settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The stand-alone fake server as a child process.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    std::string bin = BRINDLE_FAKE_SERVER;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      const auto eq = w.find('=');
      if (eq != std::string::npos) setenv(w.substr(0, eq).c_str(), w.substr(eq + 1).c_str(), 1);
    }
    ok_ = pid_ > 0 && !line.empty();
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  int status = 0;
  Clock::time_point firstDownloading{};  // the job's opening status-1 record
  Clock::time_point lastFull{};          // the last status-1 record with every byte in
  Clock::time_point end{};
  static void OnProgress(void* ud, const GameDownloadProgressInfo& info) {
    auto* w = static_cast<Waiter*>(ud);
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(w->mutex);
    if (info.status == eStatusDownloading) {
      if (w->firstDownloading == Clock::time_point{}) w->firstDownloading = now;
      if (info.totalBytes > 0 && info.downloadedBytes >= info.totalBytes) w->lastFull = now;
    }
    if (info.status == eStatusSucceeded || info.status == eStatusFailed || info.status == eStatusStopped ||
        info.status == eStatusHandlerFailed) {
      w->status = info.status;
      w->end = now;
      w->cv.notify_all();
    }
  }
};

struct EngineRun {
  double total;     // start to the final record
  double transfer;  // the opening status-1 record to the last byte received
  double check;     // the last byte received to the final record: the CRC check
  long peakKiB;
};

// One engine install into `folder`.
EngineRun EngineInstall(const std::string& folder) {
  Waiter waiter;
  std::atomic<bool> done{false};
  std::atomic<long> peak{ResidentKiB()};
  std::thread sampler([&] {
    while (!done.load()) {
      const long now = ResidentKiB();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  CQVSingleton<CVexoroGameDownloadManager>::Instance()->StartGameDownload(
      kGameId, Utf8ToWide(folder).c_str(), &Waiter::OnProgress, nullptr, &waiter);
  std::unique_lock<std::mutex> lock(waiter.mutex);
  waiter.cv.wait(lock, [&] { return waiter.status != 0; });
  EngineRun run;
  run.total = Seconds(waiter.end - start);
  run.transfer = Seconds(waiter.lastFull - waiter.firstDownloading);
  run.check = Seconds(waiter.end - waiter.lastFull);
  lock.unlock();
  done.store(true);
  sampler.join();
  run.peakKiB = peak.load();
  if (waiter.status != eStatusSucceeded) {
    std::fprintf(stderr, "engine install ended with status %d\n", waiter.status);
    run.total = -1.0;
  }
  // The id is freed right after the final record.
  while (!CQVSingleton<CVexoroGameDownloadManager>::Instance()->IsGameIdle(kGameId)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return run;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// curl fetching the files (list paths) of version `version` into `folder`, in
// one run with one config file; the time of that run.
double CurlFetch(const std::vector<std::string>& paths, const std::string& version, const std::string& folder) {
  const std::string base = platform::settings::Get(platform::settings::Key::kFileServerUrl);
  const auto headers = CVexoroGameDownloadManager::BuildRequestHeaders();
  const std::string config = folder + ".curlrc";
  {
    std::ofstream out(config);
    out << "silent\nfail\ncreate-dirs\n";
    for (const auto& h : headers) out << "header = " << Quote(h) << "\n";
    for (const auto& p : paths) {
      const std::string url =
          CVexoroGameDownloadManager::SignUrl(base, download_protocol::FileUrlPathOf(kGameId, version, p));
      out << "url = " << Quote(url) << "\noutput = " << Quote(folder + "/" + p) << "\n";
    }
  }
  const auto start = Clock::now();
  const int rc = std::system(("curl -K '" + config + "'").c_str());
  const double seconds = Seconds(Clock::now() - start);
  fs::remove(config);
  if (rc != 0) {
    std::fprintf(stderr, "curl failed (%d)\n", rc);
    return -1.0;
  }
  return seconds;
}

// curl once per file, a new process each time (no connection reused). Each
// URL is signed just before its run (signed URLs last a minute or two); only
// the runs are timed.
double CurlPerFile(const std::vector<std::string>& paths, const std::string& version, const std::string& folder) {
  const std::string base = platform::settings::Get(platform::settings::Key::kFileServerUrl);
  const auto headers = CVexoroGameDownloadManager::BuildRequestHeaders();
  double seconds = 0.0;
  for (const auto& p : paths) {
    const std::string url =
        CVexoroGameDownloadManager::SignUrl(base, download_protocol::FileUrlPathOf(kGameId, version, p));
    std::string cmd = "curl -s --fail --create-dirs";
    for (const auto& h : headers) cmd += " -H '" + h + "'";
    cmd += " -o '" + folder + "/" + p + "' '" + url + "'";
    const auto start = Clock::now();
    const int rc = std::system(cmd.c_str());
    seconds += Seconds(Clock::now() - start);
    if (rc != 0) {
      std::fprintf(stderr, "curl failed (%d): %s\n", rc, cmd.c_str());
      return -1.0;
    }
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::uint64_t bigMiB = 512;
  int fileCount = 2000;
  const std::uint64_t smallSize = 16 * 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--big-mib") bigMiB = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--files") fileCount = std::atoi(argv[i + 1]);
  }

  std::mt19937_64 rng(std::random_device{}());
  const char* alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key;
  for (int i = 0; i < 22; ++i) key += alnum[rng() % 62];
  setenv("BRINDLE_URL_SIGN_KEY", key.c_str(), 1);
  setenv("BRINDLE_REFERER", "files.brindle.bench", 1);
  setenv("BRINDLE_COLLECTOR_HOST", "127.0.0.1", 1);

  const fs::path work = fs::temp_directory_path() / ("brindle-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  // 1. One large file.
  double curlBig;
  EngineRun big;
  const std::uint64_t bigBytes = bigMiB << 20;
  {
    ServerProcess server({"--big", std::to_string(bigMiB), "--version", "1.0.0"});
    if (!server.ok()) {
      std::fprintf(stderr, "cannot start %s\n", BRINDLE_FAKE_SERVER);
      return 1;
    }
    curlBig = CurlFetch({"big data/game data.pak"}, "1.0.0", (work / "curl-big").string());
    fs::remove_all(work / "curl-big");
    big = EngineInstall((work / "engine-big").string());
    fs::remove_all(work / "engine-big");
    if (curlBig < 0 || big.total < 0) return 1;
  }
  const double mib = static_cast<double>(bigBytes) / (1 << 20);
  std::printf("large file: %.0f MiB\n", mib);
  std::printf("  curl:   %.2f s, %.1f MiB/s\n", curlBig, mib / curlBig);
  std::printf("  engine: transfer %.2f s, %.1f MiB/s\n", big.transfer, mib / big.transfer);
  std::printf("  engine: CRC check of the file %.2f s (%.1f MiB/s); start to finish %.2f s\n", big.check,
              mib / big.check, big.total);
  std::printf("  engine resident memory at most %.1f MiB (goal: under 64 MiB)\n", big.peakKiB / 1024.0);

  // 2. Many small files.
  double engineMany, curlMany, curlEach;
  {
    ServerProcess server({"--many", std::to_string(fileCount), std::to_string(smallSize), "--version", "2.0.0"});
    if (!server.ok()) return 1;
    std::vector<std::string> paths;
    for (int n = 0; n < fileCount; ++n) {
      char path[64];
      std::snprintf(path, sizeof path, "data/pack %02d/file %05d.bin", n / 100, n);
      paths.push_back(path);
    }
    curlMany = CurlFetch(paths, "2.0.0", (work / "curl-many").string());
    curlEach = CurlPerFile(paths, "2.0.0", (work / "curl-each").string());
    engineMany = EngineInstall((work / "engine-many").string()).total;
    if (curlMany < 0 || curlEach < 0 || engineMany < 0) return 1;
  }
  std::printf("small files: %d of %llu bytes\n", fileCount, static_cast<unsigned long long>(smallSize));
  std::printf("  curl:   %.2f s, %.0f files/s (one run, connections reused)\n", curlMany, fileCount / curlMany);
  std::printf("  curl:   %.2f s, %.0f files/s (a process per file)\n", curlEach, fileCount / curlEach);
  std::printf("  engine: %.2f s, %.0f files/s (a time-stamp request per file)\n", engineMany,
              fileCount / engineMany);

  CQVSingleton<CVexoroNetworkService>::Instance()->Shutdown();
  CQVSingleton<CVexoroGameDownloadManager>::Instance(true);
  CQVSingleton<CVexoroNetworkService>::Instance(true);
  fs::remove_all(work);

  std::printf("ratio, large-file transfer throughput engine/curl: %.2f (goal >= 0.9)\n",
              (mib / big.transfer) / (mib / curlBig));
  std::printf("ratio, small files per second engine/curl:         %.2f (goal >= 0.4)\n",
              (fileCount / engineMany) / (fileCount / curlMany));
  std::printf("ratio, small files per second engine/curl a process per file: %.2f\n",
              (fileCount / engineMany) / (fileCount / curlEach));
  std::printf("engine resident memory under 64 MiB: %s\n", big.peakKiB < 64 * 1024 ? "yes" : "no");
  return 0;
}
