/*
 * Builds Firebird databases for tests, reads them back and bends single calls of the client
 * library. Databases come from the schema scripts, normally by copying a template that is made
 * once per script content. The hook part attaches to a sample database to find the function tables
 * its objects use, then swaps one table entry for a function below. Such functions receive nothing
 * but the client's own arguments, so they find their data through one process-wide pointer, which
 * is set while a hook lives and limits hooks to one at a time.
 */
#include "service/db/test_support.h"

#include <firebird/Interface.h>
#include <ibase.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/program_folder.h"
#include "platform/shared_library.h"
#include "service/db/scripts.h"

namespace orlen::db::testing {

// A variable that is set but empty counts as not set.
std::string ServerPassword() {
  const char* password = std::getenv("ORLEN_FB_PASSWORD");
  return password != nullptr && *password != '\0' ? password : "masterkey";
}

// Characters other than letters and digits become "_", so "session-A/b" in process 42 gives
// "orlen-42-session_A_b" in the system's temporary folder. The process id keeps test programs
// running side by side apart.
TempFolder::TempFolder(std::string_view name) {
  std::string clean;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // have.
  for (char c : name) clean += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  path_ =
      (std::filesystem::temp_directory_path() / ("orlen-" + std::to_string(getpid()) + "-" + clean))
          .string();
  // An earlier process with the same id may have ended without its destructor and left files
  // behind; a test must start with an empty folder.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The overload with an error code is used because an exception leaving a destructor would end
  // the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A row with the columns 1 and "a" becomes "1|a". A "|" inside a value is not escaped, and a
// result without rows gives an empty vector.
std::vector<std::string> Rows(Connection& connection, const std::string& sql) {
  Transaction transaction(connection);
  Query query(transaction);
  query.SetSql(sql);
  query.Open();
  std::vector<std::string> rows;
  while (query.Next()) {
    std::string row;
    for (int i = 0; i < query.ColumnCount(); ++i) row += (i > 0 ? "|" : "") + query.AsText(i);
    rows.push_back(row);
  }
  transaction.Commit();
  return rows;
}

int64_t Number(Connection& connection, const std::string& sql) {
  Transaction transaction(connection, Isolation::kReadCommittedReadOnly);
  Query query(transaction);
  query.SetSql(sql);
  query.Open();
  const int64_t number = query.Next() ? query.AsInt64(0) : 0;
  query.Close();
  transaction.Commit();
  return number;
}

ConnectionSettings EmbeddedSettings(const std::string& file) {
  return ConnectionSettings{PackagedClientLibrary(), file, "SYSDBA", "masterkey"};
}

ConnectionSettings ServerSettings(const std::string& file, int port) {
  std::string host = port == 3050 ? "127.0.0.1:" : "127.0.0.1/" + std::to_string(port) + ":";
  return ConnectionSettings{PackagedClientLibrary(), host + file, "SYSDBA", ServerPassword()};
}

namespace {

// Goes through the embedded engine, so no server is needed. Each connection is closed before the
// next database is made, so the files are complete on disk when the caller copies or opens them.
void CreateFromSchema(const std::string& folder, bool forced_writes) {
  for (const char* name : {"cbase", "gbase"}) {
    Connection connection(EmbeddedSettings(folder + "/" + name + ".fdb"));
    connection.CreateDatabase(forced_writes);
    RunScript(connection, ReadScript(SchemaFolder() + "/" + name + ".sql"));
    connection.Close();
  }
}

// A database made from the schema once and copied afterwards: creating one
// costs far more than copying its files. Kept in the build folder under the
// hash of the scripts, so an edited schema makes a new one; made in a private
// folder and renamed into place, so parallel tests never see half of one.
std::string Template() {
  const std::string scripts =
      ReadScript(SchemaFolder() + "/cbase.sql") + ReadScript(SchemaFolder() + "/gbase.sql");
  const std::filesystem::path root = ORLEN_DB_TEMPLATE_DIR;
  const std::filesystem::path ready = root / std::to_string(std::hash<std::string>{}(scripts));
  // gbase.fdb is the last file CreateFromSchema makes, and the folder gets this name only by the
  // rename below, so finding it means both databases are finished.
  if (std::filesystem::exists(ready / "gbase.fdb")) return ready.string();
  std::ostringstream private_name;
  // Process and thread id together give each maker its own folder, even for two threads of one
  // program.
  private_name << "making-" << getpid() << "-" << std::this_thread::get_id();
  const std::filesystem::path making = root / private_name.str();
  std::filesystem::remove_all(making);
  std::filesystem::create_directories(making);
  CreateFromSchema(making.string(), false);
  std::error_code lost_race;
  // Renaming onto a folder that already has files in it fails. That happens when another test
  // finished the same template first; its copy is equivalent, so this one is thrown away and the
  // other used.
  std::filesystem::rename(making, ready, lost_race);
  if (lost_race) std::filesystem::remove_all(making);
  return ready.string();
}

}  // namespace

void CreateTestDatabase(const std::string& folder, bool forced_writes) {
  // Forced writes are a setting stored in the database file, and the template is made with them
  // off, so a copy would have the wrong setting. Such a database is built from the scripts each
  // time.
  if (forced_writes) {
    CreateFromSchema(folder, true);
    return;
  }
  const std::string from = Template();
  for (const char* name : {"/cbase.fdb", "/gbase.fdb"}) {
    // copy_file without options throws if the target exists, so the folder must not hold these
    // databases yet.
    std::filesystem::copy_file(PathOf(from + name), PathOf(folder + name));
  }
}

// ---------------------------------------------------------------------------
// ClientHook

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
  std::function<void(const std::string&)> seen;
};
// Not null exactly while a hook is installed; Install sets it and the destructor of ClientHook
// clears it.
Installed* installed = nullptr;

// A Firebird status vector: the error code, then its text argument, then the end mark. The text is
// a constant with static lifetime, so its pointer stays valid after this function returns.
void Fail(IStatus* status) {
  const intptr_t vector[] = {isc_arg_gds, isc_random, isc_arg_string,
                             reinterpret_cast<intptr_t>(kInjectedFault), isc_arg_end};
  status->setErrors(vector);
}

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

// Stands in for the attachment's prepare. With `seen` set it gets each text and `part` is ignored;
// otherwise `action` runs when the text contains `part`. The original is then called with
// unchanged arguments, so if the action cut the link, the error the caller sees is the client's
// own.
IStatement* PrepareAfterAction(IAttachment* self, IStatus* status, ITransaction* transaction,
                               unsigned length, const char* sql, unsigned dialect,
                               unsigned flags) noexcept {
  // The client API lets a length of 0 mean a text ended by a null character.
  const std::string_view text(sql, length != 0 ? length : std::strlen(sql));
  if (installed->seen) {
    // Exceptions stop here: the function is noexcept, so one getting out would end the process.
    try {
      installed->seen(std::string(text));
    } catch (...) {
    }
  } else if (text.find(installed->part) != std::string_view::npos) {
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

// A function table belongs to the class and not to one object, so its address stays usable after
// the sample objects are released. The objects are made just to read their table pointers.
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
  dpb->dispose();
  provider->release();
  // Checked after the parameter block and the provider are released, so both are given back when
  // attaching fails too.
  check();
  Tables tables;
  tables.attachment = attachment->cloopVTable;
  ITransaction* transaction = attachment->startTransaction(&status, 0, nullptr);
  check();
  const char sql[] = "SELECT 1 FROM rdb$database";
  IStatement* statement =
      attachment->prepare(&status, transaction, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
  check();
  tables.statement = statement->cloopVTable;
  IMessageMetadata* output = statement->getOutputMetadata(&status);
  check();
  tables.output = output->cloopVTable;
  output->release();
  // Released from the inside out: the statement before its transaction, and both before the
  // attachment they belong to.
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
  // The metadata builder comes from the library's master interface, so this case needs no
  // attachment and uses nothing of `database` but the library.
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
  const Tables tables = TablesOf(database);
  Install(reinterpret_cast<void**>(&static_cast<IAttachment::VTable*>(tables.attachment)->prepare),
          reinterpret_cast<void*>(&PrepareAfterAction));
  // Set after Install, because Install creates the object that holds them.
  installed->part = std::move(part);
  installed->action = std::move(action);
}

ClientHook::ClientHook(std::function<void(const std::string& text)> seen,
                       const ConnectionSettings& database) {
  const Tables tables = TablesOf(database);
  Install(reinterpret_cast<void**>(&static_cast<IAttachment::VTable*>(tables.attachment)->prepare),
          reinterpret_cast<void*>(&PrepareAfterAction));
  installed->seen = std::move(seen);
}

// Refuses a second hook before anything is changed. A constructor that throws gets no destructor
// call, so a table entry replaced before the throw would never be put back.
void ClientHook::Install(void** entry, void* replacement) {
  if (installed != nullptr) throw std::logic_error("one client hook at a time");
  installed = new Installed;
  entry_ = entry;
  original_ = *entry;
  installed->original = original_;
  *entry = replacement;
}

ClientHook::~ClientHook() {
  *entry_ = original_;
  // Deleted after the original entry is back, since PrepareAfterAction reads this object whenever
  // it is called through the table.
  delete installed;
  installed = nullptr;
}

}  // namespace orlen::db::testing
