// Text for the user of a command-line tool: the engine's messages and any
// bytes that may not be UTF-8, made into one line of valid UTF-8.
#pragma once

#include <string>

namespace fetch_tool {

// An engine message as one line of UTF-8. The message is built from the
// engine's GBK texts (download/messages.h) with bytes from outside between
// them: URLs, folder paths that are UTF-8 already, error texts. So the GBK
// texts are converted where they stand, and nothing else is: a valid UTF-8
// character stays as it is, and any other byte, and every control
// character, is written as "\xNN".
std::string EngineMessageToUtf8(const std::string& message);

// Bytes that should be UTF-8 (a folder name from the command line) as one
// line of valid UTF-8, with the same escapes.
std::string EscapedUtf8(const std::string& bytes);

}  // namespace fetch_tool
