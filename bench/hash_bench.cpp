// Crc32 and Md5Hex beside zlib's crc32 and OpenSSL's MD5 over 64 MiB in
// memory, and the CRC-32 read-back of a file (TryCrc32OfFile) beside Crc32 of
// the same bytes in memory. Each round runs both sides of a figure, their
// order alternating from round to round; the figure of a round is the other
// side's time over ours (above 1 ours is faster). Prints min, max and median
// over the rounds, the median last.
//
// Our CRC-32 takes one table step per byte, so zlib's sliced version is
// expected to be faster; the file figure shows what reading the file costs on
// top of the table steps (near 1.0 when the reads are cheap), and the number
// of read calls the kernel saw for it.
//
//   hash_bench [rounds, default 5] [file size in MiB, default 128]
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "common/hash.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<unsigned char> RandomBytes(std::size_t size) {
  std::vector<unsigned char> v(size);
  std::mt19937_64 gen(42);
  for (std::size_t i = 0; i + 8 <= v.size(); i += 8) {
    std::uint64_t r = gen();
    for (int k = 0; k < 8; ++k) v[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  return v;
}

double Time(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Read calls this process has made so far (/proc/self/io, "syscr").
long ReadCalls() {
  std::ifstream in("/proc/self/io");
  std::string name;
  long value = 0;
  while (in >> name >> value) {
    if (name == "syscr:") return value;
  }
  return -1;
}

void PrintFigure(const char* what, const std::vector<double>& ratios) {
  const bench::Spread spread = bench::SpreadOf(ratios);
  std::printf("  %-46s min %6.3f  max %6.3f  median %6.3f\n", what, spread.min, spread.max, spread.median);
}

// Alternating rounds of two timed pieces of work; the ratios theirs/ours.
std::vector<double> Compare(const char* label, int rounds, double mib, const std::function<void()>& ours,
                            const std::function<void()>& theirs) {
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double tOurs = 0, tTheirs = 0;
    bench::RunAlternating(
        r,
        [&] {
          tOurs = Time(ours);
          return true;
        },
        [&] {
          tTheirs = Time(theirs);
          return true;
        });
    std::printf("  round %d %s: ours %.1f MiB/s, reference %.1f MiB/s\n", r + 1, label, mib / tOurs,
                mib / tTheirs);
    ratios.push_back(tTheirs / tOurs);
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
  const std::size_t fileMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 128;
  constexpr std::size_t kSize = 64u << 20;
  const auto data = RandomBytes(kSize);

  // The reference digests must agree with ours before any timing counts.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += HexDigit(digest[i] >> 4);
    hex += HexDigit(digest[i]);
  }
  if (hex != Md5Hex(data.data(), data.size()) ||
      crc32(0L, data.data(), static_cast<uInt>(data.size())) != Crc32(data.data(), data.size())) {
    std::fprintf(stderr, "hash_bench: our digests differ from the reference ones\n");
    return 1;
  }

  volatile std::uint32_t sink = 0;
  std::string hexSink;
  const double mib = static_cast<double>(kSize) / (1 << 20);
  std::printf("in memory, %.0f MiB, %d rounds\n", mib, rounds);
  const auto crcRatios = Compare(
      "CRC-32", rounds, mib, [&] { sink = Crc32(data.data(), data.size()); },
      [&] { sink = static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size()))); });
  const auto md5Ratios = Compare(
      "MD5", rounds, mib, [&] { hexSink = Md5Hex(data.data(), data.size()); },
      [&] {
        EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
        sink = digest[0];
      });

  // The file: fileMiB of the same bytes over and over, read warm from the cache.
  std::string pattern = (fs::temp_directory_path() / "brindle-hash-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path file = dir / "data.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; written < (fileMiB << 20); written += kSize) {
      out.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(std::min(kSize, (fileMiB << 20) - written)));
    }
  }
  const std::wstring widePath = Utf8ToWide(file.string());
  std::uint32_t fromFile = 0;
  const auto inMemory = [&] {
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::size_t done = 0; done < (fileMiB << 20); done += kSize)
      reg = Crc32Update(reg, data.data(), std::min(kSize, (fileMiB << 20) - done));
    sink = reg ^ 0xFFFFFFFFu;
  };
  TryCrc32OfFile(widePath.c_str(), &fromFile);  // warms the cache
  inMemory();
  if (fromFile != sink) {
    std::fprintf(stderr, "hash_bench: the file's CRC-32 differs from the bytes'\n");
    return 1;
  }
  const long readsBefore = ReadCalls();
  TryCrc32OfFile(widePath.c_str(), &fromFile);
  const long reads = ReadCalls() - readsBefore;
  std::printf("file, %zu MiB, %d rounds; one TryCrc32OfFile made %ld read calls\n", fileMiB, rounds, reads);
  const auto fileRatios = Compare(
      "file CRC-32", rounds, static_cast<double>(fileMiB), [&] { TryCrc32OfFile(widePath.c_str(), &fromFile); },
      inMemory);
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("\nfigures over %d rounds (the reference's time over ours; above 1 ours is faster):\n", rounds);
  PrintFigure("CRC-32, ours/zlib", crcRatios);
  PrintFigure("MD5, ours/OpenSSL", md5Ratios);
  PrintFigure("TryCrc32OfFile/Crc32 of the same bytes in memory", fileRatios);
  std::printf("  read calls for %zu MiB: %ld (%.0f per 512 MiB)\n", fileMiB, reads,
              static_cast<double>(reads) * 512.0 / static_cast<double>(fileMiB));
  return 0;
}
