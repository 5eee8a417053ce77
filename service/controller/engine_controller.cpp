// The engine controller's settings and event routine.
#include "controller/engine_controller.h"

#include <atomic>
#include <new>

#include "settings/settings_catalogue.h"

struct EngineController {
  explicit EngineController(const CmnApi* api) : settings(api) {}
  SettingsCatalogue settings;
  EngineEventRoutine routine = nullptr;
  void* context = nullptr;
  std::atomic<bool> closing{false};
};

EngineController* EngineControllerCreate(const CmnApi* api, const WCHAR* defaultsPath) {
  if (!api || !defaultsPath) return nullptr;
  EngineController* c = new (std::nothrow) EngineController(api);
  if (!c) return nullptr;
  if (c->settings.Open(defaultsPath) != 0) {
    delete c;
    return nullptr;
  }
  return c;
}

void EngineControllerDestroy(EngineController* controller) { delete controller; }

void EngineControllerSetCallback(EngineController* controller, EngineEventRoutine routine, void* context) {
  if (!controller) return;
  controller->routine = routine;
  controller->context = context;
}

void EngineControllerSetClosing(EngineController* controller) {
  if (controller) controller->closing = true;
}

int EngineControllerPostEvent(EngineController* controller, void* requester, int code, int value) {
  if (!controller || controller->closing || !controller->routine) return -1;
  controller->routine(controller->context, requester, code, value);
  return 0;
}

int EngineControllerGetIntSetting(EngineController* controller, int id, int* value) {
  return controller ? controller->settings.GetInt(id, value) : -1;
}
int EngineControllerSetIntSetting(EngineController* controller, int id, int value) {
  return controller ? controller->settings.SetInt(id, value) : -1;
}
int EngineControllerGetBoolSetting(EngineController* controller, int id, int* value) {
  return controller ? controller->settings.GetBool(id, value) : -1;
}
int EngineControllerSetBoolSetting(EngineController* controller, int id, int value) {
  return controller ? controller->settings.SetBool(id, value) : -1;
}
int EngineControllerGetTimeSetting(EngineController* controller, int id, CmnTimeRecord* value) {
  return controller ? controller->settings.GetTime(id, value) : -1;
}
int EngineControllerSetTimeSetting(EngineController* controller, int id, const CmnTimeRecord* value) {
  return controller ? controller->settings.SetTime(id, value) : -1;
}
