// A file server and time-stamp service on 127.0.0.1 for tests, benchmarks and
// the demo: checks every signature and both header lines, answers 403
// otherwise, and serves version texts, file lists and files, with knobs per
// path to make requests fail, break off, drip or stall.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fake_server {

// A body: literal bytes, or `generatedSize` pseudo-random bytes drawn from
// `seed` (produced while sending, so large files cost no memory).
struct Content {
  std::string bytes;
  bool generated = false;
  std::uint64_t generatedSize = 0;
  std::uint32_t seed = 0;

  static Content Bytes(std::string b) { Content c; c.bytes = std::move(b); return c; }
  static Content Generated(std::uint64_t size, std::uint32_t seed) {
    Content c; c.generated = true; c.generatedSize = size; c.seed = seed; return c;
  }
  std::uint64_t Size() const { return generated ? generatedSize : bytes.size(); }
  // Copies the bytes [offset, offset + n) into out.
  void Read(std::uint64_t offset, char* out, std::size_t n) const;
  // CRC-32 (zlib's) of the whole body.
  std::uint32_t Crc32() const;
};

struct Knobs {
  int status = 200;        // status of every answer (not 200: an empty body)
  int failFirst = 0;       // the first N requests answer failStatus
  int failStatus = 503;
  bool truncate = false;   // send half the body, then drop the connection
  bool wrongBytes = false; // the first byte flipped: the CRC no longer matches
  std::size_t dripChunk = 0;  // > 0: send the body in chunks of this size...
  int dripDelayMs = 0;        // ...with this pause after each one
  bool stall = false;      // send half the body, then hold until ReleaseStalls or Stop
  bool hold = false;       // send nothing until ReleaseStalls or Stop, then the whole answer
};

// One file of a game: where the list puts it and what it holds. The list
// names its CRC-32 as 8 lower-case hex digits and its size, unless overridden.
struct GameFile {
  std::string listPath;
  Content content;
  std::optional<std::string> crcText;
  std::optional<std::uint64_t> listSize;
};

// URL paths as this server expects a client to send them: in the version
// and the list path every byte of 0x80 and above, "#", "?", "%" and the
// blank as "%xx" (lower-case hex), and "\\" as "/". The server checks the
// signature over the target exactly as received, then decodes every "%xx"
// itself to find the resource; every operation below that takes a URL path
// decodes it the same way.
// "/<gameId>/<version>/<listPath>".
std::string FileUrlPath(int gameId, const std::string& version, const std::string& listPath);
std::string VersionUrlPath(int gameId);
std::string ListUrlPath(int gameId, const std::string& version);
// The time stamp the signature carries: local time YYYYMMDDhhmm.
std::string StampOf(std::int64_t secondsSince1970);
// A sample game: nested folders, blanks and Chinese in names, a few sizes.
std::vector<GameFile> SampleGame();

class FakeFileServer {
 public:
  struct Options {
    std::string key{};
    std::string referer{};
    std::function<std::int64_t()> clock{};  // default: the system clock
    int filesPort = 0;                       // the file server's port; 0: any free one
    std::string filesPath{};                 // the path of the file server's base URL ("" or "/game")
    std::string timeAddress = "127.0.0.1";   // the time service's address
    int timePort = 0;                        // the time service's port; 0: any free one
  };

  explicit FakeFileServer(Options options);
  ~FakeFileServer();
  FakeFileServer(const FakeFileServer&) = delete;
  FakeFileServer& operator=(const FakeFileServer&) = delete;

  // Binds the file server to a port on 127.0.0.1 and the time service to
  // one on its address (free ones, unless the options name them) and
  // serves from threads. Signed requests are taken below the files path.
  bool Start();
  void Stop();

  std::string BaseUrl() const;  // "http://127.0.0.1:<port><files path>", no trailing "/"
  std::string TimeUrl() const;  // "http://<time address>:<port>/"

  // Version text (with white space around it), generated list and files.
  void AddGame(int gameId, const std::string& version, const std::vector<GameFile>& files);
  // Any body at any path (replaces what is there).
  void SetResource(const std::string& urlPath, Content content);
  void RemoveResource(const std::string& urlPath);
  void SetKnobs(const std::string& urlPath, Knobs knobs);
  // The time service's answer; nullopt restores {"time": <clock>}.
  void SetTimeAnswer(std::optional<std::string> body, int status = 200);
  // Every time-stamp answer from now on is made while it is sent, `size`
  // bytes at most: {"time":<time>, then `head`, `unit` as often as fits,
  // then `tail`. A time of 0 is the server's clock. SetTimeAnswer ends it.
  void SetLongTimeAnswer(std::int64_t time, std::uint64_t size, std::string head, std::string unit,
                         std::string tail);
  // Bytes of long time-stamp answers that went out, and the long answers
  // that ended early because the client stopped taking them.
  std::uint64_t LongTimeAnswerBytesSent() const;
  int LongTimeAnswersBrokenOff() const;
  // The next time-stamp request (only that one) is held before its answer
  // until ReleaseTimeAnswer or Stop.
  void HoldNextTimeAnswer();
  // Waits until that request is held; false after the time-out.
  bool WaitForHeldTimeAnswer(int timeoutMs);
  void ReleaseTimeAnswer();
  void ReleaseStalls();
  // Waits until a request is held by a stall or a hold; false after the time-out.
  bool WaitForStall(int timeoutMs);

  // Signed requests accepted for a path (answered with any status).
  int Requests(const std::string& urlPath) const;
  // The signed path (the target after the stamp and the digest) of the last
  // request accepted for a path, exactly as received; "" when none came.
  std::string LastTarget(const std::string& urlPath) const;
  // The Authorization header line's value of that request; "" when none.
  std::string LastAuthorization(const std::string& urlPath) const;
  int RefusedRequests() const;
  std::string LastRefusal() const;
  int TimeRequests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fake_server
