// Loopback hosts that belong to one test process alone, for telemetry
// listeners and senders alike.
//
// The collector's port is fixed, so two test processes that share a host
// (ctest -j, or two builds' suites at once) take each other's listener
// address or receive each other's datagrams. All of 127.0.0.0/8 reaches this
// machine, and the collector host is a setting: every test takes hosts of
// its own from here and hands them to child programs through
// BRINDLE_COLLECTOR_HOST.
//
// The hosts lie in 127.64.0.0/10, which no fixed address of the suite uses
// (the fake servers sit on 127.0.0.1), and never end in .0 or .255. Each host
// handed out is held for the rest of the process's life under an abstract
// local socket name, so no other live process is handed the same one, and
// this process is never handed one twice; the name goes away when the
// process ends. The process id picks where a process starts in the range,
// so processes seldom try the same host.
#pragma once

#include <cstdint>
#include <string>

namespace platform::test_support {

// The number of hosts in the range.
inline constexpr std::uint32_t kLoopbackHostCount = 64u * 256u * 254u;

// Host number `index` of the range (counted modulo kLoopbackHostCount),
// dotted: 0 is "127.64.0.1", 253 "127.64.0.254", 254 "127.64.1.1".
std::string LoopbackHostAt(std::uint32_t index);

// The first host at or after number `from` that no live process holds,
// held by this process from now on. Throws std::runtime_error when no host
// can be had.
std::string ClaimLoopbackHost(std::uint32_t from);

// A host that no other live process holds and that this process has not
// been handed before. Safe from any thread. Throws std::runtime_error when
// no host can be had.
std::string OwnLoopbackHost();

}  // namespace platform::test_support
