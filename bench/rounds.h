// What every benchmark here shares: rounds in which two sides alternate, and
// the spread of a figure over those rounds.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// Runs both sides of one round, `first` before `second` in even rounds and
// the other way round in odd ones, so that neither side always runs on a warm
// cache. Each side answers whether it worked; the round stops at the first
// that did not, and the answer says whether both did.
template <typename First, typename Second>
bool RunAlternating(int round, First&& first, Second&& second) {
  return round % 2 == 0 ? (first() && second()) : (second() && first());
}

struct Spread {
  double min = 0;
  double max = 0;
  double median = 0;
};

// Min, max and median of a figure's values (none: all 0).
inline Spread SpreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.min = values.front();
  s.max = values.back();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return s;
}

}  // namespace bench
