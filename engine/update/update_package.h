// The update package reader (magic "KPKG", then parts of header lines, an empty line and
// ContentLength body bytes) over an engine stream, and the decimal reader its lengths use.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"
#include "update/update_limits.h"

struct EngineStream;
struct BufReader;

// The headers the update applies, each cut to UPD_PART_VALUE_MAX characters.
struct UpdatePartHeaders {
  char name[UPD_PART_VALUE_MAX + 1];      // X-Name
  char version[UPD_PART_VALUE_MAX + 1];   // X-Version
  char needXlm[UPD_PART_VALUE_MAX + 1];   // X-NeedXLM
};

struct UpdatePackage {
  ZdContext* ctx;
  EngineStream* stream;   // not owned
  BufReader* reader;
  uint64_t size;          // content bytes
  uint64_t consumed;      // bytes the reader took from the stream since the last seek
  uint64_t partOffset;    // first header line of the current part
  uint64_t bodyOffset;
  uint64_t bodyLength;
  uint64_t bodyRead;
  int32_t inBody;         // ReadBody has sought to the body
  int32_t headersDone;    // NextHeaderLine reached the empty line

  // Seeks to 0 and checks the magic; null with ZD_E_PKG_MAGIC (or no memory).
  static UpdatePackage* Open(ZdContext* ctx, EngineStream* stream);
  // 1 positioned at a part, 0 when no bytes are left (the normal end), -1 with
  // ZD_E_PKG_PART when bytes remain that do not form a part (no header line, no decimal
  // ContentLength, no empty line) or ZD_E_MODULE_REJECTED when the body runs past the end.
  static int32_t FirstPart(UpdatePackage* package);
  static int32_t NextPart(UpdatePackage* package);
  // The next header line of the current part (valid until the next call), null at the
  // empty line.
  static const char* NextHeaderLine(UpdatePackage* package);
  static uint64_t BodyLength(const UpdatePackage* package);
  // At most n of the body bytes not yet read; 0 at the body's end, -1 on a short read.
  static int32_t ReadBody(UpdatePackage* package, void* buffer, int32_t n);
  static void Close(UpdatePackage* package);  // ignores null
};

// Walks the current part's header lines and fills the three headers ("" when absent).
void UpdatePartReadHeaders(UpdatePackage* package, UpdatePartHeaders* headers);

// 1 when line is "name:" (name without regard to case) and *value points after the colon
// and the blanks and tabs that follow; else 0.
int32_t UpdateHeaderMatch(const char* line, const char* name, const char** value);

// Unsigned decimal: optional blanks and tabs, at least one digit, optional blanks and tabs,
// nothing else; at most max (which must stay below 2^60). 0 with the value, or -1.
int32_t UpdateParseDecimal(const char* text, uint64_t max, uint64_t* value);
