/*
 * Posts the login body and turns a std::exception from building, converting or sending it into a
 * failed Outcome, leaving `result` unassigned.
 */
#include "service/worker/login_request.h"

#include <exception>

#include "platform/codepage.h"

namespace orlen {

Outcome PostLogin(const std::string& url, const std::string& login, const TransportOptions& options,
                  PostResult& result) {
  try {
    result = PostJson(url, Utf8ToAnsi(LoginBody(login)), options);
  } catch (const std::exception& e) {
    return Outcome::Failed(e.what());
  }
  return Outcome::Done();
}

}  // namespace orlen
