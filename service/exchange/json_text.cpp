/*
 * Builds the JSON login request and parses JSON replies. LoginBody sets the escaped login into a
 * fixed one-key object; ParseJsonObject returns its value only for an object.
 */
#include <cstdio>
#include <stdexcept>

#include "service/exchange/client.h"

namespace orlen {

std::string JsonEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string LoginBody(std::string_view login) {
  return "{\"l\":\"" + JsonEscape(login) + "\"}";
}

std::optional<nlohmann::json> ParseJsonObject(std::string_view text) {
  // nlohmann skips a leading UTF-8 byte-order mark by itself.
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                               /*allow_exceptions=*/false);
  // Malformed text, empty text included, gives nullopt, while well-formed JSON of another kind,
  // such as [1], throws below.
  if (value.is_discarded()) return std::nullopt;
  if (!value.is_object()) {
    throw std::runtime_error(std::string("JSON reply is not an object but ") + value.type_name());
  }
  return value;
}

}  // namespace orlen
