/*
 * Checks the state file's text in both directions: states written by StateText must come back
 * equal from ParseState, a file that lacks some optional members must still read, and damaged ones
 * must be refused with the exact reason. Full gives the rich state that the tests share, and
 * several of them alter its text or its JSON to make their cases. The last test goes through a
 * real file with ReadStateFile.
 */
#include "shared/status/service_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"

namespace orlen {
namespace {

// value() throws when the text is no time, so a mistyped stamp fails the test instead of passing
// as some other time.
Stamp At(const char* text) {
  return StampFromText(text).value();
}

// A state with every member set that the file can hold.
ServiceState Full() {
  ServiceState s;
  s.pid = 4242;
  s.started = At("2026-12-13 08:00:00");
  s.updated = At("2026-12-13 09:15:30");
  s.write_error = "No space left on device";
  s.import.interval = 720;
  s.import.activity = Activity::kErrorPause;
  s.import.since = At("2026-12-13 09:15:00");
  s.import.next = At("2026-12-13 09:15:31");
  s.import.last_session = SessionRecord{At("2026-12-13 09:14:59"),
                                        At("2026-12-13 09:15:00"),
                                        SessionRecord::Outcome::kFailed,
                                        "Http ResultCode=500",
                                        {},
                                        {}};
  s.import.last_success = At("2026-12-13 08:00:05");
  // The seconds from last_success at 08:00:05 to `updated` at 09:15:30: 3600 + 15 * 60 + 25. The
  // parser does not hold such numbers against the stamps.
  s.import.seconds_since_success = 4525;
  s.import.problems = {{kProblemUsersPassedOver, "import passed over 2 users"}};
  // Must be above 0, or the writer would leave out the error and its time and the state would not
  // come back equal.
  s.import.failures = 3;
  s.import.error = "Http ResultCode=500";
  s.import.error_time = At("2026-12-13 09:15:00");
  s.exporter.interval = 5;
  s.exporter.activity = Activity::kWaiting;
  s.exporter.since = At("2026-12-13 09:10:02");
  s.exporter.next = At("2026-12-13 09:15:02");
  s.exporter.last_session = SessionRecord{At("2026-12-13 09:10:00"),
                                          At("2026-12-13 09:10:02"),
                                          SessionRecord::Outcome::kSucceeded,
                                          "",
                                          {},
                                          17};
  s.exporter.last_success = At("2026-12-13 09:10:02");
  s.exporter.exported = ExportFigures{
      1520, 211, At("2026-12-13 09:10:02"), At("2026-12-13 09:09:30"), "lock time-out", 1234};
  return s;
}

TEST(StateFile, TextGivesBackTheSameState) {
  std::string why;
  const ServiceState full = Full();
  // The defaulted == compares all members, so one that the writer or the reader forgets shows up
  // here if it is set to anything but its default.
  EXPECT_EQ(ParseState(StateText(full), why), full) << why;

  // A fresh start: nothing happened yet, no LEID known.
  ServiceState fresh;
  fresh.pid = 7;
  // Present with nothing but defaults: "events_sent" is still written, as 0, and by that the
  // reader gives figures back instead of an empty optional.
  fresh.exporter.exported.emplace();
  EXPECT_EQ(ParseState(StateText(fresh), why), fresh) << why;

  // An import session with its counts, a stopped one.
  ServiceState counted = fresh;
  counted.stopped = true;
  counted.import.last_session =
      SessionRecord{At("2026-12-13 08:00:00"),          At("2026-12-13 08:00:05"),
                    SessionRecord::Outcome::kSucceeded, "",
                    ImportCounts{4, 1, 2, 3, 1},        {}};
  counted.exporter.last_session = SessionRecord{At("2026-12-13 08:00:00"),
                                                At("2026-12-13 08:00:01"),
                                                SessionRecord::Outcome::kStopped,
                                                "",
                                                {},
                                                {}};
  counted.exporter.activity = Activity::kStopped;
  EXPECT_EQ(ParseState(StateText(counted), why), counted) << why;

  // One that ran through with problems, no success.
  counted.import.last_session->outcome = SessionRecord::Outcome::kIncomplete;
  // The reader does not check problem names against the known ones, so a new name must survive as
  // well.
  counted.import.problems = {{kProblemUsersPassedOver, "a"}, {"something new", "b"}};
  EXPECT_EQ(ParseState(StateText(counted), why), counted) << why;

  // Removals the import's brake held back.
  ServiceState held = counted;
  // 40 of 60 users and 41 of 62 keys: four different numbers, so that two members mixed up cannot
  // pass.
  held.import.removals_held = HeldRemovals{40, 60, 41, 62};
  EXPECT_EQ(ParseState(StateText(held), why), held) << why;
}

// A file of a writer that gave no ages and no problems still reads; the
// members it lacks stay empty.
TEST(StateFile, AnOlderWritersFileReads) {
  // The plain json type sorts its keys, so this text also has its members in another order than
  // StateText gives; the reader finds them by name.
  nlohmann::json j = nlohmann::json::parse(StateText(Full()));
  j["import"].erase("seconds_since_success");
  j["import"].erase("problems");
  j["export"].erase("lag_seconds");
  const std::string text = j.dump(2);
  std::string why;
  const std::optional<ServiceState> read = ParseState(text, why);
  ASSERT_TRUE(read) << why << "\n" << text;
  EXPECT_EQ(read->import.seconds_since_success, std::nullopt);
  EXPECT_TRUE(read->import.problems.empty());
  EXPECT_EQ(read->exporter.exported->lag_seconds, std::nullopt);
  EXPECT_EQ(read->exporter.exported->leid, 1520);
}

// Pins the names and the layout themselves: the round trip would not notice a member renamed in
// both the writer and the reader.
TEST(StateFile, ReadableByPeopleAndPrograms) {
  const std::string text = StateText(Full());
  for (const char* part :
       {"\"pid\": 4242", "\"activity\": \"error pause\"", "\"next\": \"2026-12-13 09:15:31\"",
        "\"error\": \"Http ResultCode=500\"", "\"outcome\": \"succeeded\"", "\"events_sent\": 17",
        "\"leid\": 1520", "\"oldest_unsent\": \"2026-12-13 09:09:30\"",
        "\"seconds_since_success\": 4525", "\"lag_seconds\": 1234",
        "\"name\": \"users_passed_over\""})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
}

TEST(StateFile, WhatIsNoStateIsRefusedWithTheReason) {
  const std::string good = StateText(Full());
  // Replaces the first place where `from` stands, so it must single out the member meant:
  // "activity": "waiting" is the export's, as the import is in its error pause. When `from` is not
  // found, replace throws and the test ends there.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text, why;
  } cases[] = {
      {"", "not a JSON object"},
      {good.substr(0, good.size() / 2), "not a JSON object"},  // half a file
      {"[1,2]", "not a JSON object"},
      {with("\"pid\": 4242", "\"pid\": \"4242\""), "\"pid\" is not a whole number"},
      {with("\"stopped\": false", "\"stopped\": 0"), "\"stopped\" is not true or false"},
      {with("\"updated\": \"2026-12-13 09:15:30\"", "\"updated\": \"2026-13-13 09:15:30\""),
       "\"updated\" is not a time"},
      {with("\"activity\": \"waiting\"", "\"activity\": \"sleeping\""),
       "unknown activity \"sleeping\""},
      {with("\"outcome\": \"failed\"", "\"outcome\": \"lost\""), "unknown outcome \"lost\""},
      {with("\"export\"", "\"exports\""), "no \"export\""},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ParseState(c.text, why), std::nullopt) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(StateFile, ReadFromItsFile) {
  testing::TempDir dir;
  std::string why;
  EXPECT_EQ(ReadStateFile(dir / "status.json", why), std::nullopt);
  // Just the path in front is checked, as the rest is the system's own message and differs between
  // platforms.
  EXPECT_TRUE(why.starts_with(dir / "status.json: ")) << why;
  testing::WriteFile(dir / "status.json", StateText(Full()));
  // `why` still holds the earlier failure here; a successful read has to work regardless of it.
  EXPECT_EQ(ReadStateFile(dir / "status.json", why), Full()) << why;
}

}  // namespace
}  // namespace orlen
