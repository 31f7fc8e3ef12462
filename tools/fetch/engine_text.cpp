#include "tools/fetch/engine_text.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "download/messages.h"
#include "platform/codepage.h"
#include "platform/codepage_strict.h"

namespace fetch_tool {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscape(std::string* out, unsigned char c) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
  out->append(escape);
}

// Appends the character at `at` (valid UTF-8, not a control character) or
// the escape of its first byte; answers how many bytes it took.
std::size_t AppendOne(std::string* out, const std::string& s, std::size_t at) {
  const std::size_t length = platform::Utf8CharLengthAt(s, at);
  if (length == 0 || (length == 1 && IsControl(static_cast<unsigned char>(s[at])))) {
    AppendEscape(out, static_cast<unsigned char>(s[at]));
    return 1;
  }
  out->append(s, at, length);
  return length;
}

// The engine's GBK texts and their UTF-8 forms, the longest first, so that
// a text that begins another is tried after it.
const std::vector<std::pair<std::string, std::string>>& GbkTexts() {
  static const auto* texts = [] {
    using namespace download_messages;
    auto* list = new std::vector<std::pair<std::string, std::string>>;
    for (const char* gbk : {kDownloadGame, kHandlerFailed, kBadArguments, kMakeFolderFailed, kFileFailed,
                            kErrorInfo, kFetchFailed, kListUnreadable}) {
      list->emplace_back(gbk, GbkToUtf8(gbk));
    }
    std::sort(list->begin(), list->end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return list;
  }();
  return *texts;
}

}  // namespace

std::string EngineMessageToUtf8(const std::string& message) {
  std::string out;
  out.reserve(message.size() + message.size() / 2);
  std::size_t at = 0;
  while (at < message.size()) {
    bool converted = false;
    for (const auto& [gbk, utf8] : GbkTexts()) {
      if (message.compare(at, gbk.size(), gbk) == 0) {
        out += utf8;
        at += gbk.size();
        converted = true;
        break;
      }
    }
    if (!converted) at += AppendOne(&out, message, at);
  }
  return out;
}

std::string EscapedUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) at += AppendOne(&out, bytes, at);
  return out;
}

}  // namespace fetch_tool
