// Draws the installer's window images and icon (installer/res/image, icon)
// and the kit's default images (kit/res/image) as 8-bit RGBA PNG files.
//
//   resgen <repo root>
//
// The look: a dark violet night background, lavender lines and texts, an
// amber accent (the flame of the logo). Light buttons are lavender-white,
// accent buttons amber; both carry dark text. Every four-state image holds
// its cells side by side: normal, hover, pushed, disabled.
#include <cairo.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Target directory prefix for every output path; main sets it before any Make call, and Make joins
// it with a slash to each relative path.
std::string g_root;
// Counts images that could not be written; Make increments it and keeps going, so one failure does
// not stop the remaining images, and main turns a non-zero count into exit status 1.
int g_failures = 0;

// Colour channels in cairo's 0..1 range, without alpha; alpha is passed separately to SetColor and
// AddStop.
struct Rgb {
  double r, g, b;
};

// Splits a 0xRRGGBB value into three channels divided by 255, e.g. Hex(0xFFC100) gives r = 1.0, g
// = 193/255 ≈ 0.757, b = 0. Being constexpr, it can initialise the palette constants at compile
// time.
constexpr Rgb Hex(uint32_t v) {
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

// Palette.
constexpr Rgb kNightTop = Hex(0x1D1A3D);
// The night gradient runs from kNightTop at y = 0 to this colour at the bottom edge of the window.
constexpr Rgb kNightBottom = Hex(0x0E0C21);
// Main colour of lines, text and stars; most uses lower it with an alpha instead of defining
// another shade.
constexpr Rgb kLavender = Hex(0xBDB8E6);
// Default border of the edit field in its normal state.
constexpr Rgb kLavenderLine = Hex(0x4A4580);
// Accent colour, used for the glows, the flame body, the progress bar and the accent button.
constexpr Rgb kAmber = Hex(0xFFC100);
// Deeper end of the amber gradients: the base of the flame and the outer ring of the background
// glow.
constexpr Rgb kAmberDeep = Hex(0xF08C00);
constexpr Rgb kWhite = Hex(0xFFFFFF);
// Backdrop of the hovered close button; the pushed state replaces it with a darker red.
constexpr Rgb kRed = Hex(0xE5484D);

// Sets a solid source colour; the default alpha of 1.0 makes it opaque.
void SetColor(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Adds a gradient stop at offset `at`, from 0 to 1 along the pattern.
void AddStop(cairo_pattern_t* p, double at, Rgb c, double a = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, a);
}


// Adds a closed rounded rectangle as its own sub-path, going clockwise from the top-right corner.
// new_sub_path stops a connecting line from any earlier current point. r should not exceed half of
// w or h, or the corner arcs overlap. Callers often pass x + 0.5 with w - 1 so a 1-pixel stroke
// falls on whole pixels.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Writes an image surface as an 8-bit RGBA PNG (colour type 6), also when
// the picture is opaque, so every resource has the same pixel format.
void PutU32(std::vector<unsigned char>& out, uint32_t v) {
  // Appends v in big-endian byte order, as PNG requires for lengths, sizes and CRCs.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((v >> shift) & 0xFF);
}

// Writes one PNG chunk: a 4-byte length of the data alone, then the 4-character type, the data,
// and a CRC-32. The CRC covers the type and the data but not the length, which is why `start` is
// taken after the length is written.
void PutChunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutU32(out, static_cast<uint32_t>(crc));
}

// The surface must be CAIRO_FORMAT_ARGB32 and flushed. Each row gets a leading filter byte of 0,
// then w pixels of 4 bytes, so raw holds h * (4w + 1) bytes. The rows are deflated in one
// compress2 call at level 9 and wrapped in IHDR, IDAT and IEND chunks. Returns false if
// compression, opening, writing or closing fails.
bool WriteRgbaPng(cairo_surface_t* s, const std::string& path) {
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  // The stride can be larger than w * 4, so rows are located with the stride and not with the
  // width.
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* px = cairo_image_surface_get_data(s);
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<size_t>(h) * (w * 4 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    // Each pixel is read as a whole 32-bit word, so the shifts below get alpha and colours the
    // same way on either byte order.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(px + y * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t v = row[x];  // premultiplied ARGB in native order
      unsigned a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
      // Cairo stores colours premultiplied by alpha, and PNG wants them straight. Dividing by
      // alpha with rounding undoes this, e.g. a = 128, stored r = 64 gives (16320 + 64) / 128 =
      // 128. With a = 0 the division is skipped, and with a = 255 it would change nothing.
      if (a != 0 && a != 255) {
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      raw.push_back(static_cast<unsigned char>(r));
      raw.push_back(static_cast<unsigned char>(g));
      raw.push_back(static_cast<unsigned char>(b));
      raw.push_back(static_cast<unsigned char>(a));
    }
  }
  // compressBound gives the worst-case output size, so compress2 cannot run out of room.
  // packed_size then receives the real length, which the resize below uses.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packed_size);

  // The fixed 8-byte PNG signature.
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  PutU32(ihdr, static_cast<uint32_t>(w));
  PutU32(ihdr, static_cast<uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  PutChunk(out, "IHDR", ihdr);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  // The whole file is built in memory first, so it is written with a single fwrite.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose is always reached, and its result is combined with the fwrite result so a late flush
  // error still counts as a failure.
  return std::fclose(f) == 0 && ok;
}

// Draws one picture of w x h and writes it to <root>/<path>.
void Make(const std::string& path, int w, int h, const std::function<void(cairo_t*)>& draw) {
  // The ARGB32 format matches what WriteRgbaPng decodes. A fresh surface starts fully transparent,
  // so anything the drawer leaves untouched becomes alpha 0 in the PNG.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  // The context is destroyed and the surface flushed before its pixels are read, so all pending
  // drawing is in memory when WriteRgbaPng reads it.
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::string full = g_root + "/" + path;
  if (!WriteRgbaPng(s, full)) {
    std::fprintf(stderr, "resgen: cannot write %s\n", full.c_str());
    ++g_failures;
  }
  cairo_surface_destroy(s);
}

// Draws `cells` cells of cw x h side by side; draw(cr, state) draws one cell
// at the origin.
void MakeCells(const std::string& path, int cw, int h, int cells,
               const std::function<void(cairo_t*, int)>& draw) {
  // The lambda captures by reference. That is fine here because Make calls it before MakeCells
  // returns.
  Make(path, cw * cells, h, [&](cairo_t* cr) {
    for (int i = 0; i < cells; ++i) {
      // Each cell gets its own save and restore. The clip stops strokes or glows from leaking into
      // the neighbouring cell, and the translate lets the drawer work at the origin. Cell i is
      // passed as `state`, so for four-cell images its index matches State. For 8-cell images,
      // indices 4..7 are the checked variants.
      cairo_save(cr);
      cairo_rectangle(cr, cw * i, 0, cw, h);
      cairo_clip(cr);
      cairo_translate(cr, cw * i, 0);
      draw(cr, i);
      cairo_restore(cr);
    }
  });
}

// Cell order of all four-state images. The kit drawers compare the cell index against these
// values.
enum State { kNormal = 0, kHover = 1, kPushed = 2, kDisabled = 3 };

// The flame of the logo: a drop standing on its round end, centre x, base y.
void FlamePath(cairo_t* cr, double cx, double base, double w, double h) {
  // The tip of the drop is at (cx, top) and the round bottom at (cx, base). The sides reach their
  // widest, ±0.5w, at base - 0.3h. The control points at ±0.55w make the shoulders bulge a little
  // beyond that.
  double top = base - h;
  cairo_move_to(cr, cx, top);
  cairo_curve_to(cr, cx + w * 0.20, top + h * 0.30, cx + w * 0.55, top + h * 0.45, cx + w * 0.50,
                 base - h * 0.30);
  cairo_curve_to(cr, cx + w * 0.47, base - h * 0.08, cx + w * 0.25, base, cx, base);
  cairo_curve_to(cr, cx - w * 0.25, base, cx - w * 0.47, base - h * 0.08, cx - w * 0.50,
                 base - h * 0.30);
  cairo_curve_to(cr, cx - w * 0.55, top + h * 0.45, cx - w * 0.20, top + h * 0.30, cx, top);
  cairo_close_path(cr);
}

// Flame with its glow, inner core and wick.
void Flame(cairo_t* cr, double cx, double base, double w, double h, bool glow = true) {
  // The glow is a radial fade from 0.35 to 0 alpha. It is centred 0.4h above the base with radius
  // h, so for h = 100 it covers 140 above to 60 below the base.
  if (glow) {
    cairo_pattern_t* g = cairo_pattern_create_radial(cx, base - h * 0.4, 0, cx, base - h * 0.4, h);
    AddStop(g, 0, kAmber, 0.35);
    AddStop(g, 1, kAmber, 0.0);
    cairo_set_source(cr, g);
    cairo_arc(cr, cx, base - h * 0.4, h, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  // The vertical gradient goes from pale at the tip to kAmberDeep at the base.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, base - h, 0, base);
  AddStop(p, 0, Hex(0xFFE27A));
  AddStop(p, 0.55, kAmber);
  AddStop(p, 1, kAmberDeep);
  cairo_set_source(cr, p);
  FlamePath(cr, cx, base, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  SetColor(cr, Hex(0xFFF6D8), 0.9);
  // The core is the same drop at 45% width and half height, raised by 0.06h. It sits inside the
  // lower part of the body.
  FlamePath(cr, cx, base - h * 0.06, w * 0.45, h * 0.5);
  cairo_fill(cr);
  // Wick.
  SetColor(cr, Hex(0x2A2440));
  // The wick is at least 1 pixel wide, so it stays visible on the 16-pixel icon. It runs from 0.1h
  // above the base to 0.06h below it, past the bottom of the flame.
  cairo_set_line_width(cr, std::max(1.0, w * 0.07));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, cx, base - h * 0.1);
  cairo_line_to(cr, cx, base + h * 0.06);
  cairo_stroke(cr);
}

// Deterministic pseudo-random numbers for the stars.
uint32_t g_seed = 20261214;
// A linear congruential step. Taking the top 24 bits over 2^24 gives a value in [0, 1). The state
// is global, so star positions depend on how many Rand calls came before. Adding, removing or
// reordering NightBackground calls moves the stars of every later background.
double Rand() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return (g_seed >> 8) / double(1 << 24);
}

// Night sky: gradient, two glows, stars, a frame line; rounded corners.
void NightBackground(cairo_t* cr, int w, int h, double glow_x, double glow_y, double glow_r) {
  // clip_preserve keeps the rounded path, so the first fill uses it. After that, paint calls cover
  // only the rounded window, and the corners outside radius 10 stay transparent. The restore at
  // the end removes the clip again.
  RoundRect(cr, 0, 0, w, h, 10);
  cairo_save(cr);
  cairo_clip_preserve(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  AddStop(p, 0, kNightTop);
  AddStop(p, 1, kNightBottom);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);

  // The amber glow at (glow_x, glow_y) fades out by glow_r. The second, violet glow is fixed near
  // the top-left corner, with a radius of half the width.
  cairo_pattern_t* g = cairo_pattern_create_radial(glow_x, glow_y, 0, glow_x, glow_y, glow_r);
  AddStop(g, 0, kAmber, 0.16);
  AddStop(g, 0.5, kAmberDeep, 0.05);
  AddStop(g, 1, kAmberDeep, 0.0);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);

  cairo_pattern_t* l = cairo_pattern_create_radial(w * 0.1, 0, 0, w * 0.1, 0, w * 0.5);
  AddStop(l, 0, Hex(0x6D62D8), 0.22);
  AddStop(l, 1, Hex(0x6D62D8), 0.0);
  cairo_set_source(cr, l);
  cairo_paint(cr);
  cairo_pattern_destroy(l);

  // There is one star per 3000 square pixels, using integer division: 844 × 522 / 3000 = 146 stars
  // and 844 × 472 / 3000 = 132 stars. Stars sit in the top 70% of the height, with radius 0.5..1.6
  // and alpha 0.15..0.6. Each star uses four Rand calls.
  for (int i = 0; i < w * h / 3000; ++i) {
    double x = Rand() * w, y = Rand() * h * 0.7, r = 0.5 + Rand() * 1.1;
    SetColor(cr, kLavender, 0.15 + Rand() * 0.45);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// The 0.5 inset and w - 1 size put the 1-pixel line exactly on the outermost pixel row and column.
void FrameLine(cairo_t* cr, int w, int h, double radius) {
  SetColor(cr, kLavender, 0.28);
  cairo_set_line_width(cr, 1);
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  cairo_stroke(cr);
}

// Small flame and name in the top left corner of the main pages.
void Brand(cairo_t* cr, double x, double y) {
  // The flame is 16 wide and 26 high with its base at y + 26. The text baseline at y + 21 is to
  // its right at x + 28.
  Flame(cr, x + 10, y + 26, 16, 26, true);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  SetColor(cr, kLavender, 0.95);
  cairo_move_to(cr, x + 28, y + 21);
  cairo_show_text(cr, "BRINDLE WICK");
}

// The bottom band on which the page 0 and page 1 controls stand.
void ControlBand(cairo_t* cr, int w, int h, double top) {
  // The dark overlay is transparent at `top`, reaches 0.45 alpha a quarter of the way down, and
  // 0.65 at the bottom edge.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, top, 0, h);
  AddStop(p, 0, Hex(0x08071A), 0.0);
  AddStop(p, 0.25, Hex(0x08071A), 0.45);
  AddStop(p, 1, Hex(0x08071A), 0.65);
  cairo_set_source(cr, p);
  // Within the window's outline only: its round bottom corners stay clear.
  cairo_save(cr);
  RoundRect(cr, 0, 0, w, h, 10);
  cairo_clip(cr);
  cairo_rectangle(cr, 0, top, w, h - top);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(p);
  cairo_pattern_t* line = cairo_pattern_create_linear(0, 0, w, 0);
  AddStop(line, 0, kLavender, 0.0);
  AddStop(line, 0.5, kLavender, 0.3);
  AddStop(line, 1, kLavender, 0.0);
  cairo_set_source(cr, line);
  // A 1-pixel separator 16 pixels below the band's top. It fades to nothing at both side edges.
  cairo_rectangle(cr, 0, top + 16, w, 1);
  cairo_fill(cr);
  cairo_pattern_destroy(line);
}

// A big faint candle flame as the picture of the first pages.
void HeroFlame(cairo_t* cr, double cx, double base) {
  // A halo of radius 220, centred 110 above the flame's base, drawn before the flame. Flame is
  // called without its own glow.
  cairo_pattern_t* halo = cairo_pattern_create_radial(cx, base - 110, 0, cx, base - 110, 220);
  AddStop(halo, 0, kAmber, 0.22);
  AddStop(halo, 1, kAmber, 0.0);
  cairo_set_source(cr, halo);
  cairo_arc(cr, cx, base - 110, 220, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(halo);
  Flame(cr, cx, base, 92, 170, false);
  // Candle body.
  cairo_pattern_t* body = cairo_pattern_create_linear(cx - 60, 0, cx + 60, 0);
  AddStop(body, 0, Hex(0x3A3470));
  AddStop(body, 0.45, Hex(0x6A62B8));
  AddStop(body, 1, Hex(0x2A2555));
  cairo_set_source(cr, body);
  RoundRect(cr, cx - 58, base + 14, 116, 140, 10);
  cairo_fill(cr);
  cairo_pattern_destroy(body);
  SetColor(cr, kLavender, 0.35);
  cairo_save(cr);
  // The path is built under a vertical scale of 0.28, so the y centre is divided by 0.28 to land
  // at base + 16 in device space. The result is an ellipse 116 wide and about 32 high on top of
  // the candle. The path is kept in device space, so filling it after the restore keeps that
  // shape.
  cairo_scale(cr, 1, 0.28);
  cairo_arc(cr, cx, (base + 16) / 0.28, 58, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
}

// Two-tone button face: light (lavender-white) or accent (amber).
void ButtonCell(cairo_t* cr, int w, int h, int state, bool accent) {
  // Each state switches both the face and the edge. The normal colours set here are what kNormal
  // and any unlisted state get.
  Rgb base = accent ? kAmber : Hex(0xE6E3F7);
  Rgb edge = accent ? Hex(0xC98A00) : Hex(0x9D97CF);
  switch (state) {
    case kHover:
      base = accent ? Hex(0xFFD95C) : kWhite;
      edge = accent ? Hex(0xFFF0B8) : kWhite;
      break;
    case kPushed:
      base = accent ? Hex(0xD99A00) : Hex(0xB9B3E0);
      edge = accent ? Hex(0x8F6200) : Hex(0x6F68A8);
      break;
    case kDisabled:
      base = accent ? Hex(0x7E7456) : Hex(0x77748C);
      edge = accent ? Hex(0x5E5640) : Hex(0x55526A);
      break;
  }
  // Disabled faces are also drawn at 0.75 alpha, so part of the background shows through.
  double a = state == kDisabled ? 0.75 : 1.0;
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 8);
  SetColor(cr, base, a);
  cairo_fill_preserve(cr);
  SetColor(cr, edge, a);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Light from above (from below when pushed); the middle rows stay flat
  // because the frame stretches them.
  cairo_save(cr);
  RoundRect(cr, 1, 1, w - 2, h - 2, 7.5);
  cairo_clip(cr);
  bool up = state != kPushed;
  // When up, the highlight fades from the top row (y = 1) to just above the middle, and the shadow
  // fades in from just below the middle to the bottom. Pushed swaps the ends. For h = 24, the
  // gradients end at 11 and start at 13, so rows 11–13 stay flat and can be stretched.
  cairo_pattern_t* hi = cairo_pattern_create_linear(0, up ? 1 : h - 1, 0, up ? h / 2.0 - 1 : h / 2.0 + 1);
  AddStop(hi, 0, kWhite, state == kDisabled ? 0.1 : 0.45);
  AddStop(hi, 1, kWhite, 0.0);
  cairo_set_source(cr, hi);
  cairo_paint(cr);
  cairo_pattern_destroy(hi);
  cairo_pattern_t* lo = cairo_pattern_create_linear(0, up ? h / 2.0 + 1 : h / 2.0 - 1, 0, up ? h - 1 : 1);
  AddStop(lo, 0, Hex(0x000000), 0.0);
  AddStop(lo, 1, Hex(0x000000), 0.14);
  cairo_set_source(cr, lo);
  cairo_paint(cr);
  cairo_pattern_destroy(lo);
  cairo_restore(cr);
}

// Round backdrop and glyph colour of the window buttons (minimise, close).
void WindowButtonBack(cairo_t* cr, int state, bool close, Rgb* glyph, double* glyph_alpha) {
  *glyph = kLavender;
  *glyph_alpha = 1.0;
  // Only hover and pushed get a filled disc, radius 18 centred in the 44-pixel cell, and a white
  // glyph. Close uses red at 0.85, then a darker red at 1.0 when pushed. Minimise uses lavender at
  // 0.18 or 0.32. Disabled keeps the lavender glyph at 0.3 alpha.
  if (state == kHover || state == kPushed) {
    Rgb fill = close ? kRed : kLavender;
    double a = close ? (state == kHover ? 0.85 : 1.0) : (state == kHover ? 0.18 : 0.32);
    if (close && state == kPushed) fill = Hex(0xB8323A);
    SetColor(cr, fill, a);
    cairo_arc(cr, 22, 22, 18, 0, 2 * M_PI);
    cairo_fill(cr);
    *glyph = kWhite;
  } else if (state == kDisabled) {
    *glyph_alpha = 0.3;
  }
  // Every state gets a thin ring just inside the disc's edge. It is fainter (0.12) when disabled.
  SetColor(cr, kLavender, state == kDisabled ? 0.12 : 0.3);
  cairo_set_line_width(cr, 1);
  cairo_arc(cr, 22, 22, 17.5, 0, 2 * M_PI);
  cairo_stroke(cr);
}

void MinCell(cairo_t* cr, int state) {
  Rgb g;
  double a;
  // WindowButtonBack reports the glyph colour and alpha through its out-parameters, and this cell
  // strokes with them.
  WindowButtonBack(cr, state, false, &g, &a);
  SetColor(cr, g, a);
  cairo_set_line_width(cr, 2.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // A horizontal dash 14 wide, one pixel below the cell centre.
  cairo_move_to(cr, 15, 23);
  cairo_line_to(cr, 29, 23);
  cairo_stroke(cr);
}

void CloseCell(cairo_t* cr, int state) {
  Rgb g;
  double a;
  WindowButtonBack(cr, state, true, &g, &a);
  SetColor(cr, g, a);
  cairo_set_line_width(cr, 2.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Two diagonals crossing at the centre (22, 22) of the 44-pixel cell.
  cairo_move_to(cr, 16, 16);
  cairo_line_to(cr, 28, 28);
  cairo_move_to(cr, 28, 16);
  cairo_line_to(cr, 16, 28);
  cairo_stroke(cr);
}

void EditCell(cairo_t* cr, int w, int h, int state) {
  // Only the border changes with the state, plus a lower fill alpha when disabled. The pushed
  // state uses the amber border.
  Rgb border = kLavenderLine;
  double fill_a = 0.7;
  if (state == kHover) border = Hex(0x8A82D6);
  if (state == kPushed) border = kAmber;
  if (state == kDisabled) {
    border = Hex(0x34314F);
    fill_a = 0.4;
  }
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 6);
  SetColor(cr, Hex(0x0A0919), fill_a);
  cairo_fill_preserve(cr);
  SetColor(cr, border);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void FolderCell(cairo_t* cr, int state) {
  Rgb c = kLavender;
  double a = 1.0;
  // Hover whitens the glyph, pushed turns it amber, and disabled only lowers its alpha. Hover and
  // pushed also get a faint rounded square behind it.
  if (state == kHover) c = kWhite;
  if (state == kPushed) c = kAmber;
  if (state == kDisabled) a = 0.3;
  if (state == kHover || state == kPushed) {
    SetColor(cr, kLavender, 0.15);
    RoundRect(cr, 0, 0, 28, 28, 6);
    cairo_fill(cr);
  }
  SetColor(cr, c, a);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Folder: tab, back and a front flap.
  cairo_move_to(cr, 6, 20);
  cairo_line_to(cr, 6, 8.5);
  cairo_line_to(cr, 11, 8.5);
  cairo_line_to(cr, 13, 10.5);
  cairo_line_to(cr, 21, 10.5);
  cairo_line_to(cr, 21, 13);
  cairo_stroke(cr);
  cairo_move_to(cr, 6, 20);
  cairo_line_to(cr, 9, 13.5);
  cairo_line_to(cr, 23.5, 13.5);
  cairo_line_to(cr, 20.5, 20);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void ProgressBack(cairo_t* cr, int w, int h) {
  // The 5.5 radius on the inset 15×11 rectangle follows the 6-radius outer edge of the bar drawn
  // in ProgressBar.
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 5.5);
  SetColor(cr, Hex(0x26224A));
  cairo_fill_preserve(cr);
  SetColor(cr, Hex(0x3D3870));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void ProgressBar(cairo_t* cr, int w, int h) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  AddStop(p, 0, Hex(0xFFE07A));
  AddStop(p, 0.5, kAmber);
  AddStop(p, 1, kAmberDeep);
  // A radius of 6 on a 12-high bar makes both ends full semicircles.
  RoundRect(cr, 0, 0, w, h, 6);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void DownloadComplete(cairo_t* cr, int w, int h) {
  // The radius h/2 - 0.5 equals half the inset height, so the outline is a pill with fully round
  // ends (20 for h = 41).
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, h / 2.0 - 0.5);
  SetColor(cr, kAmber, 0.12);
  cairo_fill_preserve(cr);
  SetColor(cr, kAmber, 0.8);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Check mark in a disc.
  double cx = 24, cy = h / 2.0;
  SetColor(cr, kAmber);
  cairo_arc(cr, cx, cy, 13, 0, 2 * M_PI);
  cairo_fill(cr);
  SetColor(cr, Hex(0x060601));
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, cx - 6, cy + 0.5);
  cairo_line_to(cr, cx - 1.5, cy + 5);
  cairo_line_to(cr, cx + 6.5, cy - 4.5);
  cairo_stroke(cr);
  // "Download complete".
  cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 20);
  const char* text = "\xE4\xB8\x8B\xE8\xBD\xBD\xE5\xAE\x8C\xE6\x88\x90";  // 下载完成
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  // Centres the text by its advance in the span from x = 44 to w - 12. With w = 193 that span is
  // 137 wide, so left = 44 + (137 - advance) / 2.
  double left = 44 + (w - 44 - 12 - e.x_advance) / 2;
  SetColor(cr, kWhite);
  // Subtracting y_bearing and half the ink height centres the glyphs' ink box on cy, rather than
  // the baseline.
  cairo_move_to(cr, left, cy - e.y_bearing - e.height / 2);
  cairo_show_text(cr, text);
}

void Logo(cairo_t* cr, int w, int h) {
  double cx = w / 2.0;
  // Ring behind the flame.
  cairo_pattern_t* ring = cairo_pattern_create_radial(cx, 82, 40, cx, 82, 78);
  AddStop(ring, 0, Hex(0x6D62D8), 0.0);
  AddStop(ring, 0.85, Hex(0x6D62D8), 0.35);
  AddStop(ring, 1, Hex(0x6D62D8), 0.0);
  cairo_set_source(cr, ring);
  cairo_arc(cr, cx, 82, 78, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(ring);
  SetColor(cr, kLavender, 0.6);
  cairo_set_line_width(cr, 2);
  cairo_arc(cr, cx, 82, 66, 0, 2 * M_PI);
  cairo_stroke(cr);
  // The flame's base is at y = 124, and the lavender candle stub starts just below it at y = 130.
  Flame(cr, cx, 124, 58, 100, true);
  // Candle stub.
  SetColor(cr, kLavender);
  RoundRect(cr, cx - 20, 130, 40, 12, 4);
  cairo_fill(cr);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  const char* name = "BRINDLE WICK";
  cairo_set_font_size(cr, 40);
  cairo_text_extents_t e;
  cairo_text_extents(cr, name, &e);
  // The name is measured at size 40, then scaled so its advance fits w - 24, capped at 40. If the
  // text is already narrow enough, it stays at 40. The extents are measured again to centre it at
  // the final size.
  double size = 40 * (w - 24) / e.x_advance;
  if (size > 40) size = 40;
  cairo_set_font_size(cr, size);
  cairo_text_extents(cr, name, &e);
  cairo_pattern_t* tp = cairo_pattern_create_linear(0, 160, 0, 205);
  AddStop(tp, 0, kWhite);
  AddStop(tp, 1, kLavender);
  cairo_set_source(cr, tp);
  cairo_move_to(cr, cx - e.x_advance / 2, 202);
  cairo_show_text(cr, name);
  cairo_pattern_destroy(tp);
  // Rule with a dot under the name.
  cairo_pattern_t* rule = cairo_pattern_create_linear(20, 0, w - 20, 0);
  AddStop(rule, 0, kAmber, 0.0);
  AddStop(rule, 0.5, kAmber, 0.9);
  AddStop(rule, 1, kAmber, 0.0);
  cairo_set_source(cr, rule);
  cairo_rectangle(cr, 20, 222, w - 40, 2);
  cairo_fill(cr);
  cairo_pattern_destroy(rule);
  SetColor(cr, kAmber);
  cairo_arc(cr, cx, 223, 4, 0, 2 * M_PI);
  cairo_fill(cr);
}

void Footer(cairo_t* cr, int w, int h) {
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 10);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  AddStop(p, 0, kLavender, 0.10);
  AddStop(p, 1, kLavender, 0.03);
  cairo_set_source(cr, p);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(p);
  SetColor(cr, kLavender, 0.22);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // A row of small flames fading to both sides.
  int n = 13;
  for (int i = 0; i < n; ++i) {
    double x = w / 2.0 + (i - n / 2) * 56;
    // fade is 1 for the middle flame and 1 - 6/7 = 1/7 at the ends. The alpha 0.15 + 0.6·fade²
    // goes from 0.75 in the centre down to about 0.16.
    double fade = 1.0 - std::abs(i - n / 2) / double(n / 2 + 1);
    // Each flame is drawn into a group and painted once with one alpha. The core and wick then
    // cover the body as they would at full opacity, instead of showing through it.
    cairo_push_group(cr);
    Flame(cr, x, 38, 9, 16, false);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.15 + 0.6 * fade * fade);
  }
}

void MessageBoxBack(cairo_t* cr, int w, int h) {
  // The same clip_preserve pattern as NightBackground. The gradient and the top glow stay inside
  // the rounded outline, and the restore removes the clip before the border is stroked.
  RoundRect(cr, 0, 0, w, h, 12);
  cairo_save(cr);
  cairo_clip_preserve(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  AddStop(p, 0, Hex(0x25214D));
  AddStop(p, 1, Hex(0x12102A));
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_pattern_t* g = cairo_pattern_create_radial(w / 2.0, 0, 0, w / 2.0, 0, w * 0.6);
  AddStop(g, 0, kAmber, 0.14);
  AddStop(g, 1, kAmber, 0.0);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  cairo_restore(cr);
  SetColor(cr, kLavender, 0.4);
  cairo_set_line_width(cr, 1);
  // The 11.5 radius on the half-pixel inset follows the 12-radius outer edge.
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 11.5);
  cairo_stroke(cr);
}

void Icon(cairo_t* cr, int size) {
  double s = size;
  // The corner radius scales with the size (22%). The body is inset 2% on each side, so the edge
  // stays just inside the image.
  double r = s * 0.22;
  RoundRect(cr, s * 0.02, s * 0.02, s * 0.96, s * 0.96, r);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, s);
  AddStop(p, 0, Hex(0x3A3278));
  AddStop(p, 1, Hex(0x141230));
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // The frame line is added only at 32 pixels and up. Its width is s / 64, with a minimum of 1: 1
  // at 32, 4 at 256.
  if (size >= 32) {
    SetColor(cr, kLavender, 0.35);
    cairo_set_line_width(cr, std::max(1.0, s / 64));
    RoundRect(cr, s * 0.02 + 0.5, s * 0.02 + 0.5, s * 0.96 - 1, s * 0.96 - 1, r);
    cairo_stroke(cr);
  }
  // At 16 pixels the flame gets larger proportions and no glow. Base, width and height are 13.44,
  // 9.92 and 11.52 there, against 0.78s, 0.5s and 0.62s for larger sizes.
  bool tiny = size <= 16;
  Flame(cr, s / 2, s * (tiny ? 0.84 : 0.78), s * (tiny ? 0.62 : 0.5), s * (tiny ? 0.72 : 0.62), !tiny);
}

// ---- the kit's default images: a plain light grey look -------------------

constexpr Rgb kKitFace = Hex(0xF2F2F5);
// The kit images use their own grey palette and share only the State cell order and kRed with the
// installer images.
constexpr Rgb kKitEdge = Hex(0x8C8CA0);
constexpr Rgb kKitInk = Hex(0x303040);
constexpr Rgb kKitAccent = Hex(0x3F6AD8);

// Face colour per state. kNormal and any other value fall through to kKitFace.
Rgb KitFace(int state) {
  switch (state) {
    case kHover: return Hex(0xE2E8F8);
    case kPushed: return Hex(0xC8D2EE);
    case kDisabled: return Hex(0xE4E4E8);
  }
  return kKitFace;
}

// Ink alpha for glyphs; only disabled cells are faded.
double KitInkAlpha(int state) { return state == kDisabled ? 0.35 : 1.0; }

// Fills and strokes a rounded box on the half-pixel grid. The edge turns to the accent colour on
// hover and pushed, and is drawn at half alpha when disabled.
void KitBox(cairo_t* cr, double w, double h, int state, double radius = 2) {
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  SetColor(cr, KitFace(state));
  cairo_fill_preserve(cr);
  SetColor(cr, state == kHover || state == kPushed ? kKitAccent : kKitEdge, state == kDisabled ? 0.5 : 1);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// Strokes and consumes whatever path the caller built, using the state's ink alpha and round caps
// and joins.
void KitStroke(cairo_t* cr, int state, double width = 1.5) {
  SetColor(cr, kKitInk, KitInkAlpha(state));
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// Normal and disabled title buttons have no backdrop. Hover and pushed fill the whole 16×16 cell,
// red for close and the accent colour otherwise.
void KitTitleButtonBack(cairo_t* cr, int state, bool close) {
  if (state == kHover || state == kPushed) {
    SetColor(cr, close ? kRed : kKitAccent, state == kHover ? 0.25 : 0.45);
    cairo_rectangle(cr, 0, 0, 16, 16);
    cairo_fill(cr);
  }
}

void Triangle(cairo_t* cr, double cx, double cy, double size, int dir) {
  // dir: 0 right, 1 down, 2 left, 3 up.
  static const double kAngles[] = {0, M_PI / 2, M_PI, 3 * M_PI / 2};
  // The triangle points along +x and is rotated by dir × 90°, so dir must be 0..3 to index
  // kAngles. With size 7 the tip is 3.5 ahead of the centre and the base 2.45 behind, spanning
  // ±3.85 across. The path is kept after the restore; the caller fills it.
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, kAngles[dir]);
  cairo_move_to(cr, size * 0.5, 0);
  cairo_line_to(cr, -size * 0.35, -size * 0.55);
  cairo_line_to(cr, -size * 0.35, size * 0.55);
  cairo_close_path(cr);
  cairo_restore(cr);
}

void MakeKitImages() {
  const std::string d = "kit/res/image/";
  // A 1-pixel edge around a face-coloured inside.
  Make(d + "sys_border.png", 12, 12, [](cairo_t* cr) {
    SetColor(cr, kKitEdge);
    cairo_rectangle(cr, 0, 0, 12, 12);
    cairo_fill(cr);
    SetColor(cr, kKitFace);
    cairo_rectangle(cr, 1, 1, 10, 10);
    cairo_fill(cr);
  });
  MakeCells(d + "sys_btn_close.png", 16, 16, 4, [](cairo_t* cr, int st) {
    KitTitleButtonBack(cr, st, true);
    // The close cross runs corner to corner between 4.5 and 11.5, inside the 16-pixel cell.
    cairo_move_to(cr, 4.5, 4.5);
    cairo_line_to(cr, 11.5, 11.5);
    cairo_move_to(cr, 11.5, 4.5);
    cairo_line_to(cr, 4.5, 11.5);
    KitStroke(cr, st);
  });
  MakeCells(d + "sys_btn_maximize.png", 16, 16, 4, [](cairo_t* cr, int st) {
    KitTitleButtonBack(cr, st, false);
    cairo_rectangle(cr, 4.5, 4.5, 7, 7);
    KitStroke(cr, st, 1.2);
  });
  MakeCells(d + "sys_btn_minimize.png", 16, 16, 4, [](cairo_t* cr, int st) {
    KitTitleButtonBack(cr, st, false);
    cairo_move_to(cr, 4.5, 11.5);
    cairo_line_to(cr, 11.5, 11.5);
    KitStroke(cr, st);
  });
  MakeCells(d + "sys_btn_restore.png", 16, 16, 4, [](cairo_t* cr, int st) {
    KitTitleButtonBack(cr, st, false);
    // Restore is a front square plus the visible top and right edges of a second square offset up
    // and right behind it.
    cairo_rectangle(cr, 3.5, 6.5, 6, 6);
    cairo_move_to(cr, 6.5, 6.5);
    cairo_line_to(cr, 6.5, 3.5);
    cairo_line_to(cr, 12.5, 3.5);
    cairo_line_to(cr, 12.5, 9.5);
    cairo_line_to(cr, 9.5, 9.5);
    KitStroke(cr, st, 1.2);
  });
  MakeCells(d + "sys_btn_next.png", 16, 16, 4, [](cairo_t* cr, int st) {
    KitBox(cr, 16, 16, st);
    // The centre x is shifted half a pixel toward the tip (8.5 for right, 7.5 for left), which
    // puts the triangle's visual middle nearer the cell centre.
    Triangle(cr, 8.5, 8, 7, 0);
    SetColor(cr, kKitInk, KitInkAlpha(st));
    cairo_fill(cr);
  });
  MakeCells(d + "sys_btn_prev.png", 16, 16, 4, [](cairo_t* cr, int st) {
    KitBox(cr, 16, 16, st);
    Triangle(cr, 7.5, 8, 7, 2);
    SetColor(cr, kKitInk, KitInkAlpha(st));
    cairo_fill(cr);
  });
  // Check boxes: unchecked normal, hover, pushed, disabled, then checked.
  auto check_box = [](cairo_t* cr, int cell) {
    // The cell index gives both the state (cell % 4) and the check mark (cells 4..7). The same
    // drawer is used for both check box images below.
    int st = cell % 4;
    KitBox(cr, 16, 16, st, 2);
    if (cell >= 4) {
      cairo_move_to(cr, 4, 8.5);
      cairo_line_to(cr, 7, 11.5);
      cairo_line_to(cr, 12, 4.5);
      KitStroke(cr, st, 2);
    }
  };
  MakeCells(d + "sys_checkbox.png", 16, 16, 8, check_box);
  MakeCells(d + "sys_tree_checkbox.png", 16, 16, 8, check_box);
  // Radio cells follow the check box layout: unchecked in cells 0..3, and a filled inner dot in
  // cells 4..7.
  MakeCells(d + "sys_radio.png", 16, 16, 8, [](cairo_t* cr, int cell) {
    int st = cell % 4;
    cairo_arc(cr, 8, 8, 7, 0, 2 * M_PI);
    SetColor(cr, KitFace(st));
    cairo_fill_preserve(cr);
    SetColor(cr, st == kHover || st == kPushed ? kKitAccent : kKitEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (cell >= 4) {
      SetColor(cr, kKitInk, KitInkAlpha(st));
      cairo_arc(cr, 8, 8, 3.5, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  });
  MakeCells(d + "sys_dropbtn.png", 16, 16, 4, [](cairo_t* cr, int st) {
    KitBox(cr, 16, 16, st);
    Triangle(cr, 8, 8.5, 7, 1);
    SetColor(cr, kKitInk, KitInkAlpha(st));
    cairo_fill(cr);
  });
  auto focus = [](cairo_t* cr, bool round) {
    // A 1-on, 1-off dash, drawn on half-pixel lines so each dash covers one whole pixel. The dash
    // stays set only until the context is destroyed at the end of this image.
    static const double kDash[] = {1, 1};
    cairo_set_dash(cr, kDash, 2, 0);
    SetColor(cr, kKitInk, 0.8);
    cairo_set_line_width(cr, 1);
    if (round)
      cairo_arc(cr, 8, 8, 7.5, 0, 2 * M_PI);
    else
      cairo_rectangle(cr, 0.5, 0.5, 15, 15);
    cairo_stroke(cr);
  };
  Make(d + "sys_focus_checkbox.png", 16, 16, [&](cairo_t* cr) { focus(cr, false); });
  Make(d + "sys_focus_radio.png", 16, 16, [&](cairo_t* cr) { focus(cr, true); });
  // A 20-high header cell with a bottom line across the full width, and a short right-edge divider
  // from y = 3 to 17.
  MakeCells(d + "sys_header.png", 16, 20, 4, [](cairo_t* cr, int st) {
    SetColor(cr, KitFace(st));
    cairo_paint(cr);
    SetColor(cr, kKitEdge);
    cairo_rectangle(cr, 0, 19, 16, 1);
    cairo_rectangle(cr, 15, 3, 1, 14);
    cairo_fill(cr);
  });
  // Message icons: information, warning, error, question.
  MakeCells(d + "sys_icons.png", 32, 32, 4, [](cairo_t* cr, int cell) {
    // Both tables are indexed by the cell, so they need one entry for each of the 4 cells.
    static const uint32_t kColors[] = {0x3F6AD8, 0xE0A000, 0xD83F3F, 0x3F9AD8};
    static const char* kMarks[] = {"i", "!", "x", "?"};
    if (cell == 1) {
      cairo_move_to(cr, 16, 2);
      cairo_line_to(cr, 30, 29);
      cairo_line_to(cr, 2, 29);
      cairo_close_path(cr);
    } else {
      cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
    }
    SetColor(cr, Hex(kColors[cell]));
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 18);
    cairo_text_extents_t e;
    cairo_text_extents(cr, kMarks[cell], &e);
    SetColor(cr, kWhite);
    // Centres each mark on its ink box. The warning triangle's mark is centred at y = 19 instead
    // of 16, lower down where the triangle is wider.
    cairo_move_to(cr, 16 - e.x_bearing - e.width / 2, (cell == 1 ? 19 : 16) - e.y_bearing - e.height / 2);
    cairo_show_text(cr, kMarks[cell]);
  });
  // Two cells: a non-zero cell index draws the white arrow, zero draws the ink arrow.
  MakeCells(d + "sys_menu_arrow.png", 16, 16, 2, [](cairo_t* cr, int st) {
    Triangle(cr, 8, 8, 6, 0);
    SetColor(cr, st ? kWhite : kKitInk);
    cairo_fill(cr);
  });
  Make(d + "sys_menu_border.png", 8, 8, [](cairo_t* cr) {
    SetColor(cr, kKitEdge);
    cairo_paint(cr);
    SetColor(cr, kWhite);
    cairo_rectangle(cr, 1, 1, 6, 6);
    cairo_fill(cr);
  });
  MakeCells(d + "sys_menu_check.png", 16, 16, 2, [](cairo_t* cr, int st) {
    cairo_move_to(cr, 4, 8.5);
    cairo_line_to(cr, 7, 11.5);
    cairo_line_to(cr, 12, 4.5);
    SetColor(cr, st ? kWhite : kKitInk);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
  });
  Make(d + "sys_menu_sep.png", 8, 3, [](cairo_t* cr) {
    SetColor(cr, kKitEdge, 0.6);
    cairo_rectangle(cr, 0, 1, 8, 1);
    cairo_fill(cr);
  });
  MakeCells(d + "sys_menu_skin.png", 8, 8, 2, [](cairo_t* cr, int st) {
    SetColor(cr, st ? kKitAccent : kWhite);
    cairo_paint(cr);
  });
  Make(d + "sys_prog_bkgnd.png", 12, 8, [](cairo_t* cr) { KitBox(cr, 12, 8, kNormal, 2); });
  Make(d + "sys_prog_bar.png", 12, 8, [](cairo_t* cr) {
    SetColor(cr, kKitAccent);
    RoundRect(cr, 0, 0, 12, 8, 2);
    cairo_fill(cr);
  });
  Make(d + "sys_vert_prog_bkgnd.png", 8, 12, [](cairo_t* cr) { KitBox(cr, 8, 12, kNormal, 2); });
  Make(d + "sys_vert_prog_bar.png", 8, 12, [](cairo_t* cr) {
    SetColor(cr, kKitAccent);
    RoundRect(cr, 0, 0, 8, 12, 2);
    cairo_fill(cr);
  });
  // Scroll bar thumb and track: thumb normal, hover, pushed, disabled, track.
  MakeCells(d + "sys_scrollbar.png", 12, 16, 5, [](cairo_t* cr, int cell) {
    // Cell 4 is the flat track, which returns before any thumb is drawn. Cells 0..3 index kThumb
    // for the thumb colour.
    if (cell == 4) {
      SetColor(cr, Hex(0xE8E8EE));
      cairo_paint(cr);
      return;
    }
    static const uint32_t kThumb[] = {0xB4B4C4, 0x8E9ACC, 0x6A7CC8, 0xD6D6DE};
    RoundRect(cr, 2, 1, 8, 14, 4);
    SetColor(cr, Hex(kThumb[cell]));
    cairo_fill(cr);
  });
  MakeCells(d + "sys_slider_thumb.png", 12, 16, 4, [](cairo_t* cr, int st) {
    // A pentagon that points down, with its tip at (6, 15.5) in the 16-high cell.
    cairo_move_to(cr, 0.5, 0.5);
    cairo_line_to(cr, 11.5, 0.5);
    cairo_line_to(cr, 11.5, 10.5);
    cairo_line_to(cr, 6, 15.5);
    cairo_line_to(cr, 0.5, 10.5);
    cairo_close_path(cr);
    SetColor(cr, KitFace(st));
    cairo_fill_preserve(cr);
    SetColor(cr, st == kHover || st == kPushed ? kKitAccent : kKitEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  MakeCells(d + "sys_spin_up.png", 16, 8, 4, [](cairo_t* cr, int st) {
    KitBox(cr, 16, 8, st, 1);
    // The rotation is about (8, cy). With size 5, up runs from tip y = 2 to base y = 6.25, and
    // down from base 1.75 to tip 6. The different cy values place both inside the 8-high cell in a
    // similar way.
    Triangle(cr, 8, 4.5, 5, 3);
    SetColor(cr, kKitInk, KitInkAlpha(st));
    cairo_fill(cr);
  });
  MakeCells(d + "sys_spin_down.png", 16, 8, 4, [](cairo_t* cr, int st) {
    KitBox(cr, 16, 8, st, 1);
    Triangle(cr, 8, 3.5, 5, 1);
    SetColor(cr, kKitInk, KitInkAlpha(st));
    cairo_fill(cr);
  });
  Make(d + "sys_split_horz.png", 8, 6, [](cairo_t* cr) {
    SetColor(cr, kKitFace);
    cairo_paint(cr);
    SetColor(cr, kKitEdge);
    cairo_rectangle(cr, 0, 2, 8, 2);
    cairo_fill(cr);
  });
  Make(d + "sys_split_vert.png", 6, 8, [](cairo_t* cr) {
    SetColor(cr, kKitFace);
    cairo_paint(cr);
    SetColor(cr, kKitEdge);
    cairo_rectangle(cr, 2, 0, 2, 8);
    cairo_fill(cr);
  });
  MakeCells(d + "sys_tab_page.png", 16, 24, 4, [](cairo_t* cr, int st) {
    // The rectangle reaches y = 27.5 in a 24-high cell. The cell clip cuts away its bottom edge
    // and lower corners, so the tab stays open at the bottom. Pushed uses a white face instead of
    // KitFace.
    RoundRect(cr, 0.5, 0.5, 15, 27, 3);
    SetColor(cr, st == kPushed ? kWhite : KitFace(st));
    cairo_fill_preserve(cr);
    SetColor(cr, kKitEdge, st == kDisabled ? 0.5 : 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  // Tree lines: vertical, corner, tee, horizontal.
  MakeCells(d + "sys_tree_lines.png", 16, 16, 4, [](cairo_t* cr, int cell) {
    static const double kDash[] = {1, 1};
    cairo_set_dash(cr, kDash, 2, 0);
    SetColor(cr, kKitEdge);
    cairo_set_line_width(cr, 1);
    // Cell 0 is a full vertical line, cell 1 a corner whose vertical stops at the middle, cell 2 a
    // tee, and cell 3 a full horizontal line. Cells 1 and 2 start their horizontal at the vertical
    // line, not at x = 0.
    if (cell != 3) {
      cairo_move_to(cr, 7.5, 0);
      cairo_line_to(cr, 7.5, cell == 1 ? 8 : 16);
    }
    if (cell != 0) {
      cairo_move_to(cr, cell == 3 ? 0 : 7.5, 7.5);
      cairo_line_to(cr, 16, 7.5);
    }
    cairo_stroke(cr);
  });
  // Tree toggles: collapsed normal, hover, expanded normal, hover.
  MakeCells(d + "sys_tree_toggle.png", 16, 16, 4, [](cairo_t* cr, int cell) {
    // The two cell bits: cells 2 and 3 point down, and the odd cells use the accent colour.
    bool expanded = cell >= 2;
    bool hover = cell % 2 == 1;
    Triangle(cr, 8, 8, 7, expanded ? 1 : 0);
    SetColor(cr, hover ? kKitAccent : kKitInk);
    cairo_fill(cr);
  });
  Make(d + "sys_wnd_bkgnd.png", 12, 12, [](cairo_t* cr) {
    SetColor(cr, kKitEdge);
    cairo_paint(cr);
    SetColor(cr, kKitFace);
    cairo_rectangle(cr, 1, 1, 10, 10);
    cairo_fill(cr);
  });
}

void MakeWindowImages() {
  const std::string d = "installer/res/image/";
  // The first background has its glow centred on the hero flame at x = 600. The band starts at y =
  // 404. The frame line is drawn last, so it lies over the band.
  Make(d + "dlg_bkg1.png", 844, 522, [](cairo_t* cr) {
    NightBackground(cr, 844, 522, 600, 170, 420);
    HeroFlame(cr, 600, 260);
    Brand(cr, 28, 30);
    ControlBand(cr, 844, 522, 404);
    FrameLine(cr, 844, 522, 10);
  });
  // This NightBackground call runs after the one above, so its stars come from the later part of
  // the shared Rand sequence.
  Make(d + "dlg_bkg2.png", 844, 472, [](cairo_t* cr) {
    NightBackground(cr, 844, 472, 422, 150, 380);
    FrameLine(cr, 844, 472, 10);
  });
  MakeCells(d + "btn_min.png", 44, 44, 4, MinCell);
  MakeCells(d + "btn_close.png", 44, 44, 4, CloseCell);
  MakeCells(d + "edit_bkg.png", 22, 22, 4, [](cairo_t* cr, int st) { EditCell(cr, 22, 22, st); });
  MakeCells(d + "btn_bkg1.png", 22, 24, 4, [](cairo_t* cr, int st) { ButtonCell(cr, 22, 24, st, false); });
  MakeCells(d + "btn_bkg2.png", 22, 24, 4, [](cairo_t* cr, int st) { ButtonCell(cr, 22, 24, st, true); });
  MakeCells(d + "btn_select_folder.png", 28, 28, 4, FolderCell);
  Make(d + "progress_bkgnd.png", 16, 12, [](cairo_t* cr) { ProgressBack(cr, 16, 12); });
  Make(d + "progress_frgnd.png", 16, 12, [](cairo_t* cr) { ProgressBar(cr, 16, 12); });
  Make(d + "download_complete.png", 193, 41, [](cairo_t* cr) { DownloadComplete(cr, 193, 41); });
  Make(d + "brindle_wick_logo.png", 317, 242, [](cairo_t* cr) { Logo(cr, 317, 242); });
  Make(d + "page_footer.png", 812, 58, [](cairo_t* cr) { Footer(cr, 812, 58); });
  Make(d + "message_box_bkg.png", 368, 208, [](cairo_t* cr) { MessageBoxBack(cr, 368, 208); });
  // Each lambda captures size by value, so each icon draws at its own size even though Make runs
  // it right away.
  for (int size : {16, 32, 48, 64, 128, 256}) {
    Make("installer/res/icon/logo_" + std::to_string(size) + ".png", size, size,
         [size](cairo_t* cr) { Icon(cr, size); });
  }
}

}  // namespace

// Exits with 2 on wrong usage, 1 if any image failed to write, and 0 otherwise. A failure does not
// stop the remaining images.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: resgen <repo root>\n");
    return 2;
  }
  g_root = argv[1];
  // The window images come first. They contain the only Rand calls, so the order affects the stars
  // and nothing else.
  MakeWindowImages();
  MakeKitImages();
  // Frees cairo's cached global data once all images are written. No cairo call may follow it.
  cairo_debug_reset_static_data();
  return g_failures == 0 ? 0 : 1;
}
