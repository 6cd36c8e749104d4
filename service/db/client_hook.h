#pragma once
// One call of the Firebird client library taken over by a test (library
// orlen_db_testing), for what a real database cannot be made to do at a given
// moment: a description that fails, or the link cut right before one
// particular statement is prepared.
#include <functional>
#include <string>

#include "service/db/firebird.h"

namespace orlen::db::testing {

// The text of the error an injected failure reports.
inline constexpr char kInjectedFault[] = "injected fault";

// While it lives, the call's entry in the client library's table for that
// kind of object is replaced, for every object of the kind in this process;
// the destructor puts it back. One hook at a time. `database` is attached to
// once, to learn which tables the objects of a connection to it use (an
// in-process database and one behind the server differ there); SYSDBA with
// the settings' password.
class ClientHook {
 public:
  enum class Call {
    kDescribeOutput,  // the output message of a prepared statement
    kDescribeColumn,  // the type of one column of that message
    kParameterType,   // the type given to one field of an input message
  };
  // Every such call fails with kInjectedFault.
  ClientHook(Call call, const ConnectionSettings& database);
  // `action` runs before the client prepares an SQL text that holds `part`
  // (as the client gets it, WIN1251); the preparation then goes on.
  ClientHook(std::string part, std::function<void()> action, const ConnectionSettings& database);
  ~ClientHook();
  ClientHook(const ClientHook&) = delete;
  ClientHook& operator=(const ClientHook&) = delete;

 private:
  void Install(void** entry, void* replacement);

  void** entry_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace orlen::db::testing
