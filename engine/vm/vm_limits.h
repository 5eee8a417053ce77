// Limits, sizes and error numbers of the detection virtual machine.
#pragma once
#include <stdint.h>

#include "krt_constants.h"

// ---- machine model ----
#define VM_REGISTER_COUNT 64u
#define VM_REG_SIZE 58u             // object size
#define VM_REG_FLAGS 59u
#define VM_REG_POS 60u              // object position
#define VM_REG_SP 62u
#define VM_REG_PC 63u
#define VM_MODULE_SLOTS 16u
#define VM_SEGMENT_COUNT 17u
#define VM_ADDRESS_LIMIT 0x11000000u    // addresses at or above are never valid
#define VM_OFFSET_BITS 24u
#define VM_OFFSET_MASK 0x00FFFFFFu
#define VM_SEGMENT_MAX_SIZE 0x01000000u // an offset holds 24 bits
#define VM_NAME_MAX 64u                 // detection name characters (zero not included)
#define VM_OPCODE_COUNT 55u
// Work that counts as one step of the run's budget: bytes a search compares or sums (times
// the automaton threads that take each byte) and bytes a block transfer moves.
#define VM_WORK_PER_STEP 256u

// ---- flags register r59 ----
#define VM_FLAG_DETECTED 0x01u
#define VM_FLAG_STOP 0x02u
#define VM_FLAG_MATCHED 0x04u
#define VM_FLAG_Z 0x08u
#define VM_FLAG_C 0x10u
#define VM_FLAG_N 0x20u
#define VM_FLAG_V 0x40u
#define VM_FLAG_CLEAN 0x80u
#define VM_JCC_MASK 0x1FFFu             // condition bits tested against r59

// ---- memory ----
#define VM_STACK_SIZE 8192u             // bytes
#define VM_HEAP_START_SIZE 8192u        // bytes of the heap buffer when a run starts
#define VM_HEAP_START_SLOTS 257u        // free-range slots of the first heap
#define VM_HEAP_MAX_SIZE 0x20000u       // bytes the heap buffer may grow to
#define VM_HEAP_HEADER 8u               // bytes of a block header {size, -size}
#define VM_HEAP_BLOCK_EXTRA 12u         // added to a request before rounding down to 4
#define VM_HEAP_GROW_STEP 4096u         // bytes added for small requests
#define VM_HEAP_GROW_SMALL 4098u        // requests with 2n below this grow by the step
#define VM_HEAP_SLOT_DIVISOR 32u        // slots of a grown heap: size / 32 + 1

// ---- object window ----
#define VM_WINDOW_CAPACITY 8192u        // bytes
#define VM_CRC_PIECE 128u               // bytes summed per read of a checksum range

// ---- program and module images ----
#define VM_PROGRAM_MAGIC 0x5655u        // "UV"
#define VM_PROGRAM_HEADER_MIN 8u        // bytes of the fixed header fields
#define VM_MODULE_HEADER 36u            // bytes before the export table
#define VM_MODULE_MAGIC "UVEL"
#define VM_EXPORT_ABSENT 0xFFFFFFFFu

// ---- pattern automaton ----
#define VM_FA_MAGIC0 'F'
#define VM_FA_MAGIC1 'A'
#define VM_FA_HEADER 6u                 // bytes before the state table
#define VM_FA_FOLD 0x1u
#define VM_FA_ANCHORED 0x2u
#define VM_FA_NO_RANGE_ACCEPT 0x4u
#define VM_FA_KIND_LITERAL 1u
#define VM_FA_KIND_RANGE 2u
#define VM_FA_ACCEPTING 0x80u

// ---- run errors (negative results) ----
#define VM_E_MAGIC (-1)            // program magic; no memory for the window buffer
#define VM_E_OPCODE (-2)
#define VM_E_PC (-3)               // the program counter left its segment; truncated instruction
#define VM_E_SHORT (-4)
#define VM_E_TARGET (-7)
#define VM_E_READ_END (-8)
#define VM_E_NO_DETECTION (-9)
#define VM_E_NO_MEMORY (-11)
#define VM_E_OBJECT_READ (-12)
#define VM_E_OBJECT_SEEK (-13)
#define VM_E_OPERAND (-14)
#define VM_E_DIVIDE (-15)
#define VM_E_SIZE_CODE (-16)
#define VM_E_OBJECT_WRITE (-17)
#define VM_E_SLOT (-18)
#define VM_E_EXPORT (-19)
#define VM_E_MODULE (-20)
#define VM_E_HOST (-21)
#define VM_E_SEGMENTS_FULL (-22)
#define VM_E_NO_SEGMENT (-23)
#define VM_E_UNMAPPED (-24)
#define VM_E_LEA (-25)
#define VM_E_SLOT_USED (-26)
#define VM_E_NO_OBJECT (-27)
#define VM_E_AUTOMATON (-28)
#define VM_E_FREE (-29)
#define VM_E_BUDGET KRT_VM_ERR_STEP_BUDGET

// Answer of the host seam for a service nobody provides ("not available"; a success code,
// so the run goes on and nothing changes).
#define VM_HOST_UNAVAILABLE 1012

// ---- host services (results in r0: positive codes, never run errors) ----
#define VM_HOST_DONE 0
#define VM_HOST_UNMAPPED 24             // an argument address did not map
#define VM_HOST_DELETE_FAILED 1000
#define VM_HOST_NOT_FOUND 1001
#define VM_HOST_NO_MEMORY 1003
#define VM_HOST_MOVE_FAILED 1004
#define VM_HOST_END_FAILED 1005
#define VM_HOST_NO_PROCESS 1006
#define VM_HOST_NO_TOOLHELP 1007
#define VM_HOST_SNAPSHOT_FAILED 1008
#define VM_HOST_KEY_OPEN_FAILED 1009
#define VM_HOST_BAD_REG_PATH 1010
#define VM_HOST_REG_DELETE_FAILED 1011
#define VM_HOST_WAIT_TIMEOUT 1017
#define VM_HOST_START_FAILED 1018
#define VM_HOST_SESSION_FAILED 1019
#define VM_HOST_FILE_FAILED 1020
#define VM_HOST_DOWNLOAD_FAILED 1021
#define VM_HOST_REG_NAME_MAX 256u       // units of one sub-key name read while deleting a tree
#define VM_HOST_WAIT_MAX_MS 0xFFFFFFFEu // longest wait for a started program (below INFINITE)
#define VM_HOST_DOWNLOAD_MAX (16u << 20) // bytes of a download body, trailer included
#define VM_HOST_WRITE_PIECE 4096u       // bytes written to the destination file per call
