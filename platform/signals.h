// Process-wide signal dispositions.
#pragma once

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

}  // namespace platform
