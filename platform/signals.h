// Process-wide signal dispositions.
#pragma once

#include <functional>
#include <thread>

namespace platform {

// Makes a write to a socket whose peer has gone answer EPIPE instead of
// killing the process with SIGPIPE. Libraries that write to sockets on
// several threads (libcurl with its signal use turned off, OpenSSL) need
// this. Safe to call from any thread, any number of times; acts once.
void IgnoreSigpipeOnce();

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with EFBIG, as a
// full disk fails it, instead of killing the process with SIGXFSZ. The signal
// is caught by a handler that does nothing rather than ignored, so programs
// this process starts get the default disposition back at their exec. For a
// program's start-up; acts once.
void CatchFileSizeLimitSignalOnce();

// Lets a command-line program end its work in order when it is asked to
// stop with SIGINT (Ctrl-C), SIGTERM or SIGHUP, instead of the signal ending
// the process on the spot. Construct it at the start of main, before any
// other thread exists: it blocks the three signals in the calling thread,
// whose later threads inherit the mask, and waits for them on a thread of
// its own, which calls `onSignal` with the signal's number for every one
// that arrives. A signal that the process was started with ignored (nohup,
// a background job) is left ignored. The destructor ends that thread, after
// it has handled every signal that came before; the signals stay blocked,
// so one that comes during the program's last steps is dropped at exit.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void(int)> onSignal);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // False when the signals could not be taken over: they keep their default
  // action then.
  bool ok() const { return thread_.joinable(); }

 private:
  void Run();

  std::function<void(int)> onSignal_;
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace platform
