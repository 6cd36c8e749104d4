#pragma once
#include <string>
#include <string_view>

namespace orlen {

// UTF-8 text upper-cased by the rules of the user's locale, every script
// included (Cyrillic too), for comparisons that ignore letter case. No other
// normalisation.
std::string LocaleUpperCase(std::string_view utf8);

}  // namespace orlen
