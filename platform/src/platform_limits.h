// Limits of the platform layer, in one place.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Handle table (per process).
constexpr size_t kInitialHandles = 256;
constexpr size_t kMaxHandles = 1u << 18;  // index bits of a handle value
constexpr uint32_t kHandleGenMask = 0x7FF;

// Device kernel table (shared by the processes of a device).
constexpr uint32_t kKernelSlots = 8192;       // events, semaphores, mutexes, mappings, threads
constexpr uint32_t kProcessSlots = 1024;      // device process table
constexpr uint32_t kObjectNameMax = 260;      // units of a kernel object name, terminator included
constexpr uint32_t kImageNameMax = 64;        // units of a process image name, terminator included
constexpr uint64_t kMappingMaxBytes = 1ull << 32;  // a mapping's size is one 32-bit word here
// A wait that must notice a dead owner (a process, a mutex owner elsewhere) re-checks so often.
constexpr uint32_t kDeathPollMs = 10;
// Microseconds a wait watches the wake word before it sleeps (on machines with several cores).
constexpr uint64_t kWaitSpinMicros = 20;
// Pauses before the spinning waiter starts yielding its core; spins that ran out in a row
// before a thread stops spinning, and the waits between its probes then.
constexpr uint32_t kWaitSpinPauses = 64;
constexpr uint32_t kWaitSpinMissesMax = 4;
constexpr uint32_t kWaitSpinProbeEvery = 16;
// A wait over objects of two tables (before and after attaching a device) re-checks so often.
constexpr uint32_t kMixedPollMs = 2;
// Every other wait re-checks at least so often (guards against a lost wake).
constexpr uint32_t kSafetyPollMs = 250;

// Device files.
constexpr size_t kSettingLineMax = 4096;
constexpr size_t kDeviceSettingsMaxBytes = 1u << 20;
// A process that saw the settings unchanged this recently (and no write through the
// platform since) answers from memory; a hand edit of the file shows within this time.
constexpr uint64_t kSettingsRecheckMs = 1000;

// Registry hive.
constexpr uint32_t kRegMaxKeys = 1u << 20;
constexpr uint32_t kRegMaxValuesPerKey = 1u << 16;
constexpr uint32_t kRegMaxNameUnits = 16383;
constexpr uint32_t kRegMaxKeyPathUnits = 4096;
constexpr uint32_t kRegMaxValueBytes = 1u << 24;
constexpr uint64_t kRegMaxHiveBytes = 1ull << 28;

// Threads, TLS.
constexpr uint32_t kTlsSlots = 64;
constexpr size_t kMinThreadStack = 64 * 1024;

// Modules.
constexpr uint32_t kMaxModules = 256;

// Stopping every program of a device: the wait for each killed one to be gone, the first
// pause between looks (doubled up to the last), and the whole wait's bound.
constexpr unsigned kStopFirstPauseUs = 50;
constexpr unsigned kStopLastPauseUs = 1000;
constexpr uint64_t kStopWaitMs = 5000;
