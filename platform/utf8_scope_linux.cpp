#include "platform/utf8_scope.h"

#include <locale.h>

namespace orlen {
namespace {

locale_t Utf8CharacterType() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

}  // namespace

Utf8Scope::Utf8Scope() {
  locale_t utf8 = Utf8CharacterType();
  // Without C.UTF-8 (never on Debian) the thread keeps its locale.
  previous_ = utf8 ? uselocale(utf8) : nullptr;
}

Utf8Scope::~Utf8Scope() {
  if (previous_) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace orlen
