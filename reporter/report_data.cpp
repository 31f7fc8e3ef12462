/*
 * Fills the inherited maps; a repeated name overwrites, and integers are stored as their unsigned
 * 32-bit pattern.
 */
#include "reporter/report_data.h"

namespace qv_reporter {

void ReportData::SetInt(const std::wstring& name, const std::int32_t& value) {
  // The cast keeps the bits, so -1 is stored as 4294967295 and -2 as 4294967294.
  m_ints[name] = static_cast<std::uint32_t>(value);
}

void ReportData::SetString(const std::wstring& name, const std::wstring& text) {
  m_strings[name] = text;
}

}  // namespace qv_reporter
