// The raw client exchange of tools, benchmarks and tests: the session hello, one framed
// request and its first reply, over a kept connection or a client end opened for it.
#pragma once
#include <stdint.h>

#include "channel/channel.h"

// 1 when the device's channel objects exist (kvorn is up, or died without clean-up), else 0.
int WireChannelExists(void);

// On a claimed (or kept) connection: hello, request, one received message. The reply is
// freed with IpcFree(c, ...). 0, or -1 when any step failed (*reply is then null).
int WireRequestOn(ShmConnection* c, const void* request, uint32_t length, uint8_t** reply, uint32_t* replyLength);

// Opens the client end of the device's channel with waits of waitMs, claims it, makes one
// exchange and closes everything again. The reply is allocated with malloc (free it with
// free()). 0 when a reply came; -1 when the channel does not exist, no claim could be
// made or no reply came.
int WireRequestOnce(const void* request, uint32_t length, uint32_t waitMs, uint8_t** reply, uint32_t* replyLength);
