/*
 * Turns wide strings and font specs into Pango layouts on one process-wide Pango context. That
 * context is built lazily on first use from the system fontconfig setup plus the embedded alias
 * configuration, with grayscale antialiasing, no hinting, 96 dpi and a Chinese language tag.
 * ApplyFontChanges derives a FontSpec from a base, CreateTextLayout builds the layout the caller
 * owns, and MeasureText measures through a temporary layout. Every use of the context takes
 * g_textMutex first.
 */
#include "kit/text.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <mutex>

#include "kit/kit_fonts_conf.h"
#include "kit/values.h"

namespace SOUI {
namespace {

struct TextContext {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  bool aliasLoaded = false;
};

// Built once on first call and never freed; callers hold g_textMutex while using it.
TextContext& Ctx() {
  static TextContext* ctx = [] {
    auto* c = new TextContext();
    FcConfig* config = FcInitLoadConfigAndFonts();
    // Records whether the embedded configuration parsed; FontAliasLoaded reports this flag.
    c->aliasLoaded = FcConfigParseAndLoadFromMemory(
                         config, reinterpret_cast<const FcChar8*>(kit::kFontsConf), FcTrue) == FcTrue;
    c->fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(c->fontMap), config);
    // Releases this function's own reference once the font map has been given the configuration.
    FcConfigDestroy(config);
    c->context = pango_font_map_create_context(c->fontMap);
    cairo_font_options_t* opts = cairo_font_options_create();
    // Hinting and hinted metrics are turned off so that glyph positions do not follow the
    // machine's font settings.
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_subpixel_order(opts, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    pango_cairo_context_set_font_options(c->context, opts);
    cairo_font_options_destroy(opts);
    pango_cairo_context_set_resolution(c->context, 96.0);
    pango_context_set_language(c->context, pango_language_from_string("zh-cn"));
    return c;
  }();
  return *ctx;
}

std::mutex g_textMutex;  // Pango's context is not shared across threads

}  // namespace

FontSpec ApplyFontChanges(const FontSpec& base, const std::wstring& changes) {
  FontSpec f = base;
  std::size_t start = 0;
  // The test is <= so that an empty string, or a trailing comma as in "bold:1,", still yields one
  // final empty item, which is ignored.
  while (start <= changes.size()) {
    auto end = changes.find(L',', start);
    std::wstring item = changes.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    auto colon = item.find(L':');
    if (colon != std::wstring::npos) {
      std::wstring key = item.substr(0, colon), value = item.substr(colon + 1);
      // Relative to base.size, not to the current size: with a base of 12, "size:20,adding:2"
      // gives 14.
      if (key == L"adding") f.size = base.size + ParseInt(value, 0);
      else if (key == L"size") f.size = ParseInt(value, f.size);
      else if (key == L"bold") f.bold = ParseBool(value);
      else if (key == L"italic") f.italic = ParseBool(value);
      else if (key == L"underline") f.underline = ParseBool(value);
      else if (key == L"face") f.face = value;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  // The size is clamped to at least 1; for example, a base of 12 with "adding:-20" gives -8, which
  // becomes 1.
  if (f.size < 1) f.size = 1;
  return f;
}

PangoLayout* CreateTextLayout(const std::wstring& text, const FontSpec& font, int width) {
  std::lock_guard<std::mutex> lock(g_textMutex);
  TextContext& c = Ctx();
  PangoLayout* layout = pango_layout_new(c.context);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, ToUtf8(font.face).c_str());
  // An absolute size in device units, so font.size is taken as pixels and the 96 dpi resolution
  // does not scale it.
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  std::string utf8 = ToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // A width of zero or less leaves the layout unwrapped; a positive width wraps at word boundaries
  // and breaks over-long words between characters.
  if (width > 0) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  return layout;
}

// Uses the default width, so the text is measured without wrapping.
void MeasureText(const std::wstring& text, const FontSpec& font, int& width, int& height) {
  PangoLayout* layout = CreateTextLayout(text, font);
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
}

// Takes the lock because this call may be the one that builds the context.
bool FontAliasLoaded() {
  std::lock_guard<std::mutex> lock(g_textMutex);
  return Ctx().aliasLoaded;
}

}  // namespace SOUI
