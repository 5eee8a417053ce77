// What an installed device gets beside the programs: the default engine files and the
// engine environment values the installer writes.
#pragma once

// Engine home on the device, below the device's file-system folder.
#define PLAT_ENGINE_HOME "krt.fs"

// Paging memory of an installed device: 64 KiB pages, 64 of them resident (4 MiB), and
// swap slots for 1 GiB (the per-request byte budget of the decoders) plus 64 MiB for the
// partly filled last page of each buffer alive at once. The engine's built-in defaults
// (4 KiB pages, 128 resident, 2048 slots) hold an entry of about 8.9 MB.
#define PLAT_ENGINE_PGM_PAGESIZE "65536"
#define PLAT_ENGINE_PGM_PAGES "64"
#define PLAT_ENGINE_PGM_SWAPPAGES "17408"
