// Writing a file in place safely: the data go to a new, uniquely named file
// next to the target, which then replaces the target in one step, so that a
// reader never sees a half-written file and a failed write leaves an earlier
// file untouched.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Creates and opens for binary writing a new file in the folder of
// targetPath (a name that did not exist before, with the usual permissions
// for new files). On success answers the stream and sets *tempPath; on
// failure answers null and sets *error to the error number (for example
// ENOENT when the folder does not exist).
std::FILE* CreateSiblingTempFile(const std::string& targetPath, std::string* tempPath, int* error);

// Renames from over to (replacing a file at to). Answers 0 or the error number.
int ReplaceFileWith(const std::string& from, const std::string& to);

// Removes a file; answers 0 or the error number.
int RemoveFile(const std::string& path);

}  // namespace platform
