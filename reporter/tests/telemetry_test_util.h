// Test helpers for telemetry datagrams: inflating a zlib datagram and a
// capture of the debug output. Header-only; link ZLIB::ZLIB and platform.
#pragma once

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace telemetry_test {

// The text inside one zlib stream, or nothing when the bytes are not one.
inline std::optional<std::string> Inflate(const std::string& stream) {
  for (uLongf capacity = 4096; capacity <= (64u << 20); capacity *= 4) {
    std::string out(capacity, '\0');
    uLongf length = capacity;
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                        reinterpret_cast<const Bytef*>(stream.data()),
                        static_cast<uLong>(stream.size()));
    if (rc == Z_OK) {
      out.resize(length);
      return out;
    }
    if (rc != Z_BUF_ERROR) return std::nullopt;
  }
  return std::nullopt;
}

// Collects every debug text (UTF-8) while it lives.
class DebugCapture {
 public:
  DebugCapture() {
    previous_ = SetDebugOutputSink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
      cv_.notify_all();
    });
  }
  ~DebugCapture() { SetDebugOutputSink(previous_); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(prefix);
  }
  // Waits until at least n texts start with prefix; false after timeoutMs.
  bool WaitFor(const std::string& prefix, size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return CountLocked(prefix) >= n; });
  }

 private:
  size_t CountLocked(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& t : texts_) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  DebugOutputSink previous_;
};

}  // namespace telemetry_test
