// Reading and writing an open file by its descriptor, for code that holds a
// file open rather than naming it by path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Writes all `length` bytes at the descriptor's offset, going on after short
// writes and interrupted calls. Answers 0, or the error number of the write
// that failed (EFBIG past the file-size limit, ENOSPC on a full disk).
int WriteAll(int fd, const void* data, std::size_t length);

// Reads up to `length` bytes at `offset` without moving the descriptor's
// offset. Answers the count read (0 at the end of the file), or -1 with
// *error set.
std::int64_t ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t length, int* error);

}  // namespace platform
