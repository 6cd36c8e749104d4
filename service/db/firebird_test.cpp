// The database layer against real databases through the embedded engine.
#include "service/db/firebird.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/program_folder.h"
#include "service/db/test_support.h"

namespace orlen::db {
namespace {

using testing::ClientHook;

using testing::CreateTestDatabase;
using testing::EmbeddedSettings;
using testing::ServerRunning;
using testing::ServerSettings;
using testing::TempFolder;

// Each test runs on databases of its own: SetUp makes a folder named after the running test,
// creates the test databases in it and attaches to cbase.fdb. What one test commits therefore
// never reaches another, so tests can expect exact row counts and reuse ids.
class FirebirdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>(
        std::string("db-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The files must exist before the connection is made, since Open attaches to a database and
    // does not create one.
    CreateTestDatabase(folder_->Path());
    connection_ = std::make_unique<Connection>(EmbeddedSettings(Database()));
    connection_->Open();
  }

  std::string Database() const { return folder_->Path() + "/cbase.fdb"; }

  // The one value a SELECT gives, as text.
  std::string Single(Connection& connection, const std::string& sql) {
    // A transaction of its own for each call: it starts with the query, sees what is committed by
    // then and is rolled back when the function returns. The query is declared after it and so is
    // destroyed first, as the layer demands.
    Transaction transaction(connection);
    Query query(transaction);
    query.SetSql(sql);
    query.Open();
    // A missing row is recorded with its SQL, but the function goes on; AsText then throws Error
    // because there is no current row.
    EXPECT_TRUE(query.Next()) << sql;
    return query.AsText(0);
  }

  // Members are destroyed in reverse order, so the connection closes before the folder object
  // goes. Swapping the two would end the folder while the database is still attached.
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<Connection> connection_;
};

TEST_F(FirebirdTest, TestDatabaseHoldsTheTablesAndAnEmptyPhotoDatabase) {
  // The list names 13 tables, so one missing gives "12". Tables beyond the list do not change the
  // count.
  EXPECT_EQ(Single(*connection_,
                   "SELECT count(*) FROM rdb$relations WHERE rdb$system_flag=0 AND "
                   "rdb$relation_name IN ('FB_USR','FB_KEY','FB_KEY_H','FB_TDG','FB_TDG_R','FB_DO',"
                   "'FB_GKEY_ODO','FB_UPD','FB_POD','FB_ODO','FB_ODO2','FB_DVS','FB_EVN')"),
            "13");
  EXPECT_EQ(Single(*connection_, "SELECT trim(rdb$character_set_name) FROM rdb$database"),
            "WIN1251");
  // The photo database is a second file beside the first and needs an attachment of its own.
  // System flag 0 marks user tables, so "0" means that no table has been created in it.
  Connection photo(EmbeddedSettings(folder_->Path() + "/gbase.fdb"));
  photo.Open();
  EXPECT_EQ(Single(photo, "SELECT count(*) FROM rdb$relations WHERE rdb$system_flag=0"), "0");
}

// Three names fill five places here: v1 goes to id, tabnum and podr, V3 to fname and dop4 to the
// last column. The values are read back column by column to show that each reached its place, and
// that quoted text and the trailing comment gave no parameter.
TEST_F(FirebirdTest, NamedParametersRepeatedAndInsideLiterals) {
  Transaction transaction(*connection_);
  Statement statement(transaction);
  // v1 twice; ':v2' inside a literal is text, not a parameter; 'now' stays a literal.
  statement.SetSql(
      "INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) "
      "VALUES (:v1,':v2',:V3,'now',:v1,:v1,:dop4) -- :v9 is a comment");
  // One call binds all three places of v1, which is why 42 is read back below both as a number and
  // as the text "42".
  statement.SetParam("v1", int64_t{42});
  statement.SetParam("v3", "first");
  statement.SetParam("DOP4", "X1");
  statement.Execute();
  // The name does occur in the SQL, but only inside a literal, so it is as unknown as v9 in the
  // comment.
  EXPECT_THROW(statement.SetParam("v2", "x"), Error);  // no such parameter
  EXPECT_THROW(statement.SetParam("v9", "x"), Error);

  Query query(transaction);
  // :id and :ID are one parameter. Were they two, the single SetParam below would leave one unset
  // and Open would throw.
  query.SetSql("SELECT id,lname,fname,sname,tabnum,podr,dop4 FROM fb_usr WHERE id=:id AND id=:ID");
  query.SetParam("id", int64_t{42});
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsText(1), ":v2");
  EXPECT_EQ(query.AsText(2), "first");
  EXPECT_EQ(query.AsText(3), "now");
  EXPECT_EQ(query.AsText(4), "42");  // a number bound into a text column
  EXPECT_EQ(query.AsInt64(5), 42);
  EXPECT_EQ(query.AsText(6), "X1");
  EXPECT_FALSE(query.Next());

  // 'now' as the server's time in INSERT ... SELECT.
  statement.SetSql(
      "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM fb_usr "
      "WHERE dop4=:dop4");
  statement.SetParam("dop4", "X1");
  statement.Execute();
  // Execute has committed and ended the transaction, so this Open starts it anew. The expected row
  // carries id 42, copied from fb_usr by the INSERT ... SELECT.
  query.SetSql("SELECT id_upd, time_upd FROM fb_upd");
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsInt64(0), 42);
  // The same literal that stayed the text "now" in a text column became a timestamp here. The
  // server's clock supplies it, so only a lower bound for the year can be checked.
  EXPECT_GE(query.AsDateTime(1).year, 2024);
}

TEST_F(FirebirdTest, EveryParameterMustBeSetAndSqlTextReplacesThem) {
  Transaction transaction(*connection_);
  Statement statement(transaction);
  statement.SetSql("DELETE FROM fb_usr WHERE id=:id AND dop4=:dop4");
  statement.SetParam("id", int64_t{1});
  // Only id is set. The failure leaves the values in place, so setting dop4 alone is enough for
  // the next Execute to run.
  EXPECT_THROW(statement.Execute(), Error);
  statement.SetParam("dop4", "x");
  statement.Execute();
  // The very same text is set again on purpose: SetSql drops the values even when the SQL does not
  // change.
  statement.SetSql("DELETE FROM fb_usr WHERE id=:id AND dop4=:dop4");
  EXPECT_THROW(statement.Execute(), Error);  // values forgotten with the new text
}

TEST_F(FirebirdTest, ColumnReadingRules) {
  // ExecuteImmediate commits the new table before the next call uses it; Firebird does not let a
  // table be filled in the transaction that creates it.
  connection_->ExecuteImmediate(
      "CREATE TABLE kinds (c CHAR(8), v VARCHAR(20), s SMALLINT, i INTEGER, b BIGINT, "
      "n NUMERIC(10,2), d DOUBLE PRECISION, ts TIMESTAMP, dt DATE, tm TIME, big BIGINT)");
  connection_->ExecuteImmediate(
      "INSERT INTO kinds VALUES ('ab', ' 17 ', -5, 2147483647, -9000000000, 12.35, 2.5, "
      "'2026-12-13 08:00:00.1234', '2024-02-29', '13:14:15.5', 4294967296)");
  // Only c is named and no column has a default, so all eleven columns of this row are NULL.
  connection_->ExecuteImmediate("INSERT INTO kinds (c) VALUES (NULL)");

  Transaction transaction(*connection_);
  Query query(transaction);
  // NULLS LAST fixes which row comes first. Firebird sorts NULL first in ascending order by
  // default, which would put the empty row before the 'ab' row.
  query.SetSql("SELECT c, v, s, i, b, n, d, ts, dt, tm, big FROM kinds ORDER BY c NULLS LAST");
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.ColumnCount(), 11);
  // CHAR loses its trailing blanks; VARCHAR keeps its own.
  EXPECT_EQ(query.AsText(0), "ab");
  EXPECT_EQ(query.AsText(1), " 17 ");
  // The blanks around the digits do not matter when text is read as a number, while AsText above
  // keeps them.
  EXPECT_EQ(query.AsInt32(1), 17);  // text holding a whole number
  EXPECT_THROW(query.AsInt32(0), Error);
  // numbers as text give their decimal digits
  EXPECT_EQ(query.AsText(2), "-5");
  EXPECT_EQ(query.AsText(3), "2147483647");
  EXPECT_EQ(query.AsText(4), "-9000000000");
  EXPECT_EQ(query.AsText(5), "12.35");
  EXPECT_EQ(query.AsText(6), "2.5");
  EXPECT_EQ(query.AsInt32(2), -5);
  EXPECT_EQ(query.AsInt32(3), 2147483647);
  EXPECT_EQ(query.AsInt64(4), -9000000000);
  // A scaled number read as an integer loses its fraction. 12.35 gives 12 whether it is cut or
  // rounded, so this line does not settle which of the two happens.
  EXPECT_EQ(query.AsInt64(5), 12);
  EXPECT_THROW(query.AsInt32(4), Error);   // beyond 32 bits
  // 4294967296 is 2^32, whose low 32 bits are all zero. A plain narrowing would quietly give 0,
  // the same as NULL, so the range has to be checked before the cast.
  EXPECT_THROW(query.AsInt32(10), Error);  // beyond 32 bits
  EXPECT_EQ(query.AsInt64(10), 4294967296);
  // The column holds .1234 seconds, while DateTime counts milliseconds: the fourth digit is
  // dropped and 123 remains.
  EXPECT_EQ(query.AsDateTime(7), (DateTime{2026, 12, 13, 8, 0, 0, 123}));
  // A DATE has no time part and reads as midnight. A TIME has no day and reads on 1899-12-30, the
  // day of the zero date-time, so 13:14:15.5 becomes that day with 500 milliseconds.
  EXPECT_EQ(query.AsDateTime(8), (DateTime{2024, 2, 29, 0, 0, 0, 0}));
  EXPECT_EQ(query.AsDateTime(9), (DateTime{1899, 12, 30, 13, 14, 15, 500}));
  EXPECT_EQ(query.AsText(7), "2026-12-13 08:00:00.123");
  // Text converts to a number when read, but not to a date-time.
  EXPECT_THROW(query.AsDateTime(1), Error);
  // Positions count from 0, so with eleven columns 10 is the last one and 11 the first that is out
  // of range.
  EXPECT_THROW(query.AsText(11), Error);  // no such column

  // NULL reads as 0, 0, the zero date-time and empty text, whatever the type.
  ASSERT_TRUE(query.Next());
  for (int column = 0; column < 11; ++column) {
    EXPECT_TRUE(query.IsNull(column));
    EXPECT_EQ(query.AsInt32(column), 0);
    EXPECT_EQ(query.AsInt64(column), 0);
    EXPECT_EQ(query.AsDateTime(column), DateTime{});
    // Spells out what DateTime{} stands for. The check above would still pass if the zero
    // date-time moved to another day; this one would not.
    EXPECT_EQ(query.AsDateTime(column), (DateTime{1899, 12, 30, 0, 0, 0, 0}));
    EXPECT_EQ(query.AsText(column), "");
  }
  EXPECT_FALSE(query.Next());
  // The Next that returned false has closed the result, so the read below throws instead of
  // repeating the last row.
  EXPECT_FALSE(query.IsOpen());
  EXPECT_THROW(query.AsText(0), Error);  // no current row
}

// An aggregate without GROUP BY gives one row even when no row matches. Next returning true
// therefore does not mean that data was found, and the NULL maximum reads as 0.
TEST_F(FirebirdTest, MaxOverNoRowsIsOneNullRow) {
  Transaction transaction(*connection_);
  Query query(transaction);
  query.SetSql("SELECT max(dn) FROM fb_key WHERE guid=:user");
  query.SetParam("user", int64_t{7});
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsInt32(0), 0);
  EXPECT_FALSE(query.Next());
}

TEST_F(FirebirdTest, CyrillicTextTravelsAsWin1251) {
  const std::string name = "Иванов Пётр «№1»";
  Transaction transaction(*connection_);
  Statement statement(transaction);
  statement.SetSql("INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (:v1,:v2,:v3,:v4,:v5)");
  statement.SetParam("v1", int64_t{1});
  statement.SetParam("v2", int64_t{1001});
  statement.SetParam("v3", name);
  statement.SetParam("v4", "clWhite");
  statement.SetParam("v5", "");
  statement.Execute();

  Query query(transaction);
  // One byte per character in the database; the Cyrillic literal in the SQL
  // text matches too.
  query.SetSql(
      "SELECT name, octet_length(name), upper(name), id FROM fb_pod "
      "WHERE name = 'Иванов Пётр «№1»' AND sname = ''");
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsText(0), name);
  // The name has 16 characters and takes 16 bytes in WIN1251. In UTF-8 the same text takes 30, so
  // a count above 16 would mean that it was stored unconverted.
  EXPECT_EQ(query.AsInt32(1), 16);
  // The server can only raise Cyrillic letters, "ё" among them, when it knows the column's
  // character set. The signs and the digit stay as they are.
  EXPECT_EQ(query.AsText(2), "ИВАНОВ ПЁТР «№1»");
}

TEST_F(FirebirdTest, TextAndDateTimeParametersConvertToTheColumnType) {
  Transaction transaction(*connection_);
  Statement statement(transaction);
  statement.SetSql("INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (:key,:dt,:v3,:v4)");
  statement.SetParam("key", "31");  // decimal text into a BIGINT
  statement.SetParam("dt", DateTime{2026, 1, 2, 3, 4, 5, 678});
  statement.SetParam("v3", int64_t{-1});
  statement.SetParam("v4", std::string(300, 'x'));  // longer than the column
  // Text too long for its column is an error and is not cut to fit.
  EXPECT_THROW(statement.Execute(), Error);
  // Only the failing value is replaced; key, dt and v3 keep theirs from before the failed Execute.
  statement.SetParam("v4", "Doe John");
  statement.Execute();
  statement.SetParam("key", "");  // empty text is no number
  try {
    statement.Execute();
    FAIL() << "empty text accepted as a number";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("conversion error from string"), std::string::npos)
        << e.what();
  }

  Query query(transaction);
  query.SetSql("SELECT id, att, usr, usr_fn FROM fb_key_h");
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsInt64(0), 31);
  EXPECT_EQ(query.AsDateTime(1), (DateTime{2026, 1, 2, 3, 4, 5, 678}));
  EXPECT_EQ(query.AsInt64(2), -1);
  EXPECT_EQ(query.AsText(3), "Doe John");
  // Three executions, one row: the two that failed left nothing behind.
  EXPECT_FALSE(query.Next());
}

TEST_F(FirebirdTest, EachStatementIsCommittedOnItsOwn) {
  Transaction writer(*connection_);
  Statement statement(writer);
  Connection other(EmbeddedSettings(Database()));
  other.Open();
  Transaction reader(other);
  Query query(reader);  // one read-committed transaction for every look
  for (int64_t id = 1; id <= 3; ++id) {
    statement.SetSql("INSERT INTO fb_evn (id, dvs) VALUES (:id, :dvs)");
    statement.SetParam("id", id);
    statement.SetParam("dvs", "0001000A");
    statement.Execute();
    EXPECT_FALSE(writer.IsActive());
    query.SetSql("SELECT count(*) FROM fb_evn");
    query.Open();
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.AsInt64(0), id);
  }
  EXPECT_TRUE(reader.IsActive());  // never committed by anyone, still sees every commit
  // A statement that does not prepare leaves no transaction behind either.
  statement.SetSql("INSERT INTO no_such_table (id) VALUES (1)");
  EXPECT_THROW(statement.Execute(), Error);
  EXPECT_FALSE(writer.IsActive());
}

// Each kind of transaction as the database itself describes it while it
// runs; one that only reads may not write.
TEST_F(FirebirdTest, EachKindOfTransactionAsTheDatabaseSeesIt) {
  struct Case {
    Isolation isolation;
    const char* read_only;  // MON$READ_ONLY
    const char* mode;       // MON$ISOLATION_MODE: 1 snapshot, 2 read committed record version
  } cases[] = {
      {Isolation::kReadCommitted, "0", "2"},
      {Isolation::kReadCommittedReadOnly, "1", "2"},
      {Isolation::kSnapshot, "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + std::string(c.read_only));
    Transaction transaction(*connection_, c.isolation);
    Query query(transaction);
    query.SetSql(
        "SELECT MON$READ_ONLY, MON$ISOLATION_MODE FROM MON$TRANSACTIONS WHERE "
        "MON$TRANSACTION_ID = CURRENT_TRANSACTION");
    query.Open();
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.AsText(0), c.read_only);
    EXPECT_EQ(query.AsText(1), c.mode);
    query.Close();
    Statement statement(transaction);
    statement.SetSql("INSERT INTO fb_evn (id, dvs) VALUES (1, '0001000A')");
    if (c.read_only == std::string("1")) {
      EXPECT_THROW(statement.Execute(), Error);
    } else {
      statement.Execute();
      connection_->ExecuteImmediate("DELETE FROM fb_evn");
    }
  }
}

TEST_F(FirebirdTest, UnitCommitsItsStatementsTogetherOrNone) {
  Transaction writer(*connection_);
  Statement statement(writer);
  Query own(writer);  // reads in the unit's transaction
  Connection other(EmbeddedSettings(Database()));
  other.Open();
  const auto insert = [&](int64_t id) {
    statement.SetSql("INSERT INTO fb_pod (id, name) VALUES (:id, 'a')");
    statement.SetParam("id", id);
    statement.Execute();
  };
  const auto own_count = [&] {
    own.SetSql("SELECT count(*) FROM fb_pod");
    own.Open();
    EXPECT_TRUE(own.Next());
    return own.AsText(0);
  };
  {
    Unit unit(writer);
    // The constructor throws, so no second unit exists and no destructor runs for it. The outer
    // unit is untouched and can still commit.
    EXPECT_THROW(Unit{writer}, Error);  // no nesting
    insert(1);
    insert(2);
    EXPECT_TRUE(writer.IsActive());
    EXPECT_EQ(own_count(), "2");                                   // the unit sees its own rows
    EXPECT_EQ(Single(other, "SELECT count(*) FROM fb_pod"), "0");  // nobody else does yet
    unit.Commit();
    EXPECT_FALSE(writer.IsActive());
  }
  EXPECT_EQ(Single(other, "SELECT count(*) FROM fb_pod"), "2");

  // A failing statement leaves the unit's earlier ones to its rollback.
  {
    // Id 1 was committed by the first unit, so inserting it again fails. Inside a unit that
    // failure does not end the transaction; row 3 goes only when the block is left without
    // Commit(), and the count stays at 2.
    Unit unit(writer);
    insert(3);
    EXPECT_THROW(insert(1), Error);  // duplicate key
    EXPECT_TRUE(writer.IsActive());
  }
  EXPECT_FALSE(writer.IsActive());
  EXPECT_EQ(Single(other, "SELECT count(*) FROM fb_pod"), "2");

  // Outside a unit every statement commits on its own again.
  insert(4);
  EXPECT_FALSE(writer.IsActive());
  // Rows 1, 2 and 4 are there; row 3 was rolled back with its unit.
  EXPECT_EQ(Single(other, "SELECT count(*) FROM fb_pod"), "3");
}

TEST_F(FirebirdTest, PingTellsWhetherTheAttachmentWorks) {
  EXPECT_TRUE(connection_->Ping());
  connection_->Close();
  // A closed connection is answered with false, not with an Error.
  EXPECT_FALSE(connection_->Ping());
}

TEST_F(FirebirdTest, EachTextIsPreparedOncePerConnection) {
  Transaction transaction(*connection_);
  Statement statement(transaction);
  const std::string sql = "INSERT INTO fb_tdg (userid, flag1) VALUES (:user, :fl)";
  for (int64_t i = 0; i < 50; ++i) {
    statement.SetSql(sql);
    statement.SetParam("user", i);
    statement.SetParam("fl", i % 2 == 0 ? "1" : "2");  // kinds change, preparation stays
    // The last value set for a name wins, so each row gets the number i and not the text from the
    // line above.
    statement.SetParam("fl", i);
    statement.Execute();
  }
  // Counts the INSERT statements that the server holds for this attachment. The counting query
  // begins with SELECT and so does not count itself. Single gives each look a new transaction,
  // which matters because the monitoring tables stay frozen within one.
  const auto prepared = [&] {
    return Single(*connection_,
                  "SELECT count(*) FROM mon$statements WHERE mon$attachment_id = "
                  "current_connection AND mon$sql_text STARTING WITH 'INSERT INTO fb_tdg'");
  };
  EXPECT_EQ(prepared(), "1");
  // All 50 executions took effect although the text was prepared a single time.
  EXPECT_EQ(Single(*connection_, "SELECT count(*) FROM fb_tdg"), "50");

  // After a reconnect the same objects prepare again on the new attachment.
  connection_->Close();
  EXPECT_FALSE(transaction.IsActive());
  connection_->Open();
  statement.SetSql(sql);
  statement.SetParam("user", int64_t{99});
  statement.SetParam("fl", int64_t{1});
  statement.Execute();
  EXPECT_EQ(prepared(), "1");
}

// A plan names the index a condition is met by, or NATURAL for a read of the
// whole table; nothing runs, not even in a read-only transaction, and no
// value is needed.
TEST_F(FirebirdTest, PlanOfATextWithoutRunningIt) {
  connection_->ExecuteImmediate("INSERT INTO fb_key_h (id) VALUES (5)");
  Transaction transaction(*connection_, Isolation::kSnapshot);
  Statement statement(transaction);
  Query query(transaction);
  struct Case {
    Command& command;
    const char* sql;
    const char* plan;
  } cases[] = {
      {statement, "DELETE FROM fb_key_h WHERE id=:key", "PLAN (FB_KEY_H INDEX (FB_KEY_H_ID))"},
      {statement, "DELETE FROM fb_key_h WHERE usr=:key", "PLAN (FB_KEY_H NATURAL)"},
      {query, "SELECT id FROM fb_key_h WHERE id=:key", "PLAN (FB_KEY_H INDEX (FB_KEY_H_ID))"},
      {statement,
       "DELETE FROM fb_key_h WHERE id IN (SELECT id FROM fb_key WHERE guid=:uid AND descr=:dop4)",
       "PLAN (FB_KEY INDEX (RDB$PRIMARY2))\nPLAN (FB_KEY_H NATURAL)"},
  };
  for (Case& c : cases) {
    c.command.SetSql(c.sql);
    EXPECT_EQ(c.command.Plan(), c.plan) << c.sql;
  }
  transaction.Rollback();
  EXPECT_EQ(Single(*connection_, "SELECT count(*) FROM fb_key_h"), "1");
  statement.SetSql("DELETE FROM fb_key_h WHERE id=");
  EXPECT_THROW(statement.Plan(), Error);
}

TEST_F(FirebirdTest, CloseReleasesOpenResultsAndTransactions) {
  connection_->ExecuteImmediate("INSERT INTO fb_pod (id, name) VALUES (1, 'a')");
  connection_->ExecuteImmediate("INSERT INTO fb_pod (id, name) VALUES (2, 'b')");
  Transaction transaction(*connection_);
  Query query(transaction);
  query.SetSql("SELECT id FROM fb_pod ORDER BY id");
  query.Open();
  ASSERT_TRUE(query.Next());
  // Closing ends the open result and the transaction under the query, yet the objects stay usable.
  // Afterwards reading a column or opening the query throws, while Next just returns false.
  connection_->Close();  // mid-result
  EXPECT_FALSE(connection_->IsOpen());
  EXPECT_FALSE(query.IsOpen());
  // The statements went with the connection: the query holds none of them.
  EXPECT_EQ(query.ColumnCount(), 0);
  EXPECT_THROW(query.AsInt64(0), Error);
  EXPECT_FALSE(query.Next());
  EXPECT_THROW(query.Open(), Error);  // not connected
  connection_->Open();
  // The SQL text outlives the closed connection: no SetSql is needed, and Open starts the
  // transaction and prepares the text again.
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsInt64(0), 1);
  // Setting a new text closes the result; the transaction goes on.
  query.SetSql("SELECT name FROM fb_pod WHERE id=:id");
  EXPECT_FALSE(query.IsOpen());
  query.SetParam("id", int64_t{2});
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsText(0), "b");
}

// Calls of the client library that a real database does not fail on cue,
// made to fail: each failure is an Error with the client's message, and
// nothing of the failed preparation stays behind, so the same text works
// once the client does.
TEST_F(FirebirdTest, FailingClientCallsAreErrorsAndLeaveNothingHalfDone) {
  connection_->ExecuteImmediate("INSERT INTO fb_pod (id, name) VALUES (1, 'a')");
  Transaction transaction(*connection_);
  Query query(transaction);
  Statement statement(transaction);
  // Takes the whole way from setting the text to reading a value, so a failure in any of its steps
  // comes out of this one call. Both lambdas return text to fit the same table of cases.
  const auto read = [&] {
    query.SetSql("SELECT name FROM fb_pod WHERE id=:id");
    query.SetParam("id", int64_t{1});
    query.Open();
    EXPECT_TRUE(query.Next());
    return query.AsText(0);
  };
  const auto write = [&] {
    statement.SetSql("UPDATE fb_pod SET sname=:v1 WHERE id=:id");
    statement.SetParam("v1", "b");
    statement.SetParam("id", int64_t{1});
    statement.Execute();
    return std::string("done");
  };
  const struct {
    ClientHook::Call call;
    std::function<std::string()> run;
    std::string result;
  } cases[] = {
      {ClientHook::Call::kDescribeOutput, read, "a"},
      {ClientHook::Call::kDescribeColumn, read, "a"},
      {ClientHook::Call::kParameterType, write, "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    {
      // The hook lives only in this inner block. It is gone before the second run below, which
      // must then succeed with the same objects and the same text.
      ClientHook fault(c.call, EmbeddedSettings(Database()));
      try {
        c.run();
        // Records the failure without leaving the test, unlike FAIL(), so the remaining cases
        // still run.
        ADD_FAILURE() << "the failure was dropped";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(testing::kInjectedFault), std::string::npos)
            << e.what();
      }
    }
    EXPECT_EQ(c.run(), c.result);
  }
}

TEST_F(FirebirdTest, ErrorsCarryTheDatabaseMessage) {
  Transaction transaction(*connection_);
  Statement statement(transaction);
  statement.SetSql("DELETE FROM no_such_table WHERE id=:id");
  statement.SetParam("id", int64_t{1});
  try {
    statement.Execute();
    FAIL();
  } catch (const Error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Table unknown"), std::string::npos) << message;
    // Firebird folds unquoted names to upper case, so the message does not spell the table as the
    // SQL does.
    EXPECT_NE(message.find("NO_SUCH_TABLE"), std::string::npos) << message;
  }
  // A failed statement is rolled back; the connection goes on.
  statement.SetSql("INSERT INTO fb_pod (id, name) VALUES (:id, 'a')");
  statement.SetParam("id", int64_t{1});
  statement.Execute();
  // The values are still set, so this repeats the same insert with id 1 and meets the committed
  // row. The rollback that follows leaves the transaction inactive and the count at 1.
  EXPECT_THROW(statement.Execute(), Error);  // duplicate key
  EXPECT_FALSE(transaction.IsActive());
  EXPECT_EQ(Single(*connection_, "SELECT count(*) FROM fb_pod"), "1");

  Query query(transaction);
  query.SetSql("DELETE FROM fb_pod");
  EXPECT_THROW(query.Open(), Error);  // a query needs rows
  // The DELETE given to a Query was refused and the row is still there.
  EXPECT_EQ(Single(*connection_, "SELECT count(*) FROM fb_pod"), "1");
}

TEST_F(FirebirdTest, LockConflictFailsAtOnce) {
  connection_->ExecuteImmediate("INSERT INTO fb_pod (id, name) VALUES (1, 'a')");
  Transaction first(*connection_);
  // A Query has to hold the lock: a Statement commits right after it runs, which would release the
  // row at once.
  Query holder(first);  // holds the row in a transaction that stays open
  holder.SetSql("SELECT id FROM fb_pod WHERE id=:id WITH LOCK");
  holder.SetParam("id", int64_t{1});
  holder.Open();
  // WITH LOCK locks rows as they are fetched, so the row must be read before the other side tries
  // to change it.
  ASSERT_TRUE(holder.Next());

  Connection other(EmbeddedSettings(Database()));
  other.Open();
  Transaction second(other);
  Statement statement(second);
  statement.SetSql("UPDATE fb_pod SET name='c' WHERE id=:id");
  statement.SetParam("id", int64_t{1});
  try {
    // Transactions do not wait for locks, so the update fails at once. With waiting, the test
    // would hang, because the first transaction stays open until the test ends.
    statement.Execute();
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("update conflicts with concurrent update"),
              std::string::npos)
        << e.what();
  }
}

TEST(FirebirdOpen, FailuresBecomeErrors) {
  TempFolder folder("db-open-failures");
  CreateTestDatabase(folder.Path());
  struct Case {
    ConnectionSettings settings;
    std::string message_part;
  };
  // Each case fails at another stage: a library path with no file, a file that is no library, a
  // database that does not exist, and oversized connection parameters. The first path ends in the
  // usual library name, so it also shows that a copy installed elsewhere is not picked up instead.
  const Case cases[] = {
      {{folder.Path() + "/libfbclient.so", folder.Path() + "/cbase.fdb", "SYSDBA", "x"},
       "cannot open shared object file"},
      {{"/etc/hostname", folder.Path() + "/cbase.fdb", "SYSDBA", "x"}, "Firebird client library"},
      {EmbeddedSettings(folder.Path() + "/missing.fdb"), "missing.fdb"},
      // More than the client can put into its connection parameters; in
      // process the password is not checked, so only its own error tells.
      {{PackagedClientLibrary(), folder.Path() + "/cbase.fdb", "SYSDBA",
        std::string(2'000'000, 'p')},
       "Clumplet buffer size limit reached"},
  };
  for (const Case& c : cases) {
    Connection connection(c.settings);
    try {
      connection.Open();
      FAIL() << c.settings.database;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    // A failed Open must leave the connection closed, with nothing half attached for the
    // destructor to deal with.
    EXPECT_FALSE(connection.IsOpen());
  }
}

// A folder named in Cyrillic, opened in-process and through the server in the
// forms a site writes into the settings.
TEST(FirebirdOpen, DatabaseInAFolderNamedInCyrillic) {
  TempFolder folder("db-cyrillic");
  // The name holds a blank as well as Cyrillic letters, so both have to survive the way to the
  // client and the server.
  const std::string base = folder.Path() + "/База данных";
  std::filesystem::create_directories(PathOf(base));
  CreateTestDatabase(base);
  std::vector<ConnectionSettings> forms = {EmbeddedSettings(base + "/cbase.fdb")};
  // The server forms are tried only where a server runs; elsewhere the test covers the in-process
  // form alone.
  if (ServerRunning()) {
    forms.push_back(ServerSettings(base + "/cbase.fdb"));
    ConnectionSettings localhost = ServerSettings(base + "/gbase.fdb");
    // Keeps the user and password of the server settings and changes only how the database is
    // written, to "host:path" with localhost as the host.
    localhost.database = "localhost:" + base + "/gbase.fdb";
    forms.push_back(localhost);
  }
  for (const ConnectionSettings& settings : forms) {
    Connection connection(settings);
    try {
      connection.Open();
    } catch (const Error& e) {
      ADD_FAILURE() << settings.database << ": " << e.what();
      // Goes on to the next form, so one run shows every form that cannot be opened.
      continue;
    }
    Transaction transaction(connection);
    Query query(transaction);
    // Asks the engine which file it has attached, so a name garbled on the way shows up in the
    // answer.
    query.SetSql("SELECT mon$database_name FROM mon$database");
    query.Open();
    ASSERT_TRUE(query.Next());
    // The server names the very file, its name read right.
    EXPECT_TRUE(query.AsText(0).ends_with("/База данных/cbase.fdb") ||
                query.AsText(0).ends_with("/База данных/gbase.fdb"))
        << query.AsText(0);
  }
}

}  // namespace
}  // namespace orlen::db
