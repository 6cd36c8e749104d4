#pragma once
// The protection of the files the service writes on Windows.
#include <windows.h>

namespace orlen {

// Security attributes for a new file of the service (journal, dumps,
// "last_import.json", status.json): full control for the administrators,
// LocalSystem and the account this process runs as (the service's, should a
// site give it another), nobody else, nothing inherited from the folder (which
// lets every user read under Program Files). Null when they cannot be made.
// Made once; any thread.
SECURITY_ATTRIBUTES* ServiceFileSecurity();

// Gives an open file (opened with WRITE_DAC) that access list. False on failure.
bool ProtectServiceFile(HANDLE file);

}  // namespace orlen
