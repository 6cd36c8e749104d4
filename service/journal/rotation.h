#pragma once
// Bounds on the files the service keeps writing: the journal by size, the
// dump files by age.
#include <cstdint>
#include <string>

namespace orlen {

// When the file at `path` has reached `max_bytes`, moves it aside and keeps
// `keep` old ones: "orlenbridge.log" becomes "orlenbridge.1.log", an earlier
// "orlenbridge.1.log" becomes "orlenbridge.2.log", and so on; the one that
// would be number keep + 1 is removed (with keep 0 the file itself is). The
// next write creates the file anew. The caller holds whatever lock its
// writers take, so that no line goes between the check and the move. True
// when it rotated; false when the file is smaller, missing, or could not be
// moved (another program holding it without sharing its deletion): the file
// then goes on growing until a later call manages. Never throws.
bool RotateBySize(const std::string& path, uint64_t max_bytes, int keep);

// The name of old file number n of `path` ("orlenbridge.3.log"; "history.3"
// for a name without extension).
std::string RotatedName(const std::string& path, int n);

// Removes the dump files ("tx_*.json", "rx_*.json") in `folder` (ending with
// the path separator) last written more than `days` days ago; days 0 or
// less removes nothing. Returns how many it removed; a file that cannot be
// removed is left for the next time. Never throws.
int RemoveDumpsOlderThan(const std::string& folder, int days);

}  // namespace orlen
