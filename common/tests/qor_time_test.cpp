/*
 * Checks CQorTime, a count of epoch seconds that is built from and broken into local calendar
 * fields, under the fixed zone the fixture sets. The tests cover carrying over out-of-range
 * fields, the getters and three text forms, parsing text at fixed positions, the valid range from
 * 0 to kMaxValue with -1 as the invalid value, arithmetic that wraps on overflow, copying, and the
 * current time.
 */
#include "common/qor_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Every case runs eight hours east of UTC, with no daylight saving.
class QorTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    // POSIX TZ offsets have the reverse sign, so "UTC-8" means local time runs eight hours ahead
    // of UTC.
    setenv("TZ", "UTC-8", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // 2024-03-01 00:00:00 in UTC+8.
  static constexpr std::int64_t kMarch1 = 1709222400;

 private:
  std::optional<std::string> saved_;
};

// Out-of-range fields carry into the next field. 30 February 2024, in a 29-day February, becomes 1
// March. Day 0 of March is 29 February. Second -1 on 1 January borrows back into the previous
// year.
TEST_F(QorTimeTest, FieldsAreLocalAndCarryOver) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* text;
  };
  const Case cases[] = {
      {2024, 3, 1, 0, 0, 0, "2024-03-01 00:00:00"},
      {2024, 2, 30, 0, 0, 0, "2024-03-01 00:00:00"},   // 30 February
      {2023, 13, 1, 12, 0, 0, "2024-01-01 12:00:00"},  // month 13
      {2024, 3, 0, 0, 0, 0, "2024-02-29 00:00:00"},    // day 0
      {2024, 1, 1, 0, 0, -1, "2023-12-31 23:59:59"},
      {2026, 12, 14, 9, 12, 1, "2026-12-14 09:12:01"},
  };
  for (const Case& c : cases) {
    CQorTime t(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_STREQ(t.Format(), c.text) << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(CQorTime(2024, 2, 30, 0, 0, 0).GetTime(), kMarch1);
}

TEST_F(QorTimeTest, Getters) {
  CQorTime t(kMarch1 + 12 * 3600 + 34 * 60 + 56);
  EXPECT_EQ(t.GetYear(), 2024);
  EXPECT_EQ(t.GetMonth(), 3);
  EXPECT_EQ(t.GetDay(), 1);
  EXPECT_EQ(t.GetHour(), 12);
  EXPECT_EQ(t.GetMinute(), 34);
  EXPECT_EQ(t.GetSecond(), 56);
  // Counting from 1 for Sunday, Friday is 6 and Thursday is 5.
  EXPECT_EQ(t.GetDayOfWeek(), 6);  // a Friday
  // 31 days of January plus 29 of February plus 1 gives 61.
  EXPECT_EQ(t.GetDayOfYear(), 61);
  EXPECT_STREQ(t.FormatCompact(), "20240301_123456");
  EXPECT_STREQ(t.FormatDate(), "20240301");
  EXPECT_EQ(CQorTime(0).GetDayOfWeek(), 5);  // 1970-01-01 was a Thursday
}

// Fields are read at fixed positions, and at least 17 characters are needed. Text that is too
// short gives 0, and a date outside the range gives -1. Each case starts from 12345, so a 0 shows
// the value was replaced rather than left alone. "12:34:5" reads second 5, which is noon - 51.
TEST_F(QorTimeTest, TextForms) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  const std::int64_t noon = kMarch1 + 12 * 3600 + 34 * 60 + 56;
  const Case cases[] = {
      {"2024-03-01 12:34:56", noon},
      {"2024/03/01T12:34:56", noon},          // separators are not looked at
      {"2024-03-01 12:34:56 and more", noon},
      {"2024-03-01 ab:34:56", noon - 12 * 3600},  // letters read as 0
      {"2024-03-01 12:34:", noon - 56},       // 17 characters: second 0
      {"2024-03-01 12:34:5", noon - 51},      // a field cut short takes what is there
      {"2024- 3- 1 12:34:56", noon},          // leading blanks
      {"2024-03-01", 0},                      // too short
      {"2024-03-01 12:34", 0},
      {"", 0},
      {nullptr, 0},
      {"1969-12-31 23:00:00", -1},            // before the range
      {"3001-01-01 08:00:00", -1},            // after it
      {"9999-99-99 99:99:99", -1},
  };
  for (const Case& c : cases) {
    CQorTime t(12345);
    t.SetFromText(c.text);
    EXPECT_EQ(t.GetTime(), c.value) << (c.text ? c.text : "(null)");
  }
}

TEST_F(QorTimeTest, ValidRangeIsEnforced) {
  // Local 08:00 on 1 January 1970 is epoch 0, so one second earlier is already out of range and
  // becomes -1.
  EXPECT_EQ(CQorTime(1970, 1, 1, 8, 0, 0).GetTime(), 0);
  EXPECT_EQ(CQorTime(1970, 1, 1, 7, 59, 59).GetTime(), -1);
  EXPECT_EQ(CQorTime(3001, 1, 1, 7, 59, 59).GetTime(), CQorTime::kMaxValue);
  EXPECT_EQ(CQorTime(3001, 1, 1, 8, 0, 0).GetTime(), -1);
  EXPECT_EQ(CQorTime(INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX).GetTime(), -1);
  EXPECT_EQ(CQorTime(INT_MAX, INT_MAX, 1, 0, 0, 0).GetTime(), -1);

  CQorTime last(CQorTime::kMaxValue);
  EXPECT_STREQ(last.Format(), "3001-01-01 07:59:59");
  EXPECT_STREQ(CQorTime(0).Format(), "1970-01-01 08:00:00");

  // Values without a calendar form print the invalid texts and read as 0.
  for (std::int64_t value : {CQorTime::kMaxValue + 1, std::int64_t{-2}, std::int64_t{INT64_MIN},
                             std::int64_t{INT64_MAX}}) {
    CQorTime t(value);
    EXPECT_STREQ(t.Format(), "0000-00-00 00:00:00") << value;
    EXPECT_STREQ(t.FormatCompact(), "000000_000000") << value;
    EXPECT_STREQ(t.FormatDate(), "000000") << value;
    EXPECT_EQ(t.GetYear(), 0);
    EXPECT_EQ(t.GetDayOfWeek(), 0);
  }
}

TEST_F(QorTimeTest, InvalidValue) {
  CQorTime t;
  t.SetInvalid();
  EXPECT_EQ(t.GetTime(), -1);
  EXPECT_STREQ(t.Format(), "0000-00-00 00:00:00");
  EXPECT_STREQ(t.FormatCompact(), "000000_000000");
  EXPECT_STREQ(t.FormatDate(), "000000");
  EXPECT_LT(t, CQorTime(0));
  // -1 is used as a plain number in arithmetic: -1 + 5 gives 4.
  EXPECT_EQ((t + 5).GetTime(), 4);
}

TEST_F(QorTimeTest, ArithmeticAndComparisons) {
  CQorTime later(kMarch1);
  CQorTime earlier(kMarch1 - 3600);
  EXPECT_EQ((later - earlier).GetTime(), 3600);
  EXPECT_EQ((earlier + 3600), later);
  EXPECT_EQ((later - 3600), earlier);
  EXPECT_EQ((earlier + CQorTime(3600)), later);

  CQorTime t(kMarch1);
  t += 10;
  t -= CQorTime(4);
  t += CQorTime(1);
  t -= 7;
  EXPECT_EQ(t.GetTime(), kMarch1);

  EXPECT_TRUE(earlier < later && earlier <= later && later > earlier && later >= earlier);
  EXPECT_TRUE(earlier != later && !(earlier == later));
  EXPECT_TRUE(later <= later && later >= later);

  // Sums past the 64-bit range wrap around instead of trapping.
  EXPECT_EQ((CQorTime(INT64_MAX) + 1).GetTime(), INT64_MIN);
  EXPECT_EQ((CQorTime(INT64_MIN) - 1).GetTime(), INT64_MAX);
  EXPECT_EQ((CQorTime(INT64_MIN) - CQorTime(INT64_MAX)).GetTime(), 1);
  CQorTime wrap(INT64_MAX);
  wrap += CQorTime(INT64_MAX);
  // INT64_MAX + INT64_MAX wraps to -2.
  EXPECT_EQ(wrap.GetTime(), -2);
}

TEST_F(QorTimeTest, CopyAndAssignment) {
  CQorTime a(kMarch1);
  CQorTime b(kMarch1);
  a.Format();
  b.FormatDate();
  // Equality compares only the stored seconds, not the cached texts.
  EXPECT_EQ(a, b);  // different texts, equal values

  CQorTime copy(a);
  EXPECT_EQ(copy.GetTime(), kMarch1);
  CQorTime assigned(0);
  assigned = a;
  EXPECT_EQ(assigned.GetTime(), kMarch1);
  assigned = std::int64_t{42};
  EXPECT_EQ(assigned.GetTime(), 42);

  // The text pointer stays the object's own buffer.
  const char* text = a.Format();
  EXPECT_EQ(text, a.Format());
}

// The object is built between two time() reads, so its value must fall between them.
// GetCurrentTime, called later, cannot be earlier.
TEST_F(QorTimeTest, CurrentTime) {
  std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  CQorTime now;
  CQorTime alsoNow = CQorTime::GetCurrentTime();
  std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(now.GetTime(), before);
  EXPECT_LE(now.GetTime(), after);
  EXPECT_GE(alsoNow.GetTime(), now.GetTime());
  EXPECT_LE(alsoNow.GetTime(), after);
}

}  // namespace
