/*
 * Checks the CRC-32 and MD5 helpers against fixed vectors and zlib's crc32, over buffers, narrow
 * and wide file paths, open descriptors and stdio streams. RandomBytes gives seeded data, so every
 * run sees the same bytes, and TempDir holds the files. The CRC tests feed a raw register in
 * pieces and finish it with an XOR by 0xFFFFFFFF. They also require missing, folder or unreadable
 * inputs to give 0 or false without touching the output. The MD5 tests drive the context through
 * Md5Start, Md5Add and Md5Finish in that order, and check lowercase hex and the six-character
 * short id.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/hash.h"
#include "common/tests/temp_dir.h"

namespace {

// Each byte is the low 8 bits of one mt19937 draw, so the same seed and length always give the
// same bytes.
std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

TEST(Crc32Test, KnownValues) {
  // No bytes give 0: the all-ones preset is undone by the final XOR. The null pointer is passed
  // only with length 0.
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  EXPECT_EQ(Crc32("a", 1), 0xE8B7BE43u);
  // Crc32Byte works on the raw register, so the caller supplies the all-ones preset and the final
  // XOR; one step over 'a' must equal Crc32("a", 1).
  EXPECT_EQ(Crc32Byte(0xFFFFFFFFu, 'a') ^ 0xFFFFFFFFu, 0xE8B7BE43u);
}

TEST(Crc32Test, MatchesZlibOnRandomDataFedInPieces) {
  for (unsigned seed : {1u, 2u, 3u}) {
    auto data = RandomBytes(100000 + seed * 777, seed);
    // zlib's crc32 started from 0 is the reference; the sizes (about 100 KB) fit in uInt.
    uLong expected = crc32(0L, data.data(), static_cast<uInt>(data.size()));
    EXPECT_EQ(Crc32(data.data(), data.size()), expected);

    // Uneven pieces through the register, finished by the caller.
    std::mt19937 gen(seed + 100);
    // Unlike zlib's API, Crc32Update takes the unfinished register, so it starts at all ones and
    // is XORed only at the end.
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::size_t off = 0; off < data.size();) {
      // gen() % 5000 can be 0, which also exercises empty updates; min clips the last piece to the
      // bytes that remain.
      std::size_t n = std::min<std::size_t>(gen() % 5000, data.size() - off);
      reg = Crc32Update(reg, data.data() + off, n);
      off += n;
    }
    EXPECT_EQ(reg ^ 0xFFFFFFFFu, expected) << "seed " << seed;
  }
}

TEST(Crc32Test, FileForms) {
  TempDir tmp;
  std::string content(10000, '\0');
  // i * 31 wraps in char, giving a non-repeating-looking pattern rather than a constant fill.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  tmp.Write("data.bin", content);
  tmp.Write("empty.bin", "");
  std::filesystem::create_directory(tmp.Path("folder"));
  std::uint32_t expected = Crc32(content.data(), content.size());

  // The plain form: a missing file reads like an empty one.
  EXPECT_EQ(Crc32OfFile(tmp.WPath("data.bin").c_str()), expected);
  // The plain form returns 0 for empty, missing and null alike.
  EXPECT_EQ(Crc32OfFile(tmp.WPath("empty.bin").c_str()), 0u);
  EXPECT_EQ(Crc32OfFile(tmp.WPath("missing.bin").c_str()), 0u);
  EXPECT_EQ(Crc32OfFile(nullptr), 0u);

  // The checked form tells them apart.
  std::uint32_t crc = 0x12345678u;
  // On success the checked form overwrites crc; on failure it must leave the preset 0x12345678,
  // checked after the three failures below.
  EXPECT_TRUE(TryCrc32OfFile(tmp.WPath("data.bin").c_str(), &crc));
  EXPECT_EQ(crc, expected);
  EXPECT_TRUE(TryCrc32OfFile(tmp.WPath("empty.bin").c_str(), &crc));
  EXPECT_EQ(crc, 0u);
  // Reset, because the empty-file case just wrote 0.
  crc = 0x12345678u;
  EXPECT_FALSE(TryCrc32OfFile(tmp.WPath("missing.bin").c_str(), &crc));
  EXPECT_FALSE(TryCrc32OfFile(tmp.WPath("folder").c_str(), &crc));
  EXPECT_FALSE(TryCrc32OfFile(nullptr, &crc));
  EXPECT_EQ(crc, 0x12345678u);

  // A '\' in the path is a separator.
  std::wstring backslashed = tmp.WPath("data.bin");
  // Only the last '/', the one before the file name, becomes '\', and the path must still reach
  // the same file.
  backslashed[backslashed.rfind(L'/')] = L'\\';
  EXPECT_EQ(Crc32OfFile(backslashed.c_str()), expected);
}

// Files read through a large stream buffer: sizes around and past the
// buffer's size (1 MiB) and the 4096-byte blocks give zlib's CRC-32.
TEST(Crc32Test, FilesOfEverySizeAroundTheReadBuffersMatchZlib) {
  TempDir tmp;
  // 3 MiB plus 4099 bytes, so the largest size spans three full buffers and ends in a partial
  // 4096-byte block.
  const auto data = RandomBytes((3u << 20) + 4099, 7);
  // Each boundary is tried one below, at and one above: 4096 and 1 MiB.
  const std::size_t sizes[] = {1, 4095, 4096, 4097, (1u << 20) - 1, 1u << 20, (1u << 20) + 1,
                               (2u << 20) + 4097, data.size()};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    tmp.Write("data.bin", std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)));
    const auto expected = static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(size)));
    EXPECT_EQ(Crc32OfFile(tmp.WPath("data.bin").c_str()), expected);
    std::uint32_t crc = 0;
    EXPECT_TRUE(TryCrc32OfFile(tmp.WPath("data.bin").c_str(), &crc));
    EXPECT_EQ(crc, expected);
    // The open-file form reads from the start whatever the offset, and
    // leaves the offset where it was.
    const int fd = ::open(tmp.Path("data.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The offset is set to half the size; for size 1 that is 0, the start.
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(size / 2), SEEK_SET), static_cast<off_t>(size / 2));
    crc = 0;
    EXPECT_TRUE(TryCrc32OfDescriptor(fd, &crc));
    EXPECT_EQ(crc, expected);
    // The descriptor's offset must be back at size / 2 after the whole file was read.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(size / 2));
    ::close(fd);
  }
}

// The open-file form reads the file that is open, not what its name names
// now; an empty file gives 0; a descriptor that cannot be read gives false.
TEST(Crc32Test, DescriptorForm) {
  TempDir tmp;
  tmp.Write("data.bin", "the very file");
  tmp.Write("other.bin", "another file");
  const int fd = ::open(tmp.Path("data.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The rename gives the name data.bin to other content, while fd still refers to the first file.
  std::filesystem::rename(tmp.Path("other.bin"), tmp.Path("data.bin"));
  std::uint32_t crc = 0;
  EXPECT_TRUE(TryCrc32OfDescriptor(fd, &crc));
  EXPECT_EQ(crc, Crc32("the very file", 13));
  ::close(fd);

  tmp.Write("empty.bin", "");
  const int empty = ::open(tmp.Path("empty.bin").c_str(), O_RDONLY | O_CLOEXEC);
  crc = 0x12345678u;
  EXPECT_TRUE(TryCrc32OfDescriptor(empty, &crc));
  EXPECT_EQ(crc, 0u);
  ::close(empty);

  // The open succeeds, but reading through a write-only descriptor fails, so the call must return
  // false.
  const int writeOnly = ::open(tmp.Path("data.bin").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  crc = 0x12345678u;
  EXPECT_FALSE(TryCrc32OfDescriptor(writeOnly, &crc));
  // Neither failure may write crc.
  EXPECT_FALSE(TryCrc32OfDescriptor(-1, &crc));
  EXPECT_EQ(crc, 0x12345678u);
  ::close(writeOnly);
}

TEST(Md5Test, Rfc1321Vectors) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // The std::string and pointer-plus-length overloads must agree on every vector.
    EXPECT_EQ(Md5Hex(std::string(c.text)), c.hex) << '"' << c.text << '"';
    EXPECT_EQ(Md5Hex(c.text, std::string(c.text).size()), c.hex);
  }
}

TEST(Md5Test, PiecesAcrossBlockBoundariesGiveTheWholeDigest) {
  auto data = RandomBytes(5000, 9);
  std::string whole = Md5Hex(data.data(), data.size());
  // Steps of 55, 56, 63, 64 and 65 straddle the 64-byte MD5 block and the 56-byte point past which
  // padding spills into another block; a step of 1 feeds one byte at a time.
  for (std::size_t step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
    Md5Context ctx;
    Md5Start(&ctx);
    for (std::size_t off = 0; off < data.size(); off += step)
      Md5Add(&ctx, data.data() + off, std::min(step, data.size() - off));
    std::uint8_t digest[16];
    Md5Finish(&ctx, digest);
    std::string hex;
    for (auto b : digest) {
      // HexDigit uses only the low nibble (0xFF gives 'f'), so b >> 4 gives the high digit and b
      // the low one.
      hex += HexDigit(b >> 4);
      hex += HexDigit(b);
    }
    EXPECT_EQ(hex, whole) << "step " << step;
    // The context is wiped.
    const auto* raw = reinterpret_cast<const unsigned char*>(&ctx);
    // Md5Finish must zero every byte of the context, not just the digest state.
    EXPECT_TRUE(std::all_of(raw, raw + sizeof ctx, [](unsigned char c) { return c == 0; }));
  }
  for (char c : whole) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
}

TEST(Md5Test, HexDigitAndShortId) {
  EXPECT_EQ(HexDigit(0x3A), 'a');
  EXPECT_EQ(HexDigit(0x09), '9');
  EXPECT_EQ(HexDigit(0xFF), 'f');
  // Both overloads give the same six-character id for "abc".
  EXPECT_EQ(Md5ShortId(std::string("abc")), "k1isYo");
  EXPECT_EQ(Md5ShortId("abc", 3), "k1isYo");
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < 50; ++i) {
    std::string id = Md5ShortId(std::to_string(i));
    ASSERT_EQ(id.size(), 6u);
    for (char c : id) EXPECT_NE(alphabet.find(c), std::string::npos);
  }
}

TEST(Md5Test, FileAndStreamForms) {
  TempDir tmp;
  auto data = RandomBytes(3000, 4);  // several 512-byte reads and a tail
  std::string content(data.begin(), data.end());
  tmp.Write("data.bin", content);
  tmp.Write("empty.bin", "");
  std::string expected = Md5Hex(content);

  EXPECT_EQ(Md5HexOfFile(tmp.Path("data.bin").c_str()), expected);
  EXPECT_EQ(Md5HexOfFile(tmp.WPath("data.bin").c_str()), expected);
  EXPECT_EQ(Md5HexOfFile(tmp.Path("empty.bin").c_str()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5HexOfFile(tmp.WPath("empty.bin").c_str()), "d41d8cd98f00b204e9800998ecf8427e");
  // A missing file or null path gives an empty string, unlike the empty file's digest above.
  EXPECT_EQ(Md5HexOfFile(tmp.Path("missing.bin").c_str()), "");
  EXPECT_EQ(Md5HexOfFile(tmp.WPath("missing.bin").c_str()), "");
  EXPECT_EQ(Md5HexOfFile(static_cast<const char*>(nullptr)), "");

  // A folder opens as a stream on this system but cannot be read: no digest,
  // never the digest of the empty message. The same with '\' separators.
  std::filesystem::create_directories(tmp.Path("游戏 存档/sub"));
  // The folder names have non-ASCII letters and a space; the third uses '\' as a separator. Each
  // is tried narrow and, via Utf8ToWide, wide.
  for (const std::string& folder : {tmp.Path("游戏 存档"), tmp.Path("游戏 存档/sub"), tmp.path() + "\\游戏 存档"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Md5HexOfFile(folder.c_str()), "");
    EXPECT_EQ(Md5HexOfFile(Utf8ToWide(folder).c_str()), "");
  }

  // The stream form digests what is left to read.
  std::FILE* f = std::fopen(tmp.Path("data.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, 1000, SEEK_SET), 0);
  // After seeking 1000 bytes in, only the remaining 2000 bytes are digested.
  EXPECT_EQ(Md5HexOfStream(f), Md5Hex(content.data() + 1000, content.size() - 1000));
  std::fclose(f);
}

}  // namespace
