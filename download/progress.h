// The records, states and callbacks through which the download engine tells
// its caller how a download goes.
#pragma once

#include <cstdint>

// The installer's own game on the file server.
constexpr std::int32_t kGameId = 28238;

enum EDownloadStatus : std::int32_t {
  eStatusNone = 0,               // the job's internal "no error"; never sent
  eStatusDownloading = 1,        // byte fields and downloadRatio are filled
  eStatusSucceeded = 2,          // every file downloaded and checked; final
  eStatusFailed = 3,             // eleven passes in a row failed; waits for retry or stop
  eStatusStopped = 4,            // the game id was found unregistered; final
  eStatusPreparing = 5,          // the pending list is being built; prepareRatio is filled
  eStatusNothingToDownload = 6,  // the pending list came out empty; final
  eStatusAlreadyRunning = 7,     // a start was refused: the id is registered
  eStatusHandlerFailed = 8,      // the job could not run (no handler, or it threw); final
};

// A plain record, copied by value; valid only during the callback.
struct GameDownloadProgressInfo {
  std::int32_t gameId = 0;
  std::int32_t status = eStatusNone;
  std::uint64_t downloadedBytes = 0;
  std::uint64_t totalBytes = 0;
  double downloadRatio = 0.0;
  double prepareRatio = 0.0;
};

static_assert(sizeof(GameDownloadProgressInfo) == 40, "the record is 40 bytes");

using GameDownloadProgressCallback = void (*)(void* userData, const GameDownloadProgressInfo& info);
// speedKBps in KB/s (1 KB = 1024 bytes); secondsLeft -1 when no estimate exists.
using GameDownloadSpeedCallback = void (*)(void* userData, std::int32_t gameId, std::uint64_t speedKBps,
                                           std::int64_t secondsLeft);
