// brindle-fake-server: a file server and time-stamp service on loopback that
// serve a generated game, for the demo, the benchmarks and end-to-end tests.
//
//   brindle-fake-server [--sample | --big MiB | --many COUNT BYTES] [--game-id ID] [--version V]
//                       [--list-file PATH] [--fail-first N] [--rate KIB]
//   brindle-fake-server --help
//
// --list-file serves the bytes of PATH, as they are, as the file list in
// place of the generated one (the game's files are served all the same).
// PATH must be a regular file of at most 64 MiB and one byte: one byte more
// than the installer takes as a list, and no more. Anything else ends the
// tool with status 1 before it serves.
// --fail-first and --rate act on every file of the game: the first N
// requests of each answer 503, and every body goes out at about KIB KiB/s.
//
// The signing key comes from BRINDLE_URL_SIGN_KEY and the expected referer
// from BRINDLE_REFERER. Once both services listen it prints one line,
//   BRINDLE_FILE_SERVER_URL=http://127.0.0.1:P BRINDLE_TIME_SERVICE_URL=http://127.0.0.1:Q/
// and serves until it gets SIGINT, SIGTERM or SIGHUP.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/protocol.h"
#include "download/testing/fake_file_server.h"
#include "platform/settings.h"

namespace {

constexpr char kTool[] = "brindle-fake-server";

// What the generated files may add up to: the list's CRCs are worked out
// before the server listens, at a few GiB a second.
constexpr std::uint64_t kMaxBigMiB = 16384;
constexpr std::uint64_t kMaxTotalBytes = kMaxBigMiB << 20;
constexpr std::uint64_t kMaxManyCount = 5000000;  // beyond the engine's own bound, to show its refusal
constexpr std::uint64_t kMaxManyBytes = 1u << 30;
constexpr std::uint64_t kMaxGameId = 2147483647;
constexpr std::uint64_t kMaxFailFirst = 1000;
constexpr std::uint64_t kMinRateKiB = 1;
constexpr std::uint64_t kMaxRateKiB = 262144;  // 256 MiB/s: pieces of 256 KiB, a millisecond apart
// The largest list file: one byte over the installer's cap on a body it
// reads into memory, so that a test can show that cap at work.
constexpr std::uint64_t kMaxListFileBytes = (64u << 20) + 1;

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }

void PrintHelp() {
  using platform::settings::Key;
  std::printf(
      "usage: brindle-fake-server [--sample | --big MIB | --many COUNT BYTES] [--game-id ID]\n"
      "                           [--version V] [--list-file PATH] [--fail-first N] [--rate KIB]\n"
      "       brindle-fake-server --help\n"
      "\n"
      "Serves a generated game on 127.0.0.1 the way the maker's file server and\n"
      "time-stamp service do, for the demo, the benchmarks and tests: the version\n"
      "text, the JSON file list and every file, each through a signed URL (a\n"
      "request with a wrong signature, referer or user agent gets 403). Once both\n"
      "services listen it prints one line for the installer's settings,\n"
      "  BRINDLE_FILE_SERVER_URL=http://127.0.0.1:P BRINDLE_TIME_SERVICE_URL=http://127.0.0.1:Q/\n"
      "and serves until SIGINT (Ctrl-C), SIGTERM or SIGHUP.\n"
      "\n"
      "The game (the last of these wins; the sample is the default):\n"
      "  --sample            ten files in nested folders, blanks and Chinese in\n"
      "                      their names, about 3.4 MiB in all\n"
      "  --big MIB           one file of MIB MiB (0 to %llu)\n"
      "  --many COUNT BYTES  COUNT files (0 to %llu) of BYTES bytes each (0 to\n"
      "                      %llu), %llu MiB at most in all\n"
      "  --game-id ID        the game's id (0 to %llu; default 28238, the installer's)\n"
      "  --version V         its version text (default 1.0.0)\n"
      "  --list-file PATH    serves the bytes of PATH as the file list instead of the\n"
      "                      generated one; the game's files are served all the same.\n"
      "                      PATH must be a regular file of at most %llu bytes\n"
      "                      (64 MiB and one byte): not a named pipe, a device or a\n"
      "                      folder\n"
      "\n"
      "How the game's files are served (the version text and the list are not\n"
      "affected):\n"
      "  --fail-first N      the first N requests of every file answer 503 (0 to\n"
      "                      %llu). The installer makes eleven passes before it\n"
      "                      shows the failure, and a file that arrives starts\n"
      "                      the count again: with N = 11 every file fails one\n"
      "                      install and arrives on its retry.\n"
      "  --rate KIB          sends every file's body at about KIB KiB/s (%llu to %llu)\n"
      "  -h, --help          prints this text and exits\n"
      "\n"
      "Settings (environment variables):\n"
      "  %s\n"
      "      the key shared with the installer for signing URLs, 22 letters and\n"
      "      digits; required\n"
      "  %s\n"
      "      the referer that every file-server request must carry (default: the\n"
      "      built-in one, %s)\n"
      "\n"
      "Exit status:\n"
      "  0    stopped by a signal\n"
      "  1    the list file is not a regular file, is larger than %llu bytes or\n"
      "       cannot be read (nothing is served then), or no port can be had on\n"
      "       127.0.0.1\n"
      "  2    a wrong command line (an unknown option, an unexpected argument, a\n"
      "       missing value, a number that is not one or is out of range) or a\n"
      "       missing or malformed key\n",
      static_cast<unsigned long long>(kMaxBigMiB), static_cast<unsigned long long>(kMaxManyCount),
      static_cast<unsigned long long>(kMaxManyBytes), static_cast<unsigned long long>(kMaxTotalBytes >> 20),
      static_cast<unsigned long long>(kMaxGameId), static_cast<unsigned long long>(kMaxListFileBytes),
      static_cast<unsigned long long>(kMaxFailFirst), static_cast<unsigned long long>(kMinRateKiB),
      static_cast<unsigned long long>(kMaxRateKiB), platform::settings::Describe(Key::kUrlSignKey).name,
      platform::settings::Describe(Key::kReferer).name, platform::settings::Describe(Key::kReferer).defaultValue,
      static_cast<unsigned long long>(kMaxListFileBytes));
}

// One line for a wrong command line; the caller exits 2.
int Wrong(const std::string& what) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kTool, what.c_str(), kTool);
  return 2;
}

// A whole number of decimal digits only, from `min` to `max`.
std::optional<std::uint64_t> ParseNumber(const char* text, std::uint64_t min, std::uint64_t max) {
  if (*text == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < min) return std::nullopt;
  return value;
}

// Text from the command line as printable ASCII, for an error line.
std::string Shown(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (*p >= 0x20 && *p < 0x7F) {
      out.push_back(static_cast<char>(*p));
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", *p);
      out += escape;
    }
  }
  return out;
}

// What a file that is not a regular one is, for the error line.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder, not a file";
  if (S_ISFIFO(mode)) return "a named pipe, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  return "not a regular file";
}

// The bytes of the file at `path`, or nullopt with the reason in `error`
// when it cannot be read as a list file: it is missing or unreadable, it is
// not a regular file, it holds more than kMaxListFileBytes, or a read fails.
// What it is is asked of the opened file, which is opened without waiting:
// an open for reading of a named pipe would wait for a writer, and a read of
// a device such as /dev/zero would never end.
std::optional<std::string> ReadListFile(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  const std::string tooLarge = "larger than " + std::to_string(kMaxListFileBytes) + " bytes";
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *error = KindOf(info.st_mode);
  } else if (static_cast<std::uint64_t>(info.st_size) > kMaxListFileBytes) {
    *error = tooLarge;
  } else {
    // Read up to one byte past the bound, so a file that grows meanwhile is
    // refused as well.
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    char buffer[64 * 1024];
    for (;;) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(sizeof buffer, kMaxListFileBytes + 1 - bytes.size()));
      const ssize_t n = ::read(fd, buffer, want);
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxListFileBytes) {
          *error = tooLarge;
          break;
        }
      } else if (n == 0) {
        ::close(fd);
        return bytes;
      } else if (errno != EINTR) {
        *error = std::strerror(errno);
        break;
      }
    }
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using platform::settings::Key;
  int gameId = 28238;
  std::string version = "1.0.0";
  std::vector<fake_server::GameFile> files = fake_server::SampleGame();
  std::string listFile;
  std::uint64_t failFirst = 0;
  std::uint64_t rateKiB = 0;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
  }
  std::string option;  // the option being read, for the error line
  // The value at `i`, or null (with the line printed) when it is missing.
  auto value = [&](int i, const char* what) -> const char* {
    if (i < argc) return argv[i];
    Wrong(option + " needs " + what);
    return nullptr;
  };
  // The number at `i`, or nullopt (with the line printed). Each option has
  // one range, which every refusal states.
  auto number = [&](int i, const char* what, std::uint64_t min, std::uint64_t max) -> std::optional<std::uint64_t> {
    const char* text = value(i, what);
    if (text == nullptr) return std::nullopt;
    const auto n = ParseNumber(text, min, max);
    if (!n) {
      Wrong(option + " takes " + what + " from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
            Shown(text) + "'");
    }
    return n;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    option = Shown(argv[i]);
    if (arg == "--sample") {
      files = fake_server::SampleGame();
    } else if (arg == "--big") {
      const auto mib = number(i + 1, "a size in MiB", 0, kMaxBigMiB);
      if (!mib) return 2;
      ++i;
      files = {{"big data/game data.pak", fake_server::Content::Generated(*mib << 20, 11), {}, {}}};
    } else if (arg == "--many") {
      const auto count = number(i + 1, "a count of files", 0, kMaxManyCount);
      if (!count) return 2;
      ++i;
      const auto bytes = number(i + 1, "a size of each file in bytes", 0, kMaxManyBytes);
      if (!bytes) return 2;
      ++i;
      if (*count != 0 && *bytes > kMaxTotalBytes / *count) {
        return Wrong("--many " + std::to_string(*count) + " " + std::to_string(*bytes) + " makes more than " +
                     std::to_string(kMaxTotalBytes >> 20) + " MiB in all");
      }
      files.clear();
      for (std::uint64_t n = 0; n < *count; ++n) {
        char path[64];
        std::snprintf(path, sizeof path, "data/pack %02llu/file %05llu.bin", static_cast<unsigned long long>(n / 100),
                      static_cast<unsigned long long>(n));
        files.push_back({path, fake_server::Content::Generated(*bytes, static_cast<std::uint32_t>(n)), {}, {}});
      }
    } else if (arg == "--game-id") {
      const auto id = number(i + 1, "a game id", 0, kMaxGameId);
      if (!id) return 2;
      ++i;
      gameId = static_cast<int>(*id);
    } else if (arg == "--version") {
      const char* text = value(i + 1, "a version text");
      if (text == nullptr) return 2;
      ++i;
      if (*text == '\0') return Wrong("--version takes a text that is not empty");
      version = text;
    } else if (arg == "--list-file") {
      const char* text = value(i + 1, "a file path");
      if (text == nullptr) return 2;
      ++i;
      if (*text == '\0') return Wrong("--list-file takes a path that is not empty");
      listFile = text;
    } else if (arg == "--fail-first") {
      const auto n = number(i + 1, "a count of requests", 0, kMaxFailFirst);
      if (!n) return 2;
      ++i;
      failFirst = *n;
    } else if (arg == "--rate") {
      const auto n = number(i + 1, "a rate in KiB/s", kMinRateKiB, kMaxRateKiB);
      if (!n) return 2;
      ++i;
      rateKiB = *n;
    } else if (arg[0] == '-') {
      return Wrong("unknown option '" + Shown(argv[i]) + "'");
    } else {
      return Wrong("unexpected argument '" + Shown(argv[i]) + "'");
    }
  }

  const std::string key = platform::settings::Get(Key::kUrlSignKey);
  if (!download_protocol::IsValidSignKey(key)) {
    std::fprintf(stderr, "%s: BRINDLE_URL_SIGN_KEY must be 22 letters and digits\n", kTool);
    return 2;
  }
  // The list file is read whole before anything is worked out or served.
  std::optional<std::string> listBytes;
  if (!listFile.empty()) {
    std::string error;
    listBytes = ReadListFile(listFile, &error);
    if (!listBytes) {
      std::fprintf(stderr, "%s: cannot read the list file '%s': %s\n", kTool, Shown(listFile.c_str()).c_str(),
                   error.c_str());
      return 1;
    }
  }
  fake_server::FakeFileServer server({key, platform::settings::Get(Key::kReferer), nullptr});
  server.AddGame(gameId, version, files);
  if (failFirst > 0 || rateKiB > 0) {
    fake_server::Knobs knobs;
    knobs.failFirst = static_cast<int>(failFirst);
    if (rateKiB > 0) {
      // Pieces of a tenth of a second's worth (at most 256 KiB each), each
      // followed by the pause that keeps the rate.
      const std::uint64_t bytesPerSecond = rateKiB * 1024;
      knobs.dripChunk = static_cast<std::size_t>(std::clamp<std::uint64_t>(bytesPerSecond / 10, 1, 256 * 1024));
      knobs.dripDelayMs = static_cast<int>(std::max<std::uint64_t>(1, knobs.dripChunk * 1000 / bytesPerSecond));
    }
    for (const fake_server::GameFile& f : files) {
      server.SetKnobs(fake_server::FileUrlPath(gameId, version, f.listPath), knobs);
    }
  }
  if (listBytes) {
    server.SetResource(fake_server::ListUrlPath(gameId, version), fake_server::Content::Bytes(std::move(*listBytes)));
  }
  if (!server.Start()) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1\n", kTool);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGHUP, OnSignal);
  std::printf("BRINDLE_FILE_SERVER_URL=%s BRINDLE_TIME_SERVICE_URL=%s\n", server.BaseUrl().c_str(),
              server.TimeUrl().c_str());
  std::fflush(stdout);
  while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  return 0;
}
