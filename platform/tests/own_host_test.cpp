// The loopback hosts that test processes take for their telemetry: inside
// 127.64.0.0/10, never .0 or .255, never handed out twice while their holder
// lives, and free again once it has ended.
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/own_host.h"
#include "platform/udp_receiver.h"

namespace {

using platform::net::UdpReceiver;
using platform::test_support::ClaimLoopbackHost;
using platform::test_support::kLoopbackHostCount;
using platform::test_support::LoopbackHostAt;
using platform::test_support::OwnLoopbackHost;

TEST(OwnHostTest, HostNumbersCoverTheRangeWithoutZeroOr255) {
  struct Case {
    std::uint32_t index;
    const char* host;
  } cases[] = {
      {0, "127.64.0.1"},
      {253, "127.64.0.254"},
      {254, "127.64.1.1"},
      {254 * 256 - 1, "127.64.255.254"},
      {254 * 256, "127.65.0.1"},
      {kLoopbackHostCount - 1, "127.127.255.254"},
      {kLoopbackHostCount, "127.64.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoopbackHostAt(c.index), c.host) << c.index;
}

// Each host is new, lies in 127.64.0.0/10 and takes the collector's port.
TEST(OwnHostTest, EveryHostIsNewAndTakesTheCollectorPort) {
  std::set<std::string> seen;
  std::vector<std::unique_ptr<UdpReceiver>> listeners;
  for (int i = 0; i < 300; ++i) {
    const std::string host = OwnLoopbackHost();
    EXPECT_TRUE(seen.insert(host).second) << host;
    in_addr address{};
    ASSERT_EQ(inet_pton(AF_INET, host.c_str(), &address), 1) << host;
    const std::uint32_t a = ntohl(address.s_addr);
    EXPECT_EQ(a & 0xFFC00000u, 0x7F400000u) << host;  // 127.64.0.0/10
    EXPECT_NE(a & 0xFFu, 0u) << host;
    EXPECT_NE(a & 0xFFu, 0xFFu) << host;
    listeners.push_back(std::make_unique<UdpReceiver>(host, 39600));
    ASSERT_TRUE(listeners.back()->ok()) << listeners.back()->Error();
  }
}

TEST(OwnHostTest, AHostIsNeverHandedOutTwiceWithinAProcess) {
  const std::uint32_t from = kLoopbackHostCount / 2 + static_cast<std::uint32_t>(getpid());
  const std::string first = ClaimLoopbackHost(from);
  const std::string second = ClaimLoopbackHost(from);
  EXPECT_NE(first, second);
}

// Claims from `from` in a child process; answers the host the child got.
std::string ClaimInChild(std::uint32_t from) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string host;
    try {
      host = ClaimLoopbackHost(from);
    } catch (const std::exception& e) {
      host = e.what();
    }
    const bool written = write(fds[1], host.data(), host.size()) == static_cast<ssize_t>(host.size());
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + out;
  return out;
}

TEST(OwnHostTest, AnotherProcessIsNotHandedAHostThisOneHoldsAndItsHostsAreFreeWhenItEnds) {
  const std::uint32_t from = kLoopbackHostCount / 4 + static_cast<std::uint32_t>(getpid()) * 3;
  const std::string mine = ClaimLoopbackHost(from);
  const std::string childs = ClaimInChild(from);
  ASSERT_EQ(childs.rfind("127.", 0), 0u) << childs;
  EXPECT_NE(childs, mine);
  // The child has ended: its host can be had again, here and in a new child.
  std::uint32_t childIndex = from;
  for (int i = 0; i < 1000 && LoopbackHostAt(childIndex) != childs; ++i) ++childIndex;
  ASSERT_EQ(LoopbackHostAt(childIndex), childs);
  EXPECT_EQ(ClaimInChild(childIndex), childs);
  EXPECT_EQ(ClaimLoopbackHost(childIndex), childs);
}

}  // namespace
