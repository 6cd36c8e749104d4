#pragma once
#include <string>
#include <string_view>

namespace orlen {

// The body the statistics server sends for the bytes of "users.txt": a
// byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE (and is dropped);
// without one the bytes are Windows-1251. A character of code 0 ends the text.
// The text is cut into lines at CR LF, a lone CR and a lone LF, and every line,
// the last too, is sent as UTF-8 followed by CR LF. Nothing else is changed.
std::string UsersTextToBody(std::string_view bytes);

}  // namespace orlen
