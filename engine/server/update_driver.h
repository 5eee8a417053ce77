// The update driver: for every section of krt.cfg it fetches and checks the signed catalog,
// downloads and checks the package, and applies its items inside a transaction, under the
// engine's exclusive lock; and the recovery of a transaction cut short.
#pragma once
#include <stdint.h>
#include "base/zd_context.h"

struct EngineState;
struct IniStore;
struct SdbHandle;
struct SdbRange;

// kind 1: may the update go on? kind 2: {done, expected} bytes. A negative answer stops it.
typedef int32_t (*UpdateProgressFn)(void* user, int32_t kind, int32_t done, int32_t expected);

// 0 when every section was updated, else -1 with the error in the state's context:
// ZD_E_UPDATE_CATALOG, ZD_E_UPDATE_STOPPED, ZD_E_MODULE_REJECTED, ZD_E_HTTP_BASE + n,
// ZD_E_NET_*, the verifier's, the package's and the delta's errors.
int32_t EngineUpdate(EngineState* state, UpdateProgressFn progress, void* user);

// The id range of an IdDomain value ("low:high", hexadecimal, low not above high): 0, or -1
// when it does not parse.
int32_t IdDomainParse(const char* text, SdbRange* range);
// The range of every section of krt.cfg (its IdDomain, else the fallback range of a section
// without a usable one), at most max. The count.
uint32_t UpdateCollectDomains(IniStore* cfg, SdbRange* ranges, uint32_t max);
// Deletes the records outside every range; zero ranges delete nothing. The number deleted,
// or -1.
int32_t UpdatePruneOutside(SdbHandle* db, const SdbRange* ranges, uint32_t count);

// Files of a transaction: each engine file is written beside itself under this suffix and
// only renamed into place once everything is written.
#define UPDATE_STAGED_SUFFIX ".new"

// Run by the engine state when it finds InTransaction "1": when the staged krt.cfg exists
// the transaction had reached its commit point, and the staged files are renamed into place
// (krt.cfg last). 1 when it did so, 0 when there was nothing staged, -1 when a rename failed.
int32_t UpdateRollForward(ZdContext* ctx);
