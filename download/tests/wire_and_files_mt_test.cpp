// Names on the wire (Chinese, blanks, "%", "?", "#", "." folders), what a
// wrong body may do to a good file, what a server's answers can make the
// engine hold, what a progress callback may throw, and install folders
// with "\" in their names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <list>
#include <stdexcept>

#include "download/tests/engine_fixture.h"

using namespace engine_test;
using fake_server::Content;
using fake_server::FileUrlPath;
using fake_server::GameFile;
using fake_server::Knobs;
namespace fs = std::filesystem;

namespace {

// 数据/说明 文件.txt
constexpr char kChineseName[] = "\xe6\x95\xb0\xe6\x8d\xae/\xe8\xaf\xb4\xe6\x98\x8e \xe6\x96\x87\xe4\xbb\xb6.txt";

std::string BytesOf(const Content& content) {
  std::string bytes(static_cast<std::size_t>(content.Size()), '\0');
  if (!bytes.empty()) content.Read(0, bytes.data(), bytes.size());
  return bytes;
}

// Every regular file below the folder, relative, sorted.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

using WireTest = EngineTest;

TEST_F(WireTest, TheSampleWithChineseNamesInstallsByteExact) {
  const auto sample = fake_server::SampleGame();
  server_.AddGame(kGameId, kVersion, sample);
  ASSERT_EQ(Install(installDir_), eStatusSucceeded);
  std::vector<std::string> expected;
  for (const GameFile& f : sample) {
    EXPECT_EQ(ReadFile(installDir_ + "/" + f.listPath), BytesOf(f.content)) << f.listPath;
    expected.push_back(f.listPath);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesBelow(installDir_), expected);
  EXPECT_EQ(server_.RefusedRequests(), 0) << server_.LastRefusal();
  EXPECT_TRUE(fs::is_regular_file(fs::path(installDir_) / fs::path(kChineseName)));
}

// Each list path either installs under its own name with a signature the
// server accepts, or is refused with nothing written.
TEST_F(WireTest, ListPathsInstallUnderTheirOwnNamesOrAreRefused) {
  struct Row {
    std::string listPath;
    bool installs;
    std::string target;  // the signed path the server must receive ("" = not pinned)
  } rows[] = {
      {kChineseName, true, "/28238/1.0.3/%e6%95%b0%e6%8d%ae/%e8%af%b4%e6%98%8e%20%e6%96%87%e4%bb%b6.txt"},
      {"a b/c  d.txt", true, "/28238/1.0.3/a%20b/c%20%20d.txt"},
      {"100%.txt", true, "/28238/1.0.3/100%25.txt"},
      {"100%41.txt", true, "/28238/1.0.3/100%2541.txt"},  // not "100A.txt"
      {"what?.txt", true, "/28238/1.0.3/what%3f.txt"},
      {"c#/d#e.txt", true, "/28238/1.0.3/c%23/d%23e.txt"},
      {"[x]&=+,;@~'!$.txt", true, ""},
      {"sub\\\xe4\xb8\xad.txt", true, "/28238/1.0.3/sub/%e4%b8%ad.txt"},
      {"./a.txt", false, ""},
      {"a/./b.txt", false, ""},
      {"a/.", false, ""},
      {"\xff\xfe" "b.txt", false, ""},
      {"\xe6\x95.txt", false, ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listPath);
    const std::string body = "body of row " + std::to_string(++n);
    server_.AddGame(kGameId, kVersion, {{row.listPath, Content::Bytes(body), {}, {}}});
    const std::string folder = root_.Path("row " + std::to_string(n));
    const std::string urlPath = FileUrlPath(kGameId, kVersion, row.listPath);
    if (row.installs) {
      ASSERT_EQ(Install(folder), eStatusSucceeded);
      std::string local = row.listPath;
      std::replace(local.begin(), local.end(), '\\', '/');
      EXPECT_EQ(ReadFile(folder + "/" + local), body);
      EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{local});
      EXPECT_EQ(server_.Requests(urlPath), 1);
      if (!row.target.empty()) {
        EXPECT_EQ(server_.LastTarget(urlPath), row.target);
      }
    } else {
      ASSERT_EQ(Install(folder), eStatusFailed);
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(server_.Requests(urlPath), 0);
    }
  }
  EXPECT_EQ(server_.RefusedRequests(), 0) << server_.LastRefusal();
}

TEST_F(WireTest, VersionTextsGoOutAsSignedOrFailTheVersionRequest) {
  struct Row {
    std::string version;
    bool installs;
  } rows[] = {
      {"\xe7\x89\x88\xe6\x9c\xac 2#?%", true},  // 版本 2#?%
      {std::string(128, '8'), true},
      {"2025/12", true},
      {std::string(129, '9'), false},
      {std::string(1 << 20, 'v'), false},
      {"1/../2", false},
      {"1/./2", false},
      {"1\\2", false},
  };
  // A list of a few thousand entries behind each refused version.
  std::string many = "{\"files\":[";
  for (int i = 0; i < 3000; ++i) {
    many += (i == 0 ? "" : ",") + std::string("{\"path\":\"f") + std::to_string(i) +
            "\",\"file_size\":1,\"crc\":\"8cdc1683\"}";
  }
  many += "]}";
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version.substr(0, 40));
    const std::string folder = root_.Path("version " + std::to_string(++n));
    if (row.installs) {
      server_.AddGame(kGameId, row.version, {{"a b.txt", Content::Bytes("v" + std::to_string(n)), {}, {}}});
      ASSERT_EQ(Install(folder), eStatusSucceeded);
      EXPECT_EQ(ReadFile(folder + "/a b.txt"), "v" + std::to_string(n));
    } else {
      server_.SetResource(fake_server::VersionUrlPath(kGameId), Content::Bytes(row.version + "\r\n"));
      server_.SetResource(fake_server::ListUrlPath(kGameId, row.version), Content::Bytes(many));
      const int before = server_.Requests(fake_server::VersionUrlPath(kGameId));
      std::vector<GameDownloadProgressInfo> records;
      ASSERT_EQ(Install(folder, &records), eStatusFailed);
      // Eleven version requests, never a list: no entry was ever built.
      EXPECT_EQ(server_.Requests(fake_server::VersionUrlPath(kGameId)) - before, 11);
      EXPECT_EQ(server_.Requests(fake_server::ListUrlPath(kGameId, row.version)), 0);
      for (const auto& r : records) EXPECT_NE(r.status, eStatusPreparing);
      EXPECT_FALSE(fs::exists(folder));
    }
  }
  EXPECT_EQ(server_.RefusedRequests(), 0) << server_.LastRefusal();
}

TEST_F(WireTest, SizesSummingPastTheLargestValueMakeAnUnreadableList) {
  server_.AddGame(kGameId, kVersion,
                  {{"huge.bin", Content::Bytes("h"), {}, std::numeric_limits<std::uint64_t>::max()},
                   {"ten.bin", Content::Bytes("0123456789"), {}, 10}});
  std::vector<GameDownloadProgressInfo> records;
  ASSERT_EQ(Install(installDir_, &records), eStatusFailed);
  // The list never became entries: nothing prepared, nothing downloaded.
  for (const auto& r : records) {
    EXPECT_NE(r.status, eStatusPreparing);
    EXPECT_NE(r.status, eStatusDownloading);
  }
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "ten.bin")), 0);
  EXPECT_EQ(server_.Requests(fake_server::ListUrlPath(kGameId, kVersion)), 11);
  EXPECT_FALSE(fs::exists(installDir_));
}

// Watches one folder with inotify and collects the names events carry.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) wd_ = inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && wd_ >= 0; }
  // (mask, name) of every event so far.
  std::vector<std::pair<std::uint32_t, std::string>> Drain() {
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        events_.emplace_back(e->mask, e->len > 0 ? std::string(e->name) : std::string());
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return events_;
  }

 private:
  int fd_ = -1;
  int wd_ = -1;
  std::vector<std::pair<std::uint32_t, std::string>> events_;
};

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(WireTest, AWrongBodyNeverReplacesAGoodCopy) {
  const std::vector<GameFile> game = {{"keep/good.bin", Content::Generated(400000, 4), {}, {}}};
  server_.AddGame(kGameId, kVersion, game);
  ASSERT_EQ(Install(installDir_), eStatusSucceeded);
  const std::string target = installDir_ + "/keep/good.bin";
  const std::string good = BytesOf(game[0].content);
  ASSERT_EQ(ReadFile(target), good);
  const ino_t inode = InodeOf(target);

  // Now the server sends other bytes for it.
  Knobs wrong;
  wrong.wrongBytes = true;
  const std::string urlPath = FileUrlPath(kGameId, kVersion, "keep/good.bin");
  server_.SetKnobs(urlPath, wrong);
  FolderWatch watch(installDir_ + "/keep");
  ASSERT_TRUE(watch.ok());
  std::vector<GameDownloadProgressInfo> records;
  ASSERT_EQ(Install(installDir_, &records), eStatusFailed);
  const auto events = watch.Drain();  // before this test reads anything itself
  EXPECT_EQ(server_.Requests(urlPath), 1 + 11);

  EXPECT_EQ(InodeOf(target), inode);
  EXPECT_EQ(ReadFile(target), good);
  EXPECT_EQ(FilesBelow(installDir_), std::vector<std::string>{"keep/good.bin"});  // no body left behind
  // The bodies came and went beside it; no event ever named the good copy.
  int bodies = 0;
  for (const auto& [mask, name] : events) {
    EXPECT_NE(name, "good.bin") << std::hex << mask;
    if ((mask & IN_CREATE) != 0) ++bodies;
  }
  EXPECT_EQ(bodies, 11);
  // Each failed pass still ends with its status-1 record of the finished bytes.
  int failureRecords = 0;
  for (const auto& r : records) failureRecords += r.status == eStatusDownloading && r.downloadedBytes == 0;
  EXPECT_GE(failureRecords, 11);
}

TEST_F(WireTest, TheSamePathTwiceWithAnotherCrcKeepsTheFirstGoodCopy) {
  const Content content = Content::Generated(50000, 6);
  server_.AddGame(kGameId, kVersion,
                  {{"twice.bin", content, {}, {}}, {"twice.bin", content, std::string("00000000"), {}}});
  ASSERT_EQ(Install(installDir_), eStatusFailed);
  EXPECT_EQ(ReadFile(installDir_ + "/twice.bin"), BytesOf(content));
  EXPECT_EQ(FilesBelow(installDir_), std::vector<std::string>{"twice.bin"});
}

TEST_F(WireTest, AnInstallFolderWithABackslashIsTheFolderEveryFileCallNames) {
  server_.AddGame(kGameId, kVersion, {{"sub/a.txt", Content::Bytes("a"), {}, {}}});
  const std::string folder = root_.Path("back\\slash");
  ASSERT_EQ(Install(folder), eStatusSucceeded);
  EXPECT_EQ(ReadFile(root_.Path("back/slash/sub/a.txt")), "a");
  EXPECT_FALSE(fs::exists(folder));  // no folder whose name holds the "\"
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(root_.path())) top.push_back(e.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"back"});
}

using ThrowTest = EngineTest;

// A progress callback that throws inside a transfer ends the job as any
// exception in the job does: status 8, the id freed, no failure record
// first, and nothing of the transfer left behind (curl's handles included,
// which LeakSanitizer checks at exit).
TEST_F(ThrowTest, AProgressCallbackThatThrowsInsideATransferEndsTheJob) {
  server_.AddGame(kGameId, kVersion,
                  {{"a.bin", Content::Bytes("first"), {}, {}}, {"sub/b.bin", Content::Generated(2000000, 3), {}, {}}});
  std::atomic<bool> thrown{false};
  std::atomic<std::size_t> deliveredBeforeThrow{0};
  sink_.SetHook([&](const GameDownloadProgressInfo& info) {
    // The job's own record opens the pass; the rest come from the transfers.
    // Throw once the second file's body is under way.
    if (info.status == eStatusDownloading && info.downloadedBytes > 5 && !thrown.exchange(true)) {
      deliveredBeforeThrow.store(sink_.Records().size());
      throw std::runtime_error("progress consumer failed");
    }
  });
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusHandlerFailed));
  ASSERT_TRUE(WaitIdle());
  sink_.SetHook(nullptr);
  EXPECT_TRUE(thrown.load());

  // Nothing between the throw and status 8: no failure record, no other state.
  const auto records = sink_.Records();
  ASSERT_EQ(records.size(), deliveredBeforeThrow.load() + 1);
  EXPECT_EQ(records.back().status, eStatusHandlerFailed);
  EXPECT_EQ(records[records.size() - 2].status, eStatusDownloading);
  for (const auto& r : records) EXPECT_NE(r.status, eStatusFailed);
  EXPECT_EQ(FilesBelow(installDir_), std::vector<std::string>{"a.bin"});  // no body, no temporary file
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "sub/b.bin")), 1);
}

}  // namespace
