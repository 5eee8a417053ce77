// What the property sheet sets on its tab control.
#pragma once
#include <string>
#include <vector>

#include "qnzplat/window.h"

void CtlTabSetItems(HWND tab, const std::vector<std::u16string>& items, bool bottom);
