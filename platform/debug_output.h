// The debugger's output channel. Silent by default; with BRINDLE_DEBUG_OUTPUT
// set, each text goes to standard error as UTF-8, as a line of its own (a
// line break is added to a text that lacks one). Tests can install a sink,
// which receives the texts as they are.
#pragma once

#include <functional>
#include <string>

using DebugOutputSink = std::function<void(const std::string& utf8)>;

// Narrow text in the ANSI code page (UTF-8 here).
void OutputDebugStringA(const char* text);
void OutputDebugStringW(const wchar_t* text);
// Narrow text in the given code page (for example 936 for GBK texts).
void OutputDebugStringCp(const char* text, unsigned codePage);

// Replaces the sink (an empty function restores the default) and returns the old one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);
