// brindle-wick-installer: the installer's window on the desktop.
//
// Exit status: the window's (0 when it was closed), or 128 + the signal's
// number when SIGHUP, SIGINT or SIGTERM ended it.
#include <chrono>
#include <cstdio>
#include <optional>

#include "download/settings_check.h"
#include "installer/entry.h"
#include "installer/main_dlg.h"
#include "kit/gtk/gtk_backend.h"
#include "kit/wnd_core.h"
#include "platform/exit_deadline.h"
#include "platform/module.h"
#include "platform/signals.h"

namespace {
// How long the program may take to end after a stop signal. The window waits
// at most 10 s for a confirmed stop to finish; a job stops its transfer
// within about a second, and each of its requests has a time limit of 3 s.
// What still runs at the limit (at worst the job's last time-stamp request,
// its temporary file long gone) ends with the process.
constexpr std::chrono::milliseconds kStopSignalExitLimit(12000);
static_assert(kStopSignalExitLimit.count() >= kStopSignalWaitMs + 2000);
}  // namespace

int main() {
  // Before any other thread starts: SIGINT, SIGTERM and SIGHUP ask the window
  // to end in order (the download job stopped, its temporary file removed)
  // instead of ending the process with the file left behind.
  platform::ExitDeadline exitDeadline;
  std::optional<platform::StopSignalWatcher> stopSignals;
  stopSignals.emplace([&exitDeadline](int signal) {
    kit::PostStopRequest(signal);
    exitDeadline.Arm(kStopSignalExitLimit, 128 + signal);
  });
  // A file-size limit makes the download fail like a full disk.
  platform::CatchFileSizeLimitSignalOnce();
  // Every setting that cannot work is named once, before the window opens;
  // the program then goes on as it would without this.
  download_settings::PrintSettingProblems("brindle-wick-installer", stderr);
  if (!kit::InstallDesktopBackend()) {
    std::fprintf(stderr, "brindle-wick-installer: no display can be opened (is DISPLAY set?)\n");
    return 1;
  }
  HINSTANCE instance = platform::ModuleFromAddress(reinterpret_cast<const void*>(&wWinMain));
  const int result = wWinMain(instance, nullptr, nullptr, SW_SHOWNORMAL);
  // The window and the services are gone: a signal from here on is dropped.
  stopSignals.reset();
  exitDeadline.Disarm();
  kit::InstallBackend(nullptr);  // the display is closed before the statics go
  return result;
}
