/*
 * Builds JSON text from string and integer field maps and runs the worker thread that drains two
 * queues of them. Pushes append to the string queue, the integer queue or both under m_mutex and
 * wake the worker. Run waits on m_cv, pops at most one front from each queue, pairs them into one
 * object and hands the text to the virtual Upload while still holding the lock. Stop sets m_stop
 * under that lock and joins, so the worker finishes at most one more entry after the request.
 */
#include "reporter/uploader.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <utility>

namespace qv_reporter {

namespace {

using JsonWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void WriteName(JsonWriter& writer, const std::wstring& name) {
  std::string utf8 = Uploader::ToUtf8(name);
  // The explicit length lets names that hold a NUL character pass through whole.
  writer.Key(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void WriteStrings(JsonWriter& writer, const StringFieldMap& strings) {
  for (const auto& [name, text] : strings) {
    WriteName(writer, name);
    std::string utf8 = Uploader::ToUtf8(text);
    writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
  }
}

void WriteInts(JsonWriter& writer, const IntFieldMap& ints) {
  for (const auto& [name, value] : ints) {
    WriteName(writer, name);
    // Values are written as unsigned, so a field stored as -1 in a 32-bit slot comes out as
    // 4294967295.
    writer.Uint64(value);
  }
}

// PrettyWriter indents members by four spaces, giving texts such as "{\n    \"i\": 9\n}".
template <typename Body>
std::string BuildObject(Body body) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  body(writer);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Encodes one code point as one to four UTF-8 bytes. For example U+4E2D takes the three-byte
// branch and gives E4 B8 AD.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The qualified call joins the worker without virtual dispatch. Derived classes such as
// SimpleUploader stop first in their own destructor, while Upload still reaches their override.
Uploader::~Uploader() { Uploader::Stop(); }

void Uploader::Init() { Start(); }

void Uploader::Start() {
  // Keeps a second Start from replacing a running thread. After Stop has joined, the thread is no
  // longer joinable and a restart picks up whatever was queued meanwhile.
  if (m_thread.joinable()) return;  // one worker at a time
  m_stop = false;
  m_thread = std::thread(&Uploader::Run, this);
}

void Uploader::Stop() {
  {
    // m_stop is set under the lock so the worker cannot check its wait predicate and then miss the
    // notification.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void Uploader::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // Entries that were queued before Init are seen at once, because the predicate is checked
      // before the first wait.
      m_cv.wait(lock, [this] {
        return m_stop.load() || !m_stringQueue.empty() || !m_intQueue.empty();
      });
      // Take at most one entry; the fronts of the two queues pair by position.
      const bool hasStrings = !m_stringQueue.empty();
      // The fronts pair by position even when they came from separate pushes. A lone PushStrings
      // followed by PushBoth merges the first strings with the second report's integers.
      const bool hasInts = !m_intQueue.empty();
      StringFieldMap strings;
      IntFieldMap ints;
      if (hasStrings) {
        strings = std::move(m_stringQueue.front());
        m_stringQueue.pop_front();
      }
      if (hasInts) {
        ints = std::move(m_intQueue.front());
        m_intQueue.pop_front();
      }
      if (hasStrings || hasInts) {
        try {
          std::string json = hasStrings && hasInts ? MergedToJson(strings, ints)
                             : hasStrings          ? StringsToJson(strings)
                                                   : IntsToJson(ints);
          // Upload runs under m_mutex, so pushes block until the hand-over returns and Stop cannot
          // slip its request in mid-pass.
          Upload(json);
        } catch (...) {
          // That report is lost; the worker carries on with the next one.
        }
      }
    }
    // Checked only after one pass, so a stop raised during Upload still lets that entry finish,
    // and any queued backlog is then left behind.
    if (m_stop.load()) return;
  }
}

void Uploader::UploadStrings(const StringFieldMap& strings) { Upload(StringsToJson(strings)); }

void Uploader::UploadInts(const IntFieldMap& ints) { Upload(IntsToJson(ints)); }

void Uploader::UploadBoth(const StringFieldMap& strings, const IntFieldMap& ints) {
  Upload(MergedToJson(strings, ints));
}

std::string Uploader::StringsToJson(const StringFieldMap& strings) {
  return BuildObject([&](JsonWriter& writer) { WriteStrings(writer, strings); });
}

std::string Uploader::IntsToJson(const IntFieldMap& ints) {
  return BuildObject([&](JsonWriter& writer) { WriteInts(writer, ints); });
}

std::string Uploader::MergedToJson(const StringFieldMap& strings, const IntFieldMap& ints) {
  return BuildObject([&](JsonWriter& writer) {
    WriteStrings(writer, strings);
    WriteInts(writer, ints);
  });
}

// Wide characters are read as UTF-16 surrogate pairs where they form one. For example 0xD83D
// followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::string Uploader::ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      char32_t low = static_cast<char32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate or a value beyond U+10FFFF becomes U+FFFD, so the output stays valid UTF-8.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

SimpleUploader::SimpleUploader(Helper* helper) : m_helper(helper) {}

// Joins before this object's members and override go away, so a busy worker never calls Upload on
// a half-destroyed object.
SimpleUploader::~SimpleUploader() { Stop(); }

void SimpleUploader::ReservedA(const void*, int, int) {}

void SimpleUploader::ReservedB(const void*, int) {}

const wchar_t* SimpleUploader::GetName() { return L"simple_uploader_evt"; }

void SimpleUploader::PushBoth(const StringFieldMap& strings, const IntFieldMap& ints) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Both queues grow under one lock, so the worker sees the pair together and takes them as one
  // entry unless earlier single-kind pushes left the queues uneven.
  m_stringQueue.push_back(strings);
  m_intQueue.push_back(ints);
  m_cv.notify_one();
}

void SimpleUploader::PushInts(const IntFieldMap& ints) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_intQueue.push_back(ints);
  m_cv.notify_one();
}

void SimpleUploader::PushStrings(const StringFieldMap& strings) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stringQueue.push_back(strings);
  m_cv.notify_one();
}

void SimpleUploader::Upload(const std::string& json) {
  // With no helper the text is dropped, so a null helper is allowed.
  if (m_helper) m_helper->Upload(json);
}

}  // namespace qv_reporter
