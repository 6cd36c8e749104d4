#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orlen {

// The body the statistics server sends for the bytes of "users.txt": a
// byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE (and is dropped);
// without one the bytes are Windows-1251. A character of code 0 ends the text.
// The text is cut into lines at CR LF, a lone CR and a lone LF, and every line,
// the last too, is sent as UTF-8 followed by CR LF. Nothing else is changed.
std::string UsersTextToBody(std::string_view bytes);

// The same body for bytes that come in blocks (a file as it is read), given
// out in pieces as they are made: text in the code page is converted block by
// block and never held whole; text with a byte-order mark is gathered and
// converted at the end.
class UsersTextConverter {
 public:
  using Sink = std::function<void(std::string_view piece)>;
  explicit UsersTextConverter(Sink out);  // `out` receives the body's pieces in order
  ~UsersTextConverter();
  UsersTextConverter(const UsersTextConverter&) = delete;
  UsersTextConverter& operator=(const UsersTextConverter&) = delete;

  void Add(std::string_view block);
  void Finish();  // once, after the last block

  class LineJoiner;

 private:
  Sink out_;
  std::string gathered_;  // the first bytes, or all of a text with a mark
  std::unique_ptr<LineJoiner> ansi_;
};

}  // namespace orlen
