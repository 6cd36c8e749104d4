#pragma once
// The service's journal as the tests read it (library orlen_test_support).
#include <filesystem>
#include <string>
#include <vector>

namespace orlen::testing {

// The journal's messages in order: each line without its line end (CR LF or
// LF) and without the time stamp before the first "]"; none when the file
// cannot be read.
std::vector<std::string> JournalMessages(const std::filesystem::path& file);

}  // namespace orlen::testing
