// Joining and leaving the hub for a configure-sheet page.
#include "ui/options/page_hub_client.h"

#include "ui/app/my_module.h"

AVServer* PageHubClient::JoinHub() {
  gModule.GetServer(&hub_);
  AVServer* hub = hub_.object();
  if (hub) registered_ = hub->AddClient(this) == 0;
  return hub;
}

void PageHubClient::LeaveHub() {
  if (registered_ && hub_.object()) hub_.object()->RemoveClient(this);
  registered_ = false;
  hub_.Release();
}
