// Checksums and digests: CRC-32 (the zlib / IEEE 802.3 one) and MD5 with
// lower-case hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---- CRC-32 ----------------------------------------------------------------

// One table step: the register after feeding one byte.
std::uint32_t Crc32Byte(std::uint32_t crc, std::uint8_t byte);
// One table step per byte; no preset and no final complement.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length);
// The complete CRC-32 of the bytes.
std::uint32_t Crc32(const void* data, std::size_t length);
// The complete CRC-32 of a file's bytes; 0 when the path is null or the file
// cannot be opened (the same value as for an empty file).
std::uint32_t Crc32OfFile(const wchar_t* path);
// Like Crc32OfFile, but tells an unreadable file apart from an empty one:
// false (and *crc untouched) when the path is null, the file cannot be opened
// or a read fails; true with the CRC-32 of every byte otherwise.
bool TryCrc32OfFile(const wchar_t* path, std::uint32_t* crc);
// The same for a file held open: every byte from the start of the file to
// its end, read through the descriptor without moving its offset, so the
// bytes are those of the very file that is open, whatever its name now
// names. False (and *crc untouched) when a read fails.
bool TryCrc32OfDescriptor(int fd, std::uint32_t* crc);

// ---- MD5 -------------------------------------------------------------------

struct Md5Context {
  std::uint32_t state[4];
  std::uint64_t count;  // bytes fed so far
  std::uint8_t buffer[64];
};

void Md5Start(Md5Context* ctx);
void Md5Add(Md5Context* ctx, const void* data, std::size_t length);
// Pads, writes the 16-byte digest, then zeroes the whole context.
void Md5Finish(Md5Context* ctx, std::uint8_t digest[16]);
// Compresses each 64-byte block; length is a multiple of 64.
void Md5ProcessBlocks(Md5Context* ctx, const std::uint8_t* data, std::size_t length);
void Md5(const void* data, std::size_t length, std::uint8_t digest[16]);

// 32 lower-case hex characters.
std::string Md5Hex(const void* data, std::size_t length);
std::string Md5Hex(const std::string& text);
// The digest of everything that can still be read from the stream.
std::string Md5HexOfStream(std::FILE* stream);
// Empty when the file cannot be opened or is a folder; a read error ends the
// digest at the bytes read until then.
std::string Md5HexOfFile(const char* path);
std::string Md5HexOfFile(const wchar_t* path);

// The lower-case hex digit of the lowest four bits.
char HexDigit(unsigned value);

// Six characters of "0-9a-zA-Z" drawn from the first six digest bytes.
std::string Md5ShortId(const void* data, std::size_t length);
std::string Md5ShortId(const std::string& text);
