// One file of a game's file list.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct FileEntry {
  std::int32_t gameId = 0;
  std::string version;     // the list's version text; part of the file's URL path
  std::string installDir;  // the install folder in the thread's ANSI code page
  std::string path;        // relative path as the list gives it ("/" or "\" between folders)
  std::string crc;         // CRC-32 of the content: 8 hexadecimal digits
  std::uint64_t fileSize = 0;

  bool operator==(const FileEntry&) const = default;
};

// A list of entries packed into one block, for a list that must wait while
// another is read: a text repeated from the entry before (the version and
// the install folder, as a rule) is not stored again, and no entry costs
// more than its bytes and a few lengths. Unpack gives back the same list.
class PackedFileEntries {
 public:
  PackedFileEntries() = default;
  // Takes the list and releases it.
  explicit PackedFileEntries(std::vector<FileEntry>&& entries) {
    const FileEntry* previous = nullptr;
    for (const FileEntry& e : entries) {
      Put(&e.gameId, sizeof e.gameId);
      Put(&e.fileSize, sizeof e.fileSize);
      PutText(e.version, previous != nullptr ? &previous->version : nullptr);
      PutText(e.installDir, previous != nullptr ? &previous->installDir : nullptr);
      PutText(e.path, previous != nullptr ? &previous->path : nullptr);
      PutText(e.crc, previous != nullptr ? &previous->crc : nullptr);
      previous = &e;
    }
    count_ = entries.size();
    std::vector<FileEntry>().swap(entries);
    bytes_.shrink_to_fit();
  }

  bool empty() const { return count_ == 0; }

  std::vector<FileEntry> Unpack() const {
    std::vector<FileEntry> entries(count_);
    std::size_t at = 0;
    const FileEntry* previous = nullptr;
    for (FileEntry& e : entries) {
      Get(&at, &e.gameId, sizeof e.gameId);
      Get(&at, &e.fileSize, sizeof e.fileSize);
      GetText(&at, &e.version, previous != nullptr ? &previous->version : nullptr);
      GetText(&at, &e.installDir, previous != nullptr ? &previous->installDir : nullptr);
      GetText(&at, &e.path, previous != nullptr ? &previous->path : nullptr);
      GetText(&at, &e.crc, previous != nullptr ? &previous->crc : nullptr);
      previous = &e;
    }
    return entries;
  }

 private:
  static constexpr std::uint32_t kSame = 0xFFFFFFFFu;  // the text of the entry before

  void Put(const void* data, std::size_t n) { bytes_.append(static_cast<const char*>(data), n); }
  void PutText(const std::string& text, const std::string* previous) {
    // A text of kSame bytes or more cannot come from a list body, capped far below.
    const std::uint32_t n =
        previous != nullptr && *previous == text ? kSame : static_cast<std::uint32_t>(text.size());
    Put(&n, sizeof n);
    if (n != kSame) Put(text.data(), text.size());
  }
  void Get(std::size_t* at, void* data, std::size_t n) const {
    std::memcpy(data, bytes_.data() + *at, n);
    *at += n;
  }
  void GetText(std::size_t* at, std::string* text, const std::string* previous) const {
    std::uint32_t n = 0;
    Get(at, &n, sizeof n);
    if (n == kSame) {
      *text = *previous;
      return;
    }
    text->assign(bytes_.data() + *at, n);
    *at += n;
  }

  std::string bytes_;
  std::size_t count_ = 0;
};
