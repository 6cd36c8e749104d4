#pragma once

namespace orlen {

// The most descriptors (files and sockets) this process may hold open at
// once, as now in force; a very large number where the system sets no limit.
long OpenFileLimit();

// Raises that limit as far as the system lets this process (on Linux the soft
// limit to the hard one), so that many clients of the statistics server do not
// run the workers out of descriptors. Gives the limit now in force.
long RaiseOpenFileLimit();

}  // namespace orlen
