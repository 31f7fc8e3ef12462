/*
 * Checks the named-id table: 23 records sorted by UTF-16 name after a leading _name_start entry,
 * names zero-padded in fixed buffers, and g_namedIdNames pointing into the same records.
 * CollectNames and LayoutNames reduce each layout to widget names in document order, each with any
 * explicit id. FollowTheLayouts rebuilds the expected map from these names and compares it with
 * the table. A final test checks that each resource name constant resolves in the program index.
 */
#include <gtest/gtest.h>

#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "installer/res_ids.h"
#include "installer/tests/res_test_util.h"

namespace {

using installer::kNamedIdCount;
using installer::kNamedIds;

// Widens each character to one char16_t so comparisons follow UTF-16 code-unit order whatever the
// width of wchar_t.
std::u16string ToUtf16(const wchar_t* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<char16_t>(*s));  // the names are ASCII
  return out;
}

// Keeps only the low byte of each character, which matches the text only for ASCII names.
std::string Narrow(const wchar_t* s) {
  std::string out;
  for (; *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

TEST(NamedIds, SortedByUtf16NameWithNameStartFirst) {
  // ASSERT stops the test before any loop could index past a shorter table.
  ASSERT_EQ(kNamedIdCount, 23);
  EXPECT_STREQ(kNamedIds[0].strName, L"_name_start");
  EXPECT_EQ(kNamedIds[0].nID, 65535);
  // Strict less-than, so a duplicate name fails as well as a misordered one.
  for (int i = 1; i < kNamedIdCount; ++i)
    EXPECT_LT(ToUtf16(kNamedIds[i - 1].strName), ToUtf16(kNamedIds[i].strName)) << "at " << i;
}

TEST(NamedIds, NamesAreZeroPadded) {
  for (const auto& rec : kNamedIds) {
    size_t len = std::char_traits<wchar_t>::length(rec.strName);
    // The name must leave at least one terminator slot, and every slot after it must also be zero.
    ASSERT_LT(len, sizeof(rec.strName) / sizeof(wchar_t));
    for (size_t i = len; i < sizeof(rec.strName) / sizeof(wchar_t); ++i) EXPECT_EQ(rec.strName[i], L'\0');
  }
}

TEST(NamedIds, NamePointerTableFilledInTableOrder) {
  // Compares pointers, not text: entry i must point at the name stored in record i.
  for (int i = 0; i < kNamedIdCount; ++i) EXPECT_EQ(installer::g_namedIdNames[i], kNamedIds[i].strName);
}

struct LayoutName {
  std::string name;
  int explicit_id;  // 0: none
};

// Widget names in document order (the widgets under <root>; skins and the
// window's own name are not widgets).
void CollectNames(const pugi::xml_node& node, std::vector<LayoutName>* out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    // Only elements with a non-empty name are collected, but unnamed containers are still
    // descended into.
    if (const char* name = child.attribute("name").value(); *name)
      out->push_back({name, child.attribute("id").as_int(0)});
    CollectNames(child, out);
  }
}

std::vector<LayoutName> LayoutNames(const std::string& rel) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_file(restest::SourcePath(rel).c_str());
  EXPECT_TRUE(r) << rel << ": " << r.description();
  std::vector<LayoutName> out;
  CollectNames(doc.child("SOUI").child("root"), &out);
  return out;
}

// The table follows from the two layouts: first use in XML_MAINWND then in
// XML_DLG_MESSAGE_BOX hands out 65536 upward; an explicit id is kept.
TEST(NamedIds, FollowTheLayouts) {
  std::map<std::string, int> derived{{"_name_start", 65535}};
  int next = 65536;
  for (const char* layout : {"installer/res/layout/xml_mainwnd.xml", "installer/res/layout/xml_dlg_message_box.xml"}) {
    for (const auto& w : LayoutNames(layout)) {
      // A name already seen, in either layout, keeps its first id. This is how btn_close in the
      // message box reuses the main window's id.
      if (derived.count(w.name)) continue;
      // An explicit id is used as is and does not consume a counter value; otherwise the next
      // number from 65536 up is taken.
      derived[w.name] = w.explicit_id ? w.explicit_id : next++;
    }
  }
  std::map<std::string, int> table;
  for (const auto& rec : kNamedIds) table[Narrow(rec.strName)] = rec.nID;
  EXPECT_EQ(table, derived);
  EXPECT_EQ(table["edid_install_dir"], 100);
}

TEST(NamedIds, MessageBoxCloseSharesMainWindowCloseId) {
  auto has_close = [](const std::vector<LayoutName>& names) {
    for (const auto& w : names)
      if (w.name == "btn_close") return w.explicit_id == 0;
    return false;
  };
  EXPECT_TRUE(has_close(LayoutNames("installer/res/layout/xml_mainwnd.xml")));
  EXPECT_TRUE(has_close(LayoutNames("installer/res/layout/xml_dlg_message_box.xml")));
  for (const auto& rec : kNamedIds)
    if (std::wstring(rec.strName) == L"btn_close") {
      // 65538 is the third counter value, so btn_close must be the third new unnumbered name in
      // the main window.
      EXPECT_EQ(rec.nID, 65538);
    }
}

TEST(ResourceNames, EachNamesAResourceOfTheIndex) {
  std::string error;
  auto index = restest::ReadIndex("installer/res/resources.idx", &error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(installer::res::kUidefXmlInit.Full(), L"UIDEF:XML_INIT");
  EXPECT_EQ(installer::res::kValuesString.Full(), L"values:string");
  for (const auto& rn : installer::res::kAll) {
    // Copies each wide character into a narrow string, one char per unit.
    std::string type(rn.type.begin(), rn.type.end()), name(rn.name.begin(), rn.name.end());
    if (type == "ICON") name += ":32";  // an icon group is stored one size a line
    EXPECT_NE(restest::FindResource(index, type + ":" + name), nullptr) << type << ":" << name;
  }
}

}  // namespace
