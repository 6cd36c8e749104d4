#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orlen::db {

// An SQL text with its named parameters turned into positional ones.
struct PositionalSql {
  std::string sql;                 // every ":name" replaced by "?"
  std::vector<std::string> names;  // the name of each "?", in order, lower case
};

// Translates ":name" (a letter, then letters, digits, "_" or "$") to "?".
// String literals ('it''s :x'), quoted names ("A:B") and comments (-- and
// /* */) are copied unchanged. A name used twice gives two entries.
PositionalSql TranslateNamedParams(std::string_view sql);

}  // namespace orlen::db
