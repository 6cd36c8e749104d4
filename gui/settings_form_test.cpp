/*
 * Checks the settings form against real files in a temporary folder, without any window. A typical
 * test writes a file, loads it with FormCreate, changes fields as a user would, saves with
 * Button2Click, and then looks at both the stored keys and the fields. The tables hold one rule
 * per row and make a new SettingsForm for each, because a form keeps the password it loaded. The
 * last two tests cover the spin field and the program title, which need no file.
 */
#include "gui/settings_form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "shared/config/password.h"
#include "shared/config/settings.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, named after the process and the test, so that tests running
// at the same time do not share a file.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gui_form_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder under the same name; its file would spoil
    // the tests that expect none.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Only the path is set. Until a test calls Put or saves, there is no file, which is the state
    // of a first start.
    ini_ = (dir_ / "orlenbridge.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Removing the old file first makes a new one for each case; opening it for writing alone would
  // keep the old file's mode. Binary mode leaves the line ends exactly as the case gives them.
  void Put(const std::string& text) {
    fs::remove(ini_);
    std::ofstream(ini_, std::ios::binary) << text;
  }
  std::string Get() const { return testing::ReadFile(ini_); }
  // Tells a missing key (no value) from a key with an empty value (""), a difference the password
  // and proxy rules depend on.
  std::optional<std::string> Stored(const char* section, const char* key) const {
    return ReadIniValue(ini_, section, key);
  }

  fs::path dir_;
  std::string ini_;
};

// The two keys left out are the password, whose mask was not touched, and the proxy, which is
// "none" and not in the file.
TEST_F(FormTest, NoFileShowsDefaultsAndFirstSaveWritesTenKeys) {
  SettingsForm form(ini_);
  form.FormCreate();
  const SettingsFields& f = form.fields;
  EXPECT_FALSE(f.CheckBox1);
  EXPECT_EQ(f.Edit1, "");
  EXPECT_EQ(f.Edit2, "SYSDBA");
  EXPECT_EQ(f.Edit3, "**********");
  EXPECT_EQ(f.Edit4, "");
  EXPECT_EQ(f.Edit5, "");
  EXPECT_EQ(f.Edit6, "");
  EXPECT_EQ(f.Edit7, "Orlenbridge");
  EXPECT_EQ(f.SpinEdit1.text, "720");
  EXPECT_EQ(f.SpinEdit2.text, "5");
  EXPECT_EQ(f.SpinEdit3.text, "7555");
  EXPECT_EQ(f.Label11, "http://localhost:7555");

  form.Button2Click();
  // Compares the whole file, so the order of sections and keys counts as well: they stand in the
  // order in which the save first writes them.
  EXPECT_EQ(Get(),
            "[ZUR_DB]\r\npath=\r\nuser=SYSDBA\r\n"
            "[ZUR]\r\ndebug=0\r\nid=Orlenbridge\r\nport=7555\r\n"
            "[EXCHANGE_WEB]\r\nimport_url=\r\nexport_url=\r\nlogin=\r\n"
            "import_interval=720\r\nexport_interval=5\r\n");
  // The file can hold a password, so a newly created one must be readable and writable by its
  // owner only.
  struct stat st;
  ASSERT_EQ(stat(ini_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The password is written after the keys of [ZUR], yet it has to land in the existing [ZUR_DB]
// section, behind "user".
TEST_F(FormTest, FirstSaveWithChangedPasswordWritesElevenKeys) {
  SettingsForm form(ini_);
  form.FormCreate();
  form.fields.Edit3 = "secret";
  form.fields.CheckBox1 = true;
  form.Button2Click();
  EXPECT_EQ(Get(),
            "[ZUR_DB]\r\npath=\r\nuser=SYSDBA\r\npassword=" + EncodeStoredPassword("secret") +
                "\r\n[ZUR]\r\ndebug=1\r\nid=Orlenbridge\r\nport=7555\r\n"
                "[EXCHANGE_WEB]\r\nimport_url=\r\nexport_url=\r\nlogin=\r\n"
                "import_interval=720\r\nexport_interval=5\r\n");
}

// The proxy shows "none" when the file has none; a site that keeps none
// keeps a file without the key, one that had the key gets it written.
TEST_F(FormTest, ProxyIsWrittenOnceItIsSetOrInTheFile) {
  // "shown" is checked after the load and "typed" replaces it before the save. The last two rows
  // have the key in the file, so even "none" is written; in the first two the same result leaves
  // the file without the key.
  struct Case {
    const char* file;
    const char* shown;
    const char* typed;
    std::optional<std::string> stored;
  } cases[] = {
      {"", "none", "none", std::nullopt},
      {"", "none", "  ", std::nullopt},
      {"", "none", " http://proxy.example.org:3128 ", "http://proxy.example.org:3128"},
      {"", "none", "system", "system"},
      {"[EXCHANGE_WEB]\r\nproxy= system \r\n", "system", "none", "none"},
      {"[EXCHANGE_WEB]\r\nproxy=\r\n", "none", "", "none"},
  };
  for (const auto& c : cases) {
    Put(c.file);
    SettingsForm form(ini_);
    form.FormCreate();
    EXPECT_EQ(form.fields.Edit8, c.shown) << c.file;
    form.fields.Edit8 = c.typed;
    form.Button2Click();
    EXPECT_EQ(Stored("EXCHANGE_WEB", "proxy"), c.stored) << c.file << " / " << c.typed;
  }
}

TEST_F(FormTest, SavingKeepsTheFileMode) {
  Put("[ZUR]\r\ndebug=1\r\n");
  // Put creates the file with the mode the umask leaves, so the mode is set explicitly before the
  // save that must keep it.
  fs::permissions(ini_, fs::perms::owner_read | fs::perms::owner_write);
  SettingsForm form(ini_);
  form.FormCreate();
  form.Button2Click();
  struct stat st;
  ASSERT_EQ(stat(ini_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Stored("ZUR", "debug"), "1");
}

// Each case: a file holding one key, and what one field then shows.
TEST_F(FormTest, LoadRules) {
  using Field = std::function<std::string(const SettingsFields&)>;
  // Each reader turns one field into text, so that a tick box, a number and a string fit the same
  // table.
  const Field debug = [](const SettingsFields& f) { return f.CheckBox1 ? "ticked" : "cleared"; };
  const Field path = [](const SettingsFields& f) { return f.Edit1; };
  const Field user = [](const SettingsFields& f) { return f.Edit2; };
  const Field import_url = [](const SettingsFields& f) { return f.Edit4; };
  const Field export_url = [](const SettingsFields& f) { return f.Edit6; };
  const Field login = [](const SettingsFields& f) { return f.Edit5; };
  const Field id = [](const SettingsFields& f) { return f.Edit7; };
  const Field import_interval = [](const SettingsFields& f) { return f.SpinEdit1.text; };
  const Field export_interval = [](const SettingsFields& f) { return f.SpinEdit2.text; };
  // Joins the port and the link, so each port row also proves that loading refreshed the link.
  const Field port = [](const SettingsFields& f) { return f.SpinEdit3.text + " " + f.Label11; };
  // Numbers may be written in hexadecimal with a "$": $5A0 is 5 * 256 + 10 * 16 = 1440, the upper
  // bound itself and still accepted, while 1441 falls back to 720. The rows for the other ranges
  // likewise test a bound and a value beyond it.
  struct Case {
    const char* file;
    const Field* field;
    const char* shown;
  } cases[] = {
      {"[ZUR]\ndebug=1", &debug, "ticked"},
      {"[ZUR]\ndebug= 1", &debug, "ticked"},
      {"[ZUR]\ndebug=2", &debug, "cleared"},
      {"[ZUR]\ndebug=1 ", &debug, "ticked"},  // blanks around a value are not read
      {"[ZUR]\ndebug=\"1 \"", &debug, "cleared"},
      {"[ZUR_DB]\npath=/srv/zur", &path, "/srv/zur/CBASE.FDB"},
      {"[ZUR_DB]\npath=", &path, ""},
      {"[ZUR_DB]\nuser=", &user, ""},  // present but empty: not the default
      {"[ZUR_DB]\nuser=\" ivan \"", &user, " ivan "},
      {"[EXCHANGE_WEB]\nimport_url=  http://a/in \t", &import_url, "http://a/in"},
      {"[EXCHANGE_WEB]\nexport_url= http://a/out ", &export_url, "http://a/out"},
      {"[EXCHANGE_WEB]\nlogin=' site 7 '", &login, " site 7 "},
      {"[ZUR]\nid=\"  north\"", &id, "  north"},
      {"[ZUR]\nid=", &id, ""},
      {"[EXCHANGE_WEB]\nimport_interval=5", &import_interval, "720"},
      {"[EXCHANGE_WEB]\nimport_interval=10", &import_interval, "10"},
      {"[EXCHANGE_WEB]\nimport_interval=$5A0", &import_interval, "1440"},
      {"[EXCHANGE_WEB]\nimport_interval=1441", &import_interval, "720"},
      {"[EXCHANGE_WEB]\nimport_interval=", &import_interval, "720"},
      {"[EXCHANGE_WEB]\nexport_interval=60", &export_interval, "60"},
      {"[EXCHANGE_WEB]\nexport_interval=0", &export_interval, "5"},
      {"[EXCHANGE_WEB]\nexport_interval=x", &export_interval, "5"},
      {"[ZUR]\nport=$1D83", &port, "7555 http://localhost:7555"},
      {"[ZUR]\nport=1024", &port, "1024 http://localhost:1024"},
      {"[ZUR]\nport=49151", &port, "49151 http://localhost:49151"},
      {"[ZUR]\nport=80", &port, "7555 http://localhost:7555"},
      {"[ZUR]\nport=49152", &port, "7555 http://localhost:7555"},
  };
  for (const Case& c : cases) {
    Put(c.file);
    SettingsForm form(ini_);
    form.FormCreate();
    EXPECT_EQ((*c.field)(form.fields), c.shown) << c.file;
  }
}

TEST_F(FormTest, PasswordRules) {
  // Expected values are encoded here and compared with what the save encodes, so the table relies
  // on equal passwords giving equal stored texts.
  const std::string old_stored = EncodeStoredPassword("old");
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nothing: no key
    std::string typed;
    std::optional<std::string> expected;  // nothing: still no key
  } cases[] = {
      {"mask kept", old_stored, "**********", old_stored},
      {"mask kept, none stored", std::nullopt, "**********", std::nullopt},
      {"same password", old_stored, "old", old_stored},
      {"default while none stored", std::nullopt, kDefaultDatabasePassword, std::nullopt},
      {"default while another stored", old_stored, kDefaultDatabasePassword, ""},
      {"emptied", old_stored, "", ""},
      {"blanks", old_stored, " \t ", ""},
      {"mask plus one", old_stored, "***********", EncodeStoredPassword("***********")},
      {"mask minus one", old_stored, "*********", EncodeStoredPassword("*********")},
      {"new password", std::nullopt, "new", EncodeStoredPassword("new")},
      {"blanks kept", old_stored, "  pass word ", EncodeStoredPassword("  pass word ")},
      // A stored text too short to decode loads as the empty password, so an
      // emptied field is no change.
      {"short stored, emptied", "abc", "", "abc"},
      {"empty stored, default typed", "", kDefaultDatabasePassword, ""},
  };
  for (const Case& c : cases) {
    // The section exists in every case, so the rows differ only in the password key: absent, empty
    // or filled.
    std::string file = "[ZUR_DB]\r\nuser=u\r\n";
    if (c.stored) file += "password=" + *c.stored + "\r\n";
    Put(file);
    SettingsForm form(ini_);
    form.FormCreate();
    // The mask is the same whatever is stored, even when there is no key, so it gives away neither
    // the length nor the presence of a password.
    EXPECT_EQ(form.fields.Edit3, "**********") << c.name;
    form.fields.Edit3 = c.typed;
    form.Button2Click();
    EXPECT_EQ(Stored("ZUR_DB", "password"), c.expected) << c.name;
    EXPECT_EQ(form.fields.Edit3, c.typed) << c.name;  // not masked again

    // The loaded password is not updated by a save: a second save writes
    // the same again.
    std::string first = Get();
    form.Button2Click();
    EXPECT_EQ(Get(), first) << c.name;
  }
}

TEST_F(FormTest, PortTypedOutOfRangeIsLimitedOnFocusLoss) {
  SettingsForm form(ini_);
  form.FormCreate();
  // A reference into the form, so the corrections made by Limit and by the save show up in it.
  SpinField& port = form.fields.SpinEdit3;

  port.text = "99999";
  form.SpinEdit3Change();
  // While the user types, the link follows even a port out of range; nothing is corrected yet.
  EXPECT_EQ(form.fields.Label11, "http://localhost:99999");
  port.Limit();
  // Limit changes only the text, so the change handler has to run again before the link shows
  // 49151.
  form.SpinEdit3Change();
  EXPECT_EQ(port.text, "49151");
  EXPECT_EQ(form.fields.Label11, "http://localhost:49151");

  port.text = "-3";
  port.Limit();
  EXPECT_EQ(port.text, "1024");

  // Still out of range at the save (the field never lost the focus): 7555.
  port.text = "99999";
  // The same 99999 that Limit turned into 49151 above becomes the default at the save, in the
  // file, the field and the link alike.
  form.SpinEdit3Change();
  form.Button2Click();
  EXPECT_EQ(Stored("ZUR", "port"), "7555");
  EXPECT_EQ(port.text, "7555");
  EXPECT_EQ(form.fields.Label11, "http://localhost:7555");
}

TEST_F(FormTest, EmptiedPortCountsAsLowerBound) {
  SettingsForm form(ini_);
  form.FormCreate();
  form.fields.SpinEdit3.text = "";
  form.SpinEdit3Change();
  EXPECT_EQ(form.fields.Label11, "http://localhost:1024");
  form.fields.SpinEdit3.Limit();  // in range: the text stays empty
  EXPECT_EQ(form.fields.SpinEdit3.text, "");
  // The save writes the port's number, not its text, so the file gets 1024 although the field is
  // empty.
  form.Button2Click();
  EXPECT_EQ(Stored("ZUR", "port"), "1024");
}

// Values out of range become the defaults 720 and 5, not the nearest bound: 1441 is saved as 720,
// and 9 as 720 too.
TEST_F(FormTest, IntervalsAtSave) {
  struct Case {
    const char* import_text;
    const char* export_text;
    const char* import_saved;
    const char* export_saved;
  } cases[] = {
      {"", "", "", ""},  // the lower bound, in range: the empty text is written
      {"1440", "1", "1440", "1"}, {"1441", "61", "720", "5"}, {"9", "0", "720", "5"},
      {"-20", "-1", "720", "5"},  {"+15", "+2", "+15", "+2"},  // in range: the text as it stands
  };
  for (const Case& c : cases) {
    // The file is not reset between rows. Each load sees what the row before saved, but both texts
    // are replaced before the save, so the rows do not affect each other.
    SettingsForm form(ini_);
    form.FormCreate();
    form.fields.SpinEdit1.text = c.import_text;
    form.fields.SpinEdit2.text = c.export_text;
    form.Button2Click();
    EXPECT_EQ(Stored("EXCHANGE_WEB", "import_interval"), c.import_saved) << c.import_text;
    EXPECT_EQ(Stored("EXCHANGE_WEB", "export_interval"), c.export_saved) << c.export_text;
    EXPECT_EQ(form.fields.SpinEdit1.text, c.import_saved);
    EXPECT_EQ(form.fields.SpinEdit2.text, c.export_saved);
  }
}

TEST_F(FormTest, TextFieldsAtSave) {
  // The last three keys belong to no field of the form; they are here to show that a save leaves
  // them alone.
  Put("[ZUR_DB]\r\npath=/srv/zur\r\n[ZUR]\r\nid=  north \r\n[EXCHANGE_WEB]\r\n"
      "timezone_offset=3\r\nexport_batch=500\r\nexport_settle=20\r\n");
  SettingsForm form(ini_);
  form.FormCreate();
  EXPECT_EQ(form.fields.Edit1, "/srv/zur/CBASE.FDB");
  // The user name and the id are trimmed on saving, while the two addresses and the login go to
  // the file as typed. The blanks around each value make the difference visible.
  form.fields.Edit2 = " ivan\t";
  form.fields.Edit4 = " http://a/in ";
  form.fields.Edit6 = "http://a/out ";
  form.fields.Edit5 = " site ";
  form.Button2Click();
  EXPECT_EQ(Stored("ZUR_DB", "path"), "/srv/zur");
  EXPECT_EQ(Stored("ZUR_DB", "user"), "ivan");
  EXPECT_EQ(Stored("ZUR", "id"), "north");
  // Written untrimmed, "key=value"; reading drops the blanks again.
  EXPECT_NE(Get().find("\r\nimport_url= http://a/in \r\n"), std::string::npos) << Get();
  // The line ends on both sides of the text make the search match a whole line, so a blank lost or
  // added would fail it.
  EXPECT_NE(Get().find("\r\nexport_url=http://a/out \r\n"), std::string::npos) << Get();
  EXPECT_NE(Get().find("\r\nlogin= site \r\n"), std::string::npos) << Get();
  EXPECT_EQ(Stored("EXCHANGE_WEB", "timezone_offset"), "3");  // never touched
  EXPECT_EQ(Stored("EXCHANGE_WEB", "export_batch"), "500");
  EXPECT_EQ(Stored("EXCHANGE_WEB", "export_settle"), "20");
}

TEST_F(FormTest, DatabaseFileAndPath) {
  struct Case {
    const char* file;
    const char* path;
  } cases[] = {
      {"/srv/zur/CBASE.FDB", "/srv/zur"},
      {"/srv/zur/cbase.fdb", "/srv/zur"},
      {"/a/CBase.Fdb/b/CBASE.FDB", "/a/b"},
      {" /srv/x/CBASE.FDB ", "/srv/x"},
      {"/srv/zur/base.fdb", "/srv/zur/base.fdb"},  // another name stays whole
      {"/srv/zur/CBASE.FDB.bak", "/srv/zur.bak"},
      {"CBASE.FDB", "CBASE.FDB"},  // no separator before it
      {"", ""},
  };
  // Every match is cut out, not just the last: "/a/CBase.Fdb/b/CBASE.FDB" loses both and leaves
  // "/a/b". The separator is part of the match, so a bare "CBASE.FDB" stays.
  for (const Case& c : cases) EXPECT_EQ(PathOfDatabaseFile(c.file), c.path) << c.file;
  EXPECT_EQ(DatabaseFileOfPath("/srv/zur"), "/srv/zur/CBASE.FDB");
  EXPECT_EQ(DatabaseFileOfPath(""), "");

  // A chosen file of another name is stored as the path.
  SettingsForm form(ini_);
  form.FormCreate();
  form.fields.Edit1 = "/data/other.fdb";
  form.Button2Click();
  EXPECT_EQ(Stored("ZUR_DB", "path"), "/data/other.fdb");
  SettingsForm again(ini_);
  again.FormCreate();
  EXPECT_EQ(again.fields.Edit1, "/data/other.fdb/CBASE.FDB");
}

TEST_F(FormTest, UnwritableFileStopsTheSave) {
  fs::path blocker = dir_ / "not-a-folder";
  // An ordinary file stands where the folder should be, so the settings file cannot be created
  // even by root, whom permission bits would not stop.
  std::ofstream(blocker) << "x";
  const std::string ini = (blocker / "orlenbridge.ini").string();
  SettingsForm form(ini);
  // Loading from the same impossible path must not throw; only the save reports the failure.
  form.FormCreate();
  try {
    form.Button2Click();
    // Reached only if nothing was thrown; without it a save that silently did nothing would pass.
    FAIL() << "the save went through";
  } catch (const SettingWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini);
  }
}

TEST(SpinFieldTest, ValueOfText) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"", 10},  {"abc", 10}, {"1,5", 10}, {"7 ", 10},   {"99999", 99999},   {"-5", -5},
      {"+7", 7}, {" 12", 12}, {"$10", 16}, {"0x1F", 31}, {"2147483648", 10},
  };
  // With a lower bound of 10, a result of 10 marks a text not read as an integer: a trailing blank
  // is refused, a leading one accepted, and 2147483648 is one more than a 32-bit int holds. 99999
  // and -5 show that Value does not limit. The extra parentheses keep the commas in the braces
  // from splitting the macro's arguments.
  for (const Case& c : cases) EXPECT_EQ((SpinField{10, 1440, c.text}.Value()), c.value) << c.text;

  SpinField f{10, 1440, ""};
  // SetValue, unlike Value, does limit: 5 is raised to 10 and 2000 lowered to 1440.
  f.SetValue(5);
  EXPECT_EQ(f.text, "10");
  f.SetValue(2000);
  EXPECT_EQ(f.text, "1440");
}

TEST(ProgramTitleTest, FileNameWithoutExtensionInLowerCase) {
  EXPECT_EQ(ProgramTitle("/opt/orlenbridge/orlenbridge_gui"), "orlenbridge_gui");
  // The first letter keeps its case and the rest are lowered, so a name in capitals ends up with
  // one capital.
  EXPECT_EQ(ProgramTitle("/opt/x/ORLENBRIDGE_GUI.EXE"), "Orlenbridge_gui");
  // Only the part after the last dot is the extension.
  EXPECT_EQ(ProgramTitle("/opt/x/a.b.c"), "a.b");
}

}  // namespace
}  // namespace orlen
