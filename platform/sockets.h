#pragma once
#include <cstdint>

namespace orlen {

// A write to a peer that went away fails as that write's error instead of
// ending the process (on Linux SIGPIPE would). Called once at the start.
void IgnoreBrokenPipes();

// Waits until the connected socket whose native handle is `socket` has bytes
// to read or its peer closed or failed (true), or `timeout_ms` passed (false;
// -1 waits without limit).
bool WaitReadable(intptr_t socket, int timeout_ms);

// A new IPv4 TCP socket, and the next connection waiting on a listening one,
// that the programs started afterwards do not inherit (one that held a
// listener or a connection would keep it open after this process closed it);
// -1 on failure.
intptr_t NewSocketNotInherited();
intptr_t AcceptNotInherited(intptr_t listener);

}  // namespace orlen
