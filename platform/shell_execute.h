// Starting a program the way the installer starts the game and the
// accelerator: "cmd" with /c Start "" "NAME" in the program's own folder.
//
// Only that one request is served. NAME is taken from the working folder and
// nowhere else: never searched on PATH and never handed to a shell.
//   - NAME with its run bit set is started as its own process in a new
//     session, with no descriptor of ours open and no zombie left behind.
//   - NAME without the run bit (a downloaded Windows program has none) is
//     opened with the desktop's default application for its type.
// Either way the program gets our environment without BRINDLE_URL_SIGN_KEY,
// BRINDLE_FILE_SERVER_URL and BRINDLE_TIME_SERVICE_URL (the key, and URLs
// that may carry a password); every other variable passes unchanged, and
// our own environment stays as it is. (Desktop launchers are not started
// here: the desktop starts them, with its own environment.)
// Every other request is refused.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

// An instance handle; ShellExecuteW answers a number in it.
using HINSTANCE = HMODULE;

// ShellExecuteW's answers of 32 and below are errors.
constexpr int SE_ERR_FNF = 2;              // file not found
constexpr int SE_ERR_PNF = 3;              // folder not found
constexpr int SE_ERR_ACCESSDENIED = 5;     // refused: not in the folder, not runnable
constexpr int SE_ERR_OOM = 8;              // out of memory or processes
constexpr int SE_ERR_BAD_FORMAT = 11;      // not a program the system can start
constexpr int SE_ERR_NOASSOC = 31;         // not a request we serve / no application for the type

// Answers a value above 32 when the program was started (or the file was
// handed to its default application), else one of the SE_ERR_ codes above as
// the handle's value; GetLastError then holds a Win32 error code. The owner
// window is not used; the show command only concerns cmd's own console,
// which does not exist here.
HINSTANCE ShellExecuteW(HWND hwnd, const wchar_t* operation, const wchar_t* file,
                        const wchar_t* parameters, const wchar_t* directory, int showCmd);

// The number inside ShellExecuteW's answer.
inline int ShellExecuteResult(HINSTANCE h) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

namespace platform {
// The file name inside the parameters /c Start "" "NAME" (the keywords in any
// case, exactly one blank between the parts); empty when the text has another
// form or NAME is not a plain file name (empty, ".", "..", a separator, a
// quote or a control character).
std::wstring ParseStartParameters(const wchar_t* parameters);
}  // namespace platform
