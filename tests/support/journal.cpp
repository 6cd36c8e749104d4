/*
 * Reads the journal file line by line and cuts each line down to its message.
 */
#include "tests/support/journal.h"

#include <fstream>

namespace orlen::testing {

std::vector<std::string> JournalMessages(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t stamp_end = line.find(']');
    // "[10:00] up" becomes " up": the space stays. A line without "]" is kept whole.
    messages.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 1));
  }
  return messages;
}

}  // namespace orlen::testing
