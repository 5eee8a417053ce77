// Sizes of the update manager.
#pragma once

constexpr int kUpdateListenerSlots = 6;
// Update results the manager has a row for.
constexpr int kUpdateResultRows = 33;
