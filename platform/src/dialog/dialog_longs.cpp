// The DWL_* slots of dialog windows.
#include "window/window_manage.h"

bool WinDialogLong(WinLocalWindow*, int, LONG_PTR*, const LONG_PTR*) { return false; }
