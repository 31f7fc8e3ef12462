// Files stay inside the install folder while other processes rename its
// folders or swap them for links during a pass, and list paths that can
// never land are refused before any file request, with nothing made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <list>

#include "download/tests/engine_fixture.h"

using namespace engine_test;
using fake_server::Content;
using fake_server::FileUrlPath;
using fake_server::GameFile;
using fake_server::Knobs;
namespace fs = std::filesystem;

namespace {

// Every entry below the folder (links not followed), relative, sorted.
std::vector<std::string> EntriesBelow(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    names.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts what inotify reports as made or moved into one folder.
class ArrivalWatch {
 public:
  explicit ArrivalWatch(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) wd_ = inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY);
  }
  ~ArrivalWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && wd_ >= 0; }
  // The names of every event so far.
  std::vector<std::string> Drain() {
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        names_.emplace_back(e->len > 0 ? std::string(e->name) : std::string("(the folder)"));
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return names_;
  }

 private:
  int fd_ = -1;
  int wd_ = -1;
  std::vector<std::string> names_;
};

using ConfinementTest = EngineTest;

using SwapTest = ConfinementTest;

using NeverLandTest = ConfinementTest;

using FolderTargetTest = ConfinementTest;

// Another process swaps a folder that the pass has already written into
// for a link to an outside folder: the next file for it is refused.
TEST_F(SwapTest, AFolderSwappedForALinkMidPassIsRefused) {
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  const std::string outside = root_.Path("outside");
  fs::create_directories(outside);
  ArrivalWatch watch(outside);
  ASSERT_TRUE(watch.ok());
  server_.AddGame(kGameId, kVersion,
                  {{"data/levels/level 1.dat", Content::Bytes("one"), {}, {}},
                   {"other/hold.dat", Content::Generated(100000, 3), {}, {}},
                   {"data/levels/level 2.dat", Content::Bytes("two"), {}, {}}});
  const std::string holdPath = FileUrlPath(kGameId, kVersion, "other/hold.dat");
  const std::string level2Path = FileUrlPath(kGameId, kVersion, "data/levels/level 2.dat");
  Knobs hold;
  hold.hold = true;
  server_.SetKnobs(holdPath, hold);

  ASSERT_TRUE(Start());
  ASSERT_TRUE(server_.WaitForStall(20000));
  // level 1.dat has landed; the pass waits for the answer of hold.dat.
  ASSERT_EQ(ReadFile(installDir_ + "/data/levels/level 1.dat"), "one");
  fs::rename(installDir_ + "/data/levels", installDir_ + "/data/levels.old");
  fs::create_directory_symlink(outside, installDir_ + "/data/levels");
  server_.SetKnobs(holdPath, Knobs());
  server_.ReleaseStalls();

  ASSERT_TRUE(sink_.WaitFor(eStatusFailed));
  Manager()->StopGameDownload(kGameId);
  ASSERT_TRUE(sink_.WaitFor(eStatusStopped));
  auto end = collector.Next("download_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_THAT((*end)["download_failed_url"].asString(), testing::EndsWith(level2Path));

  EXPECT_EQ(server_.Requests(holdPath), 1);  // held, then answered whole
  EXPECT_EQ(server_.Requests(level2Path), 0);
  EXPECT_EQ(ReadFile(installDir_ + "/other/hold.dat").size(), 100000u);
  EXPECT_EQ(ReadFile(installDir_ + "/data/levels.old/level 1.dat"), "one");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_THAT(watch.Drain(), testing::IsEmpty());
}

// Another process flips a folder and a link to an outside folder back and
// forth as fast as it can while passes of many files write into the folder.
// Whatever each file's folder was when the pass reached it, nothing ever
// appears outside. Bounded by a count of flips and by about two seconds.
TEST_F(ConfinementTest, AFolderFlippedWithALinkInATightLoopNeverLetsAFileOut) {
  const std::string outside = root_.Path("outside");
  fs::create_directories(outside);
  const std::string levels = installDir_ + "/data/levels";
  const std::string swap = installDir_ + "/data/swap";
  fs::create_directories(levels);
  fs::create_directory_symlink(outside, swap);
  ArrivalWatch watch(outside);
  ASSERT_TRUE(watch.ok());

  std::vector<GameFile> files;
  for (int i = 0; i < 400; ++i) {
    files.push_back({"data/levels/f" + std::to_string(i) + ".dat", Content::Bytes("level " + std::to_string(i)),
                     {}, {}});
  }
  server_.AddGame(kGameId, kVersion, files);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<bool> stop{false};
  std::atomic<long> flips{0};
  std::atomic<int> flipError{0};
  std::thread flipper([&] {
    while (!stop.load() && flips.load() < 2000000 && std::chrono::steady_clock::now() < deadline) {
      if (renameat2(AT_FDCWD, levels.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0) {
        flipError.store(errno);
        break;
      }
      flips.fetch_add(1);
    }
  });
  // The flipper stops and is joined however the test leaves.
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, flipper};
  // Jobs one after another until one finishes or the time is up; each pass
  // of a job ends at its first refused file.
  int jobs = 0;
  bool finished = false;
  while (!finished && jobs < 50 && std::chrono::steady_clock::now() < deadline && flipError.load() == 0) {
    ++jobs;
    RecordSink& sink = sinks_.emplace_back();
    ASSERT_TRUE(Manager()->StartGameDownload(kGameId, Utf8ToWide(installDir_).c_str(), &RecordSink::OnProgress,
                                             nullptr, &sink));
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      for (const auto& r : sink.Records()) {
        finished = finished || r.status == eStatusSucceeded;
        ended = ended || r.status == eStatusSucceeded || r.status == eStatusFailed;
        ASSERT_NE(r.status, eStatusHandlerFailed);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A job that did not finish is stopped; its final record comes once its
    // pass has cleaned up after the transfer in hand.
    if (!finished) {
      Manager()->StopGameDownload(kGameId);
      ASSERT_TRUE(sink.WaitFor(eStatusStopped));
    }
    ASSERT_TRUE(WaitIdle());
  }
  stop.store(true);
  flipper.join();
  ASSERT_EQ(flipError.load(), 0);
  EXPECT_GT(flips.load(), 0);
  EXPECT_THAT(watch.Drain(), testing::IsEmpty());
  EXPECT_TRUE(fs::is_empty(outside));
  // Whatever landed is in the real folder, under whichever name it has now.
  const std::string real = fs::is_symlink(levels) ? swap : levels;
  for (const auto& name : EntriesBelow(real)) EXPECT_THAT(name, testing::MatchesRegex("f[0-9]+\\.dat"));
}

// List paths that can never land: no file request, nothing made, and the
// pass fails like any failed download. At the edges, the longest name and
// the longest local path still install.
TEST_F(NeverLandTest, PathsThatCanNeverLandAreRefusedBeforeAnyRequest) {
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  const std::string folder = root_.Path("never");
  // Folders of 200 bytes that make the local path `length` bytes long with
  // a file name of at least one byte.
  auto pathOfLocalLength = [&](std::size_t length) {
    std::string path;
    while (folder.size() + 1 + path.size() + 201 + 1 <= length) path += std::string(200, 'p') + "/";
    path += std::string(length - folder.size() - 1 - path.size(), 'f');
    return path;
  };
  std::string nested;
  for (int i = 0; i < 3000; ++i) nested += "a/";
  struct Row {
    std::string listPath;
    bool installs;
  } rows[] = {
      {"a/", false},
      {"/", false},
      {"\\", false},
      {"data\\sub\\", false},
      {nested, false},
      {std::string(256, 'n'), false},
      {std::string(256, 'n') + "/x.dat", false},
      {"d/" + std::string(256, 'n'), false},
      {pathOfLocalLength(4096), false},
      {pathOfLocalLength(5000), false},
      {std::string(255, 'n'), true},
      {"d/" + std::string(255, 'n') + "/x.dat", true},
      {pathOfLocalLength(4095), true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listPath.substr(0, 40) + " (" + std::to_string(row.listPath.size()) + " bytes)");
    ++n;
    server_.AddGame(kGameId, kVersion, {{row.listPath, Content::Bytes("row " + std::to_string(n)), {}, {}}});
    const std::string urlPath = FileUrlPath(kGameId, kVersion, row.listPath);
    std::vector<GameDownloadProgressInfo> records;
    if (row.installs) {
      ASSERT_EQ(Install(folder, &records), eStatusSucceeded);
      ASSERT_TRUE(collector.Next("download_end").has_value());
      EXPECT_EQ(ReadFile(folder + "/" + row.listPath), "row " + std::to_string(n));
      EXPECT_EQ(server_.Requests(urlPath), 1);
      fs::remove_all(folder);
    } else {
      ASSERT_EQ(Install(folder, &records), eStatusFailed);
      EXPECT_EQ(server_.Requests(urlPath), 0);
      EXPECT_FALSE(fs::exists(folder));
      // Failed as a download fails: the job's end names the file's URL.
      auto end = collector.Next("download_end");
      ASSERT_TRUE(end.has_value());
      EXPECT_THAT((*end)["download_failed_url"].asString(), testing::EndsWith(urlPath));
    }
  }
  EXPECT_EQ(server_.RefusedRequests(), 0) << server_.LastRefusal();
  // Nothing but the install folders that were made and removed again.
  EXPECT_THAT(EntriesBelow(root_.path()), testing::IsEmpty());
}

// A folder standing where a file goes fails the pass as a failed download,
// with no file request; the folder and what it holds stay.
TEST_F(FolderTargetTest, AFolderAtTheFilesPathFailsWithoutARequest) {
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  fs::create_directories(installDir_ + "/data/level.dat");
  std::ofstream(installDir_ + "/data/level.dat/keep.txt") << "keep";
  server_.AddGame(kGameId, kVersion, {{"data/level.dat", Content::Bytes("level"), {}, {}}});
  std::vector<GameDownloadProgressInfo> records;
  ASSERT_EQ(Install(installDir_, &records), eStatusFailed);
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "data/level.dat")), 0);
  auto end = collector.Next("download_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_THAT((*end)["download_failed_url"].asString(),
              testing::EndsWith(FileUrlPath(kGameId, kVersion, "data/level.dat")));
  EXPECT_EQ(EntriesBelow(installDir_), (std::vector<std::string>{"data", "data/level.dat", "data/level.dat/keep.txt"}));
  EXPECT_EQ(ReadFile(installDir_ + "/data/level.dat/keep.txt"), "keep");
}

}  // namespace
