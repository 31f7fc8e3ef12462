// Crc32 and Md5Hex over 64 MiB beside zlib's crc32 and OpenSSL's MD5.
// Our CRC-32 takes one table step per byte, so zlib's sliced version is
// expected to be faster; the ratios at the end are for information.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/hash.h"

namespace {

constexpr std::size_t kSize = 64u << 20;

const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> v(kSize);
    std::mt19937_64 gen(42);
    for (std::size_t i = 0; i < v.size(); i += 8) {
      std::uint64_t r = gen();
      for (int k = 0; k < 8; ++k) v[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    return v;
  }();
  return data;
}

void BM_Crc32(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(d.data(), d.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * d.size());
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) {
    // zlib takes at most 4 GiB per call; 64 MiB fits.
    benchmark::DoNotOptimize(crc32(0L, d.data(), static_cast<uInt>(d.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * d.size());
}

void BM_Md5Hex(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Md5Hex(d.data(), d.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * d.size());
}

void BM_OpenSslMd5(benchmark::State& state) {
  const auto& d = Data();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(d.data(), d.size(), digest, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * d.size());
}

BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5Hex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslMd5)->Unit(benchmark::kMillisecond);

// Prints the usual table and remembers each benchmark's mean time per run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
        seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
    }
  }

  void PrintRatio(const char* what, const std::string& ours, const std::string& theirs) const {
    auto a = seconds_.find(ours), b = seconds_.find(theirs);
    if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
    double mibs = static_cast<double>(kSize) / (1 << 20);
    std::printf("%-7s ours %8.1f MiB/s, reference %8.1f MiB/s: ours takes %.2fx the time\n", what,
                mibs / a->second, mibs / b->second, a->second / b->second);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The reference digests must agree with ours before any timing counts.
  const auto& d = Data();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(d.data(), d.size(), digest, &len, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += HexDigit(digest[i] >> 4);
    hex += HexDigit(digest[i]);
  }
  if (hex != Md5Hex(d.data(), d.size()) ||
      crc32(0L, d.data(), static_cast<uInt>(d.size())) != Crc32(d.data(), d.size())) {
    std::fprintf(stderr, "hash_bench: our digests differ from the reference ones\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nThroughput over %zu MiB (time ratio, ours / reference):\n", kSize >> 20);
  reporter.PrintRatio("CRC-32", "BM_Crc32", "BM_ZlibCrc32");
  reporter.PrintRatio("MD5", "BM_Md5Hex", "BM_OpenSslMd5");
  benchmark::Shutdown();
  return 0;
}
