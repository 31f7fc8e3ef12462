// A network of the test's own: a private network namespace with its own
// loopback, for a test that must listen on a fixed, well-known port (80)
// without taking it from anything else on the machine.
#pragma once

#include <string>

namespace platform::test_support {

// Moves the calling thread into a new network namespace whose loopback is
// up: from then on, the sockets it opens, the threads it starts and the
// programs it starts see only that network, where every address of
// 127.0.0.0/8 (and ::1) is this machine and every port is free. Other
// threads that already run stay where they were. Call it first thing in a
// test that runs in a process of its own (ctest runs each case so).
// Answers "" when done, else why it could not be done (making a namespace
// needs root, or CAP_SYS_ADMIN).
std::string EnterPrivateNetwork();

}  // namespace platform::test_support
