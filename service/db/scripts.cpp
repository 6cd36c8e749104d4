/*
 * Loads SQL script files and runs them one statement at a time. A file's text comes from
 * ReadScript, and RunScript cuts it into statements with SplitScript and executes these in script
 * order on the caller's connection, which must already be usable. The first statement that fails
 * ends the run.
 */
#include "service/db/scripts.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/program_folder.h"

namespace orlen::db {

std::string PackagedClientLibrary() {
  return ORLEN_DB_CLIENT_LIBRARY;
}

std::string SchemaFolder() {
  return ORLEN_DB_SCHEMA_DIR;
}

namespace {

// The statements of a script: split at ";" outside literals, quoted names
// and comments; statements holding only comments and blanks are left out.
std::vector<std::string> SplitScript(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  // True once the current piece holds a literal, a quoted name or a visible character outside
  // comments. Without it a trailing comment would be sent as a statement.
  bool has_code = false;
  size_t i = 0;
  auto flush = [&] {
    if (has_code) statements.push_back(current);
    current.clear();
    has_code = false;
  };
  while (i < script.size()) {
    const char c = script[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"') {
      end = script.find(c, i + 1);
      // A doubled quote is an escaped quote, so the search goes on behind it: in 'a''b' the quote
      // at 2 is followed by one at 3, and the literal ends at 5.
      while (end != std::string_view::npos && end + 1 < script.size() && script[end + 1] == c) {
        end = script.find(c, end + 2);
      }
      end = end == std::string_view::npos ? script.size() : end + 1;
      has_code = true;
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      // The newline stays outside the comment and is appended by the next round as a blank.
      end = script.find('\n', i);
      end = end == std::string_view::npos ? script.size() : end;
    } else if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      end = script.find("*/", i + 2);
      end = end == std::string_view::npos ? script.size() : end + 2;
    } else if (c == ';') {
      flush();
      i = end;
      continue;
    } else if (static_cast<unsigned char>(c) > ' ') {
      has_code = true;
    }
    current.append(script.substr(i, end - i));
    i = end;
  }
  // The last statement may lack its ";".
  flush();
  return statements;
}

}  // namespace

std::string ReadScript(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  // On Linux a directory can be opened as a stream, so the file type is tested too.
  if (!in || !std::filesystem::is_regular_file(PathOf(path))) throw Error("Cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void RunScript(Connection& connection, std::string_view script) {
  for (const std::string& statement : SplitScript(script)) {
    try {
      connection.ExecuteImmediate(statement);
    } catch (const Error& e) {
      throw Error(std::string(e.what()) + "\nin: " + statement);
    }
  }
}

}  // namespace orlen::db
