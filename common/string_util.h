// String helpers over std::string and std::wstring, and code-page conversions.
#pragma once

#include <string>
#include <vector>

#include "platform/codepage.h"

std::string& TrimLeft(std::string& s);
std::wstring& TrimLeft(std::wstring& s);
std::string& TrimRight(std::string& s);
std::wstring& TrimRight(std::wstring& s);
std::string& Trim(std::string& s);
std::wstring& Trim(std::wstring& s);

// Replaces every occurrence of `from` in place; the search resumes after the
// inserted text. An empty `from` changes nothing.
std::string& ReplaceAll(std::string& text, const std::string& from, const std::string& to);
// Removes every blank (0x20); other white space stays.
void RemoveBlanks(std::string& s);

std::string& ToLower(std::string& s);
std::wstring& ToLower(std::wstring& s);
std::string& ToUpper(std::string& s);
std::wstring& ToUpper(std::wstring& s);

// The pieces between delimiters; no empty last piece. An empty delimiter
// gives the whole text as one piece (no piece for an empty text).
std::vector<std::string> Split(const std::string& text, const std::string& delimiter);

bool IsAllDigits(const char* text);
bool IsAllDigits(const wchar_t* text);
// Index just past a run of digits (or letters and digits), counted from the
// start or, with afterEquals, from just after the first '=' (none: 0).
int DigitRunEnd(const char* text, bool afterEquals);
int AlnumRunEnd(const char* text, bool afterEquals);

std::wstring GetUrlParam(const std::wstring& url, const std::wstring& name, bool* found);
const char* FindUrlParamName(const char* url, const char* name);
const wchar_t* FindUrlParamName(const wchar_t* url, const wchar_t* name);

// Conversions; an unknown code page throws CAtlException. The result ends at
// the text's first zero character.
std::string WideToNarrow(const wchar_t* text, UINT codePage);
std::string WideToNarrow(const std::wstring& text, UINT codePage);
std::wstring NarrowToWide(const char* text, UINT codePage);
std::wstring NarrowToWide(const std::string& text, UINT codePage);
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);
