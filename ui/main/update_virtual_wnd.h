// The main window's update listener: when an update ends, the home page gets the new
// last-update date and the window rereads the engine and signature versions.
#pragma once
#include "core/av_server.h"
#include "update/update_manager.h"

class FrameWnd;

class UpdateVirtualWnd : public AVUpdateEvent {
 public:
  explicit UpdateVirtualWnd(FrameWnd* frame) : frame_(frame) {}
  ~UpdateVirtualWnd() override;
  UpdateVirtualWnd(const UpdateVirtualWnd&) = delete;
  UpdateVirtualWnd& operator=(const UpdateVirtualWnd&) = delete;

  // Takes the hub's update manager and registers with it (once: again only re-registers).
  bool Attach(AVServer* hub);
  // Unregisters when registered and releases the update manager.
  void Detach();
  bool registered() const { return registered_; }

  void OnUpdateStarted() override {}
  void OnUpdateEnded(int endCode) override;

 private:
  FrameWnd* frame_;
  ComponentRef<UpdateManager> manager_;
  bool registered_ = false;
};
