// The configuration manager: every document handed over is logged whole on one line of
// DEVICE/log/provisioning.log (line ends inside it written as \n), and answered back.
#include "qnzplat/provisioning.h"

#include <string.h>

#include <new>
#include <string>

#include "qnzplat/device.h"
#include "qnzplat/wstr.h"

HRESULT DMProcessConfigXML(LPCWSTR xmlIn, DWORD flags, LPWSTR* xmlOut) {
  if (xmlOut) *xmlOut = nullptr;
  if (!xmlIn || !xmlOut || !(flags & (CFGFLAG_PROCESS | CFGFLAG_METADATA))) return E_INVALIDARG;
  size_t len = WStrLen(xmlIn);
  if (len == 0 || len > PLAT_PROVISIONING_DOC_MAX) return E_INVALIDARG;
  std::string doc = PlatWideToUtf8(xmlIn), line;
  for (char c : doc) {
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else if (c == '\\') line += "\\\\";
    else line += c;
  }
  PlatDeviceLog("provisioning", ((flags & CFGFLAG_PROCESS ? "process " : "metadata ") + line).c_str());
  WCHAR* answer = new (std::nothrow) WCHAR[len + 1];
  if (!answer) return E_OUTOFMEMORY;
  memcpy(answer, xmlIn, (len + 1) * sizeof(WCHAR));
  *xmlOut = answer;
  return S_OK;
}
