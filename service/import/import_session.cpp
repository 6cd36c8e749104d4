#include "service/import/import_session.h"

#include <exception>
#include <functional>
#include <utility>

#include "service/import/payload.h"
#include "service/journal/journal_error.h"
#include "service/worker/login_request.h"

namespace orlen {
namespace {

// A session that passed over users left them as they were in the database:
// a key taken away may still open doors.
std::string PassedOverText(int64_t users) {
  return "import passed over " + std::to_string(users) + (users == 1 ? " user" : " users") +
         " in its last session: the database refused what they needed (the journal names each "
         "with \"passed over\"; orlenbridge_svc -check says whether the database user lacks a "
         "right)";
}

}  // namespace

ImportSession::ImportSession(db::Query& query, ImportActions& actions, std::string exchange_id,
                             Clock& clock, ImportLog log, UserTable& json_users,
                             UserTable& db_users)
    : store_(query, actions, std::move(exchange_id), clock, std::move(log)),
      json_users_(json_users),
      db_users_(db_users) {}

Outcome ImportSession::Request(const std::string& url, const std::string& login,
                               const TransportOptions& options) {
  return PostLogin(url, login, options, answer_);
}

Outcome ImportSession::ReadReply() {
  ImportReply read = ReadImportReply(answer_);
  if (!read.object) return Outcome::Failed(read.error);
  reply_ = std::move(read.object);
  return Outcome::Done();
}

Outcome ImportSession::FindUsers() {
  auto d = reply_->find("d");
  if (d == reply_->end()) return Outcome::Failed(MissingMemberText("d"));
  elements_ = ReplyElements(*d);
  return Outcome::Done();
}

Outcome ImportSession::LoadDivisions() {
  Outcome loaded = Guarded([&] { scheme_ = store_.LoadDivisions(); });
  if (!loaded.Ok()) return loaded;
  if (scheme_ == 0) return Outcome::Failed("Access scheme not found");
  return Outcome::Done();
}

Outcome ImportSession::ImportUsers() {
  Outcome guarded;
  std::optional<ImportCounters> counters;
  try {
    counters = store_.ImportUsers(elements_, json_users_, db_users_, scheme_,
                                  [&](const std::function<void()>& stretch) {
                                    guarded = Guarded(stretch);
                                    return guarded.Ok();
                                  });
  } catch (const JournalError&) {
    throw;
  } catch (const ReplyError& e) {
    return Outcome::Failed(e.what());
  } catch (const std::exception& e) {
    // A database error outside the guarded stretches (the connection gone
    // while users were stored, or the removal of everything refused; a
    // refused user or division is passed over inside): handled like one
    // inside them, so the next pass starts on a fresh connection after the
    // error pause.
    return Outcome::StatementFailed(e.what());
  }
  if (!counters) return guarded;
  counters_ = std::move(*counters);
  return Outcome::Done();
}

Outcome ImportSession::Ended() const {
  if (counters_.stopped) return Outcome::Stopped();
  std::vector<Problem> problems;
  if (counters_.users_passed_over > 0)
    problems.push_back({kProblemUsersPassedOver, PassedOverText(counters_.users_passed_over)});
  return Outcome::Done(std::move(problems));
}

}  // namespace orlen
