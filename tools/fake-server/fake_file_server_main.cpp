// brindle-fake-server: a file server and time-stamp service on loopback that
// serve a generated game, for the demo, the benchmarks and end-to-end tests.
//
//   brindle-fake-server [--sample | --big MiB | --many COUNT BYTES] [--game-id ID] [--version V]
//                       [--list-file PATH]
//
// --list-file serves the bytes of PATH, as they are, as the file list in
// place of the generated one (the game's files are served all the same).
//
// The signing key comes from BRINDLE_URL_SIGN_KEY and the expected referer
// from BRINDLE_REFERER. Once both services listen it prints one line,
//   BRINDLE_FILE_SERVER_URL=http://127.0.0.1:P BRINDLE_TIME_SERVICE_URL=http://127.0.0.1:Q/
// and serves until it gets SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "download/protocol.h"
#include "download/testing/fake_file_server.h"
#include "platform/settings.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }

int Usage() {
  std::fprintf(stderr,
               "usage: brindle-fake-server [--sample | --big MiB | --many COUNT BYTES] [--game-id ID] "
               "[--version V] [--list-file PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using platform::settings::Key;
  int gameId = 28238;
  std::string version = "1.0.0";
  std::vector<fake_server::GameFile> files = fake_server::SampleGame();
  std::string listFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sample") {
      files = fake_server::SampleGame();
    } else if (arg == "--big" && i + 1 < argc) {
      const std::uint64_t mib = std::strtoull(argv[++i], nullptr, 10);
      files = {{"big data/game data.pak", fake_server::Content::Generated(mib << 20, 11), {}, {}}};
    } else if (arg == "--many" && i + 2 < argc) {
      const int count = std::atoi(argv[++i]);
      const std::uint64_t bytes = std::strtoull(argv[++i], nullptr, 10);
      files.clear();
      for (int n = 0; n < count; ++n) {
        char path[64];
        std::snprintf(path, sizeof path, "data/pack %02d/file %05d.bin", n / 100, n);
        files.push_back({path, fake_server::Content::Generated(bytes, static_cast<std::uint32_t>(n)), {}, {}});
      }
    } else if (arg == "--game-id" && i + 1 < argc) {
      gameId = std::atoi(argv[++i]);
    } else if (arg == "--version" && i + 1 < argc) {
      version = argv[++i];
    } else if (arg == "--list-file" && i + 1 < argc) {
      listFile = argv[++i];
    } else {
      return Usage();
    }
  }

  const std::string key = platform::settings::Get(Key::kUrlSignKey);
  if (!download_protocol::IsValidSignKey(key)) {
    std::fprintf(stderr, "brindle-fake-server: BRINDLE_URL_SIGN_KEY must be 22 letters and digits\n");
    return 2;
  }
  fake_server::FakeFileServer server({key, platform::settings::Get(Key::kReferer), nullptr});
  server.AddGame(gameId, version, files);
  if (!listFile.empty()) {
    std::ifstream in(listFile, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "brindle-fake-server: cannot read %s\n", listFile.c_str());
      return 1;
    }
    server.SetResource(fake_server::ListUrlPath(gameId, version), fake_server::Content::Bytes(bytes.str()));
  }
  if (!server.Start()) {
    std::fprintf(stderr, "brindle-fake-server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("BRINDLE_FILE_SERVER_URL=%s BRINDLE_TIME_SERVICE_URL=%s\n", server.BaseUrl().c_str(),
              server.TimeUrl().c_str());
  std::fflush(stdout);
  while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  return 0;
}
