// The desktop shell: special folders, desktop launchers (what a shell link is
// on a freedesktop desktop), the recursive folder delete, and COM start-up,
// which has nothing to do here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

// Special-folder ids.
constexpr int CSIDL_COMMON_PROGRAMS = 23;          // the all-users programs menu
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 25;  // the all-users desktop

// COM needs no start-up here; these keep the calls balanced and answer S_OK.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

namespace platform {

// The folder's path (UTF-8, no trailing '/'), or empty:
// - the all-users desktop: BRINDLE_COMMON_DESKTOP, else the desktop folder of
//   the XDG user directories; empty when that folder does not exist (nothing
//   is created);
// - the all-users programs menu: BRINDLE_COMMON_PROGRAMS
//   (default /usr/local/share/applications);
// - any other id: empty.
std::string SpecialFolderPath(int csidl);

// The desktop folder as the XDG user directories name it: XDG_DESKTOP_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), else
// ~/Desktop. Empty when no home folder is known or when the entry names the
// home folder itself (the desktop is switched off). Whether it exists is not
// checked.
std::string XdgDesktopFolder();

// A launcher file: a freedesktop desktop entry of type Application.
struct DesktopLauncher {
  std::string name;                  // Name: the visible title
  std::string comment;               // Comment (left out when empty)
  std::vector<std::string> command;  // Exec: the program, then its arguments
  std::string workingFolder;         // Path (left out when empty)
  std::string icon;                  // Icon (left out when empty)
};

// The shell script that runs its "$0" with its arguments, as a launcher's
// Exec gives them: sh -c SCRIPT PROGRAM ARGUMENTS...
inline constexpr char kRunProgramScript[] = "exec \"$0\" \"$@\"";

// The Exec command of a launcher that opens `program` as the installer's
// start buttons do, decided when it is called: a regular file with a run bit
// is run itself with `arguments`; when its path holds a '%', through
// "sh -c kRunProgramScript PROGRAM ARGUMENTS..." (GLib looks the program up
// before it undoes the doubled '%', and would not load the launcher; `sh`
// takes no word after the script for an option or a setting, whatever it
// holds). Any other file (a downloaded Windows program has no run bit) is
// opened by the desktop's default application for its type through
// "gio open" (libglib2.0-bin), which passes no arguments.
// The launcher's Path line then gives either one its folder.
std::vector<std::string> LauncherCommand(const std::string& program, const std::vector<std::string>& arguments);

// Writes the launcher to a temporary file beside `path`, makes it executable
// (0755) and renames it over `path`. Every value is escaped, so no text can
// start a line or a key of its own. False (with the last error) when the
// launcher has no program or the file cannot be written; nothing is left behind.
bool WriteDesktopLauncher(const std::string& path, const DesktopLauncher& launcher);

// Reads the [Desktop Entry] group of a launcher file back, undoing the escapes
// and the quoting of Exec. False when the file cannot be read, has no such
// group, or its Exec cannot be split.
bool ReadDesktopLauncher(const std::string& path, DesktopLauncher* launcher);

// The pieces of a desktop-entry value.
std::string EscapeDesktopValue(std::string_view value);
std::string UnescapeDesktopValue(std::string_view value);
// One Exec argument, quoted when it needs to be (before value escaping).
std::string QuoteExecArgument(std::string_view argument);
// Splits an Exec command (after value unescaping); false on an open quote.
bool SplitExecCommand(std::string_view exec, std::vector<std::string>* arguments);

// Deletes a folder with everything in it, by descriptors relative to each
// folder (so no path length limit applies below `path`). Symbolic links are
// removed, never followed; a file without any write bit in its mode stays,
// and so does every folder above it. True only when `path` itself is gone.
// `path` itself must be a real folder: a link is not entered and stays.
// A mount point (another file system, or a bind mount, told apart by its
// mount id) is never entered, `path` included: it is only removed as an
// empty folder, which fails while it is mounted, so the answer is false and
// nothing on the mounted side is touched.
bool DeleteTree(const std::string& path);

}  // namespace platform
