#pragma once

namespace orlen {

// While an object lives, the calling thread takes text to be UTF-8, as every
// text of this program is, whatever locale the process was started with (a
// service often runs with the plain C locale, which knows only ASCII). For
// libraries that read names in "the system's character set": the Firebird
// client reads the database name so, and settles on that set at its first
// attachment. Other threads are not affected.
class Utf8Scope {
 public:
  Utf8Scope();
  ~Utf8Scope();
  Utf8Scope(const Utf8Scope&) = delete;
  Utf8Scope& operator=(const Utf8Scope&) = delete;

 private:
  void* previous_;
};

}  // namespace orlen
