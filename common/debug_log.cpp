/*
 * Implements the process logger: flags come from switch files found beside the module, narrow and
 * wide formats become debugger lines or time-stamped log-file lines, and an optional writer thread
 * can take the file writes. Opening runs Init, InitForModule or InitForModuleFile, then Open and
 * OpenWithModuleFile, which build the switch path, log path and module name from the module's file
 * path, read the switch files and open the log file for appending when file output is on. FileOut
 * formats on the caller's thread, then either queues a heap record for the shared writer (while
 * StartWriter has made one exist) or writes the line itself. The writer's state is one never-freed
 * object guarded by a single mutex. StopWriter has to run before Close, so that no record still
 * points at a file that Close has shut.
 */
#include "common/debug_log.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/sync.h"

// constinit forces static zero initialization, so code that runs during other static initializers
// sees an all-zero logger rather than an unconstructed one.
constinit CDebugLog theDebugLog;

namespace {
// Read without a lock on every narrow DebugOut and every IsDebugLogEnabled call, so a store takes
// effect for the next call on any thread.
constinit std::atomic<DebugLogMessageHandler> g_messageHandler{nullptr};
}  // namespace

bool IsDebugLogEnabled() { return theDebugLog.GetFlags() != 0 || g_messageHandler.load() != nullptr; }

void SetDebugLogMessageHandler(DebugLogMessageHandler handler) { g_messageHandler.store(handler); }

namespace {

// Indexed by the ELogLevel value 0 to 2; every text is exactly five characters, so the columns
// after the level line up.
constexpr const char* kLevelTextA[] = {"INFO ", "WARN ", "ERROR"};
constexpr const wchar_t* kLevelTextW[] = {L"INFO ", L"WARN ", L"ERROR"};

// A level outside the three is a caller's mistake; it still gets a
// five-character text instead of a read past the table.
const char* LevelTextA(ELogLevel level) {
  return level >= LOG_LEVEL_INFO && level <= LOG_LEVEL_ERROR ? kLevelTextA[level] : "?????";
}
const wchar_t* LevelTextW(ELogLevel level) {
  return level >= LOG_LEVEL_INFO && level <= LOG_LEVEL_ERROR ? kLevelTextW[level] : L"?????";
}

// snprintf cuts a longer debugger line to 1087 characters plus the terminator; the message alone
// is capped first, by its own buffer.
constexpr std::size_t kDebugMessageChars = 1024;  // at most 1023 of message
constexpr std::size_t kDebugLineChars = 1088;     // at most 1087 of line

// ---- bounded text fields ----

template <typename Ch>
std::size_t Length(const Ch* s) {
  // Works for both char and wchar_t; s must be non-null and terminated.
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

template <typename Ch>
void CopyField(Ch (&dst)[kDebugLogMaxPath], const Ch* src, std::size_t len) {
  // Always leaves a terminated field: a source of 300 characters copies 259 and sets dst[259] to
  // 0. memmove also tolerates a source that overlaps the destination.
  if (len > kDebugLogMaxPath - 1) len = kDebugLogMaxPath - 1;
  std::memmove(dst, src, len * sizeof(Ch));
  dst[len] = 0;
}

template <typename Ch>
void CopyField(Ch (&dst)[kDebugLogMaxPath], const Ch* src) {
  CopyField(dst, src, Length(src));
}

template <typename Ch>
void AppendField(Ch (&dst)[kDebugLogMaxPath], const Ch* src) {
  // dst must already be terminated within the field; the addition is clamped so the total stays at
  // 259, e.g. have 255 and add 7 appends only 4.
  std::size_t have = Length(dst);
  std::size_t add = Length(src);
  if (have + add > kDebugLogMaxPath - 1) add = kDebugLogMaxPath - 1 - have;
  std::memcpy(dst + have, src, add * sizeof(Ch));
  dst[have + add] = 0;
}

template <typename Ch>
std::size_t FileNameStart(const Ch* path) {
  // Index just past the last '/' or '\\', so both separators count; "a/b\\c.exe" gives 4, and a
  // path with neither gives 0.
  std::size_t start = 0;
  for (std::size_t i = 0; path[i]; ++i) {
    if (path[i] == Ch('/') || path[i] == Ch('\\')) start = i + 1;
  }
  return start;
}

// Index of the extension's dot in the file-name part, or the length.
template <typename Ch>
std::size_t ExtensionStart(const Ch* path) {
  std::size_t len = Length(path);
  // The scan stops at the file-name start, so a dot in a folder name is never taken: for
  // "dir.v2/app" nothing is found and the length 10 comes back. A name such as ".profile" yields
  // 0, an empty stem.
  for (std::size_t i = len; i > FileNameStart(path); --i) {
    if (path[i - 1] == Ch('.')) return i - 1;
  }
  return len;
}

// From a module's file path: the switch path, the log path and the module name.
template <typename Ch>
void BuildNames(const Ch* modulePath, Ch (&switchPath)[kDebugLogMaxPath],
                Ch (&logPath)[kDebugLogMaxPath], Ch (&moduleName)[kDebugLogMaxPath],
                const Ch* switchExt, const Ch* logExt) {
  // Example: "/opt/app.exe" gives module name "app", switch path "/opt/app.switch" and log path
  // "/opt/app.log".
  CopyField(switchPath, modulePath);
  std::size_t nameStart = FileNameStart(switchPath);
  std::size_t extStart = ExtensionStart(switchPath);
  CopyField(moduleName, switchPath + nameStart, extStart - nameStart);
  switchPath[extStart] = 0;
  // Must follow the cut at the extension and come before the switch extension is appended, so both
  // paths share the same stem.
  CopyField(logPath, switchPath);
  AppendField(switchPath, switchExt);
  AppendField(logPath, logExt);
}

// ---- switch files ----

bool Exists(std::string_view name) {
  if (name.empty()) return false;
  return PathFileExistsA(platform::MapDrivePath(name).c_str()) != FALSE;
}

// The first hit decides; no hit leaves the flags as they were.
DWORD FlagsFromSwitchFiles(std::string_view switchPath, DWORD current) {
  // A hit replaces the flags outright: the module's switch file or the fixed ".txt" file gives
  // file output alone, even when debug output was on before.
  DWORD flags = current;
  bool hit = true;
  if (Exists(switchPath) || Exists("C:\\vexorodebug.txt")) {
    flags = CDebugLog::kFileOutput;
  } else if (Exists("C:\\vexorodebug.str")) {
    flags = CDebugLog::kDebugOutput;
  } else {
    hit = false;
  }
  // stdout becomes unbuffered on any hit, and also when earlier flags survive with no hit; for
  // example current 1 and no files keeps flags 1 and still unbuffers.
  if (hit || flags != 0) std::setvbuf(stdout, nullptr, _IONBF, 0);
  return flags;
}

// ---- formatting ----

bool FormatA(std::string* out, const char* format, va_list args) {
  // Measures on one copy of the arguments, then formats on a second, so args itself is never
  // consumed. With 42 and "ab", "%d-%s" measures 5, writes into 6 bytes, then trims the
  // terminator. A null format or an encoding error leaves out empty and returns false.
  out->clear();
  if (!format) return false;
  va_list measure;
  va_copy(measure, args);
  int len = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (len < 0) return false;
  out->resize(static_cast<std::size_t>(len) + 1);
  va_list again;
  va_copy(again, args);
  std::vsnprintf(out->data(), out->size(), format, again);
  va_end(again);
  out->resize(static_cast<std::size_t>(len));
  return true;
}

// vswprintf cannot measure, so the buffer grows until the text fits.
bool FormatW(std::wstring* out, const wchar_t* format, va_list args) {
  out->clear();
  if (!format) return false;
  // Tries 256, 512, up to 2^22 wide characters, fifteen attempts in all. errno is cleared first so
  // that only an EILSEQ from this attempt ends the loop early; a longer text returns false with
  // out empty.
  for (std::size_t cap = 256; cap <= (std::size_t{1} << 22); cap *= 2) {
    std::wstring buf(cap, L'\0');
    va_list attempt;
    va_copy(attempt, args);
    errno = 0;
    int n = std::vswprintf(buf.data(), cap, format, attempt);
    va_end(attempt);
    if (n >= 0) {
      buf.resize(static_cast<std::size_t>(n));
      *out = std::move(buf);
      return true;
    }
    if (errno == EILSEQ) return false;
  }
  return false;
}

// One log-file line in a single write, so that lines of different threads
// never mix: "[date time.ms] tid LEVEL message\n", then a flush.
void WriteLine(std::FILE* file, const SYSTEMTIME& t, DWORD threadId, ELogLevel level,
               std::string_view message) {
  char head[96];
  int n = std::snprintf(head, sizeof head, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] %05lu %s ",
                        t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                        t.wMilliseconds, static_cast<unsigned long>(threadId), LevelTextA(level));
  // An encoding failure in the header drops the whole line; the thread id is padded to five
  // digits.
  if (n < 0) return;
  std::string line(head);
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), file);
  // Each line leaves the stream's buffer before returning, so lines written directly and lines
  // from the writer do not wait in the buffer out of order.
  std::fflush(file);
}

// ---- the writer ----

struct WriterState {
  std::mutex lock;                  // guards everything below but `queued`
  std::condition_variable wake;
  // Set by Enqueue and StopWriter, cleared by the thread as it wakes, so several records queued
  // between wake-ups give one wake-up and one batch.
  bool signalled = false;           // the auto-reset wake event
  bool exists = false;              // started and not yet stopped
  bool running = false;             // cleared to make the thread leave its loop
  std::atomic<std::uint32_t> queued{0};
  std::thread thread;               // started with the first queued record
  DebugLogRecord* head = nullptr;   // oldest
  DebugLogRecord* tail = nullptr;   // newest
};

// Never destroyed: a writer that nobody stopped may still run at exit.
WriterState& Writer() {
  // Function-local static initialization is thread-safe, so the first callers from any threads all
  // get the same state.
  static WriterState* state = new WriterState;
  return *state;
}

// Runs without the lock on a list already detached from the queue; records go out oldest first,
// each to the file stored in it, and text allocated with new[] in VFileOut or VFileOutW is freed
// with delete[].
void WriteAndFree(DebugLogRecord* list) {
  while (list) {
    DebugLogRecord* next = list->next;
    if (list->textA) {
      WriteLine(list->file, list->time, list->threadId, list->level, list->textA);
    } else {
      WriteLine(list->file, list->time, list->threadId, list->level,
                WideToUtf8(list->textW ? list->textW : L""));
    }
    delete[] list->textA;
    delete[] list->textW;
    delete list;
    list = next;
  }
}

DebugLogRecord* TakeQueue(WriterState& w) {
  // Detaching the whole list under the lock lets the file writes happen outside it, so Enqueue
  // never waits on disk I/O.
  std::lock_guard<std::mutex> lock(w.lock);
  DebugLogRecord* list = w.head;
  w.head = w.tail = nullptr;
  return list;
}

// Appends the record; false when no writer exists (the caller writes directly).
bool Enqueue(DebugLogRecord* record) {
  WriterState& w = Writer();
  {
    std::lock_guard<std::mutex> lock(w.lock);
    // exists is read under the same lock that StopWriter takes to clear it, so each record is
    // either queued before the stop, where the stop still writes it, or refused, so the caller
    // writes it directly.
    if (!w.exists) return false;
    // The thread starts only here, with the first record; StartWriter alone starts none. If the
    // start throws, the writer is dropped and every later line is written directly.
    if (!w.thread.joinable()) {
      try {
        w.thread = std::thread([] { CDebugLog::WriterThreadProc(nullptr); });
      } catch (...) {
        w.exists = false;  // no thread: no writer
        return false;
      }
    }
    record->next = nullptr;
    if (w.tail) {
      w.tail->next = record;
    } else {
      w.head = record;
    }
    w.tail = record;
    w.signalled = true;
    w.queued.fetch_add(1);
  }
  // The notification comes after the lock is released, so the woken thread does not block at once
  // on the mutex.
  w.wake.notify_one();
  return true;
}

bool WriterExists() {
  // A cheap check that spares the copy and allocation when no writer exists; Enqueue checks again
  // under the lock, since a stop may come in between.
  WriterState& w = Writer();
  std::lock_guard<std::mutex> lock(w.lock);
  return w.exists;
}

}  // namespace

// ---- opening ----

void CDebugLog::Init() {
  // The open file survives the reset, so a second Init neither loses it nor opens another, because
  // OpenWithModuleFile skips the open while m_pLogFile is set.
  FILE* keep = m_pLogFile;
  *this = CDebugLog{};
  m_pLogFile = keep;
  m_hModule = platform::ModuleFromAddress(this);
  Open();
}

void CDebugLog::InitForModule(HMODULE module) {
  // Unlike Init, the flags are not cleared; they are the starting value the switch-file check
  // keeps when no file is found.
  if (!module) return;
  m_hModule = module;
  Open();
}

void CDebugLog::InitForModuleFile(const wchar_t* modulePath) {
  if (!modulePath || !*modulePath) return;
  std::string pathA;
  // The narrow path is converted through the ANSI code page; the wide path is used as given, and
  // no module handle is stored.
  WideToMultiByte(CP_ACP, modulePath, &pathA);
  OpenWithModuleFile(pathA.c_str(), modulePath);
}

void CDebugLog::Open() {
  char pathA[kDebugLogMaxPath] = {};
  wchar_t pathW[kDebugLogMaxPath] = {};
  // A failed lookup leaves an empty path, so names are built from an empty string.
  if (GetModuleFileNameA(m_hModule, pathA, kDebugLogMaxPath) == 0) pathA[0] = 0;
  if (GetModuleFileNameW(m_hModule, pathW, kDebugLogMaxPath) == 0) pathW[0] = 0;
  OpenWithModuleFile(pathA, pathW);
}

void CDebugLog::OpenWithModuleFile(const char* pathA, const wchar_t* pathW) {
  BuildNames(pathA, m_szSwitchPathA, m_szLogPathA, m_szModuleNameA, ".switch", ".log");
  BuildNames(pathW, m_szSwitchPathW, m_szLogPathW, m_szModuleNameW, L".switch", L".log");
  ReadSwitchFiles();
  // Appends; an open that fails leaves file output without a file. A file
  // that is already open stays the one in use.
  if ((m_dwFlags & kFileOutput) && !m_pLogFile && m_szLogPathW[0]) {
    // Opened from the wide log path, in "a+" mode so writes always append to earlier runs' lines.
    m_pLogFile = std::fopen(platform::NativePath(std::wstring_view(m_szLogPathW)).c_str(), "a+");
  }
}

void CDebugLog::ReadSwitchFiles() {
  // The wide switch path is tested through its UTF-8 form; ReadSwitchFilesA passes the narrow
  // bytes unchanged.
  m_dwFlags = FlagsFromSwitchFiles(WideToUtf8(m_szSwitchPathW), m_dwFlags);
}

void CDebugLog::ReadSwitchFilesA() {
  m_dwFlags = FlagsFromSwitchFiles(m_szSwitchPathA, m_dwFlags);
}

void CDebugLog::SetNames(const char* moduleName, const char* switchPath) {
  std::wstring wide;
  if (moduleName && *moduleName) {
    CopyField(m_szModuleNameA, moduleName);
    // The wide copy changes only when the conversion gives a non-empty text; otherwise the old
    // wide name stays, and the narrow and wide fields may differ.
    if (MultiByteToWide(CP_ACP, m_szModuleNameA, &wide) && !wide.empty())
      CopyField(m_szModuleNameW, wide.c_str());
  }
  if (switchPath && *switchPath) {
    CopyField(m_szSwitchPathA, switchPath);
    if (MultiByteToWide(CP_ACP, m_szSwitchPathA, &wide) && !wide.empty()) {
      CopyField(m_szSwitchPathW, wide.c_str());
      // The switch files are read again only when the wide conversion worked, and that read uses
      // the narrow path.
      ReadSwitchFilesA();
    }
  }
}

void CDebugLog::SetNames(const wchar_t* moduleName, const wchar_t* switchPath) {
  std::string narrow;
  if (moduleName && *moduleName) {
    CopyField(m_szModuleNameW, moduleName);
    if (WideToMultiByte(CP_ACP, m_szModuleNameW, &narrow)) CopyField(m_szModuleNameA, narrow.c_str());
  }
  if (switchPath && *switchPath) {
    CopyField(m_szSwitchPathW, switchPath);
    if (WideToMultiByte(CP_ACP, m_szSwitchPathW, &narrow)) CopyField(m_szSwitchPathA, narrow.c_str());
    // Here the switch files are read again whenever a switch path is given, through the wide path,
    // even when the narrow conversion failed and the narrow field kept its old value.
    ReadSwitchFiles();
  }
}

// ---- output ----

void CDebugLog::DebugOut(ELogLevel level, const char* format, ...) {
  // A handler takes the whole message, with no length cap and regardless of the flags, and the
  // debugger line is skipped; a null format gives no call at all.
  if (DebugLogMessageHandler handler = g_messageHandler.load()) {
    std::string whole;
    va_list args;
    va_start(args, format);
    const bool formatted = FormatA(&whole, format, args);
    va_end(args);
    if (formatted) handler(level, whole.c_str());
    return;
  }
  if (!(m_dwFlags & kDebugOutput)) return;
  char message[kDebugMessageChars] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the message to 1023 characters; a null format or an encoding error leaves it
    // empty, and the line is still sent.
    if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = 0;
    va_end(args);
  }
  char line[kDebugLineChars];
  int n = std::snprintf(line, sizeof line, "[%s(%05lu)] 0x%05lx %s %s\n", m_szModuleNameA,
                        static_cast<unsigned long>(GetCurrentProcessId()),
                        static_cast<unsigned long>(GetCurrentThreadId()), LevelTextA(level),
                        message);
  if (n < 0) return;
  OutputDebugStringA(line);
}

void CDebugLog::DebugOut(ELogLevel level, const wchar_t* format, ...) {
  if (!(m_dwFlags & kDebugOutput)) return;
  std::wstring message;
  va_list args;
  va_start(args, format);
  // A failed format leaves the message empty; the line still goes out with its prefix.
  FormatW(&message, format, args);
  va_end(args);
  if (message.size() > kDebugMessageChars - 1) message.resize(kDebugMessageChars - 1);
  wchar_t ids[48];
  // 48 characters hold the widest pid and tid this format can produce.
  std::swprintf(ids, 48, L"(%05lu)] 0x%05lx ", static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(GetCurrentThreadId()));
  std::wstring line = L"[";
  line += m_szModuleNameW;
  line += ids;
  line += LevelTextW(level);
  line += L' ';
  line += message;
  line += L'\n';
  if (line.size() > kDebugLineChars - 1) line.resize(kDebugLineChars - 1);
  OutputDebugStringW(line.c_str());
}

void CDebugLog::FileOut(ELogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VFileOut(level, format, args);
  va_end(args);
}

void CDebugLog::FileOut(ELogLevel level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VFileOutW(level, format, args);
  va_end(args);
}

void CDebugLog::VFileOut(ELogLevel level, const char* format, va_list args) {
  if (!m_pLogFile || !(m_dwFlags & kFileOutput)) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  DWORD threadId = GetCurrentThreadId();
  // The arguments are read up to twice (measure, then format); each use
  // works on its own copy.
  std::string message;
  bool formatted = FormatA(&message, format, args);
  // An empty or failed message, or a failed allocation, falls through to a direct write of the
  // header line.
  if (formatted && !message.empty() && WriterExists()) {
    char* text = new (std::nothrow) char[message.size() + 1];
    if (text) {
      std::memcpy(text, message.c_str(), message.size() + 1);
      // The record owns text and keeps m_pLogFile, which must stay open until the queue is
      // written.
      auto* record = new (std::nothrow) DebugLogRecord{nullptr, m_pLogFile, now, threadId, level, text, nullptr};
      // When Enqueue refuses, both allocations are freed here and the line is written directly.
      if (record && Enqueue(record)) return;
      delete record;
      delete[] text;
    }
  }
  WriteLine(m_pLogFile, now, threadId, level, message);
}

void CDebugLog::VFileOutW(ELogLevel level, const wchar_t* format, va_list args) {
  if (!m_pLogFile || !(m_dwFlags & kFileOutput)) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  DWORD threadId = GetCurrentThreadId();
  std::wstring message;
  bool formatted = FormatW(&message, format, args);
  if (formatted && !message.empty() && WriterExists()) {
    wchar_t* text = new (std::nothrow) wchar_t[message.size() + 1];
    if (text) {
      std::wmemcpy(text, message.c_str(), message.size() + 1);
      // Wide text is queued unconverted; WriteAndFree turns it into UTF-8 on the writer thread.
      auto* record = new (std::nothrow) DebugLogRecord{nullptr, m_pLogFile, now, threadId, level, nullptr, text};
      if (record && Enqueue(record)) return;
      delete record;
      delete[] text;
    }
  }
  // Wide text reaches the file as UTF-8, whatever the process locale says.
  WriteLine(m_pLogFile, now, threadId, level, WideToUtf8(message));
}

void CDebugLog::Close() {
  // Queued records that point at this file are written before it closes; a writer thread still
  // running could hold a batch for it, hence StopWriter first.
  FlushQueue();
  if (m_pLogFile) std::fclose(m_pLogFile);
  *this = CDebugLog{};
}

// ---- the writer ----

void CDebugLog::StartWriter() {
  WriterState& w = Writer();
  std::lock_guard<std::mutex> lock(w.lock);
  // A stopped writer whose thread was moved out and joined is gone, so this refuses only a live
  // one; no thread is created here.
  if (w.exists || w.thread.joinable()) return;  // one writer at a time
  w.queued = 0;
  w.signalled = false;
  w.running = true;
  w.exists = true;
}

void CDebugLog::StopWriter() {
  WriterState& w = Writer();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(w.lock);
    // From here on every line is written directly.
    w.exists = false;
    w.running = false;
    w.signalled = true;
    // The thread is moved out and joined outside the lock, since the thread needs the lock to wake
    // and leave.
    thread = std::move(w.thread);
  }
  w.wake.notify_all();
  // The thread leaves its loop at this wake-up and writes what is queued;
  // a writer that never got a record was never started.
  if (thread.joinable()) thread.join();
  // Drains whatever is still queued on this thread, including records the thread never got to.
  WriteAndFree(TakeQueue(w));
  w.queued = 0;
}

unsigned CDebugLog::WriterThreadProc(void*) {
  WriterState& w = Writer();
  for (;;) {
    DebugLogRecord* list = nullptr;
    {
      std::unique_lock<std::mutex> lock(w.lock);
      // The predicate absorbs spurious wake-ups; clearing signalled right after makes it act as an
      // auto-reset event.
      w.wake.wait(lock, [&] { return w.signalled; });
      w.signalled = false;
      // On stop, the thread breaks without taking the list; the FlushQueue below writes it.
      if (!w.running) break;
      list = w.head;
      w.head = w.tail = nullptr;
    }
    WriteAndFree(list);
  }
  FlushQueue();
  return 0;
}

// Each record is detached by exactly one TakeQueue, so it is written once, whichever thread drains
// it.
void CDebugLog::FlushQueue() { WriteAndFree(TakeQueue(Writer())); }
