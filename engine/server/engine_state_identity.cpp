// The device identity the engine records in krt.cfg and reports: maker, model, sub-model and
// software version from the engine environment, with their defaults.
#include "server/engine_state.h"
#include "base/zd_text.h"

namespace {

// "(nil)" stands for an empty field; a value is cut to its field.
void Field(ZdContext* ctx, const char* envName, const char* fallback, char* out, size_t size) {
  char* v = ZdGetEnv(ctx, envName);
  const char* text = v ? v : fallback;
  if (v && ZdStrCmp(v, "(nil)") == 0) text = "";
  ZdStrNCopy(out, text, size);
  ZdFree(v);
}

}  // namespace

int32_t GetDeviceIdentity(ZdContext* ctx, DeviceIdentity* id) {
  const uint32_t saved = ZdGetError(ctx);
  Field(ctx, "KRTMAKER", "orv", id->maker, sizeof id->maker);
  Field(ctx, "KRTMODEL", "ppc", id->model, sizeof id->model);
  Field(ctx, "KRTSUBMODEL", "0", id->subModel, sizeof id->subModel);
  Field(ctx, "KRTSOFTVER", "0", id->softVer, sizeof id->softVer);
  ZdSetError(ctx, saved);  // an unset value is not an error
  return 0;
}
