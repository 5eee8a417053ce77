// The on-access event listener: binding to the filter, its event and release.
#include "onaccess/onaccess_listener.h"

#include <new>

#include "onaccess/name_cache_service.h"
#include "onaccess/onaccess_drain.h"
#include "scan/scan_objects.h"

// Ties the service to the filter library: Bind loads it, takes the server instance, empties the
// clean-name cache, fetches the ring's event and makes the rescan object that later drains reuse.
// A Bind that fails halfway leaves what it acquired in the members, for Release or the destructor
// to free. Both release the server before unloading the library, because release_ points into that
// library.
OnAccessEventListener::~OnAccessEventListener() {
  if (server_ && release_) release_(server_);
  server_ = nullptr;
  if (event_) CloseHandle(event_);
  delete rescan_;
  if (library_) FreeLibrary(library_);
}

bool OnAccessEventListener::Bind() {
  if (!library_) library_ = LoadLibraryW(OQNZFSD_LIBRARY_NAME);
  if (!library_) return false;
  get_ = reinterpret_cast<PFN_FSHGetServerInstance>(GetProcAddressW(library_, u"FSHGetServerInstance"));
  release_ = reinterpret_cast<PFN_FSHReleaseServerInstance>(GetProcAddressW(library_, u"FSHReleaseServerInstance"));
  if (!get_ || !release_) return false;
  server_ = get_();
  if (!server_) return false;
  // Names judged clean while no service held the filter are not trusted.
  ResetCleanNameCache();
  event_ = server_->GetEventHandle ? server_->GetEventHandle(server_) : nullptr;
  if (!event_) return false;
  rescan_ = new (std::nothrow) AVFileScan();
  return rescan_ != nullptr;
}

HANDLE OnAccessEventListener::TakeEventHandle() {
  // Clearing the member passes ownership on: Release and the destructor no longer close the
  // handle, and a second call gets null.
  HANDLE e = event_;
  event_ = nullptr;
  return e;
}

int OnAccessEventListener::IsCovered(const WCHAR* volume) {
  if (!server_ || !server_->IsVolumeHooked || !volume) return 0;
  return server_->IsVolumeHooked(server_, volume);
}

void OnAccessEventListener::OnFilterEvent(ScanManager* scans, HistoryLog* history, int autoAction) {
  if (server_) DrainOnAccessRing(server_, rescan_, scans, history, autoAction);
}

void OnAccessEventListener::Release() {
  delete rescan_;
  rescan_ = nullptr;
  if (server_ && release_) release_(server_);
  server_ = nullptr;
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  if (library_) FreeLibrary(library_);
  library_ = nullptr;
  get_ = nullptr;
  release_ = nullptr;
}
