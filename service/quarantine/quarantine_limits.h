// Fixed values of the quarantine store and of its item files (layout in docs/formats.md,
// "Quarantine item file").
#pragma once
#include <stddef.h>
#include <stdint.h>

// Body scramble: a byte b is stored as ((b ^ key) - 1) mod 256.
constexpr uint8_t kQuarantineScrambleKey = 0x5A;
// Bytes moved per pass when copying a body in or out.
constexpr size_t kQuarantineCopyChunk = 4096;
// A restore's rename tried again while another program (a scanner reading the fresh copy)
// holds the file: this many tries, this long apart.
constexpr int kQuarantineRenameTries = 40;
constexpr int kQuarantineRenameWaitMs = 25;

// Trailer magic: these three bytes and a zero byte.
constexpr char kQuarantineMagic[4] = {'O', 'R', 'Q', 0};
constexpr char kQuarantineEndMark[5] = {'D', 'U', 'S', 'T', 0};
// Fixed head of the trailer: magic, flags, two versions, date, time, dataSize.
constexpr size_t kQuarantineTrailerHead = 28;
// The smallest trailer: the head, four empty texts, status word, attributes, extra value,
// the end mark and the length (revision 0, no extra texts).
constexpr size_t kQuarantineTrailerMin = 47;
// Bytes a writer stores of any text (its terminator not counted); cut at a character.
constexpr size_t kQuarantineTextMaxBytes = 259;
// Bytes a reader accepts before a text's terminator: 260 for the four leading texts, 767
// for the two extra texts. A text whose terminator is not within them makes the trailer
// unreadable.
constexpr size_t kQuarantineReadTextMax = 260;
constexpr size_t kQuarantineReadExtraMax = 767;
// The largest trailer a reader accepts (every text at its reader bound).
constexpr size_t kQuarantineTrailerMax =
    kQuarantineTrailerHead + 4 * (kQuarantineReadTextMax + 1) + 8 + 2 * (kQuarantineReadExtraMax + 1) + 5 + 2;
// Trailer revisions in the high byte of the status word: 0 has no extra texts, 1 has them,
// 2 is revision 1 with an original path that was cut to fit (the item can only be restored
// to a path the user chooses).
constexpr uint8_t kQuarantineRevisionNoExtras = 0;
constexpr uint8_t kQuarantineRevision = 1;
constexpr uint8_t kQuarantineRevisionPathCut = 2;

// Largest quarantined file: positions in the item file must stay within a signed 32-bit
// offset, trailer included.
constexpr uint64_t kQuarantineMaxDataSize = 0x7FFFFFFFull - kQuarantineTrailerMax;
// Entries looked at when the folder is listed (one folder holds at most 65535 item names).
constexpr uint32_t kQuarantineLoadMaxEntries = 0x20000;

// Attributes a restored file may get back; a failed attribute query is stored as NORMAL.
constexpr uint32_t kQuarantineRestoredAttributes = 0x1 | 0x2 | 0x4 | 0x20;
constexpr uint32_t kQuarantineAttributesUnknown = 0x80;

// Units of a version text (engine or signature database).
constexpr size_t kQuarantineVersionUnits = 24;
// Tag of a live store (eight characters, no terminator); cleared when it is destroyed.
constexpr char kQuarantineStoreTag[8] = {'q', 'u', 'a', 'r', 'a', 'n', 't', 'i'};
