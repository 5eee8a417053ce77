// Host-side helpers for device folders: create a device with the product installed, run a
// device program and collect its exit code, stop every program of a device. Used by the
// device tool and by tests.
#pragma once
#include "types.h"

PLAT_BEGIN_DECLS

// Lays out a device in dir (created when missing): fs/ with "\Windows",
// "\Program Files\Quendra Mobile", "\Temp" and "\My Documents"; the registry hive with
// HKLM "SOFTWARE\Orvane\Quendra Mobile" InstallDir and HKLM "SOFTWARE\Orvane\KRT\ENV";
// the default configuration; and every program and shared library found in outDir
// (null: $QNZ_OUT_DIR) installed under "\Program Files\Quendra Mobile", with the product's
// default settings outDir/oqnzapp.cfg when the build made it. 0 or -1.
PLAT_API int PlatDeviceCreate(const char* dir, const char* outDir);

// The same with only the built files named (host file names of outDir, "kvorn",
// "libkrtengine.so"; null-terminated) installed, and no marker files for them in
// "\Program Files\Quendra Mobile", and of the device folders only "\Temp": a device for one
// job, made quickly. 0 or -1.
PLAT_API int PlatDeviceCreateWith(const char* dir, const char* outDir, const char* const* builtFiles);

// Installs the engine on a device as the product's installer does: every default engine
// file found in engineDir (krt.sdb, krt.xlm, krt.asd, krt.cfg) copied into the engine home
// "\krt.fs" (an existing file is replaced), and the engine environment values of an
// installed device under HKLM "SOFTWARE\Orvane\KRT\ENV" (paging memory that decodes an
// entry up to the per-request byte budget through the swap file; values already set are
// kept). 0 or -1.
PLAT_API int PlatDeviceInstallEngine(const char* dir, const char* engineDir);

// Marks dir as a scratch device of this process, removed after use: what this process
// writes there from now on is not waited onto the disk (a crash may lose it, which does not
// matter for a folder that is thrown away). 0 or -1.
PLAT_API int PlatDeviceMarkScratch(const char* dir);

// A scratch device for one job: dir marked as PlatDeviceMarkScratch does, laid out as
// PlatDeviceCreateWith lays it out, and the engine of engineDir installed as
// PlatDeviceInstallEngine installs it, writing each device file (settings, registry hive,
// image map) once. 0 or -1.
PLAT_API int PlatDeviceCreateScratch(const char* dir, const char* outDir, const char* const* builtFiles,
                                     const char* engineDir);

// Makes a fresh, uniquely named device under $QNZ_TEST_TMP (else /tmp) for a test:
// "<tmp>/<tag>-<pid>-<n>" laid out by PlatDeviceCreate(outDir). Writes the folder into
// dirOut. 0 or -1.
PLAT_API int PlatDeviceCreateTemp(const char* tag, const char* outDir, char* dirOut, size_t size);

// Installs one built file on the device under deviceName ("kvorn.exe", "OQNZCommon.dll"):
// programs map to "\Program Files\Quendra Mobile\NAME", libraries likewise. 0 or -1.
PLAT_API int PlatDeviceInstall(const char* dir, const char* hostPath, const char* deviceName);

// Host path of the built object behind a device program or library name (bare name or
// device path, case-insensitive). Answers the length, or -1 when the device does not know it.
PLAT_API int PlatDeviceResolveImage(const char* dir, const char* name, char* out, size_t size);

// Starts a device program on device dir (QNZ_DEVICE set, registered in its process table);
// argv holds the program's arguments, null-terminated (may be null). Answers the host pid,
// or -1.
PLAT_API long PlatDeviceSpawn(const char* dir, const char* program, const char* const* argv);
// Waits for a program started by PlatDeviceSpawn; timeoutMs < 0 waits for ever. Answers 0
// with the exit code (the program's DWORD as recorded, else its exit status; 128+signal
// when killed), 1 on time-out (still running), -1 on error.
PLAT_API int PlatDeviceWait(long pid, int timeoutMs, DWORD* exitCode);
// Spawn then wait: answers 0 with the exit code, 1 on time-out (the program is then killed),
// -1 when it could not start.
PLAT_API int PlatDeviceRun(const char* dir, const char* program, const char* const* argv, int timeoutMs,
                           DWORD* exitCode);

// Ends every live program in the device's process table (SIGKILL); answers how many.
PLAT_API int PlatDeviceStopAll(const char* dir);

PLAT_END_DECLS
