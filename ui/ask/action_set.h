// The actions no longer offered for the detection the ask dialog shows: a set of the three
// actions (clean, quarantine, delete), so an action excluded twice counts once and "all
// three excluded" means exactly that.
#pragma once
#include <stdint.h>

#include "ui/ask/ask_limits.h"

class ActionSet {
 public:
  // False for a code that is not one of the three actions.
  bool Add(int action) {
    const uint8_t bit = BitOf(action);
    bits_ |= bit;
    return bit != 0;
  }
  bool Has(int action) const { return (bits_ & BitOf(action)) != 0; }
  int Count() const { return (bits_ & 1) + ((bits_ >> 1) & 1) + ((bits_ >> 2) & 1); }
  bool Full() const { return bits_ == 7; }
  void Clear() { bits_ = 0; }

 private:
  static uint8_t BitOf(int action) {
    switch (action) {
      case askdlg::kChoiceClean: return 1;
      case askdlg::kChoiceQuarantine: return 2;
      case askdlg::kChoiceDelete: return 4;
      default: return 0;
    }
  }
  uint8_t bits_ = 0;
};
