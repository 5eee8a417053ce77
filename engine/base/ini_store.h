// The ordered INI key/value store of krt.cfg, update catalogs and package configurations.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"

struct EngineStream;
struct BufReader;
struct IniSection;

struct IniStore {
  ZdContext* ctx;
  EngineStream* stream;  // bound stream or null (not owned)
  int32_t changed;
  IniSection* first;     // sections in file order
  IniSection* last;

  // Empty store without a stream; with one: open for reading, parse, close. Null on failure
  // (ZD_E_CONFIG_MALFORMED for a bad line, including a line over the reader's line limit).
  static IniStore* Load(ZdContext* ctx, EngineStream* stream);
  // Writes first when write is asked, the store changed and a stream is bound; then frees.
  // 0, or -1 when the write failed (the store is freed all the same). Ignores null.
  static int32_t Close(IniStore* store, int32_t write);
  // Parses into fresh sections; replaces the old ones only on success. 0 or -1.
  static int32_t Reload(IniStore* store, BufReader* reader);
  static void AttachStream(IniStore* store, EngineStream* stream);
  // 0 with *value pointing at the stored text (valid until the key changes), or -1 with
  // ZD_E_CONFIG_NO_SECTION or ZD_E_CONFIG_NO_KEY.
  static int32_t GetValue(IniStore* store, const char* section, const char* key, const char** value);
  // Creates section and key when missing, else replaces the value; marks the store changed.
  // Refuses (ZD_E_CONFIG_UNSTORABLE, nothing changed) what the text form cannot hold: see
  // CanStore.
  static int32_t SetValue(IniStore* store, const char* section, const char* key, const char* value);
  // 0 when section, key and value can be written and read back as they are: no CR or LF
  // anywhere; a key without '=' that does not start with '[', '#' or ';'; a section name
  // without ']'; no blank (space, tab) at either end of a key or section name; and both
  // lines "[section]" and "key=value", CR LF included, within KRT_INI_LINE_LIMIT
  // characters. -1 otherwise. A pure check: sets no error.
  static int32_t CanStore(const char* section, const char* key, const char* value);
  // Save when changed and bound (then the flag clears); Flush saves whenever bound. 0 or -1.
  // The text goes to a temporary file beside the bound file, which then replaces it; a
  // failed save leaves the old file whole and the changed flag set.
  static int32_t FlushIfDirty(IniStore* store);
  static int32_t Flush(IniStore* store);
  // Copies of the section names in order, ending with null; FreeList frees it.
  static char** ListSections(IniStore* store);
  static void FreeList(char** list);
  // Every key of a section both stores hold whose value here is exactly "@@" takes other's
  // value. 0 or -1 (out of memory).
  static int32_t MergePlaceholders(IniStore* store, IniStore* other);
  // Number of sections, and of keys in a section (-1 when missing): for checks and tests.
  static int32_t SectionCount(const IniStore* store);
  static int32_t KeyCount(const IniStore* store, const char* section);
  // Writes the text form to any stream opened by the caller for writing; 0 or -1.
  static int32_t WriteTo(IniStore* store, EngineStream* stream);
};
