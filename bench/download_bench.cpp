// The download engine (the brindle-fetch tool, a process of its own) against
// curl on loopback, both fetching from brindle-fake-server with the same
// signed URLs and header lines. Every figure comes from rounds in which the
// two sides alternate; each is printed as min, max and median, the median
// last, with the goal beside it where there is one:
//   1. one large file (512 MiB): speed end to end (process start to exit, the
//      engine's CRC check included) and of the transfer (the engine up to its
//      100% record, curl up to its exit), the engine's time from the 100%
//      record to the final one in s/GiB, and the peak resident memory of both;
//   2. 2,000 files of 16 KiB against one `curl -K` process that makes the
//      engine's requests: for each file the time-stamp URL, then the signed
//      file URL, each on a connection of its own;
//   3. the list's length: time per file at 50,000 files over that at 5,000,
//      and the engine's peak resident memory at 50,000;
//   4. the peak resident memory of the engine (a fresh process per round)
//      for seven lists, taken in turn, each round starting with the next:
//      16 MiB of empty entries, 1,000,000 well-formed entries whose files the
//      server lacks, the costliest list the bounds admit (with a short and
//      with a 4,000-byte install folder), the 1,000,000 entries into a
//      4,000-byte folder, 50,000 real entries downloaded whole, and three
//      files whose every time-stamp answer is 64 MiB long. A run of a list
//      that fails in the end and outlasts --child-seconds (default 90) is
//      ended, and its figure is marked "stopped".
//
//   download_bench [--big-mib N] [--files N] [--list-files N] [--list-bytes N]
//                  [--rounds N] [--only big|many|list|memory] [--fetch-tool PATH]
//                  [--child-seconds N]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "download/base_url.h"
#include "download/manager.h"
#include "download/protocol.h"
#include "download/testing/fake_file_server.h"
#include "network/network_service.h"
#include "platform/settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A child process run to its end: when it started and ended, when lines of
// its standard output arrived, its exit status and its peak resident memory.
struct ChildRun {
  bool ok = false;
  double seconds = 0;          // start to exit
  double downloadingAt = -1;   // start to the first line "downloading ..."
  double hundredAt = -1;       // start to the line "downloading 100%..."
  double finalAt = -1;         // start to the line "finished"
  double peakMiB = 0;          // ru_maxrss of the child
  bool stopped = false;        // ended by the time limit
  std::string lastLine;        // the last line of its standard output
};

// Environment of this process with `extra` ("NAME=value") put over it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const auto& entry : extra) vars[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> out;
  for (auto& [name, entry] : vars) out.push_back(entry);
  return out;
}

// limitSeconds > 0: a child still running then is killed (stopped = true).
ChildRun RunChild(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
                  double limitSeconds = 0) {
  ChildRun run;
  std::vector<std::string> env = EnvironmentWith(extraEnv);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return run;
  }
  std::string line;
  char buf[4096];
  ssize_t n;
  for (;;) {
    if (limitSeconds > 0) {
      const double left = limitSeconds - Seconds(Clock::now() - start);
      pollfd p{fds[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) == 0) {
        kill(pid, SIGKILL);
        run.stopped = true;
        break;
      }
    }
    n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    const auto now = Clock::now();
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      if (run.downloadingAt < 0 && line.rfind("downloading ", 0) == 0) run.downloadingAt = Seconds(now - start);
      if (run.hundredAt < 0 && line.rfind("downloading 100%", 0) == 0) run.hundredAt = Seconds(now - start);
      if (run.finalAt < 0 && line == "finished") run.finalAt = Seconds(now - start);
      run.lastLine = line;
      line.clear();
    }
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = Seconds(Clock::now() - start);
  run.peakMiB = usage.ru_maxrss / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok && !run.stopped && limitSeconds <= 0) std::fprintf(stderr, "%s ended with status %d\n", argv[0], status);
  return run;
}

// The stand-alone fake server as a child process, serving until destroyed.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), BRINDLE_FAKE_SERVER);
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      if (w.find('=') != std::string::npos) env_.push_back(w);
    }
    ok_ = pid_ > 0 && env_.size() == 2;
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  // BRINDLE_FILE_SERVER_URL=... and BRINDLE_TIME_SERVICE_URL=...
  const std::vector<std::string>& env() const { return env_; }
  // Puts the two settings into this process (for signing URLs here).
  void UseHere() const {
    for (const auto& e : env_) {
      const auto eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::vector<std::string> env_;
};

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A curl config that makes the engine's requests for the list paths of
// `version`, into `folder`: for every file the time-stamp URL (its answer
// to /dev/null, with no header lines of the file server), then the file's
// freshly signed URL with the engine's header lines (a signature lasts a
// minute or two, so each round writes its own). Every request carries
// "Connection: close", so each one opens a connection of its own, as each
// of the engine's does; `next` gives each request its own options.
void WriteCurlConfig(const std::string& config, const ServerProcess& server, const std::vector<std::string>& paths,
                     const std::string& version, const std::string& folder) {
  server.UseHere();
  const std::string base =
      download_base_url::FromSetting(platform::settings::Get(platform::settings::Key::kFileServerUrl)).url;
  const std::string timeUrl = platform::settings::Get(platform::settings::Key::kTimeServiceUrl);
  const auto headers = CVexoroGameDownloadManager::BuildRequestHeaders();
  std::ofstream out(config);
  out << "silent\nshow-error\n";
  bool first = true;
  for (const auto& p : paths) {
    const std::string url =
        CVexoroGameDownloadManager::SignUrl(base, download_protocol::FileUrlPathOf(kGameId, version, p));
    out << (first ? "" : "next\n") << "fail\nheader = \"Connection: close\"\nurl = " << Quote(timeUrl)
        << "\noutput = \"/dev/null\"\n";
    out << "next\nfail\ncreate-dirs\nheader = \"Connection: close\"\n";
    for (const auto& h : headers) out << "header = " << Quote(h) << "\n";
    out << "url = " << Quote(url) << "\noutput = " << Quote(folder + "/" + p) << "\n";
    first = false;
  }
}

std::string g_fetchTool = BRINDLE_FETCH_TOOL;
double g_childSeconds = 90;

ChildRun Engine(const ServerProcess& server, const std::string& folder) {
  return RunChild({g_fetchTool, folder}, server.env());
}

ChildRun Curl(const std::string& config) { return RunChild({"curl", "-K", config}, {}); }

// Removes what a run wrote and lets the disk settle, outside the timing.
void CleanUp(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  sync();
}

std::vector<std::string> ManyPaths(int count) {
  std::vector<std::string> paths;
  for (int n = 0; n < count; ++n) {
    char path[64];
    std::snprintf(path, sizeof path, "data/pack %02d/file %05d.bin", n / 100, n);
    paths.push_back(path);
  }
  return paths;
}

struct Figure {
  std::string what;
  std::vector<double> values;
  std::string goal;
};

void Print(const Figure& f, const char* format = "%.2f") {
  if (f.values.empty()) return;
  const bench::Spread spread = bench::SpreadOf(f.values);
  auto fmt = [&](double x) {
    char b[32];
    std::snprintf(b, sizeof b, format, x);
    return std::string(b);
  };
  std::printf("  %-58s min %8s  max %8s  median %8s%s%s\n", f.what.c_str(), fmt(spread.min).c_str(),
              fmt(spread.max).c_str(), fmt(spread.median).c_str(), f.goal.empty() ? "" : "  ", f.goal.c_str());
}

void Round(int r, const char* a, const char* b, double ta, double tb) {
  std::printf("  round %d: %s %.3f s, %s %.3f s\n", r + 1, a, ta, b, tb);
}

// A list for the memory figures and how the server serves it.
struct MemoryList {
  std::string name;
  std::vector<std::string> serverArgs;
  std::string goal;
  bool limited = true;  // a list that fails: its runs end after --child-seconds
  bool longFolder = false;      // installed into a 4,000-byte folder
  bool longTimeAnswer = false;  // the time-stamp service answers 64 MiB
};

constexpr std::size_t kLongFolderBytes = 4000;
constexpr std::uint64_t kLongTimeAnswerBytes = 64ull << 20;

// A folder below `work` whose path is exactly kLongFolderBytes long.
fs::path LongFolder(const fs::path& work) {
  fs::path p = work / "long";
  while (p.string().size() + 1 + 200 < kLongFolderBytes) p /= std::string(200, 'l');
  return p / std::string(kLongFolderBytes - p.string().size() - 1, 'l');
}

// The lists are written piece by piece: a child started with posix_spawn
// reports as its peak at least this process's own peak, which must stay
// small beside the figures.
std::vector<MemoryList> WriteMemoryLists(const fs::path& work) {
  std::vector<MemoryList> lists;
  auto served = [&](const std::string& name, const std::string& file, const std::string& version,
                    const std::string& goal) {
    lists.push_back({name, {"--many", "0", "1", "--version", version, "--list-file", (work / file).string()}, goal});
  };
  // 16 MiB of {} entries: far past the entry bound.
  {
    std::ofstream out(work / "empties.json", std::ios::binary);
    out << "{\"files\":[";
    const std::size_t n = ((16u << 20) - 11) / 3;
    for (std::size_t i = 0; i < n; ++i) out << (i + 1 < n ? "{}," : "{}");
    out << "]}";
    served("16 MiB of empty entries", "empties.json", "5.0.0", "(goal < 128)");
  }
  // 1,000,000 well-formed entries (about 60 MB).
  {
    std::ofstream out(work / "million.json", std::ios::binary);
    out << "{\"files\":[";
    char entry[128];
    for (int i = 0; i < 1000000; ++i) {
      std::snprintf(entry, sizeof entry, "%s{\"path\":\"data/f%07d.bin\",\"file_size\":1024,\"crc\":\"0a1b2c3d\"}",
                    i == 0 ? "" : ",", i);
      out << entry;
    }
    out << "]}";
    served("1,000,000 well-formed entries", "million.json", "6.0.0", "(goal < 1024)");
  }
  // The costliest list within both bounds: 1,000,000 entries (each one an
  // entry of every later pass) and every value left over an empty object
  // under a name of its own, the costliest value in the parsed tree; with
  // the longest version text, carried by every entry. 5,000,000 values.
  {
    std::ofstream out(work / "worst.json", std::ios::binary);
    out << "{\"files\":[";
    for (int i = 0; i < 1000000; ++i) out << (i == 0 ? "{}" : ",{}");
    out << "],\"pad\":{";
    char member[32];
    for (int i = 0; i < 3999997; ++i) {
      std::snprintf(member, sizeof member, "%s\"%x\":{}", i == 0 ? "" : ",", i);
      out << member;
    }
    out << "}}";
    served("worst within the bounds", "worst.json", "7." + std::string(126, 'w'), "(goal < 1280)");
  }
  // The same, into a 4,000-byte folder: as many entries as the entries'
  // memory budget admits with that folder and the longest version, the
  // rest of the 5,000,000 values as before.
  {
    const std::string version = "9." + std::string(126, 'w');
    const std::uint64_t entries =
        download_protocol::kMaxListEntryBytes / download_protocol::EntryFixedBytes(kLongFolderBytes, version.size());
    std::ofstream out(work / "worst-long.json", std::ios::binary);
    out << "{\"files\":[";
    for (std::uint64_t i = 0; i < entries; ++i) out << (i == 0 ? "{}" : ",{}");
    out << "],\"pad\":{";
    char member[32];
    const std::uint64_t members = download_protocol::kMaxListValues - 3 - entries;
    for (std::uint64_t i = 0; i < members; ++i) {
      std::snprintf(member, sizeof member, "%s\"%llx\":{}", i == 0 ? "" : ",", static_cast<unsigned long long>(i));
      out << member;
    }
    out << "}}";
    served("worst within the bounds, 4,000-byte folder", "worst-long.json", version, "(goal < 1280)");
    lists.back().longFolder = true;
  }
  // 1,000,000 well-formed entries into a 4,000-byte folder.
  served("1,000,000 entries, 4,000-byte folder", "million.json", "6.0.0", "(goal < 1024)");
  lists.back().longFolder = true;
  // Three files, and a 64 MiB time-stamp answer for every signed request.
  lists.push_back({"three files, 64 MiB time answers", {"--many", "3", "1024", "--version", "8.1.0"},
                   "(goal < 64)", false, false, true});
  lists.push_back({"50,000 real entries", {"--many", "50000", "1024", "--version", "8.0.0"}, "", false});
  return lists;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::uint64_t bigMiB = 512;
  int fileCount = 2000;
  const std::uint64_t smallSize = 16 * 1024;
  int listFiles = 50000;
  std::uint64_t listBytes = 1024;
  int rounds = 5;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--big-mib") {
      bigMiB = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (a == "--files") {
      fileCount = std::atoi(argv[i + 1]);
    } else if (a == "--list-files") {
      listFiles = std::atoi(argv[i + 1]);
    } else if (a == "--list-bytes") {
      listBytes = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (a == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--only") {
      only = argv[i + 1];
    } else if (a == "--fetch-tool") {
      g_fetchTool = argv[i + 1];
    } else if (a == "--child-seconds") {
      g_childSeconds = std::atof(argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (bigMiB == 0 || fileCount < 1 || listFiles < 10) return 2;
  const bool doBig = only.empty() || only == "big";
  const bool doMany = only.empty() || only == "many";
  const bool doList = only.empty() || only == "list";
  const bool doMemory = only.empty() || only == "memory";

  std::mt19937_64 rng(std::random_device{}());
  const char* alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key;
  for (int i = 0; i < 22; ++i) key += alnum[rng() % 62];
  setenv("BRINDLE_URL_SIGN_KEY", key.c_str(), 1);
  setenv("BRINDLE_REFERER", "files.brindle.bench", 1);
  setenv("BRINDLE_COLLECTOR_HOST", "127.0.0.1", 1);

  const fs::path work = fs::temp_directory_path() / ("brindle-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string engineDir = (work / "engine").string();
  const std::string curlDir = (work / "curl").string();
  const std::string config = (work / "curl.cfg").string();
  bool ok = true;
  std::vector<Figure> figures;

  // 1. One large file.
  if (doBig && ok) {
    const double gib = static_cast<double>(bigMiB) / 1024.0;
    std::printf("large file: %llu MiB, %d rounds\n", static_cast<unsigned long long>(bigMiB), rounds);
    ServerProcess server({"--big", std::to_string(bigMiB), "--version", "1.0.0"});
    if (!server.ok()) {
      std::fprintf(stderr, "cannot start %s\n", BRINDLE_FAKE_SERVER);
      return 1;
    }
    Figure endToEnd{"large file, speed engine/curl, end to end", {}, ""};
    Figure transfer{"large file, speed engine/curl, transfer", {}, "(goal >= 1.0)"};
    Figure crc{"large file, engine 100% record to final record, s/GiB", {}, ""};
    Figure enginePeak{"large file, engine peak resident memory, MiB", {}, ""};
    Figure curlPeak{"large file, curl peak resident memory, MiB", {}, ""};
    for (int r = 0; r < rounds && ok; ++r) {
      ChildRun e, c;
      ok = bench::RunAlternating(
          r,
          [&] {
            e = Engine(server, engineDir);
            CleanUp(engineDir);
            return e.ok && e.hundredAt > 0 && e.finalAt > 0;
          },
          [&] {
            WriteCurlConfig(config, server, {"big data/game data.pak"}, "1.0.0", curlDir);
            c = Curl(config);
            const bool whole = c.ok && fs::file_size(curlDir + "/big data/game data.pak") == (bigMiB << 20);
            CleanUp(curlDir);
            return whole;
          });
      if (!ok) break;
      std::printf("  round %d: engine %.3f s (100%% at %.3f s, final record at %.3f s, %.1f MiB), "
                  "curl %.3f s (%.1f MiB)%s\n",
                  r + 1, e.seconds, e.hundredAt, e.finalAt, e.peakMiB, c.seconds, c.peakMiB,
                  r % 2 == 0 ? "" : ", curl first");
      endToEnd.values.push_back(c.seconds / e.seconds);
      transfer.values.push_back(c.seconds / e.hundredAt);
      crc.values.push_back((e.finalAt - e.hundredAt) / gib);
      enginePeak.values.push_back(e.peakMiB);
      curlPeak.values.push_back(c.peakMiB);
    }
    for (auto* f : {&crc, &enginePeak, &curlPeak, &endToEnd, &transfer}) figures.push_back(*f);
  }

  // 2. Many small files.
  if (doMany && ok) {
    std::printf("small files: %d of %llu bytes, %d rounds\n", fileCount,
                static_cast<unsigned long long>(smallSize), rounds);
    ServerProcess server({"--many", std::to_string(fileCount), std::to_string(smallSize), "--version", "2.0.0"});
    if (!server.ok()) return 1;
    const auto paths = ManyPaths(fileCount);
    Figure many{"small files, speed engine/curl -K", {}, "(goal >= 0.95)"};
    for (int r = 0; r < rounds && ok; ++r) {
      ChildRun e, c;
      ok = bench::RunAlternating(
          r,
          [&] {
            e = Engine(server, engineDir);
            CleanUp(engineDir);
            return e.ok;
          },
          [&] {
            WriteCurlConfig(config, server, paths, "2.0.0", curlDir);
            c = Curl(config);
            const bool whole = c.ok && fs::file_size(curlDir + "/" + paths.back()) == smallSize;
            CleanUp(curlDir);
            return whole;
          });
      if (!ok) break;
      Round(r, "engine", "curl -K", e.seconds, c.seconds);
      many.values.push_back(c.seconds / e.seconds);
    }
    figures.push_back(many);
  }

  // 3. The list's length.
  if (doList && ok) {
    const int shortFiles = listFiles / 10;
    std::printf("list length: %d and %d files of %llu bytes, %d rounds\n", shortFiles, listFiles,
                static_cast<unsigned long long>(listBytes), rounds);
    ServerProcess shortServer({"--many", std::to_string(shortFiles), std::to_string(listBytes), "--version", "3.0.0"});
    ServerProcess longServer({"--many", std::to_string(listFiles), std::to_string(listBytes), "--version", "4.0.0"});
    if (!shortServer.ok() || !longServer.ok()) return 1;
    Figure growth{"time per file, " + std::to_string(listFiles) + " files over " + std::to_string(shortFiles), {},
                  "(goal <= 1.2)"};
    Figure shortMs{"time per file, " + std::to_string(shortFiles) + " files, ms", {}, ""};
    Figure longMs{"time per file, " + std::to_string(listFiles) + " files, ms", {}, ""};
    Figure phase{"download phase per file, " + std::to_string(listFiles) + " over " + std::to_string(shortFiles), {},
                 ""};
    Figure longPeak{"engine peak resident memory, " + std::to_string(listFiles) + " files, MiB", {},
                    "(goal < 64)"};
    for (int r = 0; r < rounds && ok; ++r) {
      ChildRun s, l;
      auto engineRun = [&](const ServerProcess& server, ChildRun* run) {
        *run = Engine(server, engineDir);
        CleanUp(engineDir);
        return run->ok && run->downloadingAt > 0 && run->finalAt > 0;
      };
      ok = bench::RunAlternating(
          r, [&] { return engineRun(shortServer, &s); }, [&] { return engineRun(longServer, &l); });
      if (!ok) break;
      Round(r, "short list", "long list", s.seconds, l.seconds);
      const double perShort = s.seconds / shortFiles, perLong = l.seconds / listFiles;
      shortMs.values.push_back(perShort * 1000);
      longMs.values.push_back(perLong * 1000);
      growth.values.push_back(perLong / perShort);
      phase.values.push_back(((l.finalAt - l.downloadingAt) / listFiles) /
                             ((s.finalAt - s.downloadingAt) / shortFiles));
      longPeak.values.push_back(l.peakMiB);
    }
    for (auto* f : {&shortMs, &longMs, &longPeak, &phase, &growth}) figures.push_back(*f);
  }

  // 4. Peak memory for four lists.
  if (doMemory && ok) {
    const std::vector<MemoryList> lists = WriteMemoryLists(work);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("peak memory: %zu lists, %d rounds, runs ended after %.0f s; this process's own peak, a floor "
                "of every figure: %.1f MiB\n",
                lists.size(), rounds, g_childSeconds, self.ru_maxrss / 1024.0);
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (const auto& l : lists) {
      servers.push_back(std::make_unique<ServerProcess>(l.serverArgs));
      if (!servers.back()->ok()) return 1;
    }
    // The long time-stamp answers come from a service in this process, made
    // while they are sent: {"time":<now>,"x":[{},{},...,{}]}.
    fake_server::FakeFileServer timeService({"", "", nullptr});
    if (!timeService.Start()) return 1;
    timeService.SetLongTimeAnswer(0, kLongTimeAnswerBytes, "\"x\":[", "{},", "{}]}");
    const std::string longFolder = LongFolder(work).string();
    std::vector<Figure> peaks;
    std::vector<int> stops(lists.size(), 0);
    for (const auto& l : lists) peaks.push_back({"peak resident memory, " + l.name + ", MiB", {}, l.goal});
    for (int r = 0; r < rounds && ok; ++r) {
      std::printf("  round %d:", r + 1);
      for (std::size_t k = 0; k < lists.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(r)) % lists.size();
        std::vector<std::string> env = servers[i]->env();
        if (lists[i].longTimeAnswer) env.push_back("BRINDLE_TIME_SERVICE_URL=" + timeService.TimeUrl());
        const std::string folder = lists[i].longFolder ? longFolder : engineDir;
        if (lists[i].longFolder) fs::create_directories(folder);
        const ChildRun run = RunChild({g_fetchTool, folder}, env, lists[i].limited ? g_childSeconds : 0);
        CleanUp(lists[i].longFolder ? (work / "long").string() : engineDir);
        if (run.peakMiB <= 0) {
          ok = false;
          break;
        }
        peaks[i].values.push_back(run.peakMiB);
        if (run.stopped) ++stops[i];
        std::printf(" %s %.1f MiB (%s, %.0f s)%s", lists[i].name.c_str(), run.peakMiB,
                    run.stopped ? "stopped" : run.lastLine.c_str(), run.seconds, k + 1 < lists.size() ? "," : "\n");
      }
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (stops[i] > 0) peaks[i].what += " (" + std::to_string(stops[i]) + " stopped)";
      figures.push_back(peaks[i]);
    }
  }

  CQVSingleton<CVexoroNetworkService>::Instance()->Shutdown();
  CQVSingleton<CVexoroGameDownloadManager>::Instance(true);
  CQVSingleton<CVexoroNetworkService>::Instance(true);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!ok) return 1;

  std::printf("\nfigures over %d rounds (speed ratios: curl's time over the engine's; above 1 the engine is "
              "faster):\n",
              rounds);
  for (const auto& f : figures) Print(f, f.what.find("MiB") != std::string::npos ? "%.1f" : "%.3f");
  return 0;
}
