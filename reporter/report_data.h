// One telemetry report's fields: texts and 32-bit integers by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace qv_reporter {

// The maps that the uploader queues; their order carries no meaning.
using StringFieldMap = std::unordered_map<std::wstring, std::wstring>;
using IntFieldMap = std::unordered_map<std::wstring, std::uint32_t>;

// The maps that callers hand to Reporter::Report.
using ReportStringMap = std::map<std::wstring, std::wstring>;
using ReportIntMap = std::map<std::wstring, std::int32_t>;

class DataBase {
 public:
  DataBase() = default;
  virtual ~DataBase() = default;
  virtual void SetInt(const std::wstring& name, const std::int32_t& value) = 0;
  virtual void SetString(const std::wstring& name, const std::wstring& text) = 0;

  const StringFieldMap& GetStrings() const { return m_strings; }
  const IntFieldMap& GetInts() const { return m_ints; }

 protected:
  StringFieldMap m_strings;
  IntFieldMap m_ints;
};

class ReportData : public DataBase {
 public:
  // A name set twice keeps the last value; an integer keeps its 32-bit pattern.
  void SetInt(const std::wstring& name, const std::int32_t& value) override;
  void SetString(const std::wstring& name, const std::wstring& text) override;
};

}  // namespace qv_reporter
