/*
 * Builds a worker's connections, transactions and statements up front, attaches them on demand and
 * keeps the last error with its time. Connect goes through Open for each connection. A failed
 * attach is recorded there, while StatementFailed also closes everything, so the next Connect
 * attaches afresh.
 */
#include "service/db/session.h"

#include "platform/program_folder.h"

namespace orlen::db {

std::string MainDatabaseName(const std::string& db_name) {
  return db_name + kPathSeparator + "cbase.fdb";
}
std::string PhotoDatabaseName(const std::string& db_name) {
  return db_name + kPathSeparator + "gbase.fdb";
}

// main_name_ reads settings_, not the moved-from parameter, and so relies on settings_ being
// declared before it.
Session::Session(SessionSettings settings, std::mutex& connect_lock, std::string error_prefix,
                 LogFunction log, NowFunction now)
    : settings_(std::move(settings)),
      connect_lock_(connect_lock),
      error_prefix_(std::move(error_prefix)),
      log_(std::move(log)),
      now_(std::move(now)),
      main_name_(MainDatabaseName(settings_.db_name)) {
  state_.ErrorTime = now_();
  auto connection = [this](std::string database) {
    return std::make_unique<Connection>(ConnectionSettings{settings_.db_lib, std::move(database),
                                                           settings_.db_user, settings_.db_pass});
  };
  main_ = connection(main_name_);
  query_transaction_ = std::make_unique<Transaction>(
      *main_, settings_.snapshot_query ? Isolation::kSnapshot : Isolation::kReadCommittedReadOnly);
  statement_transaction_ = std::make_unique<Transaction>(*main_);
  query_ = std::make_unique<Query>(*query_transaction_);
  statement_ = std::make_unique<Statement>(*statement_transaction_);
  // Without this flag the photo pointers stay null, which Connect, Drop and EndTransactions test
  // for.
  if (settings_.photo) {
    photo_ = connection(PhotoDatabaseName(settings_.db_name));
    photo_transaction_ = std::make_unique<Transaction>(*photo_);
    photo_statement_ = std::make_unique<Statement>(*photo_transaction_);
  }
}

Session::~Session() {
  // Release: statements, then transactions, then connections.
  photo_statement_.reset();
  statement_.reset();
  query_.reset();
  photo_transaction_.reset();
  statement_transaction_.reset();
  query_transaction_.reset();
  photo_.reset();
  main_.reset();
}

void Session::Log(const std::string& text) {
  // A journal that cannot be written must not change what the session does.
  try {
    log_(error_prefix_ + text);
  } catch (...) {
  }
}

bool Session::Open(Connection& connection) {
  if (connection.IsOpen()) return true;
  // Carries the text out of the locked block, so that logging does not hold up other users of the
  // lock.
  std::string message;
  {
    std::lock_guard lock(connect_lock_);
    try {
      connection.Open();
      return true;
    } catch (const std::exception& e) {
      message = e.what();
    }
  }
  const std::string text = "DB:" + message;
  // The same failure twice in a row is logged once; a different error recorded in between makes it
  // count as new.
  if (text != state_.LastError) {
    state_.LastError = text;
    Log(text);
  }
  // Set on repeated failures too, so the time is that of the latest attempt.
  state_.ErrorTime = now_();
  return false;
}

bool Session::Connect() {
  // If only the photo database fails, main stays open and the next call skips it.
  if (!Open(*main_)) return false;
  return photo_ == nullptr || Open(*photo_);
}

void Session::Drop() {
  main_->Close();
  if (photo_ != nullptr) photo_->Close();
  state_.Connected = false;
}

void Session::StatementFailed(const std::string& message) {
  Log(message);
  Drop();
  state_.LastError = message;
  state_.ErrorTime = now_();
}

void Session::EndTransactions() {
  query_transaction_->Rollback();
  statement_transaction_->Rollback();
  if (photo_transaction_ != nullptr) photo_transaction_->Rollback();
}

// Unlike Open, logs a repeated text every time.
void Session::RecordError(const std::string& text) {
  state_.LastError = text;
  Log(text);
  state_.ErrorTime = now_();
}

}  // namespace orlen::db
