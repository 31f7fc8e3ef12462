// The uploader: two queues of field maps and one worker thread that turns the
// queued maps into JSON texts and hands each text on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "reporter/report_data.h"

namespace qv_reporter {

class Uploader {
 public:
  Uploader() = default;
  // Stops and joins the worker, then drops whatever is still queued.
  virtual ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  virtual void Init();
  virtual void ReservedA(const void* data, int size, int flags) = 0;
  virtual void ReservedB(const void* data, int size) = 0;
  virtual const wchar_t* GetName() = 0;
  virtual void PushBoth(const StringFieldMap& strings, const IntFieldMap& ints) = 0;
  virtual void PushInts(const IntFieldMap& ints) = 0;
  virtual void PushStrings(const StringFieldMap& strings) = 0;
  // Receives one finished text; runs on the worker with the queues' lock held.
  virtual void Upload(const std::string& json) = 0;
  // Starts the worker; does nothing while one runs.
  virtual void Start();
  // Requests the stop and joins the worker. The worker takes at most one more
  // entry after the request.
  virtual void Stop();

  // Whether a worker was started and not yet joined (owner's thread only).
  bool IsRunning() const { return m_thread.joinable(); }

  // Build a text and hand it to Upload on the caller's thread, without the lock.
  void UploadStrings(const StringFieldMap& strings);
  void UploadInts(const IntFieldMap& ints);
  void UploadBoth(const StringFieldMap& strings, const IntFieldMap& ints);

  // JSON texts (UTF-8, four-blank indent, one member per line).
  static std::string StringsToJson(const StringFieldMap& strings);
  static std::string IntsToJson(const IntFieldMap& ints);
  // All string members first, then all integer members.
  static std::string MergedToJson(const StringFieldMap& strings, const IntFieldMap& ints);
  // UTF-8 of a wide text. A surrogate pair becomes one four-byte sequence; a
  // lone surrogate or a value past U+10FFFF becomes U+FFFD.
  static std::string ToUtf8(const std::wstring& text);

 protected:
  void Run();

  std::thread m_thread;
  std::condition_variable m_cv;
  std::atomic<bool> m_stop{false};
  std::deque<StringFieldMap> m_stringQueue;
  std::deque<IntFieldMap> m_intQueue;
  std::mutex m_mutex;
};

class SimpleUploader : public Uploader {
 public:
  // Receives the finished texts from the worker.
  class Helper {
   public:
    virtual ~Helper() = default;
    virtual void Upload(const std::string& json) = 0;
  };

  // helper may be null: texts are then built and dropped. It is not owned.
  explicit SimpleUploader(Helper* helper);
  // Joins the worker while this object is whole, so the worker never reaches
  // a half-destroyed uploader.
  ~SimpleUploader() override;

  void ReservedA(const void* data, int size, int flags) override;
  void ReservedB(const void* data, int size) override;
  const wchar_t* GetName() override;
  void PushBoth(const StringFieldMap& strings, const IntFieldMap& ints) override;
  void PushInts(const IntFieldMap& ints) override;
  void PushStrings(const StringFieldMap& strings) override;
  void Upload(const std::string& json) override;

 private:
  Helper* const m_helper;
};

}  // namespace qv_reporter
