/*
 * CQorTime keeps a time as signed 64-bit seconds since the epoch in m_value, and
 * CQorTime::kInvalid marks a time that could not be built or read. Calendar fields go through the
 * C library in local time. FromFields uses mktime when a time is built from fields or from text,
 * and LocalFields uses localtime_r for every getter and formatter; IsInRange guards both. The
 * Format methods write into the object's own m_text and return it, so the next Format call on the
 * same object overwrites the text behind an earlier pointer. All arithmetic wraps modulo 2^64.
 */
#include "common/qor_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  // Going through uint64_t makes overflow wrap instead of being undefined: INT64_MAX + 1 becomes
  // INT64_MIN.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Local calendar fields of a value in the valid range.
bool LocalFields(std::int64_t value, std::tm* out) {
  // Values outside the range, kInvalid among them, never reach localtime_r.
  if (!CQorTime::IsInRange(value)) return false;
  std::time_t t = static_cast<std::time_t>(value);
  return localtime_r(&t, out) != nullptr;
}

std::int64_t FromFields(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                        std::int64_t minute, std::int64_t second) {
  const std::int64_t tmYear = year - 1900;
  const std::int64_t tmMonth = month - 1;
  // year - 1900 and month - 1 are computed in 64 bits and must fit the int fields of std::tm.
  auto fits = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (!fits(tmYear) || !fits(tmMonth)) return CQorTime::kInvalid;
  std::tm tm{};
  tm.tm_year = static_cast<int>(tmYear);
  tm.tm_mon = static_cast<int>(tmMonth);
  // mktime normalizes fields that are out of range: month 13 becomes January of the next year, and
  // day 0 becomes the last day of the month before.
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  // -1 lets mktime decide whether daylight time applies at that moment.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  std::int64_t value = static_cast<std::int64_t>(t);
  // mktime answers -1 both for failure and for one second before 1970; both
  // lie outside the range.
  return CQorTime::IsInRange(value) ? value : CQorTime::kInvalid;
}

// Leading blanks, an optional sign, then digits; no digits give 0. A field is
// at most a few characters wide, but the sum is bounded all the same.
int ParseField(const std::string& field) {
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' ||
                              field[i] == '\r' || field[i] == '\f' || field[i] == '\v')) {
    ++i;
  }
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    // Once the value reaches 100000000, further digits are dropped, so it stays below 10^9 and
    // fits an int. Example: " -07" gives -7, and "x1" gives 0.
    if (value < 100000000) value = value * 10 + (field[i] - '0');
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

// A default-constructed time is the current time, not zero or kInvalid.
CQorTime::CQorTime() : m_value(static_cast<std::int64_t>(std::time(nullptr))), m_text{} {}

CQorTime::CQorTime(std::int64_t seconds) : m_value(seconds), m_text{} {}

CQorTime::CQorTime(int year, int month, int day, int hour, int minute, int second)
    : m_value(FromFields(year, month, day, hour, minute, second)), m_text{} {}

CQorTime::CQorTime(const CQorTime& other) : m_value(other.m_value) {
  std::memcpy(m_text, other.m_text, sizeof(m_text));
}

CQorTime::~CQorTime() = default;

CQorTime& CQorTime::operator=(const CQorTime& other) {
  m_value = other.m_value;
  return *this;
}

CQorTime& CQorTime::operator=(std::int64_t seconds) {
  m_value = seconds;
  return *this;
}

CQorTime CQorTime::GetCurrentTime() { return CQorTime(); }

void CQorTime::SetFromText(const char* text) {
  std::string s = text ? text : "";
  // Text shorter than 17 characters sets 0, not kInvalid. Fields are read from the fixed offsets
  // of "YYYY-MM-DD hh:mm:ss" and the separators are not checked; with exactly 17 characters the
  // seconds field is empty and parses as 0.
  if (s.empty() || s.size() < 17) {
    m_value = 0;
    return;
  }
  int year = ParseField(s.substr(0, 4));
  int month = ParseField(s.substr(5, 2));
  int day = ParseField(s.substr(8, 2));
  int hour = ParseField(s.substr(11, 2));
  int minute = ParseField(s.substr(14, 2));
  int second = ParseField(s.substr(17, 2));
  // A date without a calendar form gives -1, as from the fields constructor.
  m_value = FromFields(year, month, day, hour, minute, second);
}

void CQorTime::SetInvalid() { m_value = kInvalid; }

std::int64_t CQorTime::GetTime() const { return m_value; }

int CQorTime::GetYear() const {
  std::tm tm;
  // tm_year counts from 1900, hence the + 1900. Each getter answers 0 for a value outside the
  // range or when localtime_r fails.
  return LocalFields(m_value, &tm) ? tm.tm_year + 1900 : 0;
}

int CQorTime::GetMonth() const {
  std::tm tm;
  return LocalFields(m_value, &tm) ? tm.tm_mon + 1 : 0;
}

int CQorTime::GetDay() const {
  std::tm tm;
  return LocalFields(m_value, &tm) ? tm.tm_mday : 0;
}

int CQorTime::GetHour() const {
  std::tm tm;
  return LocalFields(m_value, &tm) ? tm.tm_hour : 0;
}

int CQorTime::GetMinute() const {
  std::tm tm;
  return LocalFields(m_value, &tm) ? tm.tm_min : 0;
}

int CQorTime::GetSecond() const {
  std::tm tm;
  return LocalFields(m_value, &tm) ? tm.tm_sec : 0;
}

int CQorTime::GetDayOfWeek() const {
  std::tm tm;
  // tm_wday counts Sunday as 0, so this answers 1 for Sunday through 7 for Saturday.
  return LocalFields(m_value, &tm) ? tm.tm_wday + 1 : 0;
}

int CQorTime::GetDayOfYear() const {
  std::tm tm;
  // Answers 1 for the first day of the year, up to 366.
  return LocalFields(m_value, &tm) ? tm.tm_yday + 1 : 0;
}

const char* CQorTime::Format() {
  std::tm tm;
  // The fallback is a string literal, not m_text, so the object's buffer keeps its previous text.
  if (!LocalFields(m_value, &tm)) return "0000-00-00 00:00:00";
  std::snprintf(m_text, sizeof(m_text), "%04u-%02u-%02u %02u:%02u:%02u",
                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
  return m_text;
}

const char* CQorTime::FormatCompact() {
  std::tm tm;
  if (!LocalFields(m_value, &tm)) return "000000_000000";
  std::snprintf(m_text, sizeof(m_text), "%02u%02u%02u_%02u%02u%02u",
                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
  return m_text;
}

const char* CQorTime::FormatDate() {
  std::tm tm;
  if (!LocalFields(m_value, &tm)) return "000000";
  std::snprintf(m_text, sizeof(m_text), "%02u%02u%02u", static_cast<unsigned>(tm.tm_year + 1900),
                static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
  return m_text;
}

// Adding two CQorTime values adds their raw second counts, with no calendar logic involved.
CQorTime CQorTime::operator+(const CQorTime& other) const { return CQorTime(WrapAdd(m_value, other.m_value)); }
CQorTime CQorTime::operator+(std::int64_t seconds) const { return CQorTime(WrapAdd(m_value, seconds)); }
CQorTime CQorTime::operator-(const CQorTime& other) const { return CQorTime(WrapSub(m_value, other.m_value)); }
CQorTime CQorTime::operator-(std::int64_t seconds) const { return CQorTime(WrapSub(m_value, seconds)); }

CQorTime& CQorTime::operator+=(const CQorTime& other) {
  m_value = WrapAdd(m_value, other.m_value);
  return *this;
}

CQorTime& CQorTime::operator+=(std::int64_t seconds) {
  m_value = WrapAdd(m_value, seconds);
  return *this;
}

CQorTime& CQorTime::operator-=(const CQorTime& other) {
  m_value = WrapSub(m_value, other.m_value);
  return *this;
}

CQorTime& CQorTime::operator-=(std::int64_t seconds) {
  m_value = WrapSub(m_value, seconds);
  return *this;
}
