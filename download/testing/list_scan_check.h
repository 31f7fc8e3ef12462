// Texts for checking the list scan (download_protocol::CountListValues)
// against Json::Reader itself: file lists and near-lists built around what
// the two could read differently (comments and the token taken after one,
// separators, strings with escapes, nesting, the end of the root), and the
// comparison of one text. Used by the suite (a fixed seed, a few seconds)
// and by the long run in bench/list_scan_fuzz.cpp.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "download/protocol.h"

namespace list_scan_check {

// What Json::Reader built from a text, counted as the scan counts.
struct ReaderCounts {
  bool accepted = false;
  bool threw = false;
  std::uint64_t values = 0;
  std::uint64_t entries = 0;
  std::uint64_t entryTextBytes = 0;
};

inline std::uint64_t ValuesIn(const Json::Value& v) {
  std::uint64_t n = 1;
  if (v.isArray() || v.isObject()) {
    for (const Json::Value& child : v) n += ValuesIn(child);
  }
  return n;
}

// The text an entry would take from a member, as ParseFileList reads it;
// a value it cannot read takes nothing (the list is then unreadable).
inline std::uint64_t EntryTextOf(const Json::Value& element, const char* name) {
  try {
    return download_protocol::EntryTextBytes(element[name].asString().size());
  } catch (const std::exception&) {
    return 0;
  }
}

// The reader as ParseFileList runs it (default features, the pointer form,
// comments not kept) or, with collectComments, as the time-stamp answer is
// read. What it built is counted also when it stops at an error or throws.
inline ReaderCounts ReadWithJsonCpp(const std::string& text, bool collectComments) {
  ReaderCounts out;
  Json::Value root;
  try {
    Json::Reader reader;
    out.accepted = reader.parse(text.data(), text.data() + text.size(), root, collectComments);
  } catch (const std::exception&) {
    out.threw = true;
  }
  out.values = ValuesIn(root);
  if (root.isObject() && root.isMember("files") && root["files"].isArray()) {
    const Json::Value& files = root["files"];
    out.entries = files.size();
    for (const Json::Value& element : files) {
      if (!element.isObject()) continue;
      out.entryTextBytes += EntryTextOf(element, "path") + EntryTextOf(element, "crc");
    }
  }
  return out;
}

// One text compared: the scan must count at least what the reader built.
struct Comparison {
  ReaderCounts reader;
  download_protocol::ListCounts scan;
  bool low = false;    // the scan counted less than the reader built somewhere
  bool exact = false;  // all three counts the same
};

inline Comparison Compare(const std::string& text, bool collectComments) {
  Comparison c;
  c.reader = ReadWithJsonCpp(text, collectComments);
  c.scan = download_protocol::CountListValues(text.data(), text.data() + text.size());
  c.low = c.scan.values < c.reader.values || c.scan.entries < c.reader.entries ||
          c.scan.entryTextBytes < c.reader.entryTextBytes;
  c.exact = c.scan.values == c.reader.values && c.scan.entries == c.reader.entries &&
            c.scan.entryTextBytes == c.reader.entryTextBytes;
  return c;
}

// Builds texts from a seed.
class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : rng_(seed) {}

  std::string Next() {
    std::string text;
    const int shape = Pick(100);
    if (shape < 70) {
      // A list: a root object with a "files" array among other members.
      text += Blank();
      text += "{";
      const int members = Pick(4);
      const int filesAt = Pick(members + 1);
      bool first = true;
      for (int i = 0; i <= members; ++i) {
        if (!first) text += MemberSeparator();
        first = false;
        text += Blank();
        if (i == filesAt) {
          text += FilesName() + Blank() + ":" + Blank() + FilesArray();
        } else {
          text += Name() + Blank() + ":" + Blank() + Value(2);
        }
      }
      text += ObjectEnd();
      text += RootTail();
    } else if (shape < 99) {
      text += Value(0);
      text += RootTail();
    } else {
      // Nesting around the reader's depth limit, where it throws.
      const int depth = 995 + Pick(10);
      text += Chance(50) ? "{\"files\":[" : "[";
      for (int i = 0; i < depth; ++i) text += Chance(90) ? "[" : "{\"files\":";
      text += Scalar();
      text += ElementSeparator() + FilesArray();
      text += std::string(static_cast<std::size_t>(depth), ']');
      text += ",{},{}]}";
    }
    // A few tokens changed anywhere.
    const int edits = Pick(4) == 0 ? 1 + Pick(3) : 0;
    for (int e = 0; e < edits && !text.empty(); ++e) Edit(&text);
    return text;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::string Blank() {
    static const char* const kBlanks[] = {"", "", "", " ", "\n", "\t", " \r\n "};
    return kBlanks[Pick(7)];
  }

  std::string Comment() {
    static const char* const kComments[] = {
        "/**/", "/* ] } [ { */", "/*/ */", "/***/", "// ] }\n", "//\r", "//\r\n", "/* \"files\": [ */",
        "/*]*/", "//x\n",
    };
    return kComments[Pick(10)];
  }

  // Any one token, good or bad: what the reader may take as a separator
  // after a comment.
  std::string AnyToken() {
    static const char* const kTokens[] = {
        "]", "[", "{", "}", ",", ":", "\"x\"", "\"files\"", "\"\"", "0", "-1", "1.5e3", "true", "null",
        "tru", "/]", "/[", "/{", "/\"", "/,", "/", "@", "", "\"\\\"]\"", "nul",
    };
    const int i = Pick(25);
    if (i == 22) return std::string("\0", 1);  // a NUL byte: the reader's end-of-text token
    return kTokens[i];
  }

  // After a member's value: "," or, often, comments and then any token.
  std::string MemberSeparator() {
    if (!Chance(35)) return Blank() + "," + Blank();
    std::string s = Blank() + Comment();
    while (Chance(30)) s += Blank() + Comment();
    s += Blank();
    s += Chance(30) ? std::string(",") : AnyToken();
    return s + Blank();
  }

  std::string ElementSeparator() {
    if (!Chance(25)) return Blank() + "," + Blank();
    std::string s = Blank() + Comment() + Blank();
    s += Chance(85) ? std::string(",") : AnyToken();
    return s + Blank();
  }

  std::string ObjectEnd() {
    std::string s = Blank();
    if (Chance(20)) s += Comment() + Blank();
    return s + "}";
  }

  std::string ArrayEnd() {
    std::string s = Blank();
    if (Chance(20)) s += Comment() + Blank();
    return s + "]";
  }

  std::string RootTail() {
    static const char* const kTails[] = {"", "", "\n", " ]]]", "}}", " {\"files\":[1,2,3]}", "/* x */ [[",
                                         "// end", "/*", "/", ",[{},{}]", "\"files\":[0,0,0]"};
    return kTails[Pick(12)];
  }

  std::string FilesName() {
    static const char* const kNames[] = {"\"files\"", "\"files\"", "\"files\"", "\"fil\\u0065s\"",
                                         "\"\\u0066iles\"", "\"files\\u0000\"", "\"Files\"", "\"file\\s\""};
    return kNames[Pick(8)];
  }

  std::string Name() {
    static const char* const kNames[] = {"\"x\"", "\"\"", "\"\"", "\"files\"", "\"a\\\"b\"", "\"\\\\\"",
                                         "\"pad\"", "\"path\"", "\"crc\"", "\"]\""};
    return kNames[Pick(10)];
  }

  std::string Text() {
    static const char* const kTexts[] = {"\"\"", "\"a\"", "\"]}\"", "\"\\\"]\"", "\"\\\\\"", "\"/*\"",
                                         "\"\\u0041\"", "\"\\ud83d\\ude00\"", "\"\\q\"",
                                         "\"0123456789abcdef0123\""};
    return kTexts[Pick(10)];
  }

  std::string Scalar() {
    switch (Pick(6)) {
      case 0: return Text();
      case 1: return std::to_string(Pick(1000));
      case 2: return "-0.5e+3";
      case 3: return "true";
      case 4: return "null";
      default: return "1E2";
    }
  }

  std::string Value(int depth) {
    const int kind = depth > 6 ? 0 : Pick(8);
    if (kind < 4) return Scalar();
    if (kind < 6) {
      std::string s = "[";
      const int n = Pick(4);
      for (int i = 0; i < n; ++i) {
        if (i > 0) s += ElementSeparator();
        s += Blank() + Value(depth + 1);
      }
      return s + ArrayEnd();
    }
    std::string s = "{";
    const int n = Pick(4);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += MemberSeparator();
      s += Blank() + Name() + Blank() + ":" + Blank() + Value(depth + 1);
    }
    return s + ObjectEnd();
  }

  std::string Entry() {
    if (Chance(20)) return Scalar();
    std::string s = "{";
    const int n = Pick(4);
    static const char* const kMembers[] = {"\"path\"", "\"crc\"", "\"file_size\"", "\"pa\\u0074h\"", "\"x\"",
                                           "\"\""};
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += MemberSeparator();
      s += Blank() + kMembers[Pick(6)] + Blank() + ":" + Blank() + Scalar();
    }
    return s + ObjectEnd();
  }

  std::string FilesArray() {
    std::string s = "[";
    const int n = Pick(6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ElementSeparator();
      s += Blank() + Entry();
    }
    return s + ArrayEnd();
  }

  // Inserts, removes or replaces a few bytes at a random place.
  void Edit(std::string* text) {
    const std::size_t at = static_cast<std::size_t>(rng_() % (text->size() + 1));
    switch (Pick(3)) {
      case 0:
        text->insert(at, Chance(50) ? AnyToken() : Comment());
        break;
      case 1:
        if (at < text->size()) text->erase(at, 1 + static_cast<std::size_t>(Pick(3)));
        break;
      default:
        if (at < text->size()) (*text)[at] = AnyToken()[0];
        break;
    }
  }

  std::mt19937_64 rng_;
};

}  // namespace list_scan_check
