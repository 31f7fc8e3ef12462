// CQorTime: a point in time as signed seconds since 1970-01-01 00:00:00 UTC,
// read and built as local calendar fields of the machine's time zone.
//
// Only values from 0 to kMaxValue (3000-12-31 23:59:59 UTC) have a calendar
// form; -1 is the invalid time. Arithmetic and comparisons work on the raw
// value (arithmetic wraps around in two's complement, never traps).
#pragma once

#include <cstdint>

class CQorTime {
 public:
  static constexpr std::int64_t kInvalid = -1;
  static constexpr std::int64_t kMinValue = 0;
  static constexpr std::int64_t kMaxValue = 32535215999;  // 3000-12-31 23:59:59 UTC

  // The current time.
  CQorTime();
  explicit CQorTime(std::int64_t seconds);
  // Local calendar fields (month 1-12). Fields out of their usual ranges are
  // carried over (month 13 is January of the next year, day 0 the last day of
  // the month before); a result outside the valid range gives -1.
  CQorTime(int year, int month, int day, int hour, int minute, int second);
  // Copies the value and the text.
  CQorTime(const CQorTime& other);
  virtual ~CQorTime();

  // Both assignments copy the value only; this object's text stays.
  CQorTime& operator=(const CQorTime& other);
  CQorTime& operator=(std::int64_t seconds);

  static CQorTime GetCurrentTime();

  // Reads "YYYY-MM-DD HH:MM:SS": six fields at fixed places (0, 5, 8, 11, 14,
  // 17), each from its leading blanks, sign and digits; the characters in
  // between are not looked at. An empty or null text, or one shorter than 17
  // characters, sets 0.
  void SetFromText(const char* text);
  void SetInvalid();

  std::int64_t GetTime() const;
  // Local calendar fields; each gives 0 for a value outside the valid range.
  int GetYear() const;
  int GetMonth() const;      // 1-12
  int GetDay() const;        // 1-31
  int GetHour() const;       // 0-23
  int GetMinute() const;     // 0-59
  int GetSecond() const;     // 0-60
  int GetDayOfWeek() const;  // 1-7, 1 for Sunday
  int GetDayOfYear() const;  // 1-366

  // "YYYY-MM-DD HH:MM:SS", "YYYYMMDD_HHMMSS", "YYYYMMDD" in this object's text
  // buffer (valid until the next formatting call or the object's end). A value
  // outside the valid range gives the constant texts "0000-00-00 00:00:00",
  // "000000_000000" and "000000".
  const char* Format();
  const char* FormatCompact();
  const char* FormatDate();

  CQorTime operator+(const CQorTime& other) const;
  CQorTime operator+(std::int64_t seconds) const;
  CQorTime operator-(const CQorTime& other) const;
  CQorTime operator-(std::int64_t seconds) const;
  CQorTime& operator+=(const CQorTime& other);
  CQorTime& operator+=(std::int64_t seconds);
  CQorTime& operator-=(const CQorTime& other);
  CQorTime& operator-=(std::int64_t seconds);

  bool operator==(const CQorTime& other) const { return m_value == other.m_value; }
  bool operator!=(const CQorTime& other) const { return m_value != other.m_value; }
  bool operator<(const CQorTime& other) const { return m_value < other.m_value; }
  bool operator<=(const CQorTime& other) const { return m_value <= other.m_value; }
  bool operator>(const CQorTime& other) const { return m_value > other.m_value; }
  bool operator>=(const CQorTime& other) const { return m_value >= other.m_value; }

  static bool IsInRange(std::int64_t seconds) { return seconds >= kMinValue && seconds <= kMaxValue; }

 private:
  std::int64_t m_value;
  char m_text[32];
};
