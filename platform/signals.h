// Process-wide signal dispositions.
#pragma once

namespace platform {

// Makes a write to a socket whose peer has gone answer EPIPE instead of
// killing the process with SIGPIPE. Libraries that write to sockets on
// several threads (libcurl with its signal use turned off, OpenSSL) need
// this. Safe to call from any thread, any number of times; acts once.
void IgnoreSigpipeOnce();

}  // namespace platform
