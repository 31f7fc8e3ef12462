// Download throughput of CVexoroNetworkService::DownloadFile against the curl
// command-line tool, both fetching the same 512 MiB file from a loopback
// server in this process. Prints MiB/s for each and their ratio (goal: at
// least 0.9 of curl's).
//
//   net_download_bench [size in MiB, default 512] [rounds, default 3]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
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
    // Alternate the order so neither side always runs on a warm cache.
    for (int side = 0; side < 2 && ok; ++side) {
      const bool runOurs = (round + side) % 2 == 0;
      const auto start = std::chrono::steady_clock::now();
      if (runOurs) {
        std::string error;
        ok = service->DownloadFile(url, ours, {}, error, nullptr, nullptr);
        if (!ok) std::fprintf(stderr, "DownloadFile failed: %s\n", error.c_str());
        oursSec.push_back(Seconds(std::chrono::steady_clock::now() - start));
        ok = ok && fs::file_size(ours) == size;
        fs::remove(ours);
      } else {
        ok = RunCurl(url, theirs);
        if (!ok) std::fprintf(stderr, "curl failed\n");
        curlSec.push_back(Seconds(std::chrono::steady_clock::now() - start));
        ok = ok && fs::file_size(theirs) == size;
        fs::remove(theirs);
      }
    }
  }
  CQVSingleton<CVexoroNetworkService>::Instance(true);
  fs::remove_all(dir);
  if (!ok) return 1;

  const double bestOurs = *std::min_element(oursSec.begin(), oursSec.end());
  const double bestCurl = *std::min_element(curlSec.begin(), curlSec.end());
  const double oursRate = static_cast<double>(mib) / bestOurs;
  const double curlRate = static_cast<double>(mib) / bestCurl;
  std::printf("file: %llu MiB over loopback HTTP, best of %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  std::printf("DownloadFile: %8.1f MiB/s (%.3f s)\n", oursRate, bestOurs);
  std::printf("curl tool:    %8.1f MiB/s (%.3f s)\n", curlRate, bestCurl);
  std::printf("ratio DownloadFile/curl: %.3f (goal >= 0.9)\n", oursRate / curlRate);
  return 0;
}
