#include "service/journal/rotation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_folder.h"
#include "service/journal/journal.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(PathOf(path), std::ios::binary) << text;
}

// The files of the folder, by name.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(PathOf(folder)))
    out.insert(entry.path().filename().string());
  return out;
}

// The messages of the journal and its old files, oldest first.
std::vector<std::string> AllMessages(const std::string& log, int keep) {
  std::vector<std::string> out;
  for (int n = keep; n >= 0; --n) {
    const std::string text = ReadFile(PathOf(n == 0 ? log : RotatedName(log, n)));
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
      const std::string line = text.substr(start, end - start);
      out.push_back(line.substr(line.find(']') + 1));
      start = end + 2;
    }
  }
  return out;
}

TEST(RotatedName, NumberBeforeTheExtension) {
  EXPECT_EQ(RotatedName("C:\\Orlen\\orlenbridge.log", 3), "C:\\Orlen\\orlenbridge.3.log");
  EXPECT_EQ(RotatedName("/opt/a.b/history", 1), "/opt/a.b/history.1");
  EXPECT_EQ(RotatedName("/opt/x/history.jsonl", 10), "/opt/x/history.10.jsonl");
}

TEST(RotateBySize, MovesAsideAtTheLimitAndKeepsTheNewest) {
  TempDir dir;
  const std::string log = dir / "orlenbridge.log";
  EXPECT_FALSE(RotateBySize(log, 10, 2));  // no file
  Write(log, "123456789");
  EXPECT_FALSE(RotateBySize(log, 10, 2));  // below the limit
  EXPECT_EQ(Names(dir / ""), (std::set<std::string>{"orlenbridge.log"}));
  for (const char* text : {"first-----", "second----", "third-----"}) {
    Write(log, text);
    EXPECT_TRUE(RotateBySize(log, 10, 2)) << text;
  }
  EXPECT_EQ(Names(dir / ""), (std::set<std::string>{"orlenbridge.1.log", "orlenbridge.2.log"}));
  EXPECT_EQ(ReadFile(PathOf(dir / "orlenbridge.1.log")), "third-----");
  EXPECT_EQ(ReadFile(PathOf(dir / "orlenbridge.2.log")), "second----");
  Write(log, "0123456789");
  EXPECT_TRUE(RotateBySize(log, 10, 0));  // none kept: the file goes
  EXPECT_FALSE(fs::exists(PathOf(log)));
}

// The journal rotates itself under its lock: two writers at once, every
// line in exactly one file, in order within each writer, nothing lost while
// the old files suffice, and no more old files than set.
TEST(JournalRotation, AtTheLimitKeepsTheSetNumberAndLosesNoLine) {
  TempDir dir;
  SetJournalFolder(dir / "");
  const std::string log = dir / "orlenbridge.log";
  struct Case {
    int keep;
    bool all_kept;
  } cases[] = {{60, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    for (const std::string& name : Names(dir / "")) fs::remove(PathOf(dir / name));
    SetJournalRotation(1000, c.keep);
    const int per_writer = 300;
    auto writer = [](char who) {
      for (int i = 0; i < per_writer; ++i)
        MainLog(std::string("[Main][INFO]") + who + std::to_string(i));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const std::set<std::string> names = Names(dir / "");
    EXPECT_LE(names.size(), static_cast<size_t>(c.keep) + 1);
    for (const std::string& name : names)
      EXPECT_LE(fs::file_size(PathOf(dir / name)), 1000u + 40u) << name;  // one line past

    const std::vector<std::string> messages = AllMessages(log, c.keep);
    std::vector<int> next(2, -1);
    for (const std::string& m : messages) {
      ASSERT_TRUE(m.starts_with("[Main][INFO]")) << m;
      const int who = m[12] == 'a' ? 0 : 1;
      const int i = std::stoi(m.substr(13));
      if (next[who] >= 0) {
        EXPECT_EQ(i, next[who]) << m;  // no gap, no line twice
      }
      next[who] = i + 1;
    }
    // Each writer's lines that are kept run on to its last one (the older
    // files removed held the beginnings).
    for (int who : {0, 1}) {
      if (c.all_kept || next[who] != -1) {
        EXPECT_EQ(next[who], per_writer) << who;
      }
    }
    if (c.all_kept) {
      EXPECT_EQ(messages.size(), 2u * per_writer);
      EXPECT_GT(names.size(), 20u);  // it did rotate
    } else {
      // The set number kept; the journal itself is gone for a moment when
      // the very last line was the one that filled it.
      std::set<std::string> kept = names;
      kept.erase("orlenbridge.log");
      EXPECT_EQ(kept, (std::set<std::string>{"orlenbridge.1.log", "orlenbridge.2.log",
                                             "orlenbridge.3.log"}));
    }
  }
  SetJournalRotation(0, 0);
  SetJournalFolder(ProgramFolder());
}

TEST(RemoveDumpsOlderThan, OnlyDumpFilesPastTheLimit) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const auto days = [now](int n) { return now - std::chrono::hours(24) * n; };
  struct File {
    const char* name;
    int age_days;
    bool removed;
  } files[] = {
      {"tx_20261201101010.json", 15, true},  {"rx_20261201101010.json", 30, true},
      {"tx_20261220101010.json", 13, false}, {"rx_20261231101010.json", 0, false},
      {"orlenbridge.log", 40, false},        {"last_import.json", 40, false},
      {"tx_notes.txt", 40, false},           {"status.json", 40, false},
  };
  for (const File& f : files) {
    Write(dir / f.name, "{}");
    fs::last_write_time(PathOf(dir / f.name), days(f.age_days));
  }
  EXPECT_EQ(RemoveDumpsOlderThan(dir / "", 0), 0);  // 0: kept for ever
  EXPECT_EQ(RemoveDumpsOlderThan(dir / "", 14), 2);
  for (const File& f : files) EXPECT_EQ(fs::exists(PathOf(dir / f.name)), !f.removed) << f.name;
  EXPECT_EQ(RemoveDumpsOlderThan(dir / "missing/", 14), 0);
}

}  // namespace
}  // namespace orlen
