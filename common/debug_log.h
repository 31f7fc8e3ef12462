// The diagnostic log: CDebugLog and its one global instance, theDebugLog.
//
// Two outputs, each switched on by a switch file when a logger is opened:
// lines to the debugger output, and time-stamped lines appended to a ".log"
// file beside the module, written either on the caller's thread or by one
// process-wide writer thread. theDebugLog starts all zero: until someone opens
// it, no switch file is looked at, no file is created and nothing is written.
//
// Call form: test IsDebugLogEnabled(), then
//   theDebugLog.DebugOut(LOG_LEVEL_ERROR, "%s", text);
//   theDebugLog.FileOut(LOG_LEVEL_ERROR, "%s", text);
// A text built at run time is always the argument of "%s", never the format.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/systime.h"
#include "platform/win_types.h"

enum ELogLevel : std::int32_t {
  LOG_LEVEL_INFO = 0,   // "INFO "
  LOG_LEVEL_WARN = 1,   // "WARN "
  LOG_LEVEL_ERROR = 2,  // "ERROR"
};

// Every text field holds at most this many characters with its terminator.
constexpr int kDebugLogMaxPath = 260;

// One queued line for the writer thread.
struct DebugLogRecord {
  DebugLogRecord* next;
  std::FILE* file;
  SYSTEMTIME time;
  DWORD threadId;
  ELogLevel level;
  char* textA;     // exactly one of the texts is set
  wchar_t* textW;
};

#if defined(__GNUC__)
#define BRINDLE_PRINTF_MEMBER(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define BRINDLE_PRINTF_MEMBER(fmt, args)
#endif

class CDebugLog {
 public:
  static constexpr DWORD kDebugOutput = 1;  // flags bit 0
  static constexpr DWORD kFileOutput = 2;   // flags bit 1

  // Clears the names and flags, takes the module that holds this object (the
  // executable here) and opens.
  void Init();
  // A null handle does nothing; otherwise that module, then Open().
  void InitForModule(HMODULE module);
  // Like InitForModule, for a module given by its file path (a host that
  // knows where it lives, and tests with a module in a temporary folder).
  void InitForModuleFile(const wchar_t* modulePath);
  // Builds the names and paths from the module, reads the switch files and
  // opens the log file when file output is on. Meant to run once per object.
  void Open();

  // Sets the flags from the switch files: the switch path, then
  // "C:\vexorodebug.txt" (file output), then "C:\vexorodebug.str" (debug
  // output). ReadSwitchFiles tests the wide switch path, ReadSwitchFilesA the
  // narrow one.
  void ReadSwitchFiles();
  void ReadSwitchFilesA();

  // Replaces the module name and the switch path, each only when non-empty,
  // and reads the switch files again after a new switch path. The log path
  // and the log file stay as they are.
  void SetNames(const char* moduleName, const char* switchPath);
  void SetNames(const wchar_t* moduleName, const wchar_t* switchPath);

  // One line to the debugger output when debug output is on:
  // "[module(pid)] 0xtid LEVEL message".
  void DebugOut(ELogLevel level, const char* format, ...) BRINDLE_PRINTF_MEMBER(3, 4);
  // Wide formats follow the C library: %ls for a wide string argument.
  void DebugOut(ELogLevel level, const wchar_t* format, ...);
  // One line to the log file when file output is on and the file is open:
  // "[yyyy-mm-dd hh:mm:ss.mmm] tid LEVEL message". Queued while a writer
  // exists, else written at once. Wide messages reach the file as UTF-8.
  void FileOut(ELogLevel level, const char* format, ...) BRINDLE_PRINTF_MEMBER(3, 4);
  void FileOut(ELogLevel level, const wchar_t* format, ...);

  // Writes out the queue, closes the log file and clears everything. Stop the
  // writer first when one was started.
  void Close();

  const char* GetSwitchPathA() const { return m_szSwitchPathA; }
  const wchar_t* GetSwitchPathW() const { return m_szSwitchPathW; }
  DWORD GetFlags() const { return m_dwFlags; }

  // The process-wide writer. StartWriter prepares it; its thread starts with
  // the first queued record. StopWriter stops it, writes what is queued and
  // joins the thread. For start-up and shutdown only.
  static void StartWriter();
  static void StopWriter();
  static unsigned WriterThreadProc(void* unused);
  // Writes and frees every queued record on the calling thread.
  static void FlushQueue();

 private:
  void OpenWithModuleFile(const char* pathA, const wchar_t* pathW);
  void VFileOut(ELogLevel level, const char* format, va_list args);
  void VFileOutW(ELogLevel level, const wchar_t* format, va_list args);

  DWORD m_dwFlags = 0;
  HMODULE m_hModule = nullptr;
  char m_szLogPathA[kDebugLogMaxPath] = {};
  wchar_t m_szLogPathW[kDebugLogMaxPath] = {};
  char m_szSwitchPathA[kDebugLogMaxPath] = {};
  wchar_t m_szSwitchPathW[kDebugLogMaxPath] = {};
  char m_szModuleNameA[kDebugLogMaxPath] = {};
  wchar_t m_szModuleNameW[kDebugLogMaxPath] = {};
  std::FILE* m_pLogFile = nullptr;
};

#undef BRINDLE_PRINTF_MEMBER

// The process's logger; all zero until someone opens it.
extern constinit CDebugLog theDebugLog;

// True when theDebugLog has either output on, or a message handler is set.
bool IsDebugLogEnabled();

// For a command-line tool that shows the facility's messages to its user.
// While a handler is set, IsDebugLogEnabled() answers true and every narrow
// DebugOut call hands the handler its whole formatted message (the caller's
// bytes, in the caller's code page) in place of the debugger line; FileOut
// and the wide DebugOut are unchanged. Null removes the handler. The
// installer never sets one: there the facility stays off. The handler runs
// on the logging thread and must be safe to call from several at once.
using DebugLogMessageHandler = void (*)(ELogLevel level, const char* message);
void SetDebugLogMessageHandler(DebugLogMessageHandler handler);
