#include "installer/names.h"

// One translation unit, so they are built in this order.
const std::wstring kGameName = L"Brindle Wick";
const std::wstring kAccFolderName = L"vexoro";
const std::wstring kAccExeName = L"vexoro.exe";
const std::wstring kGameFolderName = L"BrindleWick";
const std::wstring kGameExeName = L"Brindle Wick.exe";
