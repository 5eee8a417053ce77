// Sizes and defaults of the scan session.
#pragma once

constexpr int kSessionPathUnits = 260;
constexpr int kSessionNameUnits = 128;
constexpr int kSessionMaxExclusions = 100;
// Seconds between battery checks when BatteryCheckInterval cannot be read.
constexpr int kDefaultBatteryCheckInterval = 10;
// KB; also used for a negative QuarantineSizeLimitKB.
constexpr int kDefaultQuarantineSizeLimitKB = 2048;
// Bytes of an exclusion value as looked up.
constexpr int kExclusionValueBytes = 260;
// Default allocation units when the volume's block size cannot be read.
constexpr unsigned kCardClusterBytes = 16384;
constexpr unsigned kOtherClusterBytes = 512;
// File attributes of files that live in ROM: never counted.
constexpr unsigned kAttributeInRom = 0x40;
constexpr unsigned kAttributeRomModule = 0x2000;
// Bytes of the engine information record and where its version texts are.
constexpr int kEngineInfoBytes = 120;
constexpr int kEngineInfoMakerBytes = 8;
constexpr int kEngineInfoFieldBytes = 16;
constexpr int kEngineInfoFirstVersionField = 3;  // VerKRT, VerENG, VerXLM, VerSDB follow
