// A long-lived component that is asked before the service closes; while any is registered
// with the hub the process keeps running.
#pragma once

class AVClient {
 public:
  virtual ~AVClient() = default;
  // 1 vetoes the close; anything else agrees. reason 1 user exit, 0 restart after update.
  virtual int QueryClose(int reason) = 0;
  // A close this client agreed to was vetoed by a later client.
  virtual void CloseCancelled() = 0;
  // Close now; the client removes itself from the hub.
  virtual void Close() = 0;
  virtual void OnSettingsChanged() {}
};
