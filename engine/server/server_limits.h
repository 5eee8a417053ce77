// Limits and tunables of kvorn's program and request loop.
#pragma once
#include <stdint.h>

#include "base/engine_limits.h"

// The named event that stops kvorn when any program sets it.
#define KVORN_STOP_EVENT_NAME "{813f4d8a-d2d5-4b9c-81a2-2120fd436a97}"

// Pause before the loop accepts again after an accept that brought no connection, ms.
#define KRT_ACCEPT_RETRY_MS 50u

// Environment value that shortens the server's wait for a client (ms), and its range.
#define KRT_CLIENT_TIMEOUT_ENV "KRT_CLIENT_TIMEOUT_MS"
#define KRT_CLIENT_TIMEOUT_MIN_MS 10u
#define KRT_CLIENT_TIMEOUT_MAX_MS 3600000u

// Request codes the dispatch table covers: 0 .. KRT_DISPATCH_SIZE - 1.
#define KRT_DISPATCH_SIZE 14

// Scanning a container's entry alongside its extraction: entries that declare at least this
// many bytes (smaller ones cost less to scan afterwards than a worker thread to start), in
// pieces of this size, this many pieces in flight between the extraction and the worker.
#define KRT_SCAN_AHEAD_MIN (1024u * 1024u)
#define KRT_SCAN_AHEAD_PIECE (64u * 1024u)
#define KRT_SCAN_AHEAD_SLOTS 4u
