// The canvas: clipped rectangles and text on RGB pixels and on the character grid, and the
// PNG writer (8-bit RGB, one IDAT compressed with zlib, no filtering).
#include "harness/ui_raster.h"

#include <zlib.h>

namespace {

// Each drawing call writes two forms of the picture: pixels through Put into rgb, and characters
// through GridPut into the coarser grid. Both drop points outside the canvas, so a shape may hang
// over an edge. CanvasInit has to succeed first, because it sizes both buffers. Later drawing
// replaces earlier drawing, and CanvasPng and CanvasGridText only read the result.
void Put(UiCanvas* c, int x, int y, uint32_t color) {
  if (x < 0 || y < 0 || x >= c->w || y >= c->h) return;
  uint8_t* p = &c->rgb[((size_t)y * (size_t)c->w + (size_t)x) * 3];
  p[0] = (uint8_t)(color >> 16);
  p[1] = (uint8_t)(color >> 8);
  p[2] = (uint8_t)color;
}

// Takes pixels, not cells. The signs of x and y are tested as well as the cell, because -3 / 6
// rounds to column 0.
void GridPut(UiCanvas* c, int x, int y, char ch) {
  int col = x / kUiCellW, row = y / kUiCellH;
  if (x < 0 || y < 0 || row >= (int)c->grid.size() || col >= (int)c->grid[(size_t)row].size()) return;
  c->grid[(size_t)row][(size_t)col] = ch;
}

// Next code point of UTF-8 text (bad bytes give U+FFFD, one byte each).
uint32_t NextCp(const std::string& s, size_t* i) {
  // The caller makes sure *i is inside the text. n is the number of bytes to follow, and the mask
  // keeps the lead byte's payload: E2 82 AC has n = 2 and grows from 0x2 to 0x82 to 0x20AC. A byte
  // that does not continue the sequence stays unread for the next call.
  unsigned char b = (unsigned char)s[(*i)++];
  if (b < 0x80) return b;
  int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (n < 0) return 0xFFFD;
  uint32_t cp = b & (0x3F >> n);
  for (int k = 0; k < n; ++k) {
    if (*i >= s.size() || ((unsigned char)s[*i] & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | ((unsigned char)s[(*i)++] & 0x3F);
  }
  return cp;
}

void Be32(std::string* out, uint32_t v) {
  for (int k = 3; k >= 0; --k) out->push_back((char)(v >> (8 * k)));
}

void Chunk(std::string* out, const char* type, const std::string& data) {
  // PNG counts only the data in the length, while the CRC covers the type and the data, hence the
  // joined body.
  Be32(out, (uint32_t)data.size());
  std::string body = std::string(type, 4) + data;
  out->append(body);
  Be32(out, (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

}  // namespace

bool CanvasInit(UiCanvas* c, int w, int h, uint32_t color) {
  if (w <= 0 || h <= 0 || w > kUiMaxCanvas || h > kUiMaxCanvas) return false;
  c->w = w;
  c->h = h;
  c->rgb.assign((size_t)w * (size_t)h * 3, 0);
  c->grid.assign((size_t)(h / kUiCellH), std::string((size_t)(w / kUiCellW), ' '));
  CanvasFill(c, 0, 0, w, h, color);
  return true;
}

void CanvasFill(UiCanvas* c, int x, int y, int w, int h, uint32_t color) {
  // The end is exclusive. For the grid the start is rounded up: a fill from x = 3 to 13 clears
  // columns 1 and 2, whose corners lie at 6 and 12, and leaves column 0.
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w > c->w ? c->w : x + w, y1 = y + h > c->h ? c->h : y + h;
  for (int j = y0; j < y1; ++j)
    for (int i = x0; i < x1; ++i) Put(c, i, j, color);
  // The grid clears the cells whose corner the fill covers.
  for (int row = (y0 + kUiCellH - 1) / kUiCellH; row * kUiCellH < y1; ++row)
    for (int col = (x0 + kUiCellW - 1) / kUiCellW; col * kUiCellW < x1; ++col)
      GridPut(c, col * kUiCellW, row * kUiCellH, ' ');
}

void CanvasFrame(UiCanvas* c, int x, int y, int w, int h, uint32_t color) {
  if (w <= 0 || h <= 0) return;
  for (int i = x; i < x + w; ++i) {
    Put(c, i, y, color);
    Put(c, i, y + h - 1, color);
  }
  for (int j = y; j < y + h; ++j) {
    Put(c, x, j, color);
    Put(c, x + w - 1, j, color);
  }
  // The last pixel inside, not the one after it, picks the far cell: x = 6 and w = 24 give columns
  // 1 to 4, drawn as +--+.
  int r0 = y / kUiCellH, r1 = (y + h - 1) / kUiCellH, c0 = x / kUiCellW, c1 = (x + w - 1) / kUiCellW;
  for (int col = c0; col <= c1; ++col) {
    GridPut(c, col * kUiCellW, r0 * kUiCellH, '-');
    GridPut(c, col * kUiCellW, r1 * kUiCellH, '-');
  }
  for (int row = r0; row <= r1; ++row) {
    GridPut(c, c0 * kUiCellW, row * kUiCellH, row == r0 || row == r1 ? '+' : '|');
    GridPut(c, c1 * kUiCellW, row * kUiCellH, row == r0 || row == r1 ? '+' : '|');
  }
}

void CanvasMark(UiCanvas* c, int x, int y, bool radio, int state) {
  // 9 x 9 pictures, one row a string: '#' the outline, '*' the mark.
  static const char* const kBox[9] = {"#########", "#.......#", "#......*#", "#.....**#", "#*...**.#",
                                      "#**.**..#", "#.***...#", "#..*....#", "#########"};
  static const char* const kRing[9] = {"...###...", ".##...##.", ".#.....#.", "#...*...#", "#..***..#",
                                       "#...*...#", ".#.....#.", ".##...##.", "...###..."};
  const char* const* pic = radio ? kRing : kBox;
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i) {
      char p = pic[j][i];
      // The '*' pixels of an unticked mark fall through to white. The dots on the ring's border
      // are skipped, so the background shows around it.
      if (p == '#') Put(c, x + i, y + j, 0x000000);
      else if (p == '*' && state == 1) Put(c, x + i, y + j, 0x000000);
      else if (!radio && state == 2 && i > 1 && i < 7 && j > 1 && j < 7) Put(c, x + i, y + j, 0x808080);
      else if (p != '.' || !radio || (i > 0 && i < 8 && j > 0 && j < 8)) Put(c, x + i, y + j, 0xFFFFFF);
    }
  char mid = state == 1 ? (radio ? 'o' : 'x') : state == 2 && !radio ? '-' : ' ';
  // The three characters take 18 pixels though the picture is 9 wide, so a label has to start
  // beyond them.
  GridPut(c, x + kUiCellW / 2, y + kUiCellH / 2, radio ? '(' : '[');
  GridPut(c, x + kUiCellW + kUiCellW / 2, y + kUiCellH / 2, mid);
  GridPut(c, x + 2 * kUiCellW + kUiCellW / 2, y + kUiCellH / 2, radio ? ')' : ']');
}

int CanvasText(UiCanvas* c, int x, int y, int maxW, const std::string& s, uint32_t color) {
  int drawn = 0;
  size_t i = 0;
  // Whole cells only: maxW 20 draws at most three characters and answers 18.
  while (i < s.size() && drawn + kUiCellW <= maxW) {
    uint32_t cp = NextCp(s, &i);
    if (cp == '\n' || cp == '\r') break;
    const uint8_t* g = UiGlyph(cp);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g[row] & (0x10 >> col)) Put(c, x + drawn + col, y + row, color);
    // Sampled at the middle of the cell, so text from x = 2 still lands in column 0 and characters
    // 6 pixels apart land in neighbouring columns.
    GridPut(c, x + drawn + kUiCellW / 2, y + kUiCellH / 2, cp >= 32 && cp < 127 ? (char)cp : '?');
    drawn += kUiCellW;
  }
  return drawn;
}

bool CanvasPng(const UiCanvas& c, std::string* out) {
  if (c.w <= 0 || c.h <= 0) return false;
  std::string raw;
  raw.reserve((size_t)c.h * ((size_t)c.w * 3 + 1));
  for (int y = 0; y < c.h; ++y) {
    raw.push_back(0);  // filter: none
    raw.append((const char*)&c.rgb[(size_t)y * (size_t)c.w * 3], (size_t)c.w * 3);
  }
  uLongf packedSize = compressBound((uLong)raw.size());
  std::string packed(packedSize, '\0');
  if (compress2((Bytef*)&packed[0], &packedSize, (const Bytef*)raw.data(), (uLong)raw.size(), 6) != Z_OK) return false;
  packed.resize(packedSize);
  out->assign("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  Be32(&ihdr, (uint32_t)c.w);
  Be32(&ihdr, (uint32_t)c.h);
  // The length is given because the bytes include zeros, which would end a plain C string.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter, no interlace
  Chunk(out, "IHDR", ihdr);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", std::string());
  return true;
}

std::string CanvasGridText(const UiCanvas& c) {
  std::string out;
  for (const std::string& row : c.grid) {
    size_t end = row.find_last_not_of(' ');
    // A blank row still gives its newline, so line n of the text starts at pixel row 8 * n.
    out += (end == std::string::npos ? std::string() : row.substr(0, end + 1)) + "\n";
  }
  return out;
}
