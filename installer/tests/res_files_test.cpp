/*
 * Checks the resource files in the source tree against the two resources.idx indexes. It verifies
 * that every listed file exists and names are unique, that the counts per type are right, that the
 * XML parses, and that PNG headers have the expected sizes and format. It also checks that layout
 * references to skins and strings resolve. Each test reads an index with Index, builds file paths
 * from the index's folder with Folder and SourcePath, and loads XML with Load. Load turns a
 * pugixml parse failure into a message, so tests compare its result with the empty string. Fixed
 * tables of expected values pin the string, colour, version and manifest contents exactly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "installer/tests/res_test_util.h"

namespace {

using restest::IndexEntry;
using restest::ReadIndex;
using restest::SourcePath;

// These are the indexes the folder-wide tests walk. Paths listed inside each one are relative to
// the folder holding it.
constexpr const char* kIndexes[] = {"installer/res/resources.idx", "kit/res/resources.idx"};

// Keeps everything up to and including the last slash, so "kit/res/resources.idx" gives
// "kit/res/". With no slash, rfind gives npos, npos + 1 wraps to 0, and the result is empty.
std::string Folder(const std::string& index) { return index.substr(0, index.rfind('/') + 1); }

// A read or format error is reported as a non-fatal failure. ReadIndex returns an empty vector on
// error, so a caller's loop just sees no entries.
std::vector<IndexEntry> Index(const std::string& rel) {
  std::string error;
  auto out = ReadIndex(rel, &error);
  EXPECT_TRUE(error.empty()) << error;
  return out;
}

// Returns an empty string on success. Otherwise it returns the relative path, pugixml's
// description and the byte offset of the error, so an ASSERT_EQ against "" prints where parsing
// stopped.
std::string Load(const std::string& rel, pugi::xml_document* doc) {
  pugi::xml_parse_result r = doc->load_file(SourcePath(rel).c_str());
  return r ? "" : rel + ": " + r.description() + " at " + std::to_string(r.offset);
}

TEST(ResourceIndex, EveryListedFileExistsAndNamesAreUnique) {
  // Each idx is copied into a std::string so that Folder and the failure messages can take it.
  for (const std::string idx : kIndexes) {
    auto entries = Index(idx);
    EXPECT_FALSE(entries.empty()) << idx;
    std::set<std::string> seen;
    for (const auto& e : entries) {
      EXPECT_TRUE(std::filesystem::is_regular_file(SourcePath(Folder(idx) + e.path))) << idx << ": " << e.path;
      // Uniqueness is checked on the upper-cased "TYPE:NAME" pair, matching FindResource's
      // case-insensitive lookup. The same name under two types is allowed, but "img:x" and "IMG:X"
      // collide.
      EXPECT_TRUE(seen.insert(restest::Upper(e.type + ":" + e.name)).second) << "twice: " << e.type << " " << e.name;
    }
  }
}

TEST(ResourceIndex, ProgramIndexHoldsEveryKind) {
  auto entries = Index("installer/res/resources.idx");
  std::map<std::string, int> per_type;
  for (const auto& e : entries) ++per_type[e.type];
  // Counts are per exact type string, and operator[] yields 0 for a type that never appeared. A
  // type written in lower case in the index is therefore not counted here.
  EXPECT_EQ(per_type["LAYOUT"], 2);
  EXPECT_EQ(per_type["UIDEF"], 1);
  EXPECT_EQ(per_type["VALUES"], 3);
  EXPECT_EQ(per_type["IMG"], 14);
  EXPECT_EQ(per_type["ICON"], 12);
  EXPECT_EQ(per_type["VERSION"], 1);
  EXPECT_EQ(per_type["MANIFEST"], 1);
  // The program's icon group comes first.
  for (const auto& e : entries) {
    // Only the first ICON entry is examined, because the break after the check ends the loop.
    if (e.type != "ICON") continue;
    // rfind starting at position 0 can only match at the start, so this is a prefix test. It
    // yields 0 when the name begins with "ICON_LOGO:" and npos otherwise.
    EXPECT_EQ(e.name.rfind("ICON_LOGO:", 0), 0u);
    break;
  }
  // Every kit name must start with SYS_. Each bool comparison adds 1 or 0 to its counter.
  auto kit = Index("kit/res/resources.idx");
  int png = 0, xml = 0;
  for (const auto& e : kit) {
    EXPECT_EQ(e.name.rfind("SYS_", 0), 0u) << e.name;
    png += e.type == "PNG";
    xml += e.type == "XML";
  }
  EXPECT_EQ(png, 34);
  EXPECT_EQ(xml, 3);
}

TEST(ResourceXml, EveryXmlParsesAndLayoutsStartWithBom) {
  for (const std::string idx : kIndexes) {
    for (const auto& e : Index(idx)) {
      // Only entries whose path ends in ".xml" are checked. The size guard keeps compare from
      // being called with a start past the end, which would throw.
      if (e.path.size() < 4 || e.path.compare(e.path.size() - 4, 4, ".xml") != 0) continue;
      std::string rel = Folder(idx) + e.path;
      pugi::xml_document doc;
      // EXPECT rather than ASSERT, so a parse error is reported but the raw bytes are still read
      // and checked.
      EXPECT_EQ(Load(rel, &doc), "");
      auto bytes = restest::ReadFile(SourcePath(rel));
      ASSERT_TRUE(bytes);
      // Compares with the UTF-8 byte order mark. A file shorter than three bytes compares unequal,
      // so an empty file counts as having no mark.
      bool bom = bytes->compare(0, 3, "\xEF\xBB\xBF") == 0;
      // Only LAYOUT files must carry the mark; other XML files may start either way.
      if (e.type == "LAYOUT") {
        EXPECT_TRUE(bom) << rel;
      }
    }
  }
}

// One expected image: an index reference in "TYPE:NAME" form and its pixel size.
struct ImageCase {
  const char* ref;
  uint32_t width, height;
};

TEST(ResourceImages, ExactSizesAnd8BitRgba) {
  // Icon references carry the size inside the name, e.g. "ICON:ICON_LOGO:16". FindResource splits
  // only at the first colon and treats the rest as the name.
  const ImageCase kCases[] = {
      {"IMG:DLG_BKG1", 844, 522},          {"IMG:DLG_BKG2", 844, 472},
      {"IMG:BTN_MIN", 176, 44},            {"IMG:BTN_CLOSE", 176, 44},
      {"IMG:EDIT_BKG", 88, 22},            {"IMG:BTN_BKG1", 88, 24},
      {"IMG:BTN_BKG2", 88, 24},            {"IMG:BTN_SELECT_FOLDER", 112, 28},
      {"IMG:PROGRESS_BKGND", 16, 12},      {"IMG:PROGRESS_FRGND", 16, 12},
      {"IMG:DOWNLOAD_COMPLETE", 193, 41},  {"IMG:BRINDLE_WICK_LOGO", 317, 242},
      {"IMG:PAGE_FOOTER", 812, 58},        {"IMG:MESSAGE_BOX_BKG", 368, 208},
      {"ICON:ICON_LOGO:16", 16, 16},       {"ICON:ICON_LOGO:32", 32, 32},
      {"ICON:ICON_LOGO:48", 48, 48},       {"ICON:ICON_LOGO:64", 64, 64},
      {"ICON:ICON_LOGO:128", 128, 128},    {"ICON:ICON_LOGO:256", 256, 256},
      {"ICON:114:16", 16, 16},             {"ICON:114:256", 256, 256},
  };
  auto index = Index("installer/res/resources.idx");
  for (const auto& c : kCases) {
    const IndexEntry* e = restest::FindResource(index, c.ref);
    ASSERT_NE(e, nullptr) << c.ref;
    // Paths are joined to the program index's folder, the same prefix Folder gives for that index.
    auto h = restest::ReadPngHeader(SourcePath("installer/res/" + e->path));
    ASSERT_TRUE(h) << c.ref << " is not a PNG";
    EXPECT_EQ(h->width, c.width) << c.ref;
    EXPECT_EQ(h->height, c.height) << c.ref;
    EXPECT_EQ(h->bit_depth, 8) << c.ref;
    // Colour type 6 in the IHDR means truecolour with alpha.
    EXPECT_EQ(h->colour_type, 6) << c.ref;
  }
  // Kit images are 8-bit RGBA too.
  for (const auto& e : Index("kit/res/resources.idx")) {
    // Kit PNGs are checked only for depth and colour type, not size.
    if (e.type != "PNG") continue;
    auto h = restest::ReadPngHeader(SourcePath("kit/res/" + e.path));
    ASSERT_TRUE(h) << e.path;
    EXPECT_EQ(h->bit_depth, 8) << e.path;
    EXPECT_EQ(h->colour_type, 6) << e.path;
  }
}

// Every skin's image exists and splits into whole cells.
void CheckSkins(const pugi::xml_node& skins, const std::vector<IndexEntry>& index, const std::string& folder,
                std::set<std::string>* names) {
  // Non-element children are skipped. Each skin's name is recorded before its image is looked up,
  // so it counts as known even if its image check fails.
  for (pugi::xml_node s : skins.children()) {
    if (s.type() != pugi::node_element) continue;
    std::string name = s.attribute("name").value();
    EXPECT_TRUE(std::string(s.name()) == "imglist" || std::string(s.name()) == "imgframe") << name;
    names->insert(name);
    const IndexEntry* e = restest::FindResource(index, s.attribute("src").value());
    // ASSERT returns from CheckSkins only. The remaining skins go unchecked, but the calling test
    // carries on.
    ASSERT_NE(e, nullptr) << name << ": " << s.attribute("src").value();
    auto h = restest::ReadPngHeader(SourcePath(folder + e->path));
    ASSERT_TRUE(h) << name;
    // A missing states attribute counts as one state. A 176-pixel-wide image with states="4" gives
    // 44-pixel cells and passes, while states="3" leaves a remainder and fails.
    int states = s.attribute("states").as_int(1);
    EXPECT_EQ(h->width % states, 0u) << name;
  }
}

// Walks the widget tree depth-first, checking every skin-type attribute against the known skin
// names and every "@string/" text against the string table. Any "@color/" reference may only be
// white; where names the layout in failure messages.
void CheckWidgetRefs(const pugi::xml_node& node, const std::set<std::string>& skins,
                     const std::set<std::string>& strings, const std::string& where) {
  for (pugi::xml_node w : node.children()) {
    if (w.type() != pugi::node_element) continue;
    for (const char* attr : {"skin", "bkgndSkin", "posSkin"}) {
      if (pugi::xml_attribute a = w.attribute(attr)) {
        EXPECT_TRUE(skins.count(a.value())) << where << ": unknown skin " << a.value();
      }
    }
    std::string text = w.attribute("text").value();
    if (text.rfind("@string/", 0) == 0) {
      // Drops the eight-character "@string/" prefix, so "@string/title" looks up "title".
      EXPECT_TRUE(strings.count(text.substr(8))) << where << ": unknown string " << text;
    }
    std::string colour = w.attribute("colorText").value();
    if (colour.rfind("@color/", 0) == 0) {
      EXPECT_EQ(colour, "@color/white") << where;
    }
    // Recursion reaches nested widgets at any depth.
    CheckWidgetRefs(w, skins, strings, where);
  }
}

TEST(ResourceXml, LayoutReferencesResolve) {
  auto index = Index("installer/res/resources.idx");
  pugi::xml_document skin_table, string_table;
  ASSERT_EQ(Load("installer/res/values/skin.xml", &skin_table), "");
  ASSERT_EQ(Load("installer/res/values/string.xml", &string_table), "");
  std::set<std::string> shared_skins, strings;
  // Skins from values/skin.xml are shared by both layouts. Each layout then adds its own skins to
  // a fresh copy, so one layout's local skins cannot satisfy the other's references.
  CheckSkins(skin_table.child("skin"), index, "installer/res/", &shared_skins);
  // String keys are the element names under <string>, not an attribute.
  for (pugi::xml_node s : string_table.child("string").children()) strings.insert(s.name());
  for (const char* layout : {"installer/res/layout/xml_mainwnd.xml", "installer/res/layout/xml_dlg_message_box.xml"}) {
    pugi::xml_document doc;
    ASSERT_EQ(Load(layout, &doc), "");
    std::set<std::string> skins = shared_skins;
    CheckSkins(doc.child("SOUI").child("skin"), index, "installer/res/", &skins);
    CheckWidgetRefs(doc.child("SOUI").child("root"), skins, strings, layout);
  }
}

TEST(ResourceXml, KitSkinsAreNamedAndDrawnFromKitImages) {
  auto index = Index("kit/res/resources.idx");
  pugi::xml_document doc;
  ASSERT_EQ(Load("kit/res/xml/sys_xml_skin.xml", &doc), "");
  std::set<std::string> names;
  CheckSkins(doc.child("skin"), index, "kit/res/", &names);
  // Prefix test, as rfind at position 0 is used elsewhere.
  for (const auto& n : names) EXPECT_EQ(n.rfind("_skin.sys.", 0), 0u) << n;
  pugi::xml_document menu;
  ASSERT_EQ(Load("kit/res/xml/sys_xml_editmenu.xml", &menu), "");
  std::vector<std::string> actions;
  // Only <item> children count, in document order, so the comparison fixes both which actions
  // appear and their order.
  for (pugi::xml_node item : menu.child("editmenu").children("item")) actions.push_back(item.attribute("action").value());
  EXPECT_EQ(actions, (std::vector<std::string>{"cut", "copy", "paste", "delete", "selectall"}));
}

TEST(ResourceXml, StringTableHoldsTheTexts) {
  // The whole map is compared at once, so a missing, extra or changed string fails.
  const std::map<std::string, std::string> kTexts = {
      {"title", "Brindle Wick Installer"},
      {"ver", "1.0"},
      {"btn_text_install", "\xE4\xB8\x8B\xE8\xBD\xBD\xE5\xAE\x89\xE8\xA3\x85"},
      {"btn_text_stop", "\xE5\x81\x9C\xE6\xAD\xA2\xE5\xAE\x89\xE8\xA3\x85"},
      {"btn_text_retry", "\xE9\x87\x8D\xE8\xAF\x95"},
      {"btn_text_stopping", "\xE5\x81\x9C\xE6\xAD\xA2\xE4\xB8\xAD..."},
      {"btn_text_start_game", "\xE5\xBC\x80\xE5\xA7\x8B\xE6\xB8\xB8\xE6\x88\x8F"},
      {"btn_text_start_acc", "\xE7\xAB\x8B\xE5\x8D\xB3\xE5\x8A\xA0\xE9\x80\x9F"},
      {"btn_text_cancel", "\xE5\x8F\x96\xE6\xB6\x88"},
      {"btn_text_ok", "\xE7\xA1\xAE\xE5\xAE\x9A"},
      {"text_install_path_tip", "\xE5\xAE\x89\xE8\xA3\x85\xE8\xB7\xAF\xE5\xBE\x84\xEF\xBC\x9A"},
      {"text_progress_init", "\xE6\xAD\xA3\xE5\x9C\xA8\xE5\x88\x9D\xE5\xA7\x8B\xE5\x8C\x96"},
      {"text_progress_download", "\xE6\xAD\xA3\xE5\x9C\xA8\xE4\xB8\x8B\xE8\xBD\xBD"},
      {"text_progress_install", "\xE6\xAD\xA3\xE5\x9C\xA8\xE5\xAE\x89\xE8\xA3\x85"},
      {"text_download_failed", "\xE4\xB8\x8B\xE8\xBD\xBD\xE5\xA4\xB1\xE8\xB4\xA5"},
      {"vexoro_shortcut_name", "Vexoro\xE5\x8A\xA0\xE9\x80\x9F\xE5\x99\xA8"},
      {"brindle_wick_shortcut_name", "Brindle Wick"},
  };
  pugi::xml_document doc;
  ASSERT_EQ(Load("installer/res/values/string.xml", &doc), "");
  // Each element's tag is the key and its value attribute the text. Non-element children are
  // skipped.
  std::map<std::string, std::string> got;
  for (pugi::xml_node e : doc.child("string").children())
    if (e.type() == pugi::node_element) got[e.name()] = e.attribute("value").value();
  EXPECT_EQ(got, kTexts);
}

TEST(ResourceXml, ColourTableAndUiDefinition) {
  pugi::xml_document colours;
  ASSERT_EQ(Load("installer/res/values/color.xml", &colours), "");
  std::map<std::string, std::string> got;
  // Colours are compared as raw strings, so rgb() and hex forms must match exactly as written.
  for (pugi::xml_node e : colours.child("color").children()) got[e.name()] = e.attribute("value").value();
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"red", "rgb(255,0,0)"},
                                                       {"green", "rgb(0,255,0)"},
                                                       {"blue", "rgb(0,0,255)"},
                                                       {"white", "rgb(255,255,255)"},
                                                       {"gray", "#808080"}}));
  pugi::xml_document uidef;
  ASSERT_EQ(Load("installer/res/values/init.xml", &uidef), "");
  pugi::xml_node root = uidef.child("UIDEF");
  EXPECT_STREQ(root.child("font").attribute("face").value(), "Microsoft YaHei");
  EXPECT_EQ(root.child("font").attribute("size").as_int(), 14);
  EXPECT_STREQ(root.child("string").attribute("src").value(), "values:string");
  EXPECT_STREQ(root.child("skin").attribute("src").value(), "values:skin");
  EXPECT_STREQ(root.child("color").attribute("src").value(), "values:color");
  // objattr must exist but be empty: first_child gives a null node when there are no children.
  EXPECT_TRUE(root.child("objattr"));
  EXPECT_FALSE(root.child("objattr").first_child());
}

TEST(ResourceXml, VersionBlockAndManifest) {
  pugi::xml_document version;
  ASSERT_EQ(Load("installer/res/version.xml", &version), "");
  pugi::xml_node v = version.child("version");
  EXPECT_STREQ(v.attribute("fileVersion").value(), "1.0.0.6");
  EXPECT_STREQ(v.attribute("productVersion").value(), "1.0.0.6");
  EXPECT_STREQ(v.attribute("language").value(), "0x0804");
  EXPECT_EQ(v.attribute("codePage").as_int(), 1200);
  std::map<std::string, std::string> strings;
  for (pugi::xml_node e : v.children()) strings[e.name()] = e.attribute("value").value();
  // Every child element of <version> is taken as a version string keyed by its tag.
  EXPECT_EQ(strings, (std::map<std::string, std::string>{{"FileVersion", "1, 0, 0, 6"},
                                                          {"ProductVersion", "1, 0, 0, 6"},
                                                          {"FileDescription", "Brindle Wick Installer"},
                                                          {"InternalName", "Brindle Wick Installer"},
                                                          {"ProductName", "Brindle Wick Installer"},
                                                          {"OriginalFilename", "Brindle Wick Installer.exe"}}));
  pugi::xml_document manifest;
  ASSERT_EQ(Load("installer/res/manifest.xml", &manifest), "");
  pugi::xml_node assembly = manifest.child("assembly");
  // The assembly must have exactly one child node, and the level lookups below require it to lead
  // down to requestedExecutionLevel.
  EXPECT_EQ(std::distance(assembly.children().begin(), assembly.children().end()), 1);
  // A missing element anywhere along the chain yields a null node, whose attributes read as empty
  // strings. A broken chain then fails the string checks rather than crashing.
  pugi::xml_node level = assembly.child("trustInfo").child("security").child("requestedPrivileges").child(
      "requestedExecutionLevel");
  EXPECT_STREQ(level.attribute("level").value(), "requireAdministrator");
  EXPECT_STREQ(level.attribute("uiAccess").value(), "false");
}

TEST(ResourceXml, MainWindowStartsOnPageZeroWithRetryHidden) {
  pugi::xml_document doc;
  ASSERT_EQ(Load("installer/res/layout/xml_mainwnd.xml", &doc), "");
  pugi::xml_node win = doc.child("SOUI");
  EXPECT_STREQ(win.attribute("wndType").value(), "appMain");
  // Searches only the direct children of <root> for a tabctrl named tab_install_page.
  pugi::xml_node tab = win.child("root").find_child_by_attribute("tabctrl", "name", "tab_install_page");
  ASSERT_TRUE(tab);
  // The default of -1 makes a missing curSel fail instead of passing as 0.
  EXPECT_EQ(tab.attribute("curSel").as_int(-1), 0);
  // find_node searches the whole subtree under the tab.
  pugi::xml_node retry = tab.find_node([](pugi::xml_node n) { return std::string(n.attribute("name").value()) == "btn_retry"; });
  ASSERT_TRUE(retry);
  EXPECT_STREQ(retry.attribute("visible").value(), "0");
  // The message box has no btn_exit.
  pugi::xml_document box;
  ASSERT_EQ(Load("installer/res/layout/xml_dlg_message_box.xml", &box), "");
  // find_node returns a null node when nothing matches, which converts to false.
  EXPECT_FALSE(box.find_node([](pugi::xml_node n) { return std::string(n.attribute("name").value()) == "btn_exit"; }));
}

}  // namespace
