// The list scan against Json::Reader for as long as asked: generated texts
// (download/testing/list_scan_check.h), each read by both, with and without
// comments kept. Prints how many texts were read, how many the reader took
// whole, and every text where the scan counted less than the reader built.
//
//   list_scan_fuzz [--seconds N] [--seed S]
//
// Exit status: 0 no difference, 1 a difference, 2 usage.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "download/testing/list_scan_check.h"

int main(int argc, char** argv) {
  double seconds = 60;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else if (a == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::printf("seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);
  list_scan_check::TextMaker maker(seed);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::uint64_t texts = 0, accepted = 0, threw = 0, withComment = 0, low = 0, exact = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int k = 0; k < 1000; ++k) {
      const std::string text = maker.Next();
      const list_scan_check::Comparison c = list_scan_check::Compare(text, texts % 2 == 1);
      ++texts;
      threw += c.reader.threw;
      const bool comment = text.find("*/") != std::string::npos || text.find("//") != std::string::npos;
      withComment += comment;
      if (c.reader.accepted) {
        ++accepted;
        exact += c.exact;
      }
      if (c.low) {
        ++low;
        if (low <= 20) {
          std::printf("difference: reader %llu/%llu/%llu, scan %llu/%llu/%llu (values/entries/text bytes): ",
                      static_cast<unsigned long long>(c.reader.values),
                      static_cast<unsigned long long>(c.reader.entries),
                      static_cast<unsigned long long>(c.reader.entryTextBytes),
                      static_cast<unsigned long long>(c.scan.values), static_cast<unsigned long long>(c.scan.entries),
                      static_cast<unsigned long long>(c.scan.entryTextBytes));
          for (unsigned char ch : text) {
            if (ch >= 0x20 && ch < 0x7f) std::putchar(ch);
            else std::printf("\\x%02x", ch);
          }
          std::putchar('\n');
        }
      }
    }
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu texts in %.0f s: %llu with comments, %llu read whole by the reader (%llu counted exactly), "
              "%llu where it threw; %llu where the scan counted less\n",
              static_cast<unsigned long long>(texts), took, static_cast<unsigned long long>(withComment),
              static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(exact),
              static_cast<unsigned long long>(threw), static_cast<unsigned long long>(low));
  return low == 0 ? 0 : 1;
}
