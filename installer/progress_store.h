// The bridge between the download engine's threads and the UI thread: the
// latest progress record per game id, under one process-wide lock. Timer 80
// reads it on the UI thread; a stop (status 4) is handed over as a heap copy
// in the posted message 0x7E9.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/lock.h"
#include "download/progress.h"
#include "kit/win_ui.h"

// The progress timer: id 80 on the main window, every 200 ms.
constexpr UINT_PTR TIMER_PROGRESS = 80;
constexpr UINT TIMER_PROGRESS_PERIOD_MS = 200;

// wParam: a heap copy of a GameDownloadProgressInfo (new), owned by the
// message once posted and freed by its receiver; lParam: 0.
constexpr UINT UM_DOWNLOAD_PROGRESS = WM_USER + 1001;
static_assert(UM_DOWNLOAD_PROGRESS == 0x7E9);

// The latest record per game id; every access under g_csDownloadProgress.
extern std::unordered_map<std::int32_t, GameDownloadProgressInfo> g_mapDownloadProgress;
extern CQVCriticalSection g_csDownloadProgress;

// A byte count as the progress page shows it: "512B", "1.5KB", "1024.0KB",
// "3.2MB", "1.0GB"; from 1 TiB on the plain byte count again.
std::wstring FormatSize(std::uint64_t bytes);

// Frees the record of a 0x7E9 message that was dropped because its window
// went first. Registered with the window kit by the main window.
void FreeDroppedProgressMessage(const MSG& msg);
