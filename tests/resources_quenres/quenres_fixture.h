// The shared piece of the resource library tests: a device of the test's own with the built
// libraries in \windows, loaded as data files the way the user interface loads them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnzplat/platform.h"
#include "qnzplat/window.h"

// The conversions of a format text in order, one letter each ("s", "d", "f"); "%%" is none.
std::string QrConversions(const std::u16string& text);
// The built library file's bytes (out/quenres/NAME).
std::vector<uint8_t> QrReadBuilt(const std::string& name);

class QuenResTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Stores the built file as \windows\NAME and loads it as a data file.
  HMODULE Load(const std::string& name);
  // A text in place (LoadStringW in pointer mode), or null when the library lacks it.
  static const WCHAR* Text(HMODULE lib, UINT id, int* length = nullptr);

  HMODULE res_ = nullptr;  // QuenRes.dll
  std::string dir_;
};
