// Limits of the settings catalogue.
#pragma once

// A stored time "YYYY/MM/DD HH:MM:SS" is read as at most 19 characters: buffer with terminator.
constexpr int kSettingsTimeTextUnits = 20;
