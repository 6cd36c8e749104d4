#include "platform/upper_case.h"

#include <langinfo.h>
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <climits>
#include <cstring>

namespace orlen {
namespace {

// The environment's character-type locale when it is a UTF-8 one, otherwise
// C.UTF-8: a service often runs with the plain C locale, whose rules know no
// letters beyond ASCII.
locale_t CaseLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "", locale_t{});
    if (l && std::strcmp(nl_langinfo_l(CODESET, l), "UTF-8") == 0) return l;
    if (l) freelocale(l);
    return newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  }();
  return locale;
}

}  // namespace

std::string LocaleUpperCase(std::string_view utf8) {
  // The multibyte functions follow the thread's locale; switch it for this
  // call only.
  locale_t previous = uselocale(CaseLocale());
  std::string out;
  out.reserve(utf8.size());
  mbstate_t in_state{}, out_state{};
  char buffer[MB_LEN_MAX];
  size_t i = 0;
  while (i < utf8.size()) {
    wchar_t wc;
    size_t len = mbrtowc(&wc, utf8.data() + i, utf8.size() - i, &in_state);
    if (len == 0) len = 1;  // an embedded NUL
    if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) {
      out += utf8[i++];  // a malformed byte passes unchanged
      in_state = mbstate_t{};
      continue;
    }
    size_t n = wcrtomb(buffer, static_cast<wchar_t>(towupper(wc)), &out_state);
    if (n == static_cast<size_t>(-1))
      out.append(utf8.data() + i, len);
    else
      out.append(buffer, n);
    i += len;
  }
  uselocale(previous);
  return out;
}

}  // namespace orlen
