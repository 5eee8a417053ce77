// The stand-in components: they record what reaches them and succeed.
#include "core/seam_components.h"

#include "core/av_server.h"
#include "core/service_names.h"
#include "qnzplat/device.h"

// Stands in for the scheduler by joining the hub as a client and logging the events it is told of;
// Start keeps the hub pointer that Close needs, and a repeated Close does nothing.
int AVScheduler::Start(AVServer* hub) {
  if (!hub) return -1;
  hub_ = hub;
  return hub->AddClient(this) == 0 ? 0 : -1;
}

void AVScheduler::OnAfterSync() { PlatDeviceLog(kServiceLogName, "scheduler: after sync"); }
void AVScheduler::OnWakeup() { PlatDeviceLog(kServiceLogName, "scheduler: wake-up"); }
void AVScheduler::OnNetConnect() { PlatDeviceLog(kServiceLogName, "scheduler: network connected"); }

void AVScheduler::Close() {
  if (hub_) hub_->RemoveClient(this);
  hub_ = nullptr;
}
