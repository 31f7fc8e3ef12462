/*
 * Implements CQorFile and the GBK path helpers on top of the platform's Win32-style file calls.
 * Open converts a GBK path to wide text strictly, may create the file's folder first, and keeps
 * both the handle and the path. The reading methods all work at the handle's current position.
 * ReadLine is built from single-byte reads plus StepBack and IsEof, and IsEof queries the position
 * and the size on every call. The conversion helpers copy into caller buffers that are sized in
 * characters, or in bytes for GBK.
 */
#include "common/qor_file.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/codepage.h"
#include "platform/codepage_strict.h"
#include "platform/fs.h"
#include "platform/sync.h"

namespace {

// "缓冲太小" (buffer too small) in GBK.
constexpr char kBufferTooSmall[] = "\xBB\xBA\xB3\xE5\xCC\xAB\xD0\xA1";

// Set as the last error by the handle-based queries when no file is open, so callers can tell that
// case apart from a system failure.
constexpr DWORD kNoFileMarker = 0xFFFFFFFFu;
// Cap on the bytes that one ReadLine call collects; a longer line comes back in pieces over
// several calls.
constexpr std::size_t kMaxLineBytes = 8191;

[[noreturn]] void ThrowBufferTooSmall() { throw std::runtime_error(kBufferTooSmall); }

// A GBK path in the wide form the system calls take; false when it is not GBK.
bool PathToWide(const char* path, std::wstring* wide) {
  // A null path fails as a bad argument, so Open, CreateDirectoryIfMissing and the other callers
  // return their failure value without converting anything.
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return platform::MultiByteToWideStrict(CP_GBK, path, wide);
}

// The longest prefix of `text` of whole characters whose GBK form has at most
// `maxBytes` bytes, as GBK.
std::string FitGbk(std::wstring_view text, std::size_t maxBytes) {
  std::string out;
  std::string piece;
  // Converts one wchar_t at a time and stops at the first one whose bytes would pass maxBytes.
  // Example: with maxBytes 3 and two characters of 2 bytes each, only the first is kept (2 bytes).
  for (wchar_t c : text) {
    WideToMultiByte(CP_GBK, std::wstring_view(&c, 1), &piece);
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
  }
  return out;
}

}  // namespace

CQorFile::CQorFile() : m_handle(nullptr) {}

CQorFile::~CQorFile() { Close(); }

HANDLE CQorFile::Open(const char* path, DWORD disposition, DWORD access) {
  // Closing first means a failed open leaves no handle at all rather than the previous one;
  // m_handle stays null until CreateFileW succeeds.
  Close();
  // The folder result is ignored, so a folder that could not be made shows up as the CreateFileW
  // error instead.
  if (path && (disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) {
    char folder[kQorPathBufferSize];
    GetDirectoryPart(path, folder);  // may throw; the old file is closed by now
    CreateDirectoryIfMissing(folder);
  }
  std::wstring wide;
  if (PathToWide(path, &wide)) {
    DWORD share = access == GENERIC_READ ? FILE_SHARE_READ : 0;
    HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // INVALID_HANDLE_VALUE becomes null, so every other method can test m_handle against null
    // alone.
    m_handle = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
  // The path is stored even when the open failed, and GetPathLastWriteTime reads it later.
  if (path) m_path = path;
  return m_handle;
}

HANDLE CQorFile::Open(const std::string& path, DWORD disposition, DWORD access) {
  return Open(path.c_str(), disposition, access);
}

bool CQorFile::Write(const void* buffer, DWORD length) {
  DWORD written = 0;
  return WriteFile(m_handle, buffer, length, &written, nullptr) != FALSE;
}

bool CQorFile::WriteLine(const char* text) {
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The text's terminator is not written. If the text write fails, the line end is not attempted.
  if (!Write(text, static_cast<DWORD>(std::strlen(text)))) return false;
  return Write("\r\n", 2);
}

bool CQorFile::ReadByte(char* byte, DWORD* read) {
  return ReadFile(m_handle, byte, 1, read, nullptr) == FALSE;
}

bool CQorFile::ReadOne(char* byte) {
  DWORD read = 0;
  // A zero-byte read at the end of the file counts as a failure, just like an error; this is what
  // lets ReadLine stop when the file shrinks.
  return ReadFile(m_handle, byte, 1, &read, nullptr) != FALSE && read == 1;
}

std::string CQorFile::ReadLine() {
  if (!m_handle) {
    SetLastError(kNoFileMarker);
    return {};
  }
  if (IsEof()) return {};
  // Skip the line ends in front of the line. A failed or empty read means the
  // file ended under us (a read error, or it shrank): the line is over.
  char c = 0;
  if (!ReadOne(&c)) return {};
  while (c == '\r' || c == '\n') {
    if (IsEof() || !ReadOne(&c)) return {};
  }
  // The skip loop consumed the line's first byte to see that it was not a line end, and stepping
  // back makes the next loop read it again. Example: for "\r\nab\r\ncd" the skip reads '\r', '\n'
  // and 'a', then steps back, and the line loop returns "ab\r". The next call skips the '\n' and
  // returns "cd" at the end of the file.
  StepBack();
  std::string line;
  char last = 0;
  // Stops after a '\n', at the end, at kMaxLineBytes, or right after a '\r'. A '\n' that follows a
  // '\r' is therefore left for the next call's skip loop.
  while (last != '\n' && !IsEof() && line.size() < kMaxLineBytes) {
    if (!ReadOne(&c)) break;
    line.push_back(c);
    last = c;
    if (c == '\r') break;
  }
  // A zero byte inside the line ends the text there.
  line.resize(std::strlen(line.c_str()));
  return line;
}

std::int64_t CQorFile::StepBack() {
  if (!m_handle) {
    SetLastError(kNoFileMarker);
    return 0;
  }
  std::int64_t position = 0;
  return SetFilePointerEx(m_handle, -1, &position, FILE_CURRENT) ? position : 0;
}

std::int64_t CQorFile::Tell() {
  if (!m_handle) {
    SetLastError(kNoFileMarker);
    return 0;
  }
  std::int64_t position = 0;
  // A zero move relative to the current position reports the position without changing it.
  return SetFilePointerEx(m_handle, 0, &position, FILE_CURRENT) ? position : 0;
}

bool CQorFile::IsEof() {
  if (!m_handle) {
    SetLastError(kNoFileMarker);
    return true;
  }
  std::int64_t position = 0;
  // Both queries fall back to 0 on failure, so a failed size query makes the file count as ended
  // at any position that is not negative.
  if (!SetFilePointerEx(m_handle, 0, &position, FILE_CURRENT)) position = 0;
  std::int64_t size = 0;
  if (!GetFileSizeEx(m_handle, &size)) size = 0;
  // Past the end counts as the end too: the file may have shrunk.
  return position >= size;
}

std::int64_t CQorFile::GetSize() {
  std::int64_t size = 0;
  return GetFileSizeEx(m_handle, &size) ? size : 0;
}

void CQorFile::Close() {
  if (m_handle) {
    CloseHandle(m_handle);
    m_handle = nullptr;
  }
}

CQorTime CQorFile::GetLastWriteTime() {
  std::int64_t seconds = 0;
  // With no handle or a failed query the result is CQorTime::kInvalid, rather than the current
  // time that the default constructor would give.
  if (!m_handle || !platform::FileLastWriteSeconds(m_handle, &seconds)) return CQorTime(CQorTime::kInvalid);
  return CQorTime(seconds);
}

CQorTime CQorFile::GetPathLastWriteTime() {
  std::wstring wide;
  std::int64_t seconds = 0;
  // The stored path is looked up again, so the answer is for whatever file has that name now,
  // which need not be the one held open.
  if (m_path.empty() || !PathToWide(m_path.c_str(), &wide) || !platform::PathLastWriteSeconds(wide.c_str(), &seconds)) {
    return CQorTime(CQorTime::kInvalid);
  }
  return CQorTime(seconds);
}

wchar_t* GbkToWide(wchar_t* out, const char* gbk, int outSize) {
  // The first character is cleared only after the argument checks, so a null pointer or a zero
  // size leaves the buffer as it was. The size check counts the terminator: 5 wide characters need
  // an outSize of 6.
  if (!out || !gbk) return nullptr;
  if (outSize <= 0) return nullptr;
  out[0] = L'\0';
  std::wstring wide;
  MultiByteToWide(CP_GBK, gbk, &wide);
  if (wide.size() + 1 > static_cast<std::size_t>(outSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  return out;
}

char* WideToGbk(char* out, const wchar_t* wide, int outSize) {
  if (!out || !wide) return nullptr;
  if (outSize <= 0) return nullptr;
  out[0] = '\0';
  std::string gbk;
  WideToMultiByte(CP_GBK, wide, &gbk);
  if (gbk.size() + 1 > static_cast<std::size_t>(outSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  std::memcpy(out, gbk.c_str(), gbk.size() + 1);
  return out;
}

wchar_t* GbkToWideEx(wchar_t* out, int outSize, const char* gbk) {
  if (!out || !gbk) return nullptr;
  // With no room even for the terminator, the buffer is returned unchanged rather than null.
  if (outSize <= 0) return out;
  std::wstring wide;
  MultiByteToWide(CP_GBK, gbk, &wide);
  // Keeps at most outSize-1 characters to leave room for the terminator: 6 converted characters
  // into an outSize of 4 copy 3 and put L'\0' at out[3].
  std::size_t n = wide.size() < static_cast<std::size_t>(outSize) ? wide.size() : static_cast<std::size_t>(outSize) - 1;
  std::memcpy(out, wide.data(), n * sizeof(wchar_t));
  out[n] = L'\0';
  return out;
}

char* WideToGbkEx(char* out, int outSize, const wchar_t* wide) {
  if (!out || !wide) return nullptr;
  if (outSize <= 0) return out;
  std::wstring_view text(wide);
  std::string gbk;
  // bad starts at the full length, so when the conversion succeeds, the fallback below may use the
  // whole text.
  std::size_t bad = text.size();
  // On failure gbk holds the characters before the first one GBK cannot
  // hold; that one becomes the terminator.
  platform::WideToMultiByteStrict(CP_GBK, text, &gbk, &bad);
  // Only an overlong result is encoded again, and only the part before bad, so the cut never
  // reaches past a character that GBK cannot hold.
  if (gbk.size() + 1 > static_cast<std::size_t>(outSize)) {
    gbk = FitGbk(text.substr(0, bad), static_cast<std::size_t>(outSize) - 1);
  }
  std::memcpy(out, gbk.c_str(), gbk.size() + 1);
  return out;
}

bool CreateDirectoryIfMissing(const char* path) {
  std::wstring wide;
  if (!PathToWide(path, &wide)) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  // CreateDirectoryW failing for any other reason, such as a missing parent, returns false.
  return GetLastError() == ERROR_ALREADY_EXISTS;
}

char* GetDirectoryPart(const char* path, char* out) {
  // A null path is treated like one without a slash. Example: "logs/a/b.txt" gives "logs/a", and
  // "b.txt" gives "".
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  if (!slash) {
    out[0] = '\0';
    return out;
  }
  std::size_t length = static_cast<std::size_t>(slash - path);
  // One place is kept for the terminator: a folder part of 511 characters fits, and one of 512
  // throws.
  if (length >= static_cast<std::size_t>(kQorPathBufferSize)) ThrowBufferTooSmall();
  std::memcpy(out, path, length);
  out[length] = '\0';
  return out;
}

char* GetFileNamePart(const char* path, char* out, int outSize) {
  const char* name = path ? path : "";
  // Example: "logs/b.txt" gives "b.txt", a trailing '/' gives an empty name, and a null path gives
  // the empty string.
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  std::size_t length = std::strlen(name);
  // length + 1 bytes are copied, so outSize must be greater than the name's length; a size that is
  // not positive always throws.
  if (outSize <= 0 || length >= static_cast<std::size_t>(outSize)) ThrowBufferTooSmall();
  std::memcpy(out, name, length + 1);
  return out;
}

char* GetExeDirectory(char* out) {
  std::string path = GetExePath();
  if (path.empty()) return nullptr;
  std::string::size_type slash = path.find_last_of('/');
  // slash + 1 keeps the trailing '/', so a file name can be appended directly. A path without '/'
  // gives an empty folder and still returns out.
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (folder.size() + 1 > static_cast<std::size_t>(kQorPathBufferSize)) ThrowBufferTooSmall();
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return out;
}

std::string GetExeDirectoryString() {
  char buffer[kQorPathBufferSize];
  // The local buffer's text is copied into the string before returning; null from GetExeDirectory
  // becomes an empty string. Throws like GetExeDirectory.
  return GetExeDirectory(buffer) ? std::string(buffer) : std::string();
}

std::string GetExePath() {
  std::vector<wchar_t> buffer(kQorPathBufferSize, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kQorPathBufferSize);
  // A path cut at the buffer's end is not the executable's path.
  if (length == 0 || length >= static_cast<DWORD>(kQorPathBufferSize)) return {};
  std::string gbk;
  // A module path with a character that GBK cannot hold gives an empty result rather than an
  // altered name.
  if (!platform::WideToMultiByteStrict(CP_GBK, std::wstring_view(buffer.data(), length), &gbk)) return {};
  return gbk;
}

std::string GetSystemDirectoryPath() {
  std::vector<char> buffer(1024, '\0');
  UINT length = GetSystemDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
  // GetSystemDirectoryA reports the size it needs when the buffer is too small, so a length at or
  // above the buffer size means no text was written.
  if (length == 0 || length >= buffer.size()) return {};
  return std::string(buffer.data(), length);
}

bool IsPathWritable(const char* path) {
  std::wstring wide;
  if (!PathToWide(path, &wide)) return false;
  return _waccess(wide.c_str(), 2) == 0;
}

bool SetNormalAttributes(const char* path) {
  std::wstring wide;
  if (!PathToWide(path, &wide)) return false;
  // The attribute query turns a missing path into false before any change is tried.
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE;
}

void* FillBytes(void* dest, std::size_t length, int value) { return std::memset(dest, value, length); }

std::int64_t GetInvalidInt64() { return -1; }
