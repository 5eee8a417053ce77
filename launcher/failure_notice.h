// The failure notification shown when a resident program cannot be started.
#pragma once

// Shows the bubble for a while, then takes it down (blocks for that time).
void ShowFailureNotice();
