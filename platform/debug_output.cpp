/*
 * Routes debug texts, converted to UTF-8, either to an installed sink or to standard error when
 * the debug-output setting is on. A mutex guards the sink, and Emit copies the sink before calling
 * it.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <mutex>

#include "platform/codepage.h"
#include "platform/settings.h"

namespace {

// Allocated and never deleted, so the mutex and the sink stay usable while static objects are
// destroyed.
std::mutex& SinkMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

DebugOutputSink& Sink() {
  static DebugOutputSink* s = new DebugOutputSink;
  return *s;
}

// Each text ends its own line on standard error, in one write, so that the
// texts of different threads never run together.
void DefaultSink(const std::string& utf8) {
  std::string on = platform::settings::Get(platform::settings::Key::kDebugOutput);
  // The setting is read for every text; an empty value or "0" keeps output off.
  if (on.empty() || on == "0") return;
  if (!utf8.empty() && utf8.back() == '\n') {
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  } else {
    const std::string line = utf8 + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);
}

void Emit(const std::string& utf8) {
  DebugOutputSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  // The copy runs without the lock held, so a sink may itself call SetDebugOutputSink without
  // deadlock.
  if (sink) {
    sink(utf8);
  } else {
    DefaultSink(utf8);
  }
}

}  // namespace

void OutputDebugStringA(const char* text) {
  if (text) Emit(text);
}

void OutputDebugStringW(const wchar_t* text) {
  if (text) Emit(WideToUtf8(text));
}

void OutputDebugStringCp(const char* text, unsigned codePage) {
  if (!text) return;
  std::wstring wide;
  // An unknown code page drops the text silently.
  if (!MultiByteToWide(codePage, text, &wide)) return;
  Emit(WideToUtf8(wide));
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  DebugOutputSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}
