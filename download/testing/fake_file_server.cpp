/*
 * Runs two loopback HTTP servers on their own threads: one serves files only to requests whose
 * target carries a valid time stamp and MD5 signature plus the expected referer and user agent,
 * and the other answers time-stamp requests. Bodies are kept in a map under their decoded URL
 * paths, and each has knobs that can fail it, change its status, hold it, truncate or stall it
 * halfway, drip it slowly or corrupt its first byte. One mutex guards all shared state, and one
 * condition variable wakes every kind of hold and every test-side wait. Start must succeed before
 * any request arrives; Stop wakes every waiter and joins both threads.
 */
#include "download/testing/fake_file_server.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace fake_server {

namespace {

// Must match the received user-agent header exactly; it is the text of kUserAgentLine after
// "user-agent:".
constexpr char kUserAgent[] = "vexoro.exe/6.0 vexoroproxy.exe/1.0";
// 2^20 + 7 = 1048583 bytes of pattern.
constexpr std::size_t kPatternSize = (1u << 20) + 7;  // not a power of two: no short period

// Built once, on the first call, by a xorshift generator from a fixed seed; each byte is bits 24
// to 31 of the generator state.
const std::string& Pattern() {
  static const std::string pattern = [] {
    std::string p(kPatternSize, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : p) {
      x ^= x << 13; x ^= x >> 7; x ^= x << 17;
      c = static_cast<char>(x >> 24);
    }
    return p;
  }();
  return pattern;
}

// Lower-case hex of the MD5 digest: 16 bytes give the 32 characters that CheckSigned compares with
// the digest in the target.
std::string Md5HexOf(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// One served body. `requests` counts every signed request that found it, including those answered
// with failStatus or a non-200 status, because the count is taken before the knobs are applied.
struct Resource {
  Content content;
  Knobs knobs;
  int requests = 0;
  std::string lastTarget;  // the signed path of the last accepted request, as received
  std::string lastAuthorization;  // its Authorization header line's value
};

// -1 for any character that is not a hex digit, which DecodeTargetPath treats as "not an escape".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path a request target names: the part before any "?", with every "%"
// and two hex digits decoded to its byte. Resources are kept under these
// decoded paths.
std::string DecodeTargetPath(const std::string& target) {
  // A "%" counts as an escape only when two hex digits follow it, so "/1/v%20x" becomes "/1/v x"
  // while "a%zz" and a "%" at the end stay as they are.
  const std::string path = target.substr(0, target.find('?'));
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// A JSON string of the bytes: quote, backslash and control characters
// escaped, every other byte as it is.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// What this server expects a client to send for a name: bytes of 0x80 and
// above, "#", "?", "%" and blanks escaped, "\" as "/".
std::string EscapeName(const std::string& name) {
  // buf holds "%", two hex digits and the terminator; a blank becomes "%20" and the byte 0xE6
  // becomes "%e6".
  std::string out;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == '#' || c == '?' || c == '%' || c == ' ') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02x", c);
      out += buf;
    } else if (c == '\\') {
      out += '/';
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

// For byte content the caller must keep offset + n within the bytes, since nothing here checks it.
// Generated content starts the pattern at (offset + seed * 7919) mod kPatternSize and wraps to 0
// at its end; with seed 7, offset 0 reads from position 55433.
void Content::Read(std::uint64_t offset, char* out, std::size_t n) const {
  if (!generated) {
    std::memcpy(out, bytes.data() + offset, n);
    return;
  }
  const std::string& p = Pattern();
  std::uint64_t pos = (offset + static_cast<std::uint64_t>(seed) * 7919u) % kPatternSize;
  while (n > 0) {
    const std::size_t take = std::min<std::uint64_t>(n, kPatternSize - pos);
    std::memcpy(out, p.data() + pos, take);
    out += take;
    n -= take;
    pos = 0;
  }
}

// Generated bodies are read in 64 KiB pieces rather than built whole. For 3 * 1024 * 1024 + 17
// bytes, that is 48 full pieces and a last piece of 17 bytes.
std::uint32_t Content::Crc32() const {
  uLong crc = crc32(0L, Z_NULL, 0);
  if (!generated) {
    return static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  }
  std::vector<char> buf(1 << 16);
  for (std::uint64_t off = 0; off < generatedSize;) {
    const std::size_t n = std::min<std::uint64_t>(buf.size(), generatedSize - off);
    Read(off, buf.data(), n);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), n);
    off += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// For example, game 5, version "1.0" and "data/big blob.pak" give "/5/1.0/data/big%20blob.pak".
std::string FileUrlPath(int gameId, const std::string& version, const std::string& listPath) {
  return "/" + std::to_string(gameId) + "/" + EscapeName(version) + "/" + EscapeName(listPath);
}
// For example, game 5 gives "/version/5.txt".
std::string VersionUrlPath(int gameId) { return "/version/" + std::to_string(gameId) + ".txt"; }
std::string ListUrlPath(int gameId, const std::string& version) {
  return "/" + std::to_string(gameId) + "/" + EscapeName(version) + ".json";
}

// Called before each check so that TZ changes made by a test apply. A four-digit year gives the 12
// digits that CheckSigned's fixed offsets depend on; the result is "" when localtime_r fails.
std::string StampOf(std::int64_t secondsSince1970) {
  const time_t t = static_cast<time_t>(secondsSince1970);
  std::tm tm{};
  tzset();
  if (localtime_r(&t, &tm) == nullptr) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M", &tm);
  return buf;
}

// Covers nested folders, blanks in names, an empty file, a file whose first byte is NUL, bodies
// larger than a 64 KiB piece, a generated body above the 1 MiB single-piece limit, and UTF-8
// Chinese folder and file names.
std::vector<GameFile> SampleGame() {
  std::vector<GameFile> files;
  auto add = [&](std::string path, std::string text) {
    files.push_back({std::move(path), Content::Bytes(std::move(text)), {}, {}});
  };
  add("BrindleWick/Brindle Wick.exe", std::string(4096, 'B') + "brindle wick");
  add("readme.txt", "Brindle Wick\r\n");
  add("data/levels/level 1.dat", std::string(70000, 'L'));
  add("data/levels/level 2.dat", std::string(1, '\0') + "two");
  add("data/sounds/theme song.ogg", "ogg");
  files.push_back({"data/big blob.pak", Content::Generated(3 * 1024 * 1024 + 17, 7), {}, {}});
  add("vexoro/vexoro.exe", "accelerator");
  add("data/empty file.cfg", "");
  // The game's own language: Chinese folder and file names, blanks included.
  add("\xe6\x95\xb0\xe6\x8d\xae/\xe8\xaf\xb4\xe6\x98\x8e \xe6\x96\x87\xe4\xbb\xb6.txt",  // 数据/说明 文件.txt
      "\xe8\xaf\xb4\xe6\x98\x8e: Brindle Wick\r\n");
  files.push_back({"\xe6\x95\xb0\xe6\x8d\xae/\xe5\x85\xb3\xe5\x8d\xa1 \xe4\xb8\x80/"
                   "\xe5\x9c\xb0\xe5\x9b\xbe 1.dat",  // 数据/关卡 一/地图 1.dat
                   Content::Generated(300000 + 5, 9), {}, {}});
  return files;
}

// Everything behind the FakeFileServer handle. Handler threads and the test thread touch the maps,
// counters and flags only while holding `mutex`. `stallCv` is always notified with notify_all
// because waiters with different conditions share it.
struct FakeFileServer::State {
  Options options;
  httplib::Server files;
  httplib::Server time;
  int filesPort = 0;
  int timePort = 0;
  std::thread filesThread;
  std::thread timeThread;

  mutable std::mutex mutex;
  std::condition_variable stallCv;
  std::map<std::string, Resource> resources;
  // Moved onto the resource by SetResource when it first registers that path.
  std::map<std::string, Knobs> pendingKnobs;  // knobs set before the resource
  std::optional<std::string> timeBody;
  int timeStatus = 200;
  // A time answer made of head, as many whole copies of unit as fit, and tail, sized to come close
  // to `size`.
  struct LongAnswer {
    std::int64_t time = 0;
    std::uint64_t size = 0;
    std::string head, unit, tail;
  };
  std::optional<LongAnswer> longTimeAnswer;
  std::uint64_t longTimeBytesSent = 0;
  int longTimeBrokenOff = 0;
  bool holdNextTime = false;    // the next time-stamp request is to be held
  int timeHeld = 0;             // time-stamp requests held now
  bool timeReleased = false;
  int refused = 0;
  std::string lastRefusal;
  int timeRequests = 0;
  int stalled = 0;
  // Set only by ReleaseStalls and never cleared here, so after a release every later Hold and
  // HoldAnswer returns at once.
  bool released = false;
  bool stopping = false;
  bool started = false;

  // options.clock lets a test move the clock that both the stamps and the time answer use.
  std::int64_t Now() const {
    return options.clock ? options.clock() : static_cast<std::int64_t>(std::time(nullptr));
  }

  // The path a signed target names, or "" with the reason when it is refused.
  std::string CheckSigned(const httplib::Request& req, std::string* why) const {
    // The target must begin with filesPath. The rest is "/", 12 stamp digits at 1..12, "/" at 13,
    // 32 digest characters at 14..45, and the path from 46 on, which always starts with "/". That
    // makes 47 bytes the minimum, so a successful result is never empty and "" can mean refusal.
    if (req.target.compare(0, options.filesPath.size(), options.filesPath) != 0) {
      *why = "target outside " + options.filesPath + ": " + req.target;
      return "";
    }
    const std::string target = req.target.substr(options.filesPath.size());
    // "/" + 12 digits + "/" + 32 hex + path
    if (target.size() < 1 + 12 + 1 + 32 + 1 || target[0] != '/' || target[13] != '/' ||
        target[46] != '/') {
      *why = "malformed target " + target;
      return "";
    }
    const std::string stamp = target.substr(1, 12);
    const std::string digest = target.substr(14, 32);
    const std::string path = target.substr(46);
    const std::int64_t now = Now();
    // The stamp of the current minute or of the one before is accepted, so a URL signed just
    // before a minute boundary still passes.
    if (stamp != StampOf(now) && stamp != StampOf(now - 60)) {
      *why = "stale time stamp " + stamp;
      return "";
    }
    // The digest covers the path as received, still escaped; an empty key refuses every request.
    if (options.key.empty() || digest != Md5HexOf(options.key + stamp + path)) {
      *why = "bad signature for " + path;
      return "";
    }
    if (req.get_header_value("referer") != options.referer) {
      *why = "bad referer '" + req.get_header_value("referer") + "'";
      return "";
    }
    if (req.get_header_value("user-agent") != kUserAgent) {
      *why = "bad user agent '" + req.get_header_value("user-agent") + "'";
      return "";
    }
    return path;
  }

  // The signature is checked before the lock is taken, since it reads only options and the clock.
  // A refusal is answered with 403 and counted; a signed path with no resource gets 404 and is not
  // counted as a refusal.
  void ServeFile(const httplib::Request& req, httplib::Response& res) {
    std::string why;
    const std::string path = CheckSigned(req, &why);
    std::unique_lock<std::mutex> lock(mutex);
    if (path.empty()) {
      ++refused;
      lastRefusal = why;
      res.status = 403;
      return;
    }
    // The signature covered the target as received; the resource is found
    // by the name that target decodes to.
    auto it = resources.find(DecodeTargetPath(path));
    if (it == resources.end()) {
      res.status = 404;
      return;
    }
    Resource& r = it->second;
    r.lastTarget = path;
    r.lastAuthorization = req.get_header_value("Authorization");
    const int n = r.requests++;
    // With failFirst 2, requests 0 and 1 get failStatus and the third is served.
    if (n < r.knobs.failFirst) {
      res.status = r.knobs.failStatus;
      return;
    }
    if (r.knobs.status != 200) {
      res.status = r.knobs.status;
      return;
    }
    // The knobs and content are copied so that the streaming lambda keeps working after the lock
    // is released and after a later SetResource or RemoveResource.
    const Knobs knobs = r.knobs;
    auto content = std::make_shared<Content>(r.content);
    lock.unlock();
    if (knobs.hold) HoldAnswer();

    const std::uint64_t size = content->Size();
    res.status = 200;
    const bool plain = !knobs.truncate && !knobs.stall && knobs.dripChunk == 0 && knobs.dripDelayMs == 0;
    // An empty body always goes out whole, so a provider of length 0 is never set up; larger
    // bodies, and any body with a streaming knob, go through the provider.
    if (size == 0 || (plain && size <= (1u << 20))) {
      // Small bodies go out in one piece.
      std::string body(static_cast<std::size_t>(size), '\0');
      if (size > 0) content->Read(0, body.data(), body.size());
      // Flipping one bit pattern in the first byte keeps the length right but breaks the CRC.
      if (knobs.wrongBytes && !body.empty()) body[0] = static_cast<char>(body[0] ^ 0x5A);
      res.set_content(std::move(body), "application/octet-stream");
      return;
    }
    res.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [this, content, knobs, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // With truncate or stall, only the first half goes out before the connection is dropped;
          // stall first waits in Hold. For 3145745 bytes, the half is 1572872.
          const std::uint64_t half = size / 2;
          if ((knobs.truncate || knobs.stall) && offset >= half) {
            if (knobs.stall) Hold(sink);
            return false;  // drop the connection before the body is complete
          }
          std::size_t n = std::min<std::size_t>(length, 256 * 1024);
          if (knobs.dripChunk > 0) n = std::min(n, knobs.dripChunk);
          // Cuts a chunk at the half so that the next call starts exactly at `half` and takes the
          // drop branch.
          if ((knobs.truncate || knobs.stall) && offset < half) n = std::min<std::uint64_t>(n, half - offset);
          std::string chunk(n, '\0');
          content->Read(offset, chunk.data(), n);
          if (knobs.wrongBytes && offset == 0 && n > 0) chunk[0] = static_cast<char>(chunk[0] ^ 0x5A);
          if (!sink.write(chunk.data(), chunk.size())) return false;
          // The delay wait ends early on Stop, which makes the provider abort the body.
          if (knobs.dripDelayMs > 0) {
            std::unique_lock<std::mutex> l(mutex);
            stallCv.wait_for(l, std::chrono::milliseconds(knobs.dripDelayMs), [this] { return stopping; });
            if (stopping) return false;
          }
          return true;
        });
  }

  // Counted in `stalled` so that WaitForStall sees it. It polls every 20 ms for up to 60 s and
  // leaves on release, on Stop, or once the sink reports that the client has gone away, when the
  // sink offers that test.
  void Hold(httplib::DataSink& sink) {
    std::unique_lock<std::mutex> lock(mutex);
    ++stalled;
    stallCv.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!released && !stopping && std::chrono::steady_clock::now() < deadline) {
      stallCv.wait_for(lock, std::chrono::milliseconds(20));
      if (sink.is_writable && !sink.is_writable()) break;
    }
    --stalled;
  }

  // Holds an answer before its first byte until the holds are released.
  void HoldAnswer() {
    std::unique_lock<std::mutex> lock(mutex);
    ++stalled;
    stallCv.notify_all();
    stallCv.wait_for(lock, std::chrono::seconds(60), [this] { return released || stopping; });
    --stalled;
  }

  void ServeLongTime(const LongAnswer& answer, httplib::Response& res);

  // Every request is counted. Only one request is held per HoldNextTimeAnswer, because the flag is
  // cleared at once, and wait_for gives up the mutex while it holds. timeStatus applies to every
  // kind of answer, and a long answer takes precedence over timeBody.
  void ServeTime(const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex);
    ++timeRequests;
    if (holdNextTime) {
      holdNextTime = false;
      ++timeHeld;
      stallCv.notify_all();
      stallCv.wait_for(lock, std::chrono::seconds(60), [this] { return timeReleased || stopping; });
      --timeHeld;
    }
    res.status = timeStatus;
    if (longTimeAnswer) {
      ServeLongTime(*longTimeAnswer, res);
      return;
    }
    if (timeBody) {
      res.set_content(*timeBody, "application/json");
    } else {
      res.set_content("{\"time\": " + std::to_string(Now()) + "}", "application/json");
    }
  }
};

// units = (size - fixed) / unit length; for example, size 10000, fixed 30 and a 10-byte unit give
// 997 units and exactly 10000 bytes. With an empty unit, or a size below fixed, the body is head
// plus tail, which can be longer than `size`. Each call builds at most 64 KiB byte by byte from
// the three pieces and records, under the mutex, the bytes sent or a failed write.
void FakeFileServer::State::ServeLongTime(const LongAnswer& answer, httplib::Response& res) {
  const std::string head =
      "{\"time\":" + std::to_string(answer.time != 0 ? answer.time : Now()) + "," + answer.head;
  const std::uint64_t fixed = head.size() + answer.tail.size();
  const std::uint64_t units =
      answer.unit.empty() || answer.size < fixed ? 0 : (answer.size - fixed) / answer.unit.size();
  const std::uint64_t size = fixed + units * answer.unit.size();
  auto pieces = std::make_shared<std::array<std::string, 3>>(
      std::array<std::string, 3>{head, answer.unit, answer.tail});
  res.set_content_provider(
      static_cast<std::size_t>(size), "application/json",
      [this, pieces, units, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::string& head = (*pieces)[0];
        const std::string& unit = (*pieces)[1];
        const std::string& tail = (*pieces)[2];
        std::string chunk;
        const std::size_t n = std::min<std::size_t>(length, 64 * 1024);
        chunk.reserve(n);
        for (std::uint64_t at = offset; chunk.size() < n && at < size; ++at) {
          if (at < head.size()) {
            chunk += head[static_cast<std::size_t>(at)];
          } else if (at - head.size() < units * unit.size()) {
            chunk += unit[static_cast<std::size_t>((at - head.size()) % unit.size())];
          } else {
            chunk += tail[static_cast<std::size_t>(at - head.size() - units * unit.size())];
          }
        }
        const bool written = sink.write(chunk.data(), chunk.size());
        std::lock_guard<std::mutex> lock(mutex);
        if (!written) {
          ++longTimeBrokenOff;
          return false;
        }
        longTimeBytesSent += chunk.size();
        return true;
      });
}

// Only stores the options; no port is bound until Start.
FakeFileServer::FakeFileServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

FakeFileServer::~FakeFileServer() { Stop(); }

// The handlers capture State by reference, which stays valid because state_ lives as long as this
// object. A fixed port that cannot be bound becomes -1, so any bind failure returns false before
// any thread is started.
bool FakeFileServer::Start() {
  State& s = *state_;
  s.files.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) { s.ServeFile(req, res); });
  s.time.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) { s.ServeTime(req, res); });
  // Allows up to 1000 requests on one kept-alive connection.
  s.files.set_keep_alive_max_count(1000);
  // A client slowed by a loaded machine (or a sanitizer) may leave a file
  // unread for seconds: wait for it rather than cut the body short after the
  // library's 5 s.
  s.files.set_write_timeout(60, 0);
  s.time.set_write_timeout(60, 0);
  // Small answers go out at once, also on a connection that is reused.
  s.files.set_tcp_nodelay(true);
  s.time.set_tcp_nodelay(true);
  if (s.options.filesPort != 0) {
    s.filesPort = s.files.bind_to_port("127.0.0.1", s.options.filesPort) ? s.options.filesPort : -1;
  } else {
    s.filesPort = s.files.bind_to_any_port("127.0.0.1");
  }
  if (s.options.timePort != 0) {
    s.timePort = s.time.bind_to_port(s.options.timeAddress, s.options.timePort) ? s.options.timePort : -1;
  } else {
    s.timePort = s.time.bind_to_any_port(s.options.timeAddress);
  }
  if (s.filesPort <= 0 || s.timePort <= 0) return false;
  s.filesThread = std::thread([&s] { s.files.listen_after_bind(); });
  s.timeThread = std::thread([&s] { s.time.listen_after_bind(); });
  // Busy-waits in 1 ms steps until both listeners are running, so requests made right after Start
  // are not refused.
  while (!s.files.is_running() || !s.time.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.started = true;
  return true;
}

// `stopping` is set under the mutex before notify_all, so no waiter checks its condition in
// between and misses the wake. Both threads are joined only if joinable, which lets the destructor
// call Stop again after an explicit Stop.
void FakeFileServer::Stop() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  s.stallCv.notify_all();
  s.files.stop();
  s.time.stop();
  if (s.filesThread.joinable()) s.filesThread.join();
  if (s.timeThread.joinable()) s.timeThread.join();
}

// The path part equals filesPath, which CheckSigned strips from each target.
std::string FakeFileServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(state_->filesPort) + state_->options.filesPath;
}
std::string FakeFileServer::TimeUrl() const {
  return "http://" + state_->options.timeAddress + ":" + std::to_string(state_->timePort) + "/";
}

// Writes {"files":[{"path","file_size","crc"},...],"version":...}, with the CRC as 8 lower-case
// hex digits unless the entry carries its own CRC text or size, so a test can list wrong values
// while the real body is served. The version resource is padded with a blank, a tab and CRLF, so a
// reader has to trim it.
void FakeFileServer::AddGame(int gameId, const std::string& version, const std::vector<GameFile>& files) {
  // Written by hand rather than with JsonCpp's writer, which would replace
  // bytes that are not UTF-8: the list carries every name byte for byte.
  std::string list = "{\"files\":[";
  bool first = true;
  for (const GameFile& f : files) {
    char crc[16];
    // 16 bytes hold the 8 digits and the terminator.
    std::snprintf(crc, sizeof crc, "%08x", f.content.Crc32());
    list += first ? "{" : ",{";
    first = false;
    list += "\"path\":" + JsonText(f.listPath);
    list += ",\"file_size\":" + std::to_string(f.listSize ? *f.listSize : f.content.Size());
    list += ",\"crc\":" + JsonText(f.crcText ? *f.crcText : std::string(crc)) + "}";
    SetResource(FileUrlPath(gameId, version, f.listPath), f.content);
  }
  list += "],\"version\":" + JsonText(version) + "}\n";
  SetResource(VersionUrlPath(gameId), Content::Bytes(" \t" + version + "\r\n"));
  SetResource(ListUrlPath(gameId, version), Content::Bytes(std::move(list)));
}

// Replacing an existing resource keeps its request count and knobs; pending knobs for the path, if
// any, replace those knobs.
void FakeFileServer::SetResource(const std::string& urlPath, Content content) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Resource& r = state_->resources[DecodeTargetPath(urlPath)];
  r.content = std::move(content);
  auto k = state_->pendingKnobs.find(DecodeTargetPath(urlPath));
  if (k != state_->pendingKnobs.end()) {
    r.knobs = k->second;
    state_->pendingKnobs.erase(k);
  }
}

void FakeFileServer::RemoveResource(const std::string& urlPath) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->resources.erase(DecodeTargetPath(urlPath));
}

// Applies at once to an existing resource, including to requests after the current one; otherwise
// the knobs wait in pendingKnobs for SetResource.
void FakeFileServer::SetKnobs(const std::string& urlPath, Knobs knobs) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->resources.find(DecodeTargetPath(urlPath));
  if (it == state_->resources.end()) {
    state_->pendingKnobs[DecodeTargetPath(urlPath)] = knobs;
  } else {
    it->second.knobs = knobs;
  }
}

// A nullopt body restores the {"time": now} answer; any long answer is dropped either way.
void FakeFileServer::SetTimeAnswer(std::optional<std::string> body, int status) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->timeBody = std::move(body);
  state_->timeStatus = status;
  state_->longTimeAnswer.reset();
}

// Forces status 200. Any timeBody stays stored but is ignored while the long answer is set.
void FakeFileServer::SetLongTimeAnswer(std::int64_t time, std::uint64_t size, std::string head, std::string unit,
                                       std::string tail) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->longTimeAnswer = State::LongAnswer{time, size, std::move(head), std::move(unit), std::move(tail)};
  state_->timeStatus = 200;
}

std::uint64_t FakeFileServer::LongTimeAnswerBytesSent() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->longTimeBytesSent;
}

int FakeFileServer::LongTimeAnswersBrokenOff() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->longTimeBrokenOff;
}

// Clears an earlier release so that it cannot let the newly held request pass.
void FakeFileServer::HoldNextTimeAnswer() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->holdNextTime = true;
  state_->timeReleased = false;
}

// False when no request is held within timeoutMs.
bool FakeFileServer::WaitForHeldTimeAnswer(int timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->stallCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return state_->timeHeld > 0; });
}

void FakeFileServer::ReleaseTimeAnswer() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->timeReleased = true;
  }
  state_->stallCv.notify_all();
}

void FakeFileServer::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
  }
  state_->stallCv.notify_all();
}

// True once any Hold or HoldAnswer is waiting; false on timeout.
bool FakeFileServer::WaitForStall(int timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->stallCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return state_->stalled > 0; });
}

// Looked up by decoded path, so the escaped and plain forms of a name find the same resource; 0
// for an unknown path.
int FakeFileServer::Requests(const std::string& urlPath) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->resources.find(DecodeTargetPath(urlPath));
  return it == state_->resources.end() ? 0 : it->second.requests;
}

std::string FakeFileServer::LastTarget(const std::string& urlPath) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->resources.find(DecodeTargetPath(urlPath));
  return it == state_->resources.end() ? std::string() : it->second.lastTarget;
}

std::string FakeFileServer::LastAuthorization(const std::string& urlPath) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->resources.find(DecodeTargetPath(urlPath));
  return it == state_->resources.end() ? std::string() : it->second.lastAuthorization;
}

// Counts only 403 answers, not 404s or knob failures.
int FakeFileServer::RefusedRequests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->refused;
}

std::string FakeFileServer::LastRefusal() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lastRefusal;
}

int FakeFileServer::TimeRequests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->timeRequests;
}

}  // namespace fake_server
