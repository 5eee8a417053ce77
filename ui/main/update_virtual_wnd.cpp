// The main window's update listener.
#include "ui/main/update_virtual_wnd.h"

#include "ui/main/frame_wnd.h"

// Keeps the object registered with the update manager and passes the end of an update on to the
// frame window. Attach starts with Detach, so at most one registration is held at a time. Detach
// unregisters before it releases the manager, because the call needs that reference, and it can be
// repeated without effect.
UpdateVirtualWnd::~UpdateVirtualWnd() { Detach(); }

bool UpdateVirtualWnd::Attach(AVServer* hub) {
  Detach();
  if (!hub) return false;
  hub->GetUpdateManager(&manager_);
  registered_ = manager_.object() && manager_.object()->Advise(this) == 0;
  return registered_;
}

void UpdateVirtualWnd::Detach() {
  if (registered_ && manager_.object()) manager_.object()->Unadvise(this);
  registered_ = false;
  manager_.Release();
}

void UpdateVirtualWnd::OnUpdateEnded(int) {
  if (!frame_) return;
  frame_->PushLastUpdateTime();
  frame_->ReadVersionStrings();
}
