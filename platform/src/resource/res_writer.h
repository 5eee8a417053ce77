// Writing the resource library file: the records the compiler and the tests build, and the
// writer that lays them out in the file format that res_format.h reads.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct ResDialogItemSpec {
  std::u16string className;
  std::u16string text;
  int32_t id = -1;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
};

struct ResDialogSpec {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t fontPoint = 9;
  uint16_t fontWeight = 400;
  std::u16string caption;
  std::u16string fontFace;
  std::vector<ResDialogItemSpec> items;
};

struct ResMenuItemSpec {
  uint16_t flags = 0;
  uint32_t id = 0;
  std::u16string text;
  std::vector<ResMenuItemSpec> children;
};

struct ResMenuBarButtonSpec {
  uint32_t command = 0;
  uint16_t state = 0x04;  // enabled
  uint16_t style = 0;
  int16_t popup = -1;
  std::u16string text;
};

struct ResVersionSpec {
  uint16_t fileVersion[4] = {0, 0, 0, 0};
  uint16_t productVersion[4] = {0, 0, 0, 0};
  std::vector<std::pair<std::u16string, std::u16string>> values;
};

class ResWriter {
 public:
  void AddString(uint32_t id, const std::u16string& text);
  void AddDialog(uint32_t id, const ResDialogSpec& d);
  void AddMenu(uint32_t id, const std::vector<ResMenuItemSpec>& items);
  void AddMenuBar(uint32_t id, uint32_t menuId, const std::vector<ResMenuBarButtonSpec>& buttons);
  void AddIcon(uint32_t id, uint16_t width, uint16_t height, const std::u16string& glyph,
               const std::vector<uint32_t>& pixels);
  void AddHtml(const std::u16string& name, const std::string& bytes);
  void AddVersion(uint32_t id, const ResVersionSpec& v);
  // Any type, numbered (name empty) or named.
  void AddRaw(uint16_t type, uint32_t id, const std::u16string& name, const std::vector<uint8_t>& payload);
  // Whether an entry of that type and key was added already.
  bool Has(uint16_t type, uint32_t id, const std::u16string& name) const;
  std::vector<uint8_t> Finish() const;

 private:
  struct Item {
    uint16_t type;
    uint32_t id;
    std::u16string name;
    std::vector<uint8_t> payload;
  };
  std::vector<Item> items_;
};
