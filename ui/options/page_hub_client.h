// A configure-sheet page as a client of the hub: it joins while its window lives and never
// holds a close up.
#pragma once
#include "core/av_client.h"
#include "core/av_server.h"

class PageHubClient : public AVClient {
 public:
  int QueryClose(int) override { return 0; }
  void CloseCancelled() override {}
  void Close() override {}

 protected:
  // Takes the hub and joins it as a client; the hub, or null when there is none.
  AVServer* JoinHub();
  // Leaves the hub if joined and lets it go.
  void LeaveHub();

  HubRef hub_;

 private:
  bool registered_ = false;
};
