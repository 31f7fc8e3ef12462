// Text through Pango: the kit's fonts (changes to the default font such as
// "adding:2,bold:1"), the font alias shipped with the program, and fixed
// font options so that the same text draws the same pixels everywhere.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <string>

#include "kit/app.h"

namespace SOUI {

// Applies "adding:N", "size:N", "bold:0|1", "italic:0|1", "underline:0|1"
// and "face:NAME" (comma-separated) to a base font.
FontSpec ApplyFontChanges(const FontSpec& base, const std::wstring& changes);

// A new Pango layout for the text in the font (owned by the caller).
// width > 0 wraps at that many pixels.
PangoLayout* CreateTextLayout(const std::wstring& text, const FontSpec& font, int width = -1);

// The text's logical size in pixels.
void MeasureText(const std::wstring& text, const FontSpec& font, int& width, int& height);

// The fontconfig configuration with the program's alias loaded (checks).
bool FontAliasLoaded();

}  // namespace SOUI
