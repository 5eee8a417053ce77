// Fixed values of the device tool's update verb: waits and bounds.
#pragma once
#include <stdint.h>

// updserver must write its port file within this after it was started.
constexpr int kServerStartMs = 5000;
// The server ends by itself after this, in case the tool was killed before it stopped it.
constexpr long long kServerLifetimeMs = 30LL * 60 * 1000;
// Time kvorn has to create its channel after it was started, and to end after a stop request.
constexpr int kKvornStartMs = 20000;
constexpr int kKvornStopMs = 10000;
// The longest wait for the channel and for each frame of the update. The engine gives up on
// a connect after 30 s and on a silent server after 60 s, and asks before every request and
// piece, so a longer silence means kvorn itself is stuck.
constexpr uint32_t kUpdateFrameWaitMs = 180000;
// Claiming the channel while another client holds it, and the configuration exchange.
constexpr uint32_t kChannelWaitMs = 30000;
constexpr int kPollMs = 5;
// Longest port file read back.
constexpr size_t kPortTextMax = 16;
