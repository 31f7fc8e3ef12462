// One file of a game's file list.
#pragma once

#include <cstdint>
#include <string>

struct FileEntry {
  std::int32_t gameId = 0;
  std::string version;     // the list's version text; part of the file's URL path
  std::string installDir;  // the install folder in the thread's ANSI code page
  std::string path;        // relative path as the list gives it ("/" or "\" between folders)
  std::string crc;         // CRC-32 of the content: 8 hexadecimal digits
  std::uint64_t fileSize = 0;

  bool operator==(const FileEntry&) const = default;
};
