#pragma once
// Reads the reference tables of testdata/vectors for the tests.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orlen::testing {

inline std::string SourceDir() {
  const char* s = std::getenv("ORLEN_SOURCE");
  return s ? s : ORLEN_SOURCE_DIR;
}

// Rows without the header, fields split at TAB, nothing trimmed.
inline std::vector<std::vector<std::string>> ReadTsv(const std::string& name) {
  std::ifstream in(SourceDir() + "/testdata/vectors/" + name, std::ios::binary);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace orlen::testing
