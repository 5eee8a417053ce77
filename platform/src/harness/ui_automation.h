// Starting the automation socket inside the platform: on the process's first window, when
// its environment asks for it (QNZ_UI_AUTOMATION=1 on a device).
#pragma once

void UiAutomationAutoStart();
