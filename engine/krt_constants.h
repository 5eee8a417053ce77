// Fixed values of the engine's own that its files and its machine depend on. Outside tools
// that build inputs for the engine use these same values (see docs/formats.md).
#pragma once
#include <stdint.h>

// Every byte of a krt.sdb record body, of krt.xlm and of a signature-database delta is
// combined with this byte by exclusive or (writing applies it, reading undoes it).
#define KRT_SCRAMBLE_BYTE 0x5Bu

// The detection machine's instruction budget for one program run, and the machine error
// it ends with when the budget runs out (recorded like every other run error).
#define KRT_VM_STEP_BUDGET 20000000u

// Run error of the detection machine when a run used up KRT_VM_STEP_BUDGET instructions.
// The machine's own errors run from -1 to -29; this is the first number after them.
#define KRT_VM_ERR_STEP_BUDGET (-30)

// Explode reads whole table widths ahead of the code it decodes; at most this many bytes
// past an imploded entry's compressed data are taken as look-ahead (read as zero) before
// the entry fails.
#define KRT_EXPLODE_LOOKAHEAD_MAX 4u
