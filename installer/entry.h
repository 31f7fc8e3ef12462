// The program's entry: sets up the window kit, shows the main window, runs
// the message loop until the window is gone and tears everything down.
#pragma once

#include "kit/win_ui.h"

// Answers the message loop's value. Only the instance handle is used; the
// command line and the show command are not read.
int wWinMain(HINSTANCE instance, HINSTANCE previous, wchar_t* commandLine, int showCommand);
