// Limits of the service's small utilities.
#pragma once

// Date and time texts of FormatDateTime, each at most so many units.
constexpr int kUtilDateTimeTextUnits = 64;
// Registry text values read through the product and engine keys: bytes of one read.
constexpr unsigned kUtilRegTextMaxBytes = 4096;
// FormatStrings: at most so many "%s" arguments.
constexpr int kUtilFormatMaxTexts = 16;
