#include "platform/utf8_scope.h"

namespace orlen {

// Windows' Firebird client takes the database name as UTF-8 when the
// attachment says so (isc_dpb_utf8_filename); the thread's locale plays no
// part, so there is nothing to switch.
Utf8Scope::Utf8Scope() : previous_(nullptr) {}

Utf8Scope::~Utf8Scope() = default;

}  // namespace orlen
