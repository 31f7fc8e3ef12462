// Download throughput of CVexoroNetworkService::DownloadFile against the curl
// command-line tool, both fetching the same 512 MiB file from a loopback
// server in this process. Each round runs both, their order alternating from
// round to round; the figure of a round is curl's time over DownloadFile's
// (above 1 DownloadFile is faster). Prints min, max and median over the
// rounds, the median last. curl's time includes starting its process (a few
// milliseconds).
//
//   net_download_bench [size in MiB, default 512] [rounds, default 5]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "network/network_service.h"
#include "network/tests/support/test_server.h"

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs curl without a shell; true when it exited with 0.
bool RunCurl(const std::string& url, const std::string& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("curl", "curl", "-sS", "--fail", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  const std::uint64_t size = mib << 20;

  testsupport::TestServer server;
  server.ServeGenerated("/big.bin", size);
  server.Start();
  const std::string url = server.Url("/big.bin");

  std::string pattern = (fs::temp_directory_path() / "brindle-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const std::string ours = (dir / "ours.bin").string();
  const std::string theirs = (dir / "curl.bin").string();

  CVexoroNetworkService* service = CQVSingleton<CVexoroNetworkService>::Instance();
  std::vector<double> oursSec, curlSec;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    ok = bench::RunAlternating(
        round,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          std::string error;
          bool done = service->DownloadFile(url, ours, {}, error, nullptr, nullptr);
          if (!done) std::fprintf(stderr, "DownloadFile failed: %s\n", error.c_str());
          oursSec.push_back(Seconds(std::chrono::steady_clock::now() - start));
          done = done && fs::file_size(ours) == size;
          fs::remove(ours);
          ::sync();  // the next run starts on a settled disk
          return done;
        },
        [&] {
          const auto start = std::chrono::steady_clock::now();
          bool done = RunCurl(url, theirs);
          if (!done) std::fprintf(stderr, "curl failed\n");
          curlSec.push_back(Seconds(std::chrono::steady_clock::now() - start));
          done = done && fs::file_size(theirs) == size;
          fs::remove(theirs);
          ::sync();
          return done;
        });
  }
  CQVSingleton<CVexoroNetworkService>::Instance(true);
  fs::remove_all(dir);
  if (!ok) return 1;

  std::vector<double> ratios;
  std::printf("file: %llu MiB over loopback HTTP, %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  for (int round = 0; round < rounds; ++round) {
    std::printf("  round %d: DownloadFile %.3f s (%.1f MiB/s), curl %.3f s (%.1f MiB/s)%s\n", round + 1,
                oursSec[round], static_cast<double>(mib) / oursSec[round], curlSec[round],
                static_cast<double>(mib) / curlSec[round], round % 2 == 0 ? "" : ", curl first");
    ratios.push_back(curlSec[round] / oursSec[round]);
  }
  const bench::Spread spread = bench::SpreadOf(ratios);
  std::printf("speed DownloadFile/curl: min %.3f  max %.3f  median %.3f (goal >= 1.0)\n", spread.min, spread.max,
              spread.median);
  return 0;
}
