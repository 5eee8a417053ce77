// A window that wants to see messages before they are dispatched (modeless dialogs and the
// sheets, for their keyboard navigation) implements this and registers with the module
// while its window exists.
#pragma once
#include "qnzplat/window.h"

class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  // True: the filter consumed the message.
  virtual bool PreTranslateMessage(MSG* msg) = 0;

  // The module's list; a filter is in at most one list.
  MessageFilter* nextFilter = nullptr;
};
