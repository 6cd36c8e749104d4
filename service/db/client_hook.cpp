/*
 * Overwrites one function pointer in a Firebird client interface table and puts it back on
 * destruction. The constructors first find the table, through a metadata builder alone or through
 * a short-lived attachment with a statement and its output message. Install then saves the old
 * pointer twice, in the hook for the destructor and in `installed` for PrepareAfterAction, before
 * it writes the new one. The Fail functions only report an error, while PrepareAfterAction runs
 * the action and passes the call on.
 */
#include "service/db/client_hook.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/shared_library.h"

namespace orlen::db::testing {
namespace {

using Firebird::CheckStatusWrapper;
using Firebird::IAttachment;
using Firebird::IMaster;
using Firebird::IMessageMetadata;
using Firebird::IMetadataBuilder;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;

// What the replacement functions need; they are plain functions of the
// client's tables and find nothing else.
struct Installed {
  void* original = nullptr;
  std::string part;
  std::function<void()> action;
};
// Set by Install and cleared by the destructor. PrepareAfterAction reads it without a null check,
// because the table leads there only while a hook is in place.
Installed* installed = nullptr;

void Fail(IStatus* status) {
  // isc_random formats as its string argument alone, so the message becomes kInjectedFault. The
  // vector holds just a pointer to that text, which has static storage.
  const intptr_t vector[] = {isc_arg_gds, isc_random, isc_arg_string,
                             reinterpret_cast<intptr_t>(kInjectedFault), isc_arg_end};
  status->setErrors(vector);
}

// The object comes first as an ordinary argument, as in the client's function tables. The
// signature has to match the entry exactly, since the pointer is stored through void* and no
// compiler check is left.
IMessageMetadata* FailDescribeOutput(IStatement*, IStatus* status) noexcept {
  Fail(status);
  return nullptr;
}

unsigned FailDescribeColumn(IMessageMetadata*, IStatus* status, unsigned) noexcept {
  Fail(status);
  return 0;
}

void FailParameterType(IMetadataBuilder*, IStatus* status, unsigned, unsigned) noexcept {
  Fail(status);
}

IStatement* PrepareAfterAction(IAttachment* self, IStatus* status, ITransaction* transaction,
                               unsigned length, const char* sql, unsigned dialect,
                               unsigned flags) noexcept {
  // A length of 0 means that the text ends at its null character, the form TablesOf itself uses.
  const std::string_view text(sql, length != 0 ? length : std::strlen(sql));
  if (text.find(installed->part) != std::string_view::npos) {
    // An exception may not leave a noexcept function, it would end the process; a failed action
    // therefore still lets the preparation go on.
    try {
      installed->action();
    } catch (...) {
    }
  }
  auto* original = reinterpret_cast<decltype(&PrepareAfterAction)>(installed->original);
  return original(self, status, transaction, length, sql, dialect, flags);
}

IMaster* Master(const std::string& library) {
  std::string error;
  auto get_master = reinterpret_cast<IMaster* (*)()>(
      LoadLibraryFunction(library, "fb_get_master_interface", error));
  if (get_master == nullptr) throw std::runtime_error(error);
  return get_master();
}

// The tables of the objects a connection to `database` gets: its attachment,
// a statement prepared on it and that statement's output message.
struct Tables {
  void* attachment = nullptr;
  void* statement = nullptr;
  void* output = nullptr;
};

// Returns table addresses, not objects: they are used after everything opened here is closed, so
// they must belong to the client's classes and not to one instance.
Tables TablesOf(const ConnectionSettings& database) {
  IMaster* master = Master(database.library);
  CheckStatusWrapper status(master->getStatus());
  auto check = [&status] {
    if (status.getState() & IStatus::STATE_ERRORS)
      throw std::runtime_error("the client hook cannot attach to its sample database");
  };
  auto* dpb =
      master->getUtilInterface()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(&status, isc_dpb_user_name, database.user.c_str());
  dpb->insertString(&status, isc_dpb_password, database.password.c_str());
  auto* provider = master->getDispatcher();
  IAttachment* attachment = provider->attachDatabase(
      &status, database.database.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
  // Builder and provider are given back before the check, so that a failed attach, which throws,
  // leaves neither behind.
  dpb->dispose();
  provider->release();
  check();
  Tables tables;
  tables.attachment = attachment->cloopVTable;
  ITransaction* transaction = attachment->startTransaction(&status, 0, nullptr);
  check();
  // Every Firebird database has rdb$database, so the sample needs no table of the program.
  const char sql[] = "SELECT 1 FROM rdb$database";
  IStatement* statement =
      attachment->prepare(&status, transaction, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
  check();
  tables.statement = statement->cloopVTable;
  IMessageMetadata* output = statement->getOutputMetadata(&status);
  check();
  tables.output = output->cloopVTable;
  output->release();
  statement->free(&status);
  transaction->rollback(&status);
  attachment->detach(&status);
  status.dispose();
  return tables;
}

}  // namespace

ClientHook::ClientHook(Call call, const ConnectionSettings& database) {
  void** entry = nullptr;
  void* replacement = nullptr;
  // The builder comes from the master interface, so this case needs the library but no attachment.
  if (call == Call::kParameterType) {
    IMaster* master = Master(database.library);
    CheckStatusWrapper status(master->getStatus());
    IMetadataBuilder* builder = master->getMetadataBuilder(&status, 1);
    auto* table = static_cast<IMetadataBuilder::VTable*>(builder->cloopVTable);
    builder->release();
    status.dispose();
    entry = reinterpret_cast<void**>(&table->setType);
    replacement = reinterpret_cast<void*>(&FailParameterType);
  } else {
    const Tables tables = TablesOf(database);
    if (call == Call::kDescribeOutput) {
      entry = reinterpret_cast<void**>(
          &static_cast<IStatement::VTable*>(tables.statement)->getOutputMetadata);
      replacement = reinterpret_cast<void*>(&FailDescribeOutput);
    } else {
      entry =
          reinterpret_cast<void**>(&static_cast<IMessageMetadata::VTable*>(tables.output)->getType);
      replacement = reinterpret_cast<void*>(&FailDescribeColumn);
    }
  }
  Install(entry, replacement);
}

ClientHook::ClientHook(std::string part, std::function<void()> action,
                       const ConnectionSettings& database) {
  // The sample statement is prepared before the entry is replaced and so cannot trigger the
  // action.
  const Tables tables = TablesOf(database);
  Install(reinterpret_cast<void**>(&static_cast<IAttachment::VTable*>(tables.attachment)->prepare),
          reinterpret_cast<void*>(&PrepareAfterAction));
  installed->part = std::move(part);
  installed->action = std::move(action);
}

void ClientHook::Install(void** entry, void* replacement) {
  // Checked before anything is changed: a refused second hook leaves the first one and the table
  // as they were.
  if (installed != nullptr) throw std::logic_error("one client hook at a time");
  installed = new Installed;
  entry_ = entry;
  original_ = *entry;
  installed->original = original_;
  *entry = replacement;
}

// The entry goes back before `installed` is deleted, so that a later call no longer reaches a
// function that reads it.
ClientHook::~ClientHook() {
  *entry_ = original_;
  delete installed;
  installed = nullptr;
}

}  // namespace orlen::db::testing
