// Menus and menu bars from the entries of a resource library.
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "shell/shell_internal.h"

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814

HMENU LoadMenuW(HINSTANCE, LPCWSTR) {
  // Resource libraries are not read yet: no entry is found.
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

bool ShellLoadMenuBarResource(HINSTANCE, UINT, HMENU* menu, std::vector<ShellBarButton>* buttons) {
  *menu = nullptr;
  buttons->clear();
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return false;
}
