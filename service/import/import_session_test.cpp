#include "service/import/import_session.h"

#include <gtest/gtest.h>

#include <string>

#include "service/exchange/test_http_server.h"
#include "service/import/sql_actions.h"
#include "service/import/test_db.h"
#include "service/worker/test_clock.h"

namespace orlen {
namespace {

using Kind = Outcome::Kind;

std::string Response(int status, const std::string& body) {
  return "HTTP/1.0 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One session on a fresh database, as the worker runs it.
struct Session {
  testing::TestDb db;
  testing::TestClock clock{{2026, 3, 10, 12, 0, 0, 0}};
  db::Transaction query_transaction{db.Connection()};
  db::Transaction statement_transaction{db.Connection()};
  db::Query query{query_transaction};
  db::Statement statement{statement_transaction};
  SqlActions actions{statement, "EX", clock};
  UserTable json_users, db_users;
  std::vector<std::string> lines;
  ImportSession session{query,
                        actions,
                        "EX",
                        clock,
                        [this](const std::string& line, bool) { lines.push_back(line); },
                        json_users,
                        db_users};

  // The steps up to the users for a reply from a loopback server.
  Outcome Reply(const std::string& response) {
    orlen::testing::TestHttpServer server(orlen::testing::Reply(response));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/import";
    if (Outcome o = session.Request(url, "L1", {}); !o.Ok()) return o;
    if (Outcome o = session.ReadReply(); !o.Ok()) return o;
    return session.FindUsers();
  }
};

// Each early end of a session is a failure with the journal's text; none is
// a statement failure, and none records anything itself.
TEST(ImportSession, TheReplysStepsEndWithTheJournalsText) {
  struct Case {
    std::string response;
    Kind kind;
    std::string error;  // the error, or how it begins
  } cases[] = {
      {Response(200, R"({"d":[]})"), Kind::kDone, ""},
      {Response(500, "<html>no</html>"), Kind::kFailed, "JSON format error"},
      {Response(200, R"({"x":[]})"), Kind::kFailed, "JSON format error (field \"d\")"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n{", Kind::kFailed,
       "Http ResultCode="},  // cut short: not answered
  };
  for (const Case& c : cases) {
    Session s;
    const Outcome o = s.Reply(c.response);
    EXPECT_EQ(o.kind, c.kind) << c.response;
    EXPECT_EQ(o.error.substr(0, c.error.size()), c.error) << c.response;
    if (c.error != "Http ResultCode=") {
      EXPECT_EQ(o.error, c.error) << c.response;
    }
    EXPECT_TRUE(s.lines.empty());
  }
}

TEST(ImportSession, DivisionsAndTheUsers) {
  {
    Session s;  // no access scheme
    s.db.Run("INSERT INTO fb_odo (id,name,flag1) VALUES (76,'Old',0);\n");
    const Outcome o = s.session.LoadDivisions();
    EXPECT_EQ(o.kind, Kind::kFailed);
    EXPECT_EQ(o.error, "Access scheme not found");
  }
  {
    Session s;  // a load that fails is a statement failure
    s.db.Connection().Close();
    EXPECT_EQ(s.session.LoadDivisions().kind, Kind::kStatementFailed);
  }
  struct Case {
    std::string reply;
    Kind kind;
    std::string error;
    int64_t added;
  } cases[] = {
      {R"({"d":[{"t":"T1","n":"Petrov Petr","k":"1F","c":"Sales"}]})", Kind::kDone, "", 1},
      {R"({"d":[{"t":"T1","n":"Petrov Petr","k":"1F"}]})", Kind::kFailed,
       "JSON format error (field \"c\")", 0},
      {R"({"d":[{"t":"T1","n":"A","k":"","c":"Sales"},{"t":"T1","n":"B","k":"","c":"Sales"}]})",
       Kind::kFailed, "JSON format error (field \"t\" twice: T1)", 0},
  };
  for (const Case& c : cases) {
    Session s;
    s.db.Run(testing::kBase);
    ASSERT_TRUE(s.Reply(Response(200, c.reply)).Ok()) << c.reply;
    ASSERT_TRUE(s.session.LoadDivisions().Ok());
    EXPECT_EQ(s.session.Scheme(), 77);
    const Outcome o = s.session.ImportUsers();
    EXPECT_EQ(o.kind, c.kind) << c.reply;
    EXPECT_EQ(o.error, c.error) << c.reply;
    if (o.Ok()) {
      EXPECT_EQ(s.session.Counters().added, c.added);
      EXPECT_TRUE(s.session.Ended().Ok());
      EXPECT_TRUE(s.session.Ended().problems.empty());
    }
  }
}

// The guarded loading of the owned users: a statement failure with the
// database's message.
TEST(ImportSession, OwnedUsersThatCannotBeLoadedAreAStatementFailure) {
  Session s;
  s.db.Run(testing::kBase);
  ASSERT_TRUE(s.Reply(Response(200, R"({"d":[{"t":"T1","n":"A","k":"","c":"Sales"}]})")).Ok());
  ASSERT_TRUE(s.session.LoadDivisions().Ok());
  s.db.Connection().Close();
  const Outcome o = s.session.ImportUsers();
  EXPECT_EQ(o.kind, Kind::kStatementFailed);
  EXPECT_FALSE(o.error.empty());
}

}  // namespace
}  // namespace orlen
