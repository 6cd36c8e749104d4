#pragma once
// One import session, step by step: the request and its reply, the divisions
// and the access scheme, the users, and what the session counted. The worker
// runs the steps with the statements of sql_actions.h and does what only it
// does between them (last_import.json, the history file, the allowance, its
// journal's start and end lines); the commissioning check runs them with
// actions that write nothing (service/check/plan.h). Each step ends with an
// Outcome and records nothing: the one who runs it carries the Outcome out.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/exchange/client.h"
#include "service/import/actions.h"
#include "service/import/store.h"
#include "service/import/user.h"
#include "service/worker/outcome.h"
#include "service/worker/pacing.h"

namespace orlen {

class ImportSession {
 public:
  // The store's loads run on `query`, its changes go to `actions`; both, and
  // the two tables, must outlive the session.
  ImportSession(db::Query& query, ImportActions& actions, std::string exchange_id, Clock& clock,
                ImportLog log, UserTable& json_users, UserTable& db_users);

  // The store, to set its brake, its stop and its history before the users.
  ImportStore& Store() { return store_; }

  // Posts the login-only body to `url`: fails with the client's message.
  Outcome Request(const std::string& url, const std::string& login,
                  const TransportOptions& options);
  const PostResult& Answer() const { return answer_; }

  // The reply read as a JSON object: fails with "Http ResultCode=" and the
  // code, "JSON format error" or the parser's message (ReadImportReply).
  Outcome ReadReply();
  // The reply's member "d": fails without it.
  Outcome FindUsers();
  // The elements of "d", once FindUsers found it.
  const std::vector<const nlohmann::json*>& Elements() const { return elements_; }

  // Guarded: the divisions and the access scheme; fails without a scheme.
  Outcome LoadDivisions();
  int64_t Scheme() const { return scheme_; }

  // The users of the reply brought into the database (ImportStore). Fails
  // for content that cannot be read; a database error, in the guarded
  // loading of the owned users or outside it, is a statement failure.
  Outcome ImportUsers();
  // What ImportUsers counted.
  const ImportCounters& Counters() const { return counters_; }

  // The parsed reply is no longer needed.
  void FreeReply() { reply_.reset(); }

  // How the session ended once its users ran through: stopped when a stop
  // ended it early, else a success, or with the users it passed over no
  // success.
  Outcome Ended() const;

 private:
  ImportStore store_;
  UserTable& json_users_;
  UserTable& db_users_;
  PostResult answer_;
  std::optional<nlohmann::json> reply_;
  std::vector<const nlohmann::json*> elements_;
  int64_t scheme_ = 0;
  ImportCounters counters_;
};

}  // namespace orlen
