// Another process acts on a file's temporary name, or on its final name,
// while the file's answer is held back by the server: whatever it puts
// there is never read, renamed or waited on, the file fails and is fetched
// again when it has to be, and in the end the file stands at its name as
// the very file that was written, with nothing else left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "download/tests/engine_fixture.h"
#include "platform/held_folder.h"

using namespace engine_test;
using fake_server::Content;
using fake_server::FakeFileServer;
using fake_server::FileUrlPath;
using fake_server::Knobs;
namespace fs = std::filesystem;

namespace {

// The names in a folder, links not followed, sorted.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);  // the socket's name stays in the folder
  return bound;
}

using TemporaryNameTest = EngineTest;

TEST_F(TemporaryNameTest, WhatAnotherProcessPutsAtTheNamesNeverBecomesTheFile) {
  const std::string body(100000, 'b');  // the file's bytes; the outside file has the same, so the same CRC
  const std::string outside = root_.Path("outside");
  fs::create_directories(outside);
  const std::string secret = outside + "/secret.dat";
  std::ofstream(secret, std::ios::binary) << body;

  struct Row {
    const char* what;
    std::function<void(const std::string& temp, const std::string& final)> act;
    int requests;  // 2: the file failed once and was fetched again
  } rows[] = {
      {"a link to an outside file with the same bytes at the temporary name",
       [&](const std::string& temp, const std::string&) {
         fs::remove(temp);
         fs::create_symlink(secret, temp);
       },
       2},
      {"a hard link to an outside file with the same bytes at the temporary name",
       [&](const std::string& temp, const std::string&) {
         fs::remove(temp);
         fs::create_hard_link(secret, temp);
       },
       2},
      {"a FIFO at the temporary name",
       [](const std::string& temp, const std::string&) {
         fs::remove(temp);
         ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
       },
       2},
      {"a socket at the temporary name",
       [](const std::string& temp, const std::string&) {
         fs::remove(temp);
         ASSERT_TRUE(MakeSocket(temp));
       },
       2},
      {"the temporary file removed", [](const std::string& temp, const std::string&) { fs::remove(temp); }, 2},
      {"the temporary file renamed to the final name",
       [](const std::string& temp, const std::string& final) { fs::rename(temp, final); }, 2},
      {"a link to an outside file at the final name",
       [&](const std::string&, const std::string& final) { fs::create_symlink(secret, final); }, 1},
      {"another file renamed into the final name",
       [](const std::string&, const std::string& final) {
         std::ofstream(final + ".other") << "other";
         fs::rename(final + ".other", final);
       },
       1},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A server of the row's own: a hold, once released, holds no more.
    FakeFileServer server({kTestKey, kReferer, nullptr});
    server.AddGame(kGameId, kVersion, {{"data/f.dat", Content::Bytes(body), {}, {}}});
    const std::string urlPath = FileUrlPath(kGameId, kVersion, "data/f.dat");
    Knobs hold;
    hold.hold = true;
    server.SetKnobs(urlPath, hold);
    ASSERT_TRUE(server.Start());
    fileUrl_.reset();
    timeUrl_.reset();
    fileUrl_ = std::make_unique<ScopedOverride>(Key::kFileServerUrl, server.BaseUrl());
    timeUrl_ = std::make_unique<ScopedOverride>(Key::kTimeServiceUrl, server.TimeUrl());

    const std::string folder = root_.Path("row " + std::to_string(++n));
    const std::string data = folder + "/data";
    RecordSink& sink = sinks_.emplace_back();
    ASSERT_TRUE(Manager()->StartGameDownload(kGameId, Utf8ToWide(folder).c_str(), &RecordSink::OnProgress, nullptr,
                                             &sink));
    // The file's temporary file is made before its request goes out, and
    // stays while the server holds the answer.
    ASSERT_TRUE(server.WaitForStall(20000));
    std::vector<std::string> temporary;
    for (const auto& name : Entries(data)) {
      if (platform::IsTemporaryName(name)) temporary.push_back(name);
    }
    ASSERT_EQ(temporary.size(), 1u) << testing::PrintToString(Entries(data));
    const std::string temp = data + "/" + temporary[0];
    row.act(temp, data + "/f.dat");
    server.SetKnobs(urlPath, Knobs());
    server.ReleaseStalls();

    const bool finished = sink.WaitFor(eStatusSucceeded, 1, 30000);
    if (!finished) {
      // A pass still waiting to read a FIFO gets its end of file.
      const int unjam = ::open(temp.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (unjam >= 0) ::close(unjam);
      Manager()->StopGameDownload(kGameId);
    }
    ASSERT_TRUE(WaitIdle(kGameId, 30000));
    EXPECT_TRUE(finished);
    for (const auto& r : sink.Records()) EXPECT_NE(r.status, eStatusFailed);
    EXPECT_EQ(server.Requests(urlPath), row.requests);
    EXPECT_EQ(server.RefusedRequests(), 0) << server.LastRefusal();

    // The file is the server's, standing alone at its name.
    struct stat st {};
    ASSERT_EQ(::lstat((data + "/f.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadFile(data + "/f.dat"), body);
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"data"}));
    EXPECT_EQ(Entries(data), (std::vector<std::string>{"f.dat"}));
    // The outside file is neither read as the file, nor linked, nor moved.
    EXPECT_EQ(Entries(outside), (std::vector<std::string>{"secret.dat"}));
    EXPECT_EQ(fs::hard_link_count(secret), 1u);
    EXPECT_EQ(ReadFile(secret), body);
    server.Stop();
  }
}

// A pass clears what killed runs left in a folder before it first writes
// there, but never a file that the list names, even one whose name has the
// temporary form; and a later pass of the job, whose list holds only the
// files still to come, does not clear the folder again.
TEST_F(TemporaryNameTest, StaleFilesGoAndListedOnesStayThroughEveryPass) {
  const std::string listed = "data/.brindle-0123456789ab.part";
  server_.AddGame(kGameId, kVersion,
                  {{listed, Content::Bytes("listed"), {}, {}}, {"data/b.dat", Content::Bytes("b"), {}, {}}});
  Knobs once;
  once.failFirst = 1;
  server_.SetKnobs(FileUrlPath(kGameId, kVersion, "data/b.dat"), once);
  fs::create_directories(installDir_ + "/data");
  std::ofstream(installDir_ + "/data/.brindle-stale0000000.part") << "left by a killed run";
  std::ofstream(installDir_ + "/data/.brindle-Upper0000000.part") << "the user's";
  fs::create_symlink(installDir_ + "/data/b.dat", installDir_ + "/data/.brindle-link00000000.part");

  ASSERT_EQ(Install(installDir_), eStatusSucceeded);
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "data/b.dat")), 2);  // two passes
  EXPECT_EQ(Entries(installDir_ + "/data"),
            (std::vector<std::string>{".brindle-0123456789ab.part", ".brindle-Upper0000000.part",
                                      ".brindle-link00000000.part", "b.dat"}));
  EXPECT_EQ(ReadFile(installDir_ + "/" + listed), "listed");
}

// The list keeps a name of the temporary form only in the folder where it
// names it: a listed file of that form, left by an earlier install, stays
// through the clean-up until its own fetch replaces it, and a file of the
// same name in another folder, where the list does not name it, goes.
TEST_F(TemporaryNameTest, AListedTemporaryNameIsKeptInItsOwnFolderAlone) {
  const std::string name = ".brindle-abcdefghijkl.part";
  const std::string listedPath = FileUrlPath(kGameId, kVersion, "a/" + name);
  server_.AddGame(kGameId, kVersion,
                  {{"a/" + name, Content::Bytes("fetched"), {}, {}}, {"b/c.dat", Content::Bytes("c"), {}, {}}});
  Knobs hold;
  hold.hold = true;
  server_.SetKnobs(listedPath, hold);
  fs::create_directories(installDir_ + "/a");
  fs::create_directories(installDir_ + "/b");
  std::ofstream(installDir_ + "/a/" + name) << "from an earlier install";
  std::ofstream(installDir_ + "/b/" + name) << "left by a killed run";

  ASSERT_TRUE(Start());
  // The pass has cleared a/ and made the listed file's own temporary file
  // there; the server holds the file's answer.
  ASSERT_TRUE(server_.WaitForStall(20000));
  const std::vector<std::string> during = Entries(installDir_ + "/a");
  EXPECT_EQ(during.size(), 2u) << testing::PrintToString(during);
  EXPECT_EQ(ReadFile(installDir_ + "/a/" + name), "from an earlier install");
  server_.SetKnobs(listedPath, Knobs());
  server_.ReleaseStalls();

  EXPECT_TRUE(sink_.WaitFor(eStatusSucceeded, 1, 30000));
  ASSERT_TRUE(WaitIdle(kGameId, 30000));
  for (const auto& r : sink_.Records()) EXPECT_NE(r.status, eStatusFailed);
  EXPECT_EQ(Entries(installDir_), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Entries(installDir_ + "/a"), (std::vector<std::string>{name}));
  EXPECT_EQ(ReadFile(installDir_ + "/a/" + name), "fetched");
  EXPECT_EQ(Entries(installDir_ + "/b"), (std::vector<std::string>{"c.dat"}));
  EXPECT_EQ(server_.Requests(listedPath), 1);
}

}  // namespace
