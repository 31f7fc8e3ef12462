/*
 * Converts between wide text and narrow text in a few code pages through iconv, failing only on an
 * unknown code page. Each public call maps the code page to a charset name, then runs Convert on a
 * descriptor that Converter keeps per thread and per direction, writing a replacement for each
 * unit it cannot convert. The GBK helpers go through wide text, so a bad GBK byte becomes U+FFFD
 * and then its UTF-8 form, and a character GBK lacks becomes '?'.
 */
#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <map>
#include <utility>

#include "platform/sync.h"

namespace {

// iconv descriptors are not shareable between threads; each thread keeps its own.
iconv_t Converter(const char* to, const char* from) {
  struct Cache {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~Cache() {
      for (auto& entry : open) iconv_close(entry.second);
    }
  };
  // Each thread opens its own descriptors, and the Cache destructor closes them when that thread
  // ends.
  thread_local Cache cache;
  auto key = std::make_pair(std::string(to), std::string(from));
  auto it = cache.open.find(key);
  if (it != cache.open.end()) {
    // A reused descriptor may still hold shift state from an earlier call that stopped midway;
    // iconv with null arguments returns it to its initial state.
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    return it->second;
  }
  iconv_t cd = iconv_open(to, from);
  cache.open.emplace(key, cd);
  return cd;
}

// Runs iconv over the whole input; an input unit that cannot be converted is
// skipped (unitSize bytes) and `replacement` is written in its place.
template <typename Out>
void Convert(iconv_t cd, const char* in, size_t inLen, size_t unitSize, std::string_view replacement,
             Out* out) {
  std::string buffer;
  // Four output bytes per input byte covers one UTF-32 wchar_t for each UTF-8 byte; when more is
  // needed, iconv reports E2BIG and the loop drains the buffer and calls again.
  buffer.resize(inLen * 4 + 16);
  char* inPtr = const_cast<char*>(in);
  size_t inLeft = inLen;
  std::string produced;
  while (true) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    size_t rc = iconv(cd, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
    produced.append(buffer.data(), buffer.size() - outLeft);
    if (rc != static_cast<size_t>(-1)) {
      if (inLeft == 0) {
        // Flush any pending shift state.
        outPtr = buffer.data();
        outLeft = buffer.size();
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        produced.append(buffer.data(), buffer.size() - outLeft);
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: an unconvertible or incomplete unit.
    produced.append(replacement);
    // A cut-off unit at the end (EINVAL) may be shorter than unitSize, so the skip is capped at
    // what remains. Example: the bytes 61 FF 62 read as UTF-8 skip the one bad byte and give 'a',
    // U+FFFD, 'b'.
    size_t skip = unitSize < inLeft ? unitSize : inLeft;
    inPtr += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (inLeft == 0) break;
  }
  if constexpr (std::is_same_v<Out, std::string>) {
    *out = std::move(produced);
  } else {
    // The wide replacement was appended as the raw bytes of one wchar_t, so the byte string
    // divides into whole wchar_t values.
    out->assign(reinterpret_cast<const wchar_t*>(produced.data()), produced.size() / sizeof(wchar_t));
  }
}

}  // namespace

// The four ANSI-style code pages all map to UTF-8; any other number gives null, which the
// conversions report as ERROR_INVALID_PARAMETER.
const char* CharsetOfCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case CP_UTF8: return "UTF-8";
    case CP_GBK: return "GBK";
    default: return nullptr;
  }
}

bool IsKnownCodePage(UINT codePage) { return CharsetOfCodePage(codePage) != nullptr; }

bool WideToMultiByte(UINT codePage, std::wstring_view text, std::string* out) {
  const char* charset = CharsetOfCodePage(codePage);
  if (!charset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  out->clear();
  if (text.empty()) return true;
  Convert(Converter(charset, "WCHAR_T"), reinterpret_cast<const char*>(text.data()),
          text.size() * sizeof(wchar_t), sizeof(wchar_t), "?", out);
  return true;
}

bool MultiByteToWide(UINT codePage, std::string_view text, std::wstring* out) {
  const char* charset = CharsetOfCodePage(codePage);
  if (!charset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  out->clear();
  if (text.empty()) return true;
  const wchar_t replacement = 0xFFFD;
  Convert(Converter("WCHAR_T", charset), text.data(), text.size(), 1,
          std::string_view(reinterpret_cast<const char*>(&replacement), sizeof(replacement)), out);
  return true;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  WideToMultiByte(CP_UTF8, text, &out);
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  MultiByteToWide(CP_UTF8, text, &out);
  return out;
}

std::string GbkToUtf8(std::string_view gbk) {
  std::wstring wide;
  MultiByteToWide(CP_GBK, gbk, &wide);
  return WideToUtf8(wide);
}

std::string Utf8ToGbk(std::string_view utf8) {
  std::string out;
  WideToMultiByte(CP_GBK, Utf8ToWide(utf8), &out);
  return out;
}
