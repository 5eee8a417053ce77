// An in-process stand-in for the channel's named objects (shared memory and semaphores
// with time-outs), so protocol tests and the request fuzzer run without a device. It also
// lets a test make allocations fail.
#pragma once
#include <stdint.h>

#include "channel/channel.h"

struct FakeChannelWorld;

FakeChannelWorld* FakeChannelWorldNew(void);
void FakeChannelWorldFree(FakeChannelWorld* world);
// Allocations from now on: the first `okCount` succeed, then every one fails (-1: none fail).
void FakeChannelFailAllocationsAfter(FakeChannelWorld* world, int okCount);
// The identity claiming clients record from now on (0: none), and a process made dead.
void FakeChannelSetIdentity(FakeChannelWorld* world, uint32_t pid);
void FakeChannelMarkDead(FakeChannelWorld* world, uint32_t pid);
// Current count of a named semaphore, -1 when there is none.
int FakeChannelSemaphoreCount(FakeChannelWorld* world, const char* name);

// A configuration with the standard names and size whose call-backs use the world.
// serverWaitMs and clientWaitMs set the two sides' waits (clientWaitMs also the claim
// wait). The record is the caller's; nothing in it needs freeing.
void FakeChannelConfig(FakeChannelWorld* world, ShmChannelConfig* config, uint32_t serverWaitMs,
                       uint32_t clientWaitMs);
