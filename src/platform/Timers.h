#pragma once
// Timed waits that wake when asked: the simulated boards model a reply's arrival with a
// timed wait, and the system's default timer coarseness (Linux's 50 us timer slack,
// Windows' 15.6 ms clock tick) would add its own delay to every modelled reply.

namespace vxplatform {

// Asks for precise wake-ups for the calling thread (Linux) or the process (Windows).
// Cheap to call again.
void PreciseWakeUps();

}  // namespace vxplatform
