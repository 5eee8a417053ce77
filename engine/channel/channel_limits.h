// Limits and fixed values of the shared-memory channel, shared by kvorn and its clients.
#pragma once
#include <stdint.h>

#include "base/engine_limits.h"

// The chunk: a 44-byte header of eleven 32-bit words, then two one-way buffers.
#define SHM_CHUNK_SIZE 8192u
#define SHM_HEADER_SIZE 44u
#define SHM_BUFFER_CAPACITY ((SHM_CHUNK_SIZE - SHM_HEADER_SIZE) / 2u) /* bytes, 4074 */
#define SHM_NAME_MAX 32u                                              /* bytes of an object name, NUL included */
#define SHM_SEMAPHORE_MAX 4095                                        /* maximum count of each semaphore */
#define SHM_SEMAPHORE_COUNT 5

// Largest payload of one framed message, in bytes.
#define IPC_MESSAGE_MAX KRT_MESSAGE_MAX
// A receive's first read takes up to this many bytes: the head and a short payload.
#define IPC_FIRST_READ_BYTES 512u

// Waits, in milliseconds. The server gives up on a client that stops sending; clients
// wait for the server without limit (an update holds the server for minutes).
#define SHM_WAIT_FOREVER 0xFFFFFFFFu
#define SHM_SERVER_WAIT_MS KRT_CLIENT_TIMEOUT_MS

// The server's waits on a client run in slices of this many milliseconds; between slices it
// looks whether the client's process still lives, so a dead client frees the channel
// within about one slice.
#define SHM_LIVENESS_SLICE_MS 100u

// Before a side sleeps on a semaphore it watches the header this long, in microseconds:
// the peer usually answers within that time, and a wake-up through the kernel costs more.
// Long enough for the scan of a small file with a large signature set: a watch shorter
// than the usual reply runs out four times and then every reply waits on a wake-up.
#define SHM_SPIN_US 250u
// Looks with a pause in between before the watcher starts yielding its core.
#define SHM_SPIN_PAUSES 64u
// A watch of a header word that ran out this many times in a row (the peer takes longer
// than the spin, or has no core to run on) stops; one wait in SHM_SPIN_PROBE_EVERY still
// watches, so the spin comes back once the peer answers fast again.
#define SHM_SPIN_MISSES_MAX 4u
#define SHM_SPIN_PROBE_EVERY 16u
