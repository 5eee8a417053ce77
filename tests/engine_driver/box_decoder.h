// A container format used only by the scan driver's tests ("QBOX"), and its decoder, so that
// nesting, entry order and walks can be shown before the real decoders exist.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "decoders/decoder.h"

// "QBOX", then entries: u32 name length, name, u32 data length, data (every byte stored
// plus 1); a name length of 0 ends the list, and any bytes after it are not entries.
#define BOX_MAGIC "QBOX"
// Every entry the decoder extracts is appended as "NAME\n" to this engine file, so a test
// can tell which entries were visited even when a scan reports nothing.
#define BOX_VISIT_LOG "box-visits.log"

DecoderClass* BoxDecoderCreate(ZdContext* ctx);

// Host-side builder of the format.
std::string BoxBytes(const std::vector<std::pair<std::string, std::string>>& entries);
