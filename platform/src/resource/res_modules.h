// Resource libraries loaded in this process, as the dialog manager, the shell's menus and
// the HTML view reach them. Entries point into the library's image: valid until its last
// FreeLibrary. A code module with resources set (PlatSetModuleResources) answers too.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "qnzplat/resource.h"
#include "resource/res_format.h"

// Whether h is a library loaded as a data file (FreeLibrary and GetModuleHandleW ask).
bool ResModuleIsData(HMODULE h);
BOOL ResModuleFree(HMODULE h);
// A data library by file name ("quenres.dll", "QuenRes"), or null.
HMODULE ResModuleByName(const WCHAR* name);
// The checked image of a data library or of a code module with resources; null otherwise.
const ResImage* ResModuleImage(HMODULE h);
// The device path a data library was loaded from (empty for other modules).
std::u16string ResModulePath(HMODULE h);

// Entries by id (MAKEINTRESOURCEW) or name; false (ERROR_RESOURCE_NAME_NOT_FOUND, 1814) when
// missing.
bool ResModuleDialog(HMODULE h, LPCWSTR id, ResDialog* out);
bool ResModuleMenu(HMODULE h, LPCWSTR id, ResMenu* out);
bool ResModuleMenuBar(HMODULE h, LPCWSTR id, ResMenuBar* out);
bool ResModuleHtml(HMODULE h, LPCWSTR name, const uint8_t** data, uint32_t* size);

// What an icon handle holds (the renderer draws the glyph or the pixels).
struct ResIconData {
  int width = 0, height = 0;   // the size asked for
  int imageWidth = 0, imageHeight = 0;
  std::u16string glyph;
  std::vector<uint32_t> pixels;  // imageWidth * imageHeight ARGB
  uint32_t resourceId = 0;
};
bool ResIconInfo(HICON icon, ResIconData* out);

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
