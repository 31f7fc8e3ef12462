// Helpers for the resource tests: reading the source tree's resource files.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace restest {

inline std::string SourcePath(const std::string& rel) { return std::string(BRINDLE_SOURCE_DIR) + "/" + rel; }

inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

struct IndexEntry {
  std::string type, name, path;  // path is relative to the index file
};

// Reads a resources.idx; every line that is not blank or a comment must be
// "TYPE NAME path".
inline std::vector<IndexEntry> ReadIndex(const std::string& rel_path, std::string* error) {
  std::vector<IndexEntry> out;
  auto text = ReadFile(SourcePath(rel_path));
  if (!text) {
    *error = "cannot read " + rel_path;
    return out;
  }
  std::istringstream lines(*text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    IndexEntry e;
    std::string extra;
    if (!(fields >> e.type >> e.name >> e.path) || (fields >> extra)) {
      *error = rel_path + ":" + std::to_string(n) + ": not TYPE NAME path";
      return {};
    }
    out.push_back(e);
  }
  return out;
}

// Looks a "type:name" reference up in an index, without regard to case.
inline const IndexEntry* FindResource(const std::vector<IndexEntry>& index, const std::string& ref) {
  auto colon = ref.find(':');
  if (colon == std::string::npos) return nullptr;
  std::string type = Upper(ref.substr(0, colon)), name = Upper(ref.substr(colon + 1));
  for (const auto& e : index)
    if (Upper(e.type) == type && Upper(e.name) == name) return &e;
  return nullptr;
}

struct PngHeader {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = -1;
};

// Reads the IHDR of a PNG file; nullopt when the file is not a PNG.
inline std::optional<PngHeader> ReadPngHeader(const std::string& path) {
  auto data = ReadFile(path);
  static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data || data->size() < 33 || data->compare(0, 8, reinterpret_cast<const char*>(kSig), 8) != 0 ||
      data->compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto u32 = [&](size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>((*data)[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  };
  PngHeader h;
  h.width = u32(16);
  h.height = u32(20);
  h.bit_depth = static_cast<unsigned char>((*data)[24]);
  h.colour_type = static_cast<unsigned char>((*data)[25]);
  return h;
}

}  // namespace restest
