/*
 * Rewrites SQL in one pass from left to right. Each step finds the stretch that starts at the
 * current position and either copies it whole or, for a named parameter, writes "?" and records
 * the name. Quotes and comments are taken as one stretch, so a colon inside them never reaches the
 * parameter branch.
 */
#include "service/db/sql_params.h"

#include <cctype>

namespace orlen::db {
namespace {

bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// Index just past a quoted stretch that starts at `start` (a doubled quote
// inside stays in it); the end of the text when it is not closed.
size_t SkipQuoted(std::string_view sql, size_t start) {
  const char quote = sql[start];
  size_t i = start + 1;
  while (i < sql.size()) {
    if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        // Stepping over both quotes keeps 'it''s' one stretch instead of ending it after "it".
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return sql.size();
}

}  // namespace

PositionalSql TranslateNamedParams(std::string_view sql) {
  PositionalSql out;
  out.sql.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"') {
      end = SkipQuoted(sql, i);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
      end = i + 2;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      // For ":UID " the length end - i - 1 is 3, which gives "UID" without the colon.
      std::string name(sql.substr(i + 1, end - i - 1));
      for (char& n : name) n = static_cast<char>(std::tolower(static_cast<unsigned char>(n)));
      out.names.push_back(std::move(name));
      out.sql += '?';
      i = end;
      continue;
    }
    out.sql.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace orlen::db
