// CQorFile: one open file with the operations a line-oriented text or data
// file needs, and helpers for narrow paths.
//
// Every narrow path here is GBK text (code page 936). A path is converted
// strictly for the system call: one that is not valid GBK names no file.
// Folders are separated by '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/qor_time.h"
#include "platform/file.h"
#include "platform/win_types.h"

// Size in characters of the buffers that GetDirectoryPart and GetExeDirectory fill.
constexpr int kQorPathBufferSize = 512;

class CQorFile {
 public:
  CQorFile();
  virtual ~CQorFile();
  CQorFile(const CQorFile&) = delete;
  CQorFile& operator=(const CQorFile&) = delete;

  // Closes the open file, then opens `path` with a creation disposition
  // (CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING)
  // and an access (GENERIC_READ, GENERIC_WRITE or both). A disposition that
  // may create the file first creates its folder (one level only). Reading
  // alone lets other readers in; any other open shuts out every other open.
  // Answers the handle, or null with the reason in the last error; the path
  // is kept either way. Throws std::runtime_error("缓冲太小" in GBK) for a
  // folder part of kQorPathBufferSize characters or more.
  HANDLE Open(const char* path, DWORD disposition, DWORD access);
  HANDLE Open(const std::string& path, DWORD disposition, DWORD access);

  // One write of the whole buffer at the current position.
  bool Write(const void* buffer, DWORD length);
  // The text without its terminator, then "\r\n"; true only when both went.
  bool WriteLine(const char* text);
  // Reads one byte. Note the answer: TRUE WHEN THE READ FAILED.
  bool ReadByte(char* byte, DWORD* read);
  // The next line with the line end that closed it ('\r' of a "\r\n" pair, or
  // '\n'), after skipping line ends in front of it; at most 8191 bytes per
  // call; the text ends at a zero byte inside the line. Empty at the end, on
  // a read error, or when no file is open (last error 0xFFFFFFFF).
  std::string ReadLine();
  // Moves one byte back; the new position, or 0.
  std::int64_t StepBack();
  // The current position, or 0.
  std::int64_t Tell();
  // True with no open file (last error 0xFFFFFFFF) or when the position is at
  // or past the end.
  bool IsEof();
  std::int64_t GetSize();
  void Close();

  // Last-write time of the open file / of the file at the stored path;
  // invalid (-1) when it cannot be read.
  CQorTime GetLastWriteTime();
  CQorTime GetPathLastWriteTime();

  HANDLE GetHandle() const { return m_handle; }
  const std::string& GetPath() const { return m_path; }

 private:
  bool ReadOne(char* byte);

  HANDLE m_handle;
  std::string m_path;
};

// Whole-text conversions with the terminator into a buffer of outSize
// characters (bytes for GBK). Null when a pointer is null or the text does not
// fit; the output's first character is cleared first. Bytes that are not GBK
// become U+FFFD; characters that GBK cannot hold become '?'.
wchar_t* GbkToWide(wchar_t* out, const char* gbk, int outSize);
char* WideToGbk(char* out, const wchar_t* wide, int outSize);
// The same without clearing first; null only for a null pointer. A text that
// does not fit is cut at a character boundary and still terminated.
// WideToGbkEx ends the text before the first character GBK cannot hold.
wchar_t* GbkToWideEx(wchar_t* out, int outSize, const char* gbk);
char* WideToGbkEx(char* out, int outSize, const wchar_t* wide);

// Creates the one folder named (its parent must exist); true when it was
// created or something of that name is already there.
bool CreateDirectoryIfMissing(const char* path);
// The text before the last '/' (empty without one) into `out`, which holds
// kQorPathBufferSize characters. Throws std::runtime_error("缓冲太小") when
// it does not fit.
char* GetDirectoryPart(const char* path, char* out);
// The text after the last '/' (all of it without one); throws like
// GetDirectoryPart when it does not fit in outSize characters.
char* GetFileNamePart(const char* path, char* out, int outSize);
// The executable's folder with a trailing '/' into `out` (kQorPathBufferSize
// characters); null, with `out` untouched, when the path cannot be read or has
// no GBK form. Throws like GetDirectoryPart when it does not fit.
char* GetExeDirectory(char* out);
std::string GetExeDirectoryString();
// The executable's full path in GBK; empty when it cannot be read or converted.
std::string GetExePath();
// The system folder; empty when it cannot be read.
std::string GetSystemDirectoryPath();
// True when the path exists and may be written (a file without any write bit
// in its mode may not, whoever asks).
bool IsPathWritable(const char* path);
// Makes the file writable again (clears read-only); false for a missing path.
bool SetNormalAttributes(const char* path);
void* FillBytes(void* dest, std::size_t length, int value);
// -1 as a 64-bit value, the "no size / no position" marker.
std::int64_t GetInvalidInt64();
