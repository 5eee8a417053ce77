// The resource library file: a container of typed entries (texts, dialog templates, menus,
// menu bars, icons, HTML pages, version records), checked whole when opened and then read
// in place. Parsed records point into the image, which stays read-only while it is loaded.
// Little-endian on disk; the in-place UTF-16 texts need a little-endian host.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "qnzplat/types.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "texts are read in place as UTF-16LE");

enum ResType : uint16_t {
  kResString = 1,
  kResDialog = 2,
  kResMenu = 3,
  kResMenuBar = 4,
  kResIcon = 5,
  kResHtml = 6,
  kResVersion = 7,
};

constexpr uint8_t kResMagic[4] = {'Q', 'R', 'E', 'S'};
constexpr uint16_t kResVersion1 = 1;
constexpr uint32_t kResHeaderBytes = 16;
constexpr uint32_t kResEntryBytes = 16;

// Result codes of the parser.
enum ResError : int {
  kResOk = 0,
  kResBadHeader = -1,
  kResBadTable = -2,
  kResBadPayload = -3,
  kResDuplicate = -4,
  kResTooBig = -5,
};

// A text inside the image: units long, followed by a zero unit.
struct ResText {
  const WCHAR* units;
  uint32_t length;
};

struct ResEntry {
  uint16_t type;
  uint32_t id;       // 0 for a named entry
  ResText name;      // empty for a numbered entry
  const uint8_t* data;
  uint32_t size;
};

struct ResImage {
  const uint8_t* base;
  size_t size;
  std::vector<ResEntry> entries;
};

struct ResDialogItem {
  ResText className;
  ResText text;
  int32_t id;
  uint32_t style;
  uint32_t exStyle;
  int16_t x, y, cx, cy;
};

struct ResDialog {
  uint32_t style;
  uint32_t exStyle;
  int16_t x, y, cx, cy;
  uint16_t fontPoint;
  uint16_t fontWeight;
  ResText caption;
  ResText fontFace;
  std::vector<ResDialogItem> items;
};

// Menu item flags as stored (the menu calls' MF_* values).
constexpr uint16_t kResMenuGrayed = 0x0001;
constexpr uint16_t kResMenuChecked = 0x0008;
constexpr uint16_t kResMenuPopup = 0x0010;
constexpr uint16_t kResMenuSeparator = 0x0800;

struct ResMenuItem {
  uint16_t flags;
  uint32_t id;
  ResText text;
  std::vector<ResMenuItem> children;  // a popup's items
};

struct ResMenu {
  std::vector<ResMenuItem> items;
};

struct ResMenuBarButton {
  uint32_t command;
  uint16_t state;   // TBSTATE_* bits
  uint16_t style;   // TBSTYLE_* bits
  int16_t popup;    // index of a top-level popup of the bar's menu, -1 for none
  ResText text;
};

struct ResMenuBar {
  uint32_t menuId;  // menu resource whose popups the buttons open; 0 for none
  std::vector<ResMenuBarButton> buttons;
};

struct ResIcon {
  uint16_t width, height;
  ResText glyph;          // a name the renderer may draw instead of the pixels
  const uint8_t* pixels;  // width * height ARGB words, little-endian
};

struct ResVersionValue {
  ResText key;
  ResText value;
};

struct ResVersion {
  uint16_t fileVersion[4];
  uint16_t productVersion[4];
  std::vector<ResVersionValue> values;
};

// Checks the whole image (header, table, every payload of a known type) and lists its
// entries. The image must outlive the result and stay unchanged.
int ResImageOpen(const uint8_t* data, size_t size, ResImage* out);
// An entry by type and number, or by name (case-insensitive) when name is not null.
const ResEntry* ResImageFind(const ResImage* image, uint16_t type, uint32_t id, const WCHAR* name);
// Entry names are equal when they match with ASCII letters folded to lower case; the
// compiler refuses a second entry by the same rule the reader does.
bool ResNamesEqual(const WCHAR* a, uint32_t aLength, const WCHAR* b, uint32_t bLength);

// Payload readers; each answers kResOk or kResBadPayload and leaves out unspecified on error.
int ResParseString(const ResEntry* e, ResText* out);
int ResParseDialog(const ResEntry* e, ResDialog* out);
int ResParseMenu(const ResEntry* e, ResMenu* out);
int ResParseMenuBar(const ResEntry* e, ResMenuBar* out);
int ResParseIcon(const ResEntry* e, ResIcon* out);
int ResParseVersion(const ResEntry* e, ResVersion* out);
