// brindle-wick-installer: the installer's window on the desktop.
//
// Exit status: 128 plus the signal's number when a SIGHUP, SIGINT or SIGTERM
// came while the program ran, whether the window was still there to end in
// order or already gone (the program still ending: the services shutting
// down, the download job's last request); when several came, the first one.
// Otherwise the window's: 0 when it was closed, also after a confirmed exit.
// A signal that the program was started with ignored (nohup) stays ignored
// and counts for nothing.
#include <chrono>
#include <cstdio>

#include "download/settings_check.h"
#include "installer/entry.h"
#include "installer/main_dlg.h"
#include "installer/stop_signals.h"
#include "kit/gtk/gtk_backend.h"
#include "kit/wnd_core.h"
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
  // instead of ending the process with the file left behind, and the process
  // ends within kStopSignalExitLimit of the first one.
  installer::StopSignals stopSignals(kStopSignalExitLimit);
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
  const int windowStatus = wWinMain(instance, nullptr, nullptr, SW_SHOWNORMAL);
  // The window and the services are gone: a signal from here on is dropped.
  const int result = stopSignals.Finish(windowStatus);
  kit::InstallBackend(nullptr);  // the display is closed before the statics go
  return result;
}
