// The simulator as a real process, reached over loopback with the service's
// own client.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "service/exchange/client.h"
#include "tests/support/sim_process.h"

namespace orlen::sim {
namespace {

using testing::ReadFile;
using testing::SimProcess;
using testing::TempDir;
using testing::WriteFile;

// Compared byte for byte with the import reply, Cyrillic letters included.
const char kUsers[] = "{\"d\":[{\"t\":\"T1\",\"n\":\"Иванов Иван\",\"k\":\"1F\",\"c\":\"Склад\"}]}";

TEST(SimProcess, AnswersImportAndExportAsTheFormatsSay) {
  TempDir dir;
  WriteFile(dir / "users.json", kUsers);
  // Port 0 lets the system pick a free port, so tests do not collide with each other or with a
  // running simulator.
  SimProcess sim(dir, {"--port", "0", "--users", dir / "users.json", "--events",
                       dir / "events.jsonl", "--verbose"});
  ASSERT_GT(sim.Port(), 0) << sim.Stderr();
  // The login goes out in the ANSI code page, while the verbose output further down is expected to
  // show it as UTF-8.
  std::string login_body = Utf8ToAnsi(LoginBody("Пост №1"));

  PostResult r = PostJson(sim.Url("/import"), login_body);
  ASSERT_TRUE(r.answered) << r.error;
  EXPECT_EQ(r.result_code, 200);
  EXPECT_EQ(r.body, kUsers);

  r = PostJson(sim.Url("/export"), login_body);
  // Nothing has been uploaded yet, so there is no highest id to report.
  EXPECT_EQ(r.body, "{\"i\":null}");
  std::string upload =
      "{\"l\":\"Пост №1\",\"z\":3,\"d\":[{\"i\":41,\"ntd\":\"Ворота\"},{\"i\":42}]}";
  // The query must not keep the request from reaching the export path. The reply carries 42, the
  // higher of the two uploaded ids.
  r = PostJson(sim.Url("/export?x=1"), upload);
  EXPECT_EQ(r.body, "{\"i\":42}");
  // The same path with a body that has no "d" asks for the last event, and it sees what an earlier
  // connection uploaded.
  EXPECT_EQ(PostJson(sim.Url("/export"), login_body).body, "{\"i\":42}");
  // Only the records from "d" are kept, one a line; "l" and "z" of the upload are not written.
  EXPECT_EQ(ReadFile(dir / "events.jsonl"), "{\"i\":41,\"ntd\":\"Ворота\"}\n{\"i\":42}\n");

  // The user file is followed while the simulator runs.
  WriteFile(dir / "users.json", "{\"d\":[]}");
  EXPECT_EQ(PostJson(sim.Url("/import"), login_body).body, "{\"d\":[]}");

  r = PostJson(sim.Url("/nowhere"), login_body);
  // An HTTP error still counts as answered, because a complete reply arrived.
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.result_code, 404);
  EXPECT_NE(r.body.find("<html>"), std::string::npos);

  // --verbose shows the login-only body as text.
  std::string out = sim.Stdout();
  EXPECT_NE(out.find("> {\"l\":\"Пост №1\"}"), std::string::npos) << out;
  EXPECT_NE(out.find("(last-event)"), std::string::npos) << out;
  EXPECT_NE(out.find("< 200 {\"i\":42}"), std::string::npos) << out;
}

// Each case starts its own process in a fresh directory, so no events or faults carry over to the
// next.
TEST(SimProcess, FaultsOverTheWire) {
  struct Case {
    // The first entry labels failures, so a case needs at least one.
    std::vector<std::string> faults;
    const char* path;
    // False when the reply breaks off. The code is then still the status that had arrived, which
    // is why the --close-mid-body cases expect 200 with an empty body.
    bool answered;
    int code;
    std::string body;
  } cases[] = {
      {{"--status", "500", "--garbage"}, "/import", true, 500, "{not json"},
      {{"--plain-text"}, "/export", true, 200, "Service temporarily unavailable"},
      {{"--non-object"}, "/export", true, 200, "[1,2,3]"},
      {{"--no-d"}, "/import", true, 200, "{\"result\":\"ok\"}"},
      {{"--answer-i", "-1"}, "/export", true, 200, "{\"i\":-1}"},
      {{"--chunked", "--trickle-ms", "100", "--trickle-bytes", "3"},
       "/import",
       true,
       200,
       "{\"d\":[]}"},
      {{"--no-length"}, "/export", true, 200, "{\"i\":null}"},
      {{"--delay-ms", "300"}, "/export", true, 200, "{\"i\":null}"},
      {{"--close-mid-body"}, "/import", false, 200, ""},
      {{"--close-mid-body", "--chunked"}, "/import", false, 200, ""},
      {{"--only", "import", "--garbage"}, "/export", true, 200, "{\"i\":null}"},
  };
  // In the trickle case the 8 bytes of {"d":[]} travel as chunks of 3, 3 and 2, and the client has
  // to join them. The --only import case shows that an export request stays untouched.
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), c.faults.begin(), c.faults.end());
    SimProcess sim(dir, args);
    ASSERT_GT(sim.Port(), 0) << sim.Stderr();
    PostResult r = PostJson(sim.Url(c.path), "{\"l\":\"x\"}");
    EXPECT_EQ(r.answered, c.answered) << c.faults[0] << " " << r.error;
    EXPECT_EQ(r.result_code, c.code) << c.faults[0];
    EXPECT_EQ(r.body, c.body) << c.faults[0];
  }
}

TEST(SimProcess, BigBodyArrivesWhole) {
  TempDir dir;
  SimProcess sim(dir, {"--port", "0", "--big-body-mb", "4"});
  ASSERT_GT(sim.Port(), 0) << sim.Stderr();
  PostResult r = PostJson(sim.Url("/import"), "{\"l\":\"x\"}");
  ASSERT_TRUE(r.answered) << r.error;
  // 4 MiB of blank lines are 4194304 bytes, and the 8 bytes of {"d":[]} follow them.
  EXPECT_EQ(r.body.size(), (4u << 20) + 8);
  // Leading white space is legal in JSON, so the padded body must still parse.
  auto parsed = ParseJsonObject(r.body);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->at("d").is_array());
}

TEST(SimProcess, HangKeepsTheClientWaitingUntilItsTimeOut) {
  TempDir dir;
  SimProcess sim(dir, {"--port", "0", "--hang"});
  ASSERT_GT(sim.Port(), 0) << sim.Stderr();
  TransportOptions quick;
  // Bounds the wait to one second; the simulator itself would hold the connection until the client
  // closes it.
  quick.receive_timeout_ms = 1000;
  PostResult r = NewHttpTransport(quick)->Post(sim.Url("/export"), "{\"l\":\"x\"}");
  EXPECT_FALSE(r.answered);
  // This code comes from the client, since the simulator sent nothing.
  EXPECT_EQ(r.result_code, 500);
}

TEST(SimProcess, ControlFileChangesFaultsWhileRunning) {
  TempDir dir;
  std::string control = dir / "control";
  // The control file does not exist yet; the path is only looked up when a request arrives.
  SimProcess sim(dir, {"--port", "0", "--control", control, "--status", "503"});
  ASSERT_GT(sim.Port(), 0) << sim.Stderr();
  std::string login = "{\"l\":\"x\"}";
  // No control file: the command line's faults.
  EXPECT_EQ(PostJson(sim.Url("/export"), login).result_code, 503);

  // The file replaces the command line's faults, so the 503 disappears, and --no-i leaves the
  // last-event reply alone.
  WriteFile(control, "# upload only\n--only upload\n--no-i\n");
  PostResult last_event = PostJson(sim.Url("/export"), login);
  EXPECT_EQ(last_event.result_code, 200);
  EXPECT_EQ(last_event.body, "{\"i\":null}");
  PostResult upload = PostJson(sim.Url("/export"), "{\"l\":\"x\",\"z\":0,\"d\":[{\"i\":3}]}");
  EXPECT_EQ(upload.body, "{\"result\":\"ok\"}");

  WriteFile(control, "--delay-ms 0\n");  // no faults at all
  // The id 3 shows that the upload was kept although its reply had no "i". The file names an
  // option, so it still replaces --status 503.
  EXPECT_EQ(PostJson(sim.Url("/export"), login).body, "{\"i\":3}");

  WriteFile(control, "--bogus\n");
  PostResult bad = PostJson(sim.Url("/export"), login);
  // A control file that cannot be parsed is reported in the reply, and the process goes on
  // serving.
  EXPECT_EQ(bad.result_code, 500);
  EXPECT_NE(bad.body.find("--bogus"), std::string::npos) << bad.body;

  // Without the file the command line's faults return, so they were never overwritten.
  std::filesystem::remove(control);
  EXPECT_EQ(PostJson(sim.Url("/export"), login).result_code, 503);
}

TEST(SimProcess, BadStartsEndWithAClearMessage) {
  TempDir dir;
  WriteFile(dir / "broken.json", "{\"d\":[");
  struct Case {
    std::vector<std::string> args;
    // 2 stands for bad options or a bad user file, 1 for an address that cannot be opened.
    int code;
    std::string message;
  } cases[] = {
      {{"--verbos"}, 2, "unknown option \"--verbos\""},
      {{"--port", "abc"}, 2, "--port needs a whole number"},
      {{"--port", "0", "--users", dir / "missing.json"},
       2,
       "cannot read user file " + dir / "missing.json"},
      {{"--port", "0", "--users", dir / "broken.json"}, 2, "is not valid JSON"},
      {{"--port", "0", "--bind", "no.such.address"}, 1, "cannot listen on no.such.address"},
  };
  for (const auto& c : cases) {
    SimProcess sim(dir, c.args);
    EXPECT_EQ(sim.Wait(), c.code) << c.args[0];
    EXPECT_NE(sim.Stderr().find(c.message), std::string::npos) << sim.Stderr();
    // No port line may appear on a failed start, or a program reading it would take the simulator
    // for running.
    EXPECT_EQ(sim.Stdout(), "");
  }
}

}  // namespace
}  // namespace orlen::sim
