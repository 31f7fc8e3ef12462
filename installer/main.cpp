// brindle-wick-installer: the installer's window on the desktop.
#include <cstdio>

#include "download/settings_check.h"
#include "installer/entry.h"
#include "kit/gtk/gtk_backend.h"
#include "kit/wnd_core.h"
#include "platform/module.h"
#include "platform/signals.h"

int main() {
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
  kit::InstallBackend(nullptr);  // the display is closed before the statics go
  return result;
}
