// The shell's side of notification bubbles, on top of the device-wide list: the sink
// window's messages (shown, a link chosen, dismissed), expiry after the bubble's duration on
// the platform clock, and what the harness sees and taps.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "qnzplat/bubbles.h"

// Called by SHNotificationAdd after the bubble went into the list, on the adding thread:
// arranges SHNN_SHOW and the expiry for a bubble that shows (not straight to the tray).
void ShellBubbleAdded(const PLAT_BUBBLE_INFO& b);
// Lines for the bubbles whose sink is a window of this process, indented by indent spaces.
std::string ShellDescribeBubbles(int indent);
// Title and visible text of each bubble shown now (not in the tray) whose sink is a window of
// this process, oldest first.
std::vector<std::pair<std::string, std::string>> ShellShownBubbles();
