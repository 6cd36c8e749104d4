/*
 * Tests the simulated exchange without a network. The exchange tests build an Exchange over files
 * in a temporary folder, or over no files, and compare its replies, its highest id and the bytes
 * it leaves on disk. The fault tests start from a reply made by hand and change it with faults
 * parsed from option text. The last tests cover the option parser itself. Tables of cases print
 * the input or the message concerned, so a failure points to its row.
 */
#include "tools/exchange_sim/exchange.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/codepage.h"
#include "tests/support/sim_process.h"

namespace orlen::sim {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const char kUsers[] =
    "{\"d\":[{\"t\":\"T1001\",\"n\":\"Петров Петр Петрович\",\"k\":\"00A1B2C3;1F\",\"c\":\"Цех "
    "2\"}]}";

// Only the user file is written. The event file has a name but does not exist yet, so an Exchange
// starts without ids and its first stored upload creates the file.
Options WithFiles(const TempDir& dir) {
  Options o;
  o.users_file = dir / "users.json";
  o.events_file = dir / "events.jsonl";
  WriteFile(o.users_file, kUsers);
  return o;
}

TEST(Exchange, ImportServesTheUserFileAndFollowsItsChanges) {
  TempDir dir;
  Options o = WithFiles(dir);
  Exchange exchange(o);
  // The login-only body arrives in Windows-1251.
  SimReply r = exchange.Handle("/import", Utf8ToAnsi("{\"l\":\"Касса\"}"));
  EXPECT_EQ(r.kind, RequestKind::kImport);
  EXPECT_EQ(r.status, 200);
  // The list is compared as text, so this also holds the exchange to serving the file unchanged
  // and not a new dump of it.
  EXPECT_EQ(r.body, kUsers);
  // The name is readable here only if the Windows-1251 body was converted before it was parsed.
  EXPECT_EQ(r.note, "login \"Касса\"");

  WriteFile(o.users_file, "{\"d\":null}");
  // The same Exchange has to notice the new file by its stamp. Null is accepted because only the
  // presence of "d" is checked.
  EXPECT_EQ(exchange.Handle("/import", "{\"l\":\"x\"}").body, "{\"d\":null}");

  // A broken file keeps the last good list and says so.
  WriteFile(o.users_file, "{\"d\":[");
  r = exchange.Handle("/import", "{\"l\":\"x\"}");
  EXPECT_EQ(r.body, "{\"d\":null}");
  EXPECT_NE(r.warning.find("not valid JSON"), std::string::npos) << r.warning;
  WriteFile(o.users_file, "{\"d\":[],\"x\":1}");
  // The broken file must not have been recorded as read, or the mended one might be missed; here
  // the list follows again.
  EXPECT_EQ(exchange.Handle("/import", "{\"l\":\"x\"}").body, "{\"d\":[],\"x\":1}");
}

// Without a file name RefreshUsers returns at once and the built-in empty list is served.
TEST(Exchange, WithoutUserFileTheListIsEmpty) {
  Exchange exchange(Options{});
  EXPECT_EQ(exchange.Handle("/import", "{\"l\":\"x\"}").body, "{\"d\":[]}");
}

TEST(Exchange, UnusableUserFileIsRefusedAtStart) {
  TempDir dir;
  struct Case {
    const char* content;  // nullptr: no file
    const char* message;
  } cases[] = {
      {nullptr, "no such file"},
      {"", "not valid JSON"},
      {"{\"d\":[}", "not valid JSON"},
      {"[{\"t\":\"1\"}]", "not a JSON object with a member \"d\""},
      {"{\"users\":[]}", "not a JSON object with a member \"d\""},
  };
  for (const auto& c : cases) {
    Options o;
    o.users_file = dir / "users.json";
    // Each case starts without a file, so the content of the case before cannot leak into the one
    // with nullptr.
    std::filesystem::remove(o.users_file);
    if (c.content) WriteFile(o.users_file, c.content);
    try {
      Exchange exchange(o);
      // This line is reached only when the constructor did not throw.
      ADD_FAILURE() << "accepted: " << (c.content ? c.content : "no file");
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      // The message has to name the file as well as the problem, so that the user can tell which
      // option to correct.
      EXPECT_NE(what.find(o.users_file), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

TEST(Exchange, UploadsAreStoredAndTheHighestIdAnswered) {
  TempDir dir;
  Options o = WithFiles(dir);
  {
    // The block ends this Exchange before a second one reads the same event file, as a restart
    // would.
    Exchange exchange(o);
    SimReply r = exchange.Handle("/export", "{\"l\":\"L0042\"}");
    EXPECT_EQ(r.kind, RequestKind::kLastEvent);
    // With no events the answer is null and not 0, which could be a real id.
    EXPECT_EQ(r.body, "{\"i\":null}");

    std::string upload =
        "{\"l\":\"L0042\",\"z\":3,\"d\":[{\"i\":1520,\"type\":1,\"reason\":0,\"ap\":2752,\"e\":"
        "\"\","
        "\"t\":1797148800,\"d\":1,\"ntd\":\"Дверь \\\"1\\\"\",\"keyHex\":\"00A1B2C3\"},"
        "{\"i\":1519,\"type\":2,\"reason\":0,\"ap\":-1,\"e\":\"T1\",\"t\":1,\"d\":2,\"ntd\":\"\","
        "\"keyHex\":\"\"}]}";
    r = exchange.Handle("/export", upload);
    EXPECT_EQ(r.kind, RequestKind::kUpload);
    EXPECT_EQ(r.status, 200);
    // 1520 was sent before 1519, so this tells the highest id from the last one received.
    EXPECT_EQ(r.body, "{\"i\":1520}");
    // Records keep their members in the order sent, one a line.
    EXPECT_EQ(
        ReadFile(o.events_file),
        "{\"i\":1520,\"type\":1,\"reason\":0,\"ap\":2752,\"e\":\"\",\"t\":1797148800,\"d\":1,"
        "\"ntd\":\"Дверь \\\"1\\\"\",\"keyHex\":\"00A1B2C3\"}\n"
        "{\"i\":1519,\"type\":2,\"reason\":0,\"ap\":-1,\"e\":\"T1\",\"t\":1,\"d\":2,\"ntd\":\"\","
        "\"keyHex\":\"\"}\n");

    // A resend is kept once; an empty upload changes nothing.
    r = exchange.Handle("/export",
                        "{\"l\":\"L0042\",\"z\":3,\"d\":[{\"i\":1520},{\"i\":1521},{\"i\":1521}]}");
    // Of the three records only one is new: 1520 is held already and the second 1521 repeats
    // within the upload.
    EXPECT_EQ(r.body, "{\"i\":1521}");
    EXPECT_EQ(exchange.Handle("/export", "{\"l\":\"L0042\",\"z\":0,\"d\":[]}").body,
              "{\"i\":1521}");
    EXPECT_EQ(exchange.Handle("/export", "{\"l\":\"L0042\"}").body, "{\"i\":1521}");
  }
  // A new start reads what it held.
  Exchange again(o);
  // The ids were not handed over in memory, so 1521 can only come from the event file.
  EXPECT_EQ(again.HighestId(), 1521);
  EXPECT_EQ(again.Handle("/export", "{\"l\":\"x\"}").body, "{\"i\":1521}");
}

TEST(Exchange, RecordsAreStoredAsSentOneALineAndEachAnswerLogged) {
  TempDir dir;
  Options o = WithFiles(dir);
  o.answer_log = dir / "answers.log";
  Exchange exchange(o);
  // Escapes stay as sent; a record spread over lines is written on one; the
  // list is found whatever the members around it hold.
  std::string upload =
      "{\"l\":\"x\",\"note\":{\"d\":[{\"i\":1}]},\"z\":0,\"d\" : [ {\"i\":7,\"ntd\":\"A\\/B "
      "\\\"]\\\"\"} ,\n"
      "{\n \"i\": 8,\n \"e\": [1, {\"x\": \"}\"}]\n}\n],\"tail\":[{\"i\":9}]}";
  SimReply r = exchange.Handle("/export", upload);
  EXPECT_EQ(r.status, 200) << r.note;
  // The nested "d" inside "note" and the list "tail" must both be passed over; an answer of 9
  // would mean that "tail" had been read as the upload.
  EXPECT_EQ(r.body, "{\"i\":8}");
  EXPECT_EQ(ReadFile(o.events_file),
            "{\"i\":7,\"ntd\":\"A\\/B \\\"]\\\"\"}\n{\"i\":8,\"e\":[1,{\"x\":\"}\"}]}\n");
  // A Windows-1251 upload is taken as such.
  r = exchange.Handle(
      "/export", Utf8ToAnsi("{\"l\":\"x\",\"z\":0,\"d\":[{\"i\":9,\"ntd\":\"Склад\"},{\"i\":8}]}"));
  // Record 8 is a resend, so only 9 is new; the log below shows this as "2 1".
  EXPECT_EQ(r.body, "{\"i\":9}");
  // The event file holds UTF-8 whatever the code page of the request.
  EXPECT_NE(ReadFile(o.events_file).find("{\"i\":9,\"ntd\":\"Склад\"}\n"), std::string::npos);
  // This query and the import after it are there to give the answer log its last two lines.
  EXPECT_EQ(exchange.Handle("/export", "{\"l\":\"x\"}").body, "{\"i\":9}");
  EXPECT_EQ(exchange.Handle("/import", "{\"l\":\"x\"}").status, 200);
  // records, records new to the simulator, the answer
  EXPECT_EQ(ReadFile(o.answer_log),
            "upload 2 2 {\"i\":8}\nupload 2 1 {\"i\":9}\nlast-event {\"i\":9}\nimport\n");
}

TEST(Exchange, NoStoreAnswersWithoutKeeping) {
  TempDir dir;
  Options o = WithFiles(dir);
  // The blank line and the falling order are intended: loading has to skip the one and still find
  // 7 as the highest id.
  WriteFile(o.events_file, "{\"i\":7}\n\n{\"i\":5,\"x\":1}\n");
  o.store_uploads = false;
  Exchange exchange(o);
  // The upload is accepted, yet the answer stays 7, since id 9 never joins the set.
  EXPECT_EQ(exchange.Handle("/export", "{\"l\":\"x\",\"z\":0,\"d\":[{\"i\":9}]}").body,
            "{\"i\":7}");
  EXPECT_EQ(ReadFile(o.events_file), "{\"i\":7}\n\n{\"i\":5,\"x\":1}\n");
}

TEST(Exchange, MalformedEventFileIsRefusedAtStart) {
  TempDir dir;
  Options o = WithFiles(dir);
  // The second line is valid JSON, but its id is a string, which is refused; the line number in
  // the message counts from 1.
  WriteFile(o.events_file, "{\"i\":7}\n{\"i\":\"8\"}\n");
  try {
    Exchange exchange(o);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
}

// The expected kind shows how far each request came: an export without a usable login is still a
// last-event query, and one with "d" counts as an upload. The big id is INT64_MAX + 1, which fits
// only an unsigned 64-bit integer.
TEST(Exchange, MalformedRequestsAreRefused) {
  Exchange exchange(Options{});
  struct Case {
    const char* path;
    const char* body;
    RequestKind kind;
    const char* message;
  } cases[] = {
      {"/import", "", RequestKind::kImport, "not JSON"},
      {"/import", "{\"l\":\"a\"b\"}", RequestKind::kImport, "not JSON"},
      {"/import", "[\"l\"]", RequestKind::kImport, "login"},
      {"/export", "{\"login\":\"a\"}", RequestKind::kLastEvent, "login"},
      {"/export", "{\"l\":5}", RequestKind::kLastEvent, "login"},
      {"/export", "{\"l\":\"a\",\"d\":[]}", RequestKind::kUpload, "\"z\""},
      {"/export", "{\"l\":\"a\",\"z\":\"3\",\"d\":[]}", RequestKind::kUpload, "\"z\""},
      {"/export", "{\"l\":\"a\",\"z\":3,\"d\":{}}", RequestKind::kUpload, "not a list"},
      {"/export", "{\"l\":\"a\",\"z\":3,\"d\":[{\"i\":1},{\"i\":\"2\"}]}", RequestKind::kUpload,
       "record 2"},
      {"/export", "{\"l\":\"a\",\"z\":3,\"d\":[{\"i\":9223372036854775808}]}", RequestKind::kUpload,
       "record 1"},
      {"/export", "{\"l\":\"a\",\"z\":3,\"d\":[5]}", RequestKind::kUpload, "record 1"},
  };
  for (const auto& c : cases) {
    SimReply r = exchange.Handle(c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.kind, c.kind) << c.body;
    EXPECT_NE(r.note.find(c.message), std::string::npos) << c.body << " -> " << r.note;
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(r.body.rfind("{\"error\":", 0), 0u) << r.body;
  }
  // One of the refused uploads began with a valid record, id 1. It must not have been kept,
  // because an upload is stored whole or not at all.
  EXPECT_FALSE(exchange.HighestId().has_value());
}

TEST(Exchange, UnknownPathGetsAnHtmlPage) {
  Exchange exchange(Options{});
  // The path differs from "/import" by one letter at its end, so a comparison of prefixes would
  // wrongly accept it.
  SimReply r = exchange.Handle("/imports", "{\"l\":\"x\"}");
  EXPECT_EQ(r.status, 404);
  // This kind also keeps the body faults away from the page, as ApplyBodyFaults leaves kOther
  // alone.
  EXPECT_EQ(r.kind, RequestKind::kOther);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_NE(r.body.find("<html>"), std::string::npos);
}

// Each row starts from status 200 and the body {"i":5}, whatever the kind. A row that expects
// exactly these shows that the fault does not reach that kind, as with --no-i on an import. The
// value of --answer-i goes in as raw JSON, so "12" keeps its quotes.
TEST(ApplyBodyFaults, EachFaultChangesTheReplyOfItsKinds) {
  struct Case {
    const char* faults;
    RequestKind kind;
    int status;
    std::string body;
  } cases[] = {
      {"", RequestKind::kUpload, 200, "{\"i\":5}"},
      {"--status 500", RequestKind::kLastEvent, 500, "{\"i\":5}"},
      {"--status 404 --garbage", RequestKind::kImport, 404, "{not json"},
      {"--plain-text", RequestKind::kUpload, 200, "Service temporarily unavailable"},
      {"--non-object", RequestKind::kImport, 200, "[1,2,3]"},
      {"--no-i", RequestKind::kLastEvent, 200, "{\"result\":\"ok\"}"},
      {"--no-i", RequestKind::kImport, 200, "{\"i\":5}"},
      {"--no-d", RequestKind::kImport, 200, "{\"result\":\"ok\"}"},
      {"--no-d", RequestKind::kUpload, 200, "{\"i\":5}"},
      {"--answer-i -1", RequestKind::kLastEvent, 200, "{\"i\":-1}"},
      {"--answer-i \"12\"", RequestKind::kUpload, 200, "{\"i\":\"12\"}"},
      {"--answer-i 1500", RequestKind::kImport, 200, "{\"i\":5}"},
      {"--only upload --garbage", RequestKind::kLastEvent, 200, "{\"i\":5}"},
      {"--only upload --garbage", RequestKind::kUpload, 200, "{not json"},
      {"--only import --status 503", RequestKind::kImport, 503, "{\"i\":5}"},
      {"--status 503", RequestKind::kOther, 200, "{\"i\":5}"},
  };
  for (const auto& c : cases) {
    SimReply r;
    r.kind = c.kind;
    r.body = "{\"i\":5}";
    ApplyBodyFaults(ParseFaults(c.faults), r);
    EXPECT_EQ(r.status, c.status) << c.faults << " on " << KindName(c.kind);
    EXPECT_EQ(r.body, c.body) << c.faults << " on " << KindName(c.kind);
  }
}

TEST(ApplyBodyFaults, HtmlErrorPageHasNoBrace) {
  SimReply r;
  r.kind = RequestKind::kLastEvent;
  r.body = "{\"i\":5}";
  ApplyBodyFaults(ParseFaults("--status 500 --html"), r);
  // The status comes from its own option; the 500 in the page is only text.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_EQ(r.body.rfind("<html>", 0), 0u) << r.body;
  // A reader that searches the body for the start of a JSON object must find none.
  EXPECT_EQ(r.body.find('{'), std::string::npos) << r.body;
}

TEST(ApplyBodyFaults, BigBodyStaysTheSameJson) {
  SimReply r;
  r.kind = RequestKind::kImport;
  r.body = "{\"d\":[]}";
  ApplyBodyFaults(ParseFaults("--big-body-mb 2"), r);
  // 2 << 20 is 2,097,152 bytes of padding, and {"d":[]} adds 8.
  EXPECT_EQ(r.body.size(), (2u << 20) + 8);
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse("{\"d\":[]}"));
}

TEST(ParseCommandLine, OptionsAndDefaults) {
  Options d = ParseCommandLine({});
  EXPECT_EQ(d.bind, "127.0.0.1");
  EXPECT_EQ(d.port, 8090);
  EXPECT_EQ(d.import_path, "/import");
  EXPECT_EQ(d.export_path, "/export");
  EXPECT_TRUE(d.store_uploads);

  // The values differ from the defaults checked above, so an option that is ignored cannot pass.
  // Fault options share the command line with the others and end up in `faults`.
  Options o = ParseCommandLine({"--port", "0", "--users", "u.json", "--events", "e.jsonl",
                                "--import-path", "/api/users", "--export-path", "/api/events",
                                "--control", "c.txt", "--verbose", "--no-store", "--delay-ms",
                                "250", "--only", "last-event", "--hang"});
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.users_file, "u.json");
  EXPECT_EQ(o.events_file, "e.jsonl");
  EXPECT_EQ(o.import_path, "/api/users");
  EXPECT_EQ(o.export_path, "/api/events");
  EXPECT_EQ(o.control_file, "c.txt");
  EXPECT_TRUE(o.verbose);
  EXPECT_FALSE(o.store_uploads);
  EXPECT_EQ(o.faults.delay_ms, 250);
  EXPECT_EQ(o.faults.only, RequestKind::kLastEvent);
  EXPECT_TRUE(o.faults.hang);
}

// Each case names a part of the message and not all of it. "/import" as the export path clashes
// with the default import path, though only one of the two is given.
TEST(ParseCommandLine, BadOptionsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--prot", "80"}, "unknown option \"--prot\""},
      {{"--port"}, "--port needs a value"},
      {{"--port", "80x"}, "--port needs a whole number"},
      {{"--port", "70000"}, "--port needs a whole number from 0 to 65535"},
      {{"--status", "99"}, "--status needs a whole number"},
      {{"--import-path", "import"}, "beginning with /"},
      {{"--export-path", "/import"}, "must differ"},
      {{"--answer-i", "{"}, "--answer-i needs a JSON value"},
      {{"--only", "export"}, "--only takes import, last-event or upload"},
  };
  for (const auto& c : cases) {
    try {
      // Only std::invalid_argument is caught, so an exception of another type, such as one from a
      // number conversion, fails the test.
      ParseCommandLine(c.args);
      ADD_FAILURE() << "accepted " << c.args[0];
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ParseFaults, ControlFileText) {
  // A '#' starts a comment at the beginning of a line or after options. Options may share a line
  // or stand on several, with any number of blanks between them.
  Faults f = ParseFaults("# upload fails\n--only upload\n--status 502   --no-i  # and no i\n\n");
  EXPECT_EQ(f.only, RequestKind::kUpload);
  EXPECT_EQ(f.status, 502);
  EXPECT_TRUE(f.no_i);
  EXPECT_FALSE(f.garbage);
  // --port is valid on the command line but is no fault, so the control text must refuse it.
  EXPECT_THROW(ParseFaults("--port 80"), std::invalid_argument);
  EXPECT_THROW(ParseFaults("--delay-ms"), std::invalid_argument);
}

}  // namespace
}  // namespace orlen::sim
