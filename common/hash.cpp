/*
 * Computes CRC-32 and MD5 over memory, open streams, files named by path and file descriptors, and
 * renders an MD5 digest as lowercase hex or as a six-character id. CRC uses a table built at
 * compile time and a running register that starts at all ones and is inverted at the end.
 * Crc32Update carries that raw register across pieces, so the file readers can feed it block by
 * block. MD5 keeps a context of four state words, a 64-byte partial block and a byte count:
 * Md5Start, any number of Md5Add calls, then Md5Finish, which pads, writes the digest and wipes
 * the context. The path forms return 0, false or an empty string when the file cannot be opened.
 */
#include "common/hash.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "platform/file_descriptor.h"
#include "platform/fs.h"

namespace {

// Each entry is the register after shifting one byte value through eight steps of the polynomial
// in the loop, so the update handles a whole byte with one lookup.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();
// Pins two entries, so a change to the generator fails the build.
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

constexpr std::size_t kCrcFileBlock = 4096;
// The stream's own buffer for the CRC read-back: fread still hands over 4096
// bytes at a time, but the kernel sees one read per this many bytes.
constexpr std::size_t kCrcStreamBuffer = 1u << 20;
// MD5 reads from a stream go in 512-byte blocks; Md5Add accepts any length.
constexpr std::size_t kMd5FileBlock = 512;

std::FILE* OpenForReading(const wchar_t* path) {
  if (!path) return nullptr;
  return std::fopen(platform::NativePath(std::wstring_view(path)).c_str(), "rb");
}

// Opens a file for the CRC read-back with a large stream buffer kept in
// *buffer, which the caller keeps alive until after the fclose.
std::FILE* OpenForCrc(const wchar_t* path, std::unique_ptr<char[]>* buffer) {
  std::FILE* f = OpenForReading(path);
  if (!f) return nullptr;
  // If the large buffer cannot be allocated, the stream keeps its default buffer and still works;
  // setvbuf must come before the first read, which is why it is done here.
  buffer->reset(new (std::nothrow) char[kCrcStreamBuffer]);
  if (*buffer) std::setvbuf(f, buffer->get(), _IOFBF, kCrcStreamBuffer);
  return f;
}

// Reads the whole stream through the register; false when a read failed.
bool CrcOfStream(std::FILE* f, std::uint32_t* reg) {
  unsigned char block[kCrcFileBlock];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) *reg = Crc32Update(*reg, block, n);
  return std::ferror(f) == 0;
}

std::string HexOf(const std::uint8_t digest[16]) {
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High nibble first, e.g. 0xA5 becomes "a5"; HexDigit uses only the low four bits.
    hex[2 * i] = HexDigit(digest[i] >> 4);
    hex[2 * i + 1] = HexDigit(digest[i]);
  }
  return hex;
}

// ---- MD5 compression ----

inline std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// MD5's 64 per-step additive constants, one for each step i; kMd5S holds the rotation for each
// step, one pattern of four per round.
constexpr std::uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Loads sixteen little-endian words, runs four rounds of sixteen steps, each with its own function
// and word order g, then adds the result into the state. Examples of g: step 17 uses word 6, step
// 33 word 8, step 49 word 7.
void Md5Block(std::uint32_t state[4], const std::uint8_t* p) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<std::uint32_t>(p[4 * i]) | (static_cast<std::uint32_t>(p[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(p[4 * i + 2]) << 16) |
           (static_cast<std::uint32_t>(p[4 * i + 3]) << 24);
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    // After each step the registers rotate: the old d becomes a, c becomes d, b becomes c, and
    // only the new b is computed.
    std::uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kMd5K[i] + x[g], kMd5S[i]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

// One step of the raw register, the same as one pass of Crc32Update's loop; the caller does the
// starting and final inversion.
std::uint32_t Crc32Byte(std::uint32_t crc, std::uint8_t byte) {
  return (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFFu];
}

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Chaining holds: updating over a and then over b equals one update over a followed by b.
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFFu];
  return crc;
}

std::uint32_t Crc32(const void* data, std::size_t length) {
  // Zero length gives 0, because the all-ones start is inverted straight back.
  return Crc32Update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

std::uint32_t Crc32OfFile(const wchar_t* path) {
  std::unique_ptr<char[]> buffer;
  std::FILE* f = OpenForCrc(path, &buffer);
  // An unopenable file gives 0, the same value as an empty file; a read error gives the CRC of the
  // bytes read so far. TryCrc32OfFile tells these cases apart.
  if (!f) return 0;
  std::uint32_t reg = 0xFFFFFFFFu;
  CrcOfStream(f, &reg);  // a read error ends the file here
  std::fclose(f);
  return reg ^ 0xFFFFFFFFu;
}

bool TryCrc32OfFile(const wchar_t* path, std::uint32_t* crc) {
  std::unique_ptr<char[]> buffer;
  std::FILE* f = OpenForCrc(path, &buffer);
  if (!f) return false;
  std::uint32_t reg = 0xFFFFFFFFu;
  bool ok = CrcOfStream(f, &reg);
  std::fclose(f);
  if (!ok) return false;
  // crc may be null, in which case only success is reported; on failure *crc is left untouched.
  if (crc) *crc = reg ^ 0xFFFFFFFFu;
  return true;
}

bool TryCrc32OfDescriptor(int fd, std::uint32_t* crc) {
  // The file is read in large pieces (the kernel sees one read per piece,
  // as with the stream buffer of the path form) and the register runs over
  // each piece in blocks of 4096 bytes, as the path form's reads hand them
  // over. The buffer stays with the thread: a megabyte freed after every
  // file would be handed back to the system and faulted in again.
  thread_local std::unique_ptr<char[]> big;
  if (!big) big.reset(new (std::nothrow) char[kCrcStreamBuffer]);
  char small[kCrcFileBlock];
  // Without the large buffer a 4096-byte stack buffer is used; the result is the same either way.
  char* buffer = big ? big.get() : small;
  const std::size_t size = big ? kCrcStreamBuffer : sizeof small;
  std::uint32_t reg = 0xFFFFFFFFu;
  std::uint64_t offset = 0;
  for (;;) {
    int error = 0;
    // Reads by explicit offset starting at 0; the first zero-byte read ends the file, and a
    // negative result fails without touching *crc.
    const std::int64_t n = platform::ReadAt(fd, offset, buffer, size, &error);
    if (n < 0) return false;
    if (n == 0) break;
    const std::size_t got = static_cast<std::size_t>(n);
    // A piece of 10000 bytes is fed as 4096, 4096 and 1808.
    for (std::size_t at = 0; at < got; at += kCrcFileBlock) {
      reg = Crc32Update(reg, buffer + at, std::min(kCrcFileBlock, got - at));
    }
    offset += got;
  }
  if (crc) *crc = reg ^ 0xFFFFFFFFu;
  return true;
}

void Md5Start(Md5Context* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  // The buffer is not cleared; only the first count mod 64 bytes of it are ever read.
  ctx->count = 0;
}

void Md5ProcessBlocks(Md5Context* ctx, const std::uint8_t* data, std::size_t length) {
  // Only whole 64-byte blocks are processed; the caller handles the length mod 64 tail.
  for (std::size_t off = 0; off + 64 <= length; off += 64) Md5Block(ctx->state, data + off);
}

void Md5Add(Md5Context* ctx, const void* data, std::size_t length) {
  if (length == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t used = static_cast<std::size_t>(ctx->count & 63u);
  // count is updated before the early return below, so it always matches the bytes held in the
  // buffer. Example: with 60 bytes pending, adding 10 completes the block with 4 and buffers the
  // other 6.
  ctx->count += length;
  if (used) {
    std::size_t take = 64 - used;
    if (length < take) {
      std::memcpy(ctx->buffer + used, p, length);
      return;
    }
    std::memcpy(ctx->buffer + used, p, take);
    Md5ProcessBlocks(ctx, ctx->buffer, 64);
    p += take;
    length -= take;
  }
  std::size_t whole = length & ~static_cast<std::size_t>(63);
  Md5ProcessBlocks(ctx, p, whole);
  if (length > whole) std::memcpy(ctx->buffer, p + whole, length - whole);
}

void Md5Finish(Md5Context* ctx, std::uint8_t digest[16]) {
  // The bit count is taken before the padding changes count.
  std::uint64_t bits = ctx->count * 8;
  std::size_t used = static_cast<std::size_t>(ctx->count & 63u);
  std::uint8_t pad[72] = {0x80};
  // Padding brings the byte count to 56 mod 64 before the 8-byte length: with 0 pending it adds
  // 56, with 55 it adds 1, with 56 it adds 64. The most it adds is 64, which fits in the 72-byte
  // pad.
  std::size_t padLen = used < 56 ? 56 - used : 120 - used;
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  Md5Add(ctx, pad, padLen);
  Md5Add(ctx, length, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(ctx->state[i] >> (8 * j));
  }
  // The context is wiped, so it must go through Md5Start again before any reuse.
  std::memset(ctx, 0, sizeof *ctx);
}

void Md5(const void* data, std::size_t length, std::uint8_t digest[16]) {
  Md5Context ctx;
  Md5Start(&ctx);
  Md5Add(&ctx, data, length);
  Md5Finish(&ctx, digest);
}

std::string Md5Hex(const void* data, std::size_t length) {
  std::uint8_t digest[16];
  Md5(data, length, digest);
  return HexOf(digest);
}

std::string Md5Hex(const std::string& text) { return Md5Hex(text.data(), text.size()); }

std::string Md5HexOfStream(std::FILE* stream) {
  Md5Context ctx;
  Md5Start(&ctx);
  // A null stream gives the digest of the empty message; reading starts at the stream's current
  // position and stops silently on an error.
  if (stream) {
    unsigned char block[kMd5FileBlock];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, stream)) > 0) Md5Add(&ctx, block, n);
  }
  std::uint8_t digest[16];
  Md5Finish(&ctx, digest);
  return HexOf(digest);
}

// A folder cannot be read as a file: it gives no digest at all, not the
// digest of the empty message.
std::string Md5HexOfFile(const char* path) {
  if (!path) return {};
  std::FILE* f = platform::OpenFileForReading(platform::NativePath(std::string_view(path)));
  if (!f) return {};
  std::string hex = Md5HexOfStream(f);
  std::fclose(f);
  return hex;
}

std::string Md5HexOfFile(const wchar_t* path) {
  if (!path) return {};
  std::FILE* f = platform::OpenFileForReading(platform::NativePath(std::wstring_view(path)));
  if (!f) return {};
  std::string hex = Md5HexOfStream(f);
  std::fclose(f);
  return hex;
}

// Only the low four bits count, e.g. 0x1F gives 'f'.
char HexDigit(unsigned value) { return "0123456789abcdef"[value & 0xFu]; }

std::string Md5ShortId(const void* data, std::size_t length) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static_assert(sizeof kAlphabet - 1 == 62);
  std::uint8_t digest[16];
  Md5(data, length, digest);
  std::string id(6, '0');
  // Each of the first six digest bytes picks one of 62 characters by remainder, e.g. byte 200
  // gives 200 % 62 = 14, which is 'e'.
  for (int i = 0; i < 6; ++i) id[i] = kAlphabet[digest[i] % 62];
  return id;
}

std::string Md5ShortId(const std::string& text) { return Md5ShortId(text.data(), text.size()); }
