// The radio check over the telephony line calls.
#include "changemon/radio_check.h"

#include "changemon/changemon_limits.h"
#include "qnzplat/tapi.h"

// Opens a telephony session, takes the first line that opens and reads its equipment state,
// closing the line before the session is shut down.
int IsPhoneRadioOff() {
  HLINEAPP app = 0;
  DWORD devices = 0, version = kRadioApiVersion;
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  if (lineInitializeEx(&app, nullptr, nullptr, u"ExTapi_Lib", &devices, &version, &params) != 0) return -1;
  HLINE line = 0;
  bool opened = false;
  for (DWORD id = 0; id < devices && id < kRadioMaxLines && !opened; ++id)
    opened = lineOpen(app, id, &line, kRadioApiVersion, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr) == 0;
  // Stays 0 when no line opened. With a line, 1 needs both the minimum equipment state and the
  // radio reported off.
  int answer = 0;
  if (opened) {
    DWORD state = 0, radio = 0;
    if (lineGetEquipmentState(line, &state, &radio) != 0)
      answer = -1;
    else
      answer = state == LINEEQUIPSTATE_MINIMUM && radio == LINERADIOSUPPORT_OFF ? 1 : 0;
    lineClose(line);
  }
  lineShutdown(app);
  return answer;
}
