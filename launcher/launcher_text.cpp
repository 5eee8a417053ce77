// The launcher's string table: texts 10, 11 and 200 to 202.
#include "launcher_text.h"

#include "qnzplat/wstr.h"

namespace {

// A fixed table pairs numeric ids with texts, and the loader scans it from the top, copying the
// first match into the caller's buffer, cut to fit.
struct Text {
  UINT id;
  const WCHAR* text;
};

const Text kTable[] = {
    {kTextCaption, u"Orvane Quendra Mobile"},
    {kTextFailureHtml,
     u"<html><body> \n"
     u"<form method='POST' action=> \n"
     u"<p> The software could not be run properly.  Please reinstall \n"
     u"<i>Quendra Mobile</i> to correct the problem. \n"
     u"</p> \n"
     u"<p align=right> \n"
     u"<input type='button' name='cmd:10' value='OK'> \n"
     u"</p> \n"
     u"</form> \n"
     u"</body></html>"},
    {kTextAskUninstallReboot, u"You must restart your device to complete uninstallation. Restart now?"},
    {kTextAskInstallReboot, u"You must restart your device to complete the installation. Restart now?"},
    {kTextAskUninstallPrevious,
     u"To continue installation previous version must be uninstalled. Do you want to uninstall now?"},
};

}  // namespace

int LauncherLoadText(UINT id, WCHAR* out, int units) {
  if (!out || units <= 0) return 0;
  // Emptied before the search, so an unknown id leaves an empty string along with the answer 0. A
  // null buffer or a size of zero or less has already returned without a write.
  out[0] = 0;
  for (const Text& t : kTable)
    if (t.id == id) return (int)WStrCopyN(out, t.text, (size_t)units);
  return 0;
}
