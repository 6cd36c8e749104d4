// docs/operations.md lists every text that the service can write to its
// journal and to syslog. The texts are read from the sources: every string
// literal inside a call that writes a line (MainLog, Log, Info, Debug,
// RecordError, Refused, SystemLogError, ...) or gives the text a worker
// records (record_error, an Outcome's Failed), inside a throw (a worker logs what it
// catches; the host sends a failed start to syslog), and every literal that
// starts with a source tag ("[Main]", "[ExImportThread]", "[ExExportThread]").
// Adjacent literals are one text; the pieces between the values put into a
// line are checked one by one. So write a new line's text as literals at the
// call, and add it to the guide with its meaning, likely causes and what to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using orlen::testing::ReadFile;

struct Text {
  std::string where;  // file:line
  std::string text;
};

struct Literal {
  size_t begin, end;  // the quotes included
  std::string text;   // escapes resolved
};

// The string literals of a C++ text, and the text with comments blanked and
// every literal's bytes replaced by quotes (so that code searches never look
// inside them).
std::vector<Literal> Literals(const std::string& s, std::string& code) {
  std::vector<Literal> literals;
  code = s;
  size_t i = 0;
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < s.size(); ++k)
      if (code[k] != '\n') code[k] = ' ';
  };
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      size_t end = s.find('\n', i);
      if (end == std::string::npos) end = s.size();
      blank(i, end);
      i = end;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? s.size() : end + 2;
      blank(i, end);
      i = end;
    } else if (s[i] == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
      size_t j = i + 1;  // a character literal; a ' after a digit separates digits
      while (j < s.size() && s[j] != '\'') j += s[j] == '\\' ? 2 : 1;
      i = j + 1;
    } else if (s[i] == '"') {
      Literal lit{i, 0, ""};
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') {
        if (s[j] == '\\' && j + 1 < s.size()) {
          char e = s[j + 1];
          lit.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
          j += 2;
        } else {
          lit.text += s[j++];
        }
      }
      lit.end = j + 1;
      for (size_t k = i; k < lit.end && k < s.size(); ++k) code[k] = '"';
      literals.push_back(lit);
      i = lit.end;
    } else {
      ++i;
    }
  }
  return literals;
}

// The texts of one source file, as the header comment describes.
std::vector<Text> MessageTexts(const std::string& source, const std::string& name) {
  std::string code;
  const std::vector<Literal> literals = Literals(source, code);

  std::vector<std::pair<size_t, size_t>> spans;
  static const std::regex call(
      R"(\b(MainLog|Log|log_|log|Info|Debug|debug|debug_log_?|RecordError|record_error|Failed|StatementFailed|Refused|SystemLogError)\s*\()");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator();
       ++it) {
    size_t open = static_cast<size_t>(it->position() + it->length()) - 1;
    int depth = 0;
    size_t j = open;
    for (; j < code.size(); ++j) {
      if (code[j] == '(') ++depth;
      if (code[j] == ')' && --depth == 0) break;
    }
    spans.emplace_back(open, j);
  }
  static const std::regex throw_word(R"(\bthrow\b)");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), throw_word);
       it != std::sregex_iterator(); ++it) {
    size_t start = static_cast<size_t>(it->position());
    spans.emplace_back(start, code.find(';', start));
  }
  auto in_span = [&](size_t at) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& s) { return s.first <= at && at < s.second; });
  };
  auto tagged = [](const std::string& t) {
    return t.starts_with("[Main]") || t.starts_with("[ExImportThread]") ||
           t.starts_with("[ExExportThread]");
  };

  std::vector<Text> texts;
  const Literal* previous = nullptr;
  for (const Literal& lit : literals) {
    if (!in_span(lit.begin) && !tagged(lit.text)) {
      previous = nullptr;
      continue;
    }
    const bool adjacent =
        previous != nullptr && code.find_first_not_of(" \t\r\n", previous->end) == lit.begin;
    if (adjacent) {
      texts.back().text += lit.text;
    } else {
      const size_t line =
          static_cast<size_t>(std::count(code.begin(), code.begin() + lit.begin, '\n')) + 1;
      texts.push_back({name + ":" + std::to_string(line), lit.text});
    }
    previous = &lit;
  }
  // Blanks at the ends belong to the joins; pieces without words (" $", ",")
  // say nothing on their own.
  std::vector<Text> kept;
  for (Text& t : texts) {
    const size_t b = t.text.find_first_not_of(' ');
    const size_t e = t.text.find_last_not_of(' ');
    t.text = b == std::string::npos ? "" : t.text.substr(b, e - b + 1);
    if (std::count_if(t.text.begin(), t.text.end(),
                      [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) >= 3)
      kept.push_back(t);
  }
  return kept;
}

// The service's sources: all of service/ and the service host's part of
// platform/, without tests and without the Windows side (the guide is for
// Debian); the settings tool's service manager writes no journal, and the
// service runs no SQL script (scripts.cpp: the demo's and the tests').
std::vector<fs::path> ServiceSources(const fs::path& root) {
  std::vector<fs::path> files;
  for (const char* folder : {"service", "platform"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !(name.ends_with(".cpp") || name.ends_with(".h"))) continue;
      if (name.ends_with("_test.cpp") || name.starts_with("test_") ||
          name.find("windows") != std::string::npos || name.starts_with("winhttp") ||
          name.starts_with("service_manager") || name == "test_support.cpp" ||
          name == "scripts.cpp")
        continue;
      files.push_back(entry.path());
    }
  }
  // Its error ends a start, and the start's error goes to syslog.
  files.push_back(root / "shared/config/password.cpp");
  std::sort(files.begin(), files.end());
  return files;
}

// Texts that the service never writes, and why.
const std::vector<std::string> kNeverWritten = {
    // The statistics server's activation errors are swallowed: the service
    // starts without it and says nothing (the missing "Statistics server
    // running" line is the sign).
    "the statistics server is already active",
    // The statistics server answers a failed making of its answer with
    // status 500 and the system's message; the journal gets nothing.
    "cannot create a memory file",
    "cannot write a memory file",
    "cannot read a memory file",
};

std::vector<Text> AllServiceTexts(const fs::path& root) {
  std::vector<Text> all;
  for (const fs::path& file : ServiceSources(root)) {
    for (Text& t : MessageTexts(ReadFile(file), fs::relative(file, root).string()))
      all.push_back(std::move(t));
  }
  return all;
}

TEST(MessageTexts, LiteralsInLogCallsThrowsAndTaggedTexts) {
  struct Case {
    std::string source;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {R"(MainLog("[Main][INFO]Service STOPPED");)", {"[Main][INFO]Service STOPPED"}},
      // Adjacent literals are one text; the values between pieces split it.
      {"Log(kInfo + std::string(\"End session #\") + n +\n  \" (add,delete,modify) \" \"x\");",
       {"End session #", "(add,delete,modify) x"}},
      {R"(throw Error("Parameter " + name + " not found in the SQL text");)",
       {"Parameter", "not found in the SQL text"}},
      {R"(const char* m = ok ? nullptr : "[Main][ERROR]Database path not specified";)",
       {"[Main][ERROR]Database path not specified"}},
      // Escapes resolved; pieces without words dropped.
      {R"x(session_->RecordError("JSON format error (field \"d\")" + std::string(" $"));)x",
       {"JSON format error (field \"d\")"}},
      // The error of a session's Outcome is the journal's text.
      {R"(return Outcome::Failed("Unknown LEID");)", {"Unknown LEID"}},
      // Not a message: other calls, comments, character literals.
      {"query.SetSql(\"SELECT id FROM fb_usr\"); // Log(\"not code\")\nchar c = '\"'; int n = "
       "1'000;",
       {}},
  };  // namespace
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const Text& t : MessageTexts(c.source, "x.cpp")) found.push_back(t.text);
    EXPECT_EQ(found, c.texts) << c.source;
  }
}

TEST(OperationsGuide, ListsEveryTextOfTheService) {
  const fs::path root = ORLEN_SOURCE_DIR;
  const std::string guide = ReadFile(root / "docs/operations.md");
  ASSERT_FALSE(guide.empty());
  const std::vector<Text> texts = AllServiceTexts(root);

  // The scan sees the lines of every worker and of syslog.
  for (const char* known :
       {"[Main][INFO]Service STOPPED", "Starts thread (interval:", "DB connection successful",
        "Http ResultCode=", "End session. Events sent:", "Service failed on",
        "Service is already running from"}) {
    EXPECT_TRUE(
        std::any_of(texts.begin(), texts.end(), [&](const Text& t) { return t.text == known; }))
        << "the scan misses \"" << known << "\"";
  }

  for (const Text& t : texts) {
    if (std::find(kNeverWritten.begin(), kNeverWritten.end(), t.text) != kNeverWritten.end())
      continue;
    EXPECT_NE(guide.find(t.text), std::string::npos)
        << t.where << ": docs/operations.md does not list the text \"" << t.text
        << "\"; add the line with its meaning, likely causes and what to do";
  }
}

}  // namespace
