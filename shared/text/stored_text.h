#pragma once
// The form in which the access-control database gives text back: its
// connection character set is WIN1251.
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace orlen {

// The text as the database gives it back once stored: every character that
// WIN1251 cannot hold becomes "?". Text from elsewhere is compared with text
// read from the database in this form.
inline std::string StoredText(std::string_view utf8) {
  return Win1251ToUtf8(Utf8ToWin1251(utf8));
}

}  // namespace orlen
