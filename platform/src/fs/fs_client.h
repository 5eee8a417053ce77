// How a program reaches its device's file-system manager: in-process, or the device host
// over one connection per calling thread plus one anchor connection per process.
#pragma once
#include <cstdint>
#include <string>

#include "fs/fs_wire.h"

namespace qnzfs {

// Runs a request on the manager this process uses. Answers 0 with the reply filled
// (rp->error holds the call's own error), or -1 when the host could not be reached
// (the error is then in rp->error too).
int FsCall(const FsRequest& rq, FsReply* rp);
// Runs a request whose reply nobody waits for (the quiet close): in-process at once, or
// sent to the host, which answers nothing. Later requests of the same thread come after it.
void FsSend(const FsRequest& rq);
// Whether this process sends its calls to the device host.
bool FsUsesHost();
// The host process marks itself: its own calls (and its filters') stay in-process.
void FsMarkHostProcess();

// Host control for the device tool and tests (deviceDir empty: the attached device).
// Connects to the running host without starting one: 0 and its pid, or -1.
int HostProbe(const std::string& deviceDir, unsigned* pid);
// Starts the host when none runs and waits until it listens; 0 or -1.
int HostEnsure(const std::string& deviceDir);
// One request to the running host on a connection of its own; 0 or -1.
int HostRequest(const std::string& deviceDir, const FsRequest& rq, FsReply* rp);
// The abstract socket name of a device's host.
std::string HostSocketName(const std::string& deviceDir);

// Message transfer on a stream socket; a descriptor may ride with the message.
int SendMessage(int sock, const std::string& msg, int fd);
// Reads one message body; a descriptor that came with it lands in *fd (else -1).
int ReceiveMessage(int sock, std::string* body, int* fd);
// Watches the socket for up to `micros` before the caller blocks on it (the peer usually
// answers within a few tens of microseconds, and a sleeping thread costs a wake-up on each
// side). Answers at once on a single core, and a thread whose recent watches ran out
// watches only now and then. `slot` picks the record of those watches (one per kind of wait).
// True when the socket became readable (data, its end or an error) while watched.
bool WatchReadable(int sock, uint64_t micros, unsigned slot);

}  // namespace qnzfs
