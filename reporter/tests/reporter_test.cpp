// The reporter's routing into the uploader and its start-up failures; no
// worker runs here (see the *_mt_test files for sending).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "reporter/reporter.h"

using namespace qv_reporter;
using platform::settings::Key;
using platform::settings::ScopedOverride;

namespace {

// Records each push instead of queueing it.
class RecordingUploader : public Uploader {
 public:
  // One entry for each push call; the map that the call did not take is left empty.
  struct Push {
    std::string kind;
    StringFieldMap strings;
    IntFieldMap ints;
  };
  void ReservedA(const void*, int, int) override {}
  void ReservedB(const void*, int) override {}
  const wchar_t* GetName() override { return L"recording"; }
  void PushBoth(const StringFieldMap& s, const IntFieldMap& i) override {
    pushes.push_back({"both", s, i});
  }
  void PushInts(const IntFieldMap& i) override { pushes.push_back({"ints", {}, i}); }
  void PushStrings(const StringFieldMap& s) override { pushes.push_back({"strings", s, {}}); }
  void Upload(const std::string&) override {}
  // Counts Start calls; the start test expects one call after a successful Reporter::Start and
  // none after a failed Init.
  void Start() override { ++starts; }
  std::vector<Push> pushes;
  int starts = 0;
};

// Every host stays unresolved, so the address is 0 and no name server is asked.
std::optional<std::uint32_t> NoResolver(const std::string&) { return std::nullopt; }

class ReporterRoutingTest : public ::testing::Test {
 protected:
  // Port 12345 is not one of the special ports in the sending rule, and these tests send nothing
  // anyway.
  ReporterRoutingTest() : reporter(12345, ReporterEnv{NoResolver, {}}) {
    uploader = new RecordingUploader;
    // SetUploader deletes the reporter's own SimpleUploader; the reporter now owns the recording
    // uploader, and the raw pointer only borrows it.
    reporter.SetUploader(uploader);
  }
  UdpReporter reporter;
  RecordingUploader* uploader;
};

TEST_F(ReporterRoutingTest, ChoosesThePushByWhichMapsHoldFields) {
  // The int -1 should reach the uploader as 4294967295.
  reporter.Report({{L"n", -1}}, {{L"s", L"t"}});
  reporter.Report({{L"n", 5}}, {});
  reporter.Report({}, {{L"s", L"t"}});
  reporter.Report({}, {});  // two empty maps queue nothing
  ASSERT_EQ(uploader->pushes.size(), 3u);
  EXPECT_EQ(uploader->pushes[0].kind, "both");
  EXPECT_EQ(uploader->pushes[0].ints.at(L"n"), 4294967295u);
  EXPECT_EQ(uploader->pushes[1].kind, "ints");
  EXPECT_EQ(uploader->pushes[2].kind, "strings");
  EXPECT_EQ(uploader->pushes[2].strings.at(L"s"), L"t");
}

TEST_F(ReporterRoutingTest, ReportPairs) {
  // Mismatched sizes and two empty vectors both queue nothing.
  reporter.ReportPairs({L"a", L"b"}, {L"1"});
  reporter.ReportPairs({}, {});
  EXPECT_TRUE(uploader->pushes.empty());
  // The repeated key "a" keeps its last value, "3".
  reporter.ReportPairs({L"a", L"b", L"a"}, {L"1", L"2", L"3"});
  ASSERT_EQ(uploader->pushes.size(), 1u);
  EXPECT_EQ(uploader->pushes[0].strings, (StringFieldMap{{L"a", L"3"}, {L"b", L"2"}}));
}

TEST_F(ReporterRoutingTest, ReportTest) {
  // A caller's key "test123" overwrites the timestamp, so the first push holds a single field.
  reporter.ReportTest(L"test123", L"mine");
  reporter.ReportTest(L"k", L"v");
  ASSERT_EQ(uploader->pushes.size(), 2u);
  EXPECT_EQ(uploader->pushes[0].strings, (StringFieldMap{{L"test123", L"mine"}}));
  EXPECT_EQ(uploader->pushes[1].strings.at(L"k"), L"v");
  const std::wstring time = uploader->pushes[1].strings.at(L"test123");
  EXPECT_FALSE(time.empty());
  EXPECT_EQ(time.find_first_not_of(L"0123456789"), std::wstring::npos);
}

TEST_F(ReporterRoutingTest, StartRunsTheUploaderOnlyWithoutError) {
  reporter.Start();
  EXPECT_EQ(uploader->starts, 1);
  // Type 3 sets error 1, so the following Start must not start the uploader again.
  reporter.Init(3);
  EXPECT_EQ(reporter.GetError(), 1);
  reporter.Start();
  EXPECT_EQ(uploader->starts, 1);
}

TEST(ReporterInitTest, ConstructionState) {
  ScopedOverride host(Key::kCollectorHost, "127.0.0.1");
  // A dotted host is resolved without a name server, so the address is loopback in network byte
  // order.
  UdpReporter reporter(39600);
  EXPECT_EQ(reporter.GetError(), 0);
  EXPECT_FALSE(reporter.HasError());
  EXPECT_NE(reporter.GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(reporter.GetHost(), "127.0.0.1");
  const sockaddr_in address = reporter.GetAddress();
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohs(address.sin_port), 39600);
  EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(Reporter::IsValidType(1));
  EXPECT_TRUE(Reporter::IsValidType(2));
  EXPECT_FALSE(Reporter::IsValidType(3));
}

TEST(ReporterInitTest, TypeThreeMakesNoSocketAndStartsNoWorker) {
  ScopedOverride host(Key::kCollectorHost, "127.0.0.1");
  int opened = 0;
  // The opener counts its calls, to show that Init(3) opens no socket.
  UdpReporter reporter(39600, ReporterEnv{{}, [&](int f, int t, int p) -> SOCKET {
                                            ++opened;
                                            return ::socket(f, t, p);
                                          }});
  // Closed first, so the failed Init below leaves no socket in place and GetSocket reads
  // INVALID_SOCKET.
  reporter.Close();
  reporter.Init(3);
  EXPECT_EQ(reporter.GetError(), 1);
  EXPECT_EQ(reporter.GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(opened, 1);  // only the constructor's
  reporter.Start();
  EXPECT_FALSE(reporter.GetUploader()->IsRunning());
}

TEST(ReporterInitTest, SocketThatCannotBeOpenedStartsNoWorker) {
  ScopedOverride host(Key::kCollectorHost, "127.0.0.1");
  UdpReporter reporter(39600, ReporterEnv{{}, [](int, int, int) { return INVALID_SOCKET; }});
  EXPECT_EQ(reporter.GetError(), 3);
  EXPECT_TRUE(reporter.HasError());
  reporter.Start();
  EXPECT_FALSE(reporter.GetUploader()->IsRunning());
  reporter.Report({{L"n", 1}}, {{L"s", L"t"}});  // queued, never sent, dropped at the end
}

TEST(ReporterInitTest, HostSettingAndSetHost) {
  ScopedOverride host(Key::kCollectorHost, "collector.invalid");
  std::vector<std::string> asked;
  // The custom resolver replaces the system one entirely, so it is asked even for dotted hosts and
  // records each host it is asked about.
  UdpReporter reporter(39600, ReporterEnv{[&](const std::string& h) -> std::optional<std::uint32_t> {
                                            asked.push_back(h);
                                            return std::nullopt;
                                          },
                                          {}});
  EXPECT_EQ(reporter.GetAddress().sin_addr.s_addr, 0u);
  reporter.SetHost("127.0.0.2");
  EXPECT_EQ(reporter.GetAddress().sin_addr.s_addr, 0u);  // changes only at the next Init
  // An empty host is stored as an empty text.
  reporter.SetHost(std::string());
  EXPECT_EQ(reporter.GetHost(), "");
  reporter.SetHost(std::string("127.0.0.3"));
  reporter.Reopen();
  EXPECT_EQ(asked, (std::vector<std::string>{"collector.invalid", "127.0.0.3"}));
}

size_t OpenDescriptors() {
  size_t n = 0;
  // Counts the entries in /proc/self/fd; any descriptor the iterator holds is counted in every
  // call, so two counts can be compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ReporterInitTest, ReopeningReplacesTheSocket) {
  ScopedOverride host(Key::kCollectorHost, "127.0.0.1");
  UdpReporter reporter(39600);
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    reporter.Reopen();
    // Each Init after Reopen closes the socket that Reopen opened, so 40 openings should leave the
    // descriptor count unchanged.
    reporter.Init(1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_NE(reporter.GetSocket(), INVALID_SOCKET);
  reporter.Close();
  EXPECT_EQ(reporter.GetSocket(), INVALID_SOCKET);
  reporter.Close();  // a second close is harmless
}

TEST(ResolveIpv4Test, NumericAddressesNeverReachANameServer) {
  // Parsed without a name server; the expected value is in network byte order.
  EXPECT_EQ(platform::net::ResolveIpv4("127.0.0.2"), htonl(0x7F000002));
  EXPECT_EQ(platform::net::ResolveIpv4(""), std::nullopt);
  EXPECT_EQ(platform::net::ResolveIpv4("localhost"), htonl(INADDR_LOOPBACK));  // /etc/hosts
}

}  // namespace
