#pragma once

namespace orlen {

// Makes every large block (a megabyte or more: users.txt while it is
// converted, the statistics server's answer) go back to the system as soon
// as it is freed, so that the process's memory follows what it holds now and
// not the most it once held. Called once at the start of the process.
void ReturnLargeBlocksAtOnce();

}  // namespace orlen
