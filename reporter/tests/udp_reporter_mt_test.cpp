// Real datagrams on the loopback: a receiver on an ephemeral port of a
// loopback host of this test's own plays the collector; the sending rule is
// chosen with SetPort, so no fixed port is bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/settings.h"
#include "platform/testing/own_host.h"
#include "platform/udp_receiver.h"
#include "reporter/reporter.h"
#include "reporter/tests/telemetry_test_util.h"

using namespace qv_reporter;
using platform::net::UdpReceiver;
using platform::settings::Key;
using platform::settings::ScopedOverride;
using platform::test_support::OwnLoopbackHost;
using telemetry_test::DebugCapture;
using telemetry_test::Inflate;

namespace {

constexpr int kWaitMs = 10000;
// How long the receiver listens for a datagram that must not come. It is
// read only once the reporter has gone: its destructor stops the worker,
// which first finishes the report it holds or takes the one still queued,
// so every report given (one at most still waiting) has been handled by then.
constexpr int kQuietMs = 300;
const std::string kExampleJson = "{\n    \"_x\": \"udp_demo\",\n    \"game_id\": 28238\n}";
// "QV_ES 上报zlib数据sendto错误,err:" and "QV_ES 上报采用zlib压缩" as UTF-8.
const std::string kSendFailed =
    "QV_ES \xE4\xB8\x8A\xE6\x8A\xA5zlib\xE6\x95\xB0\xE6\x8D\xAEsendto\xE9\x94\x99\xE8\xAF\xAF,err:";
const std::string kCompressing =
    "QV_ES \xE4\xB8\x8A\xE6\x8A\xA5\xE9\x87\x87\xE7\x94\xA8zlib\xE5\x8E\x8B\xE7\xBC\xA9";

class UdpReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(receiver.ok()) << receiver.Error(); }
  // A started reporter aimed at the receiver, sending by the rule of port `rule`.
  std::unique_ptr<UdpReporter> Make(std::uint16_t rule, ReporterEnv env = {}) {
    return MakeTo(receiver.port(), rule, std::move(env));
  }
  // The same, aimed at port `to`.
  std::unique_ptr<UdpReporter> MakeTo(std::uint16_t to, std::uint16_t rule, ReporterEnv env = {}) {
    auto reporter = std::make_unique<UdpReporter>(to, std::move(env));
    EXPECT_EQ(reporter->GetError(), 0);
    reporter->SetPort(rule);
    reporter->Start();
    return reporter;
  }
  const std::string hostName = OwnLoopbackHost();
  ScopedOverride host{Key::kCollectorHost, hostName};
  UdpReceiver receiver{hostName, 0};
};

TEST_F(UdpReporterTest, CompressedPortSendsOneZlibStreamOfTheJsonText) {
  DebugCapture debug;
  auto reporter = Make(39600);
  reporter->Report({{L"game_id", 28238}}, {{L"_x", L"udp_demo"}});
  auto datagram = receiver.Receive(kWaitMs);
  ASSERT_TRUE(datagram);
  ASSERT_GE(datagram->size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>((*datagram)[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>((*datagram)[1]), 0x9C);
  EXPECT_EQ(Inflate(*datagram), kExampleJson);
  reporter.reset();
  EXPECT_EQ(debug.Count(kCompressing), 1u);
  EXPECT_EQ(debug.Count(kSendFailed), 0u);
}

TEST_F(UdpReporterTest, OtherPortsSendThePlainText) {
  for (std::uint16_t rule : {std::uint16_t(0), std::uint16_t(12345), std::uint16_t(39601)}) {
    auto reporter = Make(rule == 0 ? receiver.port() : rule);
    reporter->Report({{L"game_id", 28238}}, {{L"_x", L"udp_demo"}});
    EXPECT_EQ(receiver.Receive(kWaitMs), kExampleJson) << rule;
  }
}

TEST_F(UdpReporterTest, SilentPortsSendNothing) {
  for (std::uint16_t rule : {std::uint16_t(39500), std::uint16_t(39700)}) {
    auto reporter = Make(rule);
    reporter->Report({{L"n", 1}}, {{L"s", L"t"}});
    reporter.reset();
    EXPECT_EQ(receiver.Receive(kQuietMs), std::nullopt) << rule;
  }
}

TEST_F(UdpReporterTest, SingleKindReportsAreObjectsOfThatKind) {
  auto reporter = Make(receiver.port());
  reporter->Report({{L"only", -1}}, {});
  EXPECT_EQ(receiver.Receive(kWaitMs), "{\n    \"only\": 4294967295\n}");
  reporter->Report({}, {{L"text", L"\u4E2D"}});
  EXPECT_EQ(receiver.Receive(kWaitMs), "{\n    \"text\": \"\xE4\xB8\xAD\"\n}");
  reporter->Report({}, {});
  reporter.reset();
  EXPECT_EQ(receiver.Receive(kQuietMs), std::nullopt);
}

TEST_F(UdpReporterTest, TenReportsInABurstArriveInOrder) {
  auto reporter = Make(39600);
  for (int i = 0; i < 10; ++i) {
    reporter->Report({{L"seq", i}}, {{L"x_event_id", L"burst_" + std::to_wstring(i)}});
  }
  for (int i = 0; i < 10; ++i) {
    auto datagram = receiver.Receive(kWaitMs);
    ASSERT_TRUE(datagram) << i;
    EXPECT_EQ(Inflate(*datagram), "{\n    \"x_event_id\": \"burst_" + std::to_string(i) +
                                      "\",\n    \"seq\": " + std::to_string(i) + "\n}");
  }
  reporter.reset();
  EXPECT_EQ(receiver.Receive(kQuietMs), std::nullopt);
}

TEST_F(UdpReporterTest, UnresolvableHostSendsNothingAndSaysSoOncePerReport) {
  DebugCapture debug;
  ReporterEnv env;
  env.resolve = [](const std::string&) -> std::optional<std::uint32_t> { return std::nullopt; };
  // A datagram to 0.0.0.0 would reach this machine's own listener on
  // 127.0.0.1: one listens there, on a port of its own.
  UdpReceiver local("127.0.0.1", 0);
  ASSERT_TRUE(local.ok()) << local.Error();
  auto reporter = MakeTo(local.port(), 39600, std::move(env));
  EXPECT_EQ(reporter->GetAddress().sin_addr.s_addr, 0u);
  for (int i = 0; i < 3; ++i) reporter->Report({{L"n", i}}, {{L"s", L"t"}});
  ASSERT_TRUE(debug.WaitFor(kSendFailed, 3, kWaitMs));
  reporter.reset();  // joins the worker: every report has been handled
  EXPECT_EQ(debug.Count(kSendFailed), 3u);
  EXPECT_EQ(local.Receive(kQuietMs), std::nullopt);
}

TEST_F(UdpReporterTest, UnresolvableHostAtAPlainPortSendsNothingSilently) {
  DebugCapture debug;
  ReporterEnv env;
  env.resolve = [](const std::string&) -> std::optional<std::uint32_t> { return std::nullopt; };
  UdpReceiver local("127.0.0.1", 0);  // where a datagram to 0.0.0.0 would arrive
  ASSERT_TRUE(local.ok()) << local.Error();
  auto reporter = MakeTo(local.port(), local.port(), std::move(env));
  reporter->Report({{L"n", 1}}, {});
  reporter.reset();
  EXPECT_EQ(local.Receive(kQuietMs), std::nullopt);
  EXPECT_TRUE(debug.Texts().empty());
}

TEST_F(UdpReporterTest, SocketThatCouldNotBeOpenedStartsNoWorker) {
  ReporterEnv env;
  env.openSocket = [](int, int, int) { return INVALID_SOCKET; };
  auto reporter = std::make_unique<UdpReporter>(receiver.port(), std::move(env));
  EXPECT_EQ(reporter->GetError(), 3);
  reporter->Start();
  EXPECT_FALSE(reporter->GetUploader()->IsRunning());
  reporter->Report({{L"n", 1}}, {{L"s", L"t"}});
  reporter.reset();
  EXPECT_EQ(receiver.Receive(kQuietMs), std::nullopt);
}

TEST_F(UdpReporterTest, SetHostTakesEffectAtReopen) {
  const std::string second = OwnLoopbackHost();
  UdpReceiver other(second, receiver.port());
  ASSERT_TRUE(other.ok()) << other.Error();
  auto reporter = std::make_unique<UdpReporter>(receiver.port());
  reporter->SetHost(second);
  reporter->Reopen();
  reporter->Start();
  reporter->Report({}, {{L"to", L"second"}});
  EXPECT_EQ(other.Receive(kWaitMs), "{\n    \"to\": \"second\"\n}");
  reporter.reset();
  EXPECT_EQ(receiver.Receive(kQuietMs), std::nullopt);
}

TEST_F(UdpReporterTest, HostSettingPointsAReporterAtAnotherLoopbackAddress) {
  // How owners' tests aim a reporter built for 39600 at their own listener.
  const std::string thirdName = OwnLoopbackHost();
  UdpReceiver other(thirdName, 0);
  ASSERT_TRUE(other.ok()) << other.Error();
  ScopedOverride third(Key::kCollectorHost, thirdName);
  UdpReporter reporter(other.port());
  reporter.SetPort(39600);
  reporter.Start();
  reporter.Report({{L"game_id", 28238}}, {{L"_x", L"udp_demo"}});
  auto datagram = other.Receive(kWaitMs);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(Inflate(*datagram), kExampleJson);
}

// The reporter's own uploader, watched: for every entry it hands over it
// notes, under the worker's lock, whether the stop had been requested by then.
class StopWatchingUploader : public SimpleUploader {
 public:
  // The first hand-over waits until `destroying` is set, so the worker is
  // busy, with a backlog queued, when its reporter goes away.
  StopWatchingUploader(Helper* helper, const std::atomic<bool>* destroying, std::atomic<int>* sent,
                       std::atomic<int>* afterStop)
      : SimpleUploader(helper), destroying_(destroying), sent_(sent), afterStop_(afterStop) {}
  // Joins while this object is whole, as the uploader it stands for does.
  ~StopWatchingUploader() override { Stop(); }
  void Upload(const std::string& json) override {
    if (m_stop.load()) afterStop_->fetch_add(1);
    while (!destroying_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SimpleUploader::Upload(json);  // the real datagram
    sent_->fetch_add(1);
  }

 private:
  const std::atomic<bool>* destroying_;
  std::atomic<int>* sent_;
  std::atomic<int>* afterStop_;
};

TEST_F(UdpReporterTest, DestroyingWithReportsPendingSendsAtMostOneEntryAfterTheStop) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> destroying{false};
    std::atomic<int> sent{0};
    std::atomic<int> afterStop{0};
    auto reporter = std::make_unique<UdpReporter>(receiver.port());
    ASSERT_EQ(reporter->GetError(), 0);
    reporter->SetPort(39600);
    reporter->SetUploader(new StopWatchingUploader(reporter.get(), &destroying, &sent, &afterStop));
    for (int i = 0; i < 50; ++i) reporter->Report({{L"i", i}}, {{L"s", L"t"}});
    reporter->Start();
    destroying = true;
    reporter.reset();
    EXPECT_LE(afterStop.load(), 1);
    // Every entry handed over left as one datagram, in order, and nothing
    // came after the reporter was gone.
    int received = 0;
    while (auto datagram = receiver.Receive(50)) {
      auto json = Inflate(*datagram);
      ASSERT_TRUE(json);
      EXPECT_NE(json->find("\"i\": " + std::to_string(received) + "\n"), std::string::npos) << *json;
      ++received;
    }
    EXPECT_EQ(received, sent.load());
    EXPECT_GE(sent.load(), 1);
  }
}

}  // namespace
