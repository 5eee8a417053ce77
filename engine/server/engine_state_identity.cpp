// The device identity the engine records in krt.cfg, reports and sends with an update:
// maker, model, sub-model, software version, serial and phone number, from the engine
// environment, else the telephony interface, else the defaults.
#include "server/engine_state.h"
#include "base/zd_text.h"

namespace {

// 1 with the value of envName in out ("(nil)" stands for an empty field; a value is cut to
// its field), 0 when it is not set.
int32_t FromEnv(ZdContext* ctx, const char* envName, char* out, size_t size) {
  char* v = ZdGetEnv(ctx, envName);
  if (!v) return 0;
  ZdStrNCopy(out, ZdStrCmp(v, "(nil)") == 0 ? "" : v, size);
  ZdFree(v);
  return 1;
}

void Field(ZdContext* ctx, const char* envName, const char* fallback, char* out, size_t size) {
  if (!FromEnv(ctx, envName, out, size)) ZdStrNCopy(out, fallback, size);
}

// The telephony interface's serial number (IMEI on GSM devices) and own number. This
// platform offers no telephony interface, so both are "none found" and the field falls back.
int32_t TapiGetSerialNumber(char*, size_t) { return -1; }
int32_t TapiGetPhoneNumber(uint32_t, char*, size_t) { return -1; }

}  // namespace

int32_t GetDeviceIdentity(ZdContext* ctx, DeviceIdentity* id) {
  const uint32_t saved = ZdGetError(ctx);
  Field(ctx, "KRTMAKER", "orv", id->maker, sizeof id->maker);
  Field(ctx, "KRTMODEL", "ppc", id->model, sizeof id->model);
  Field(ctx, "KRTSUBMODEL", "0", id->subModel, sizeof id->subModel);
  Field(ctx, "KRTSOFTVER", "0", id->softVer, sizeof id->softVer);
  if (!FromEnv(ctx, "KRTSERIALNBR", id->serialNumber, sizeof id->serialNumber) &&
      TapiGetSerialNumber(id->serialNumber, sizeof id->serialNumber) != 0)
    ZdStrNCopy(id->serialNumber, "0", sizeof id->serialNumber);
  if (!FromEnv(ctx, "KRTPHONENBR", id->phoneNumber, sizeof id->phoneNumber) &&
      TapiGetPhoneNumber(0, id->phoneNumber, sizeof id->phoneNumber) != 0)
    ZdStrNCopy(id->phoneNumber, "0", sizeof id->phoneNumber);
  ZdSetError(ctx, saved);  // an unset value is not an error
  return 0;
}
