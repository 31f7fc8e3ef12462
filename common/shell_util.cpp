/*
 * Turns wide-string shell requests into desktop launcher files and folders on the native file
 * system. CreateDesktopShortcut and CreateStartMenuFolder look up a special folder, refuse a name
 * that is not one plain component, clear what is there under that name and then create the new
 * entry. CreateShortcut converts each text to UTF-8, splits the arguments with SplitArguments and
 * passes the filled launcher to platform::WriteDesktopLauncher.
 */
#include "common/shell_util.h"

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/sync.h"

namespace {

constexpr wchar_t kLinkSuffix[] = L".desktop";

// The folder the target lives in: up to, not including, its last separator;
// the root for a target right below it; the whole target when it has none.
// The target is a native path ('\' already turned into '/').
std::string WorkingFolderOf(const std::string& target) {
  std::string::size_type slash = target.find_last_of(platform::kPathSeparator);
  if (slash == std::string::npos) return target;
  // For example, "/run" gives "/" rather than an empty folder, "/opt/app/run" gives "/opt/app",
  // and "run" gives "run".
  if (slash == 0) return target.substr(0, 1);
  return target.substr(0, slash);
}

// Takes the text after the last separator and cuts the suffix only when something comes before it:
// "/x/Game.desktop" gives "Game", while a file named just ".desktop" keeps its whole name.
std::wstring TitleOf(const std::wstring& linkPath) {
  std::wstring::size_type slash = linkPath.find_last_of(platform::kPathSeparatorW);
  std::wstring name = slash == std::wstring::npos ? linkPath : linkPath.substr(slash + 1);
  const std::wstring suffix = kLinkSuffix;
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

}  // namespace

std::wstring GetSpecialFolderPath(int csidl) { return Utf8ToWide(platform::SpecialFolderPath(csidl)); }

bool IsPlainName(const std::wstring& name) {
  // Both separator kinds are refused because the name is joined after a special folder, and the
  // joined path must stay one level below it.
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\") == std::wstring::npos;
}

std::vector<std::wstring> SplitArguments(const std::wstring& arguments) {
  std::vector<std::wstring> words;
  std::wstring current;
  bool inWord = false;
  bool quoted = false;
  const std::size_t n = arguments.size();
  for (std::size_t i = 0; i < n;) {
    wchar_t c = arguments[i];
    // A run counts only by what follows it. Three backslashes and then a quote give one backslash
    // and a literal quote. Two give one backslash and leave the quote to open or close a quoted
    // part.
    if (c == L'\\') {
      std::size_t run = 0;
      while (i < n && arguments[i] == L'\\') {
        ++run;
        ++i;
      }
      inWord = true;
      if (i < n && arguments[i] == L'"') {
        current.append(run / 2, L'\\');
        if (run % 2 == 1) {
          current.push_back(L'"');
          ++i;
        }
        // An even run leaves the quote for the next turn of the loop.
      } else {
        current.append(run, L'\\');
      }
      continue;
    }
    if (c == L'"') {
      // A quote starts a word by itself, so a lone pair of quotes between blanks gives an empty
      // word.
      inWord = true;
      // Only inside a quoted part does a doubled quote give one literal quote and keep the part
      // open.
      if (quoted && i + 1 < n && arguments[i + 1] == L'"') {
        current.push_back(L'"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted && (c == L' ' || c == L'\t')) {
      if (inWord) {
        words.push_back(current);
        current.clear();
        inWord = false;
      }
      ++i;
      continue;
    }
    current.push_back(c);
    inWord = true;
    ++i;
  }
  if (inWord) words.push_back(current);
  return words;
}

bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath,
                    const std::wstring& description, const std::wstring& arguments,
                    const std::wstring& iconPath) {
  CoInitialize(nullptr);
  platform::DesktopLauncher launcher;
  launcher.name = WideToUtf8(TitleOf(linkPath));
  launcher.comment = WideToUtf8(description);
  // The target is a file path like any other: '\' separates folders too.
  const std::string program = platform::NativePath(target);
  std::vector<std::string> words;
  for (const std::wstring& word : SplitArguments(arguments)) words.push_back(WideToUtf8(word));
  launcher.command = platform::LauncherCommand(program, words);
  launcher.workingFolder = WorkingFolderOf(program);
  launcher.icon = WideToUtf8(iconPath);
  bool saved = platform::WriteDesktopLauncher(platform::NativePath(linkPath), launcher);
  CoUninitialize();
  return saved;
}

bool CreateDesktopShortcut(const std::wstring& target, const std::wstring& name,
                           const std::wstring& description, const std::wstring& arguments,
                           const std::wstring& iconPath) {
  // An empty path ends the call before the name check, so ERROR_INVALID_NAME is set only for a
  // name that fails IsPlainName.
  std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  if (desktop.empty()) return false;
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::wstring link = desktop + platform::kPathSeparatorW + name + kLinkSuffix;
  DeleteFileW(link.c_str());  // an older shortcut of that name goes first
  return CreateShortcut(target, link, description, arguments, iconPath);
}

std::wstring CreateStartMenuFolder(const std::wstring& name) {
  std::wstring programs = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
  if (programs.empty()) return {};
  if (!IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  std::wstring path = programs + platform::kPathSeparatorW + name;
  // Its result is not checked; the answer rests on CreateDirectoryW alone.
  DeleteDirectoryTree(path.c_str());
  if (!CreateDirectoryW(path.c_str(), nullptr)) return {};
  return path;
}

// A null folder gets ERROR_INVALID_PARAMETER. Any other path goes through platform::NativePath
// first, so '\' separates folders here too.
BOOL DeleteDirectoryTree(const wchar_t* folder) {
  if (!folder) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return platform::DeleteTree(platform::NativePath(std::wstring_view(folder))) ? TRUE : FALSE;
}
