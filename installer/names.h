// The installer's built-in names: the game, its folder and executable, and
// the accelerator's folder and executable. They fix the install layout:
//
//   default install folder     $ProgramFiles(x86) / kGameName
//   a folder from the browser  <picked folder> / kGameName (a typed folder is used as typed)
//   the game                   <install folder> / kGameFolderName / kGameExeName
//   the accelerator            <install folder> / kAccFolderName / kAccExeName
//   removed after a stop       the two subfolders, then the install folder when empty
//
// Built by static initialisers before the program's entry runs, in this
// order, and never changed afterwards.
#pragma once

#include <string>

extern const std::wstring kGameName;        // "Brindle Wick"
extern const std::wstring kAccFolderName;   // "vexoro"
extern const std::wstring kAccExeName;      // "vexoro.exe"
extern const std::wstring kGameFolderName;  // "BrindleWick"
extern const std::wstring kGameExeName;     // "Brindle Wick.exe"
