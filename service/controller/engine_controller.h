// The engine controller as far as it is built: it owns the settings catalogue and the
// engine-event routine. Its worker, scan session, quarantine store and path queue come with
// the components that use them.
#pragma once
#include "oqnz_common.h"

// Called on a worker thread for every engine event.
typedef void (*EngineEventRoutine)(void* context, void* requester, int code, int value);

struct EngineController;

// Loads the defaults file at defaultsPath (must load, seal checked) and the user file. Null on
// failure, with nothing left behind.
EngineController* EngineControllerCreate(const CmnApi* api, const WCHAR* defaultsPath);
void EngineControllerDestroy(EngineController* controller);
void EngineControllerSetCallback(EngineController* controller, EngineEventRoutine routine, void* context);
// From now on engine events are dropped instead of delivered (shutdown).
void EngineControllerSetClosing(EngineController* controller);
// Delivers an event through the routine unless closing; 0 delivered, -1 dropped.
int EngineControllerPostEvent(EngineController* controller, void* requester, int code, int value);

// Settings by id: 0 on success, -1 otherwise.
int EngineControllerGetIntSetting(EngineController* controller, int id, int* value);
int EngineControllerSetIntSetting(EngineController* controller, int id, int value);
int EngineControllerGetBoolSetting(EngineController* controller, int id, int* value);
int EngineControllerSetBoolSetting(EngineController* controller, int id, int value);
int EngineControllerGetTimeSetting(EngineController* controller, int id, CmnTimeRecord* value);
int EngineControllerSetTimeSetting(EngineController* controller, int id, const CmnTimeRecord* value);
