/*
 * Loads the settings file into the form's text fields and writes the fields back on a save.
 * FormCreate reads the keys, puts defaults in place of missing or out-of-range values, and keeps
 * the decoded password aside while the field shows only a mask. Button2Click compares the password
 * field with that mask and the kept password to tell an untouched field from a changed one.
 * FormCreate has to run first, since a save without it would write the fields' initial values over
 * the file.
 */
#include "gui/settings_form.h"

#include "config/build_settings.h"
#include "platform/program_folder.h"
#include "shared/config/password.h"
#include "shared/config/settings.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A number read from the file, or the default when it lies outside the range.
int RangedSetting(std::string_view section, std::string_view key, const std::string& file,
                  int default_value, int min_value, int max_value) {
  // The default serves twice: as the text of a missing key, and as the number for a text that is
  // not an integer.
  int v =
      SettingToInt(ReadSetting(file, section, key, std::to_string(default_value)), default_value);
  // Out of range gives the default, not the nearest bound: a port of 80 loads as 7555, not 1024.
  return v < min_value || v > max_value ? default_value : v;
}

}  // namespace

std::string ProgramTitle(std::string_view program_path) {
  // Without a separator rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string_view name = program_path.substr(program_path.rfind(kPathSeparator) + 1);
  // A dot in first place is no extension: ".name" stays whole.
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
    name = name.substr(0, dot);
  std::string title(name);
  for (size_t i = 1; i < title.size(); ++i) title[i] = LowerAscii(title[i]);
  return title;
}

int SpinField::Value() const {
  // Read with two different defaults: only a text that is not an integer
  // gives two different results.
  int32_t a = SettingToInt(text, 0), b = SettingToInt(text, 1);
  // "abc" gives 0 and 1, which differ, so the lower bound is returned; "7" gives 7 twice.
  return a == b ? a : min_value;
}

void SpinField::SetValue(int value) {
  text = std::to_string(value < min_value ? min_value : value > max_value ? max_value : value);
}

void SpinField::Limit() {
  // A text that is not an integer counts as the lower bound, so it is in range and stays as typed.
  if (!InRange()) SetValue(Value());
}

void SettingsForm::SpinEdit3Change() {
  fields.Label11 = "http://localhost:" + std::to_string(fields.SpinEdit3.Value());
}

void SettingsForm::FormCreate() {
  const std::string& f = ini_path_;
  fields.CheckBox1 = SettingToInt(ReadSetting(f, "ZUR", "debug", "0"), 0) == 1;
  fields.Edit1 = DatabaseFileOfPath(ReadSetting(f, "ZUR_DB", "path", ""));
  fields.Edit2 = ReadSetting(f, "ZUR_DB", "user", "SYSDBA");
  std::string password = ReadSetting(f, "ZUR_DB", "password", kDefaultDatabasePassword);
  fields.Edit4 = Trim(ReadSetting(f, "EXCHANGE_WEB", "import_url", ""));
  fields.Edit6 = Trim(ReadSetting(f, "EXCHANGE_WEB", "export_url", ""));
  fields.Edit5 = ReadSetting(f, "EXCHANGE_WEB", "login", "");
  fields.SpinEdit1.SetValue(RangedSetting("EXCHANGE_WEB", "import_interval", f, 720, 10, 1440));
  fields.Edit7 = ReadSetting(f, "ZUR", "id", "Orlenbridge");
  fields.SpinEdit3.SetValue(RangedSetting("ZUR", "port", f, 7555, 1024, 49151));
  // SetValue changes only the text, so the link has to be refreshed here.
  SpinEdit3Change();
  fields.SpinEdit2.SetValue(RangedSetting("EXCHANGE_WEB", "export_interval", f, 5, 1, 60));
  fields.Edit8 = Trim(ReadSetting(f, "EXCHANGE_WEB", "proxy", ""));
  if (fields.Edit8.empty()) fields.Edit8 = "none";
  // The default is plain text and must not be decoded; any other value is taken as encoded.
  if (password != kDefaultDatabasePassword) password = DecodeStoredPassword(password);
  fields.Edit3 = kPasswordMask;
  loaded_password_ = password;
}

void SettingsForm::Button2Click() {
  const std::string& f = ini_path_;
  WriteSetting(f, "ZUR_DB", "path", PathOfDatabaseFile(fields.Edit1));
  WriteSetting(f, "ZUR_DB", "user", Trim(fields.Edit2));
  WriteSetting(f, "ZUR", "debug", fields.CheckBox1 ? "1" : "0");
  WriteSetting(f, "ZUR", "id", Trim(fields.Edit7));

  // The password rules look at the text as typed, blanks included.
  const std::string& typed = fields.Edit3;
  if (typed == kPasswordMask || typed == loaded_password_) {
    // unchanged: the stored value stays
  } else if (typed == kDefaultDatabasePassword || Trim(typed).empty()) {
    // The default and a blank field both store an empty value, not an encoded one.
    WriteSetting(f, "ZUR_DB", "password", "");
  } else {
    WriteSetting(f, "ZUR_DB", "password", EncodeStoredPassword(typed));
  }

  // A save falls back to the default port, where Limit would take the nearest bound.
  if (!fields.SpinEdit3.InRange()) {
    fields.SpinEdit3.SetValue(7555);
    SpinEdit3Change();
  }
  // Written from the number, so an emptied field stores 1024; the intervals below are written as
  // their text.
  WriteSetting(f, "ZUR", "port", std::to_string(fields.SpinEdit3.Value()));
  WriteSetting(f, "EXCHANGE_WEB", "import_url", fields.Edit4);
  WriteSetting(f, "EXCHANGE_WEB", "export_url", fields.Edit6);
  WriteSetting(f, "EXCHANGE_WEB", "login", fields.Edit5);
  if (!fields.SpinEdit1.InRange()) fields.SpinEdit1.SetValue(720);
  if (!fields.SpinEdit2.InRange()) fields.SpinEdit2.SetValue(5);
  WriteSetting(f, "EXCHANGE_WEB", "import_interval", fields.SpinEdit1.text);
  WriteSetting(f, "EXCHANGE_WEB", "export_interval", fields.SpinEdit2.text);
  // A site without a proxy keeps a file without the key.
  std::string proxy = Trim(fields.Edit8);
  if (proxy.empty()) proxy = "none";
  if (proxy != "none" || ReadIniValue(f, "EXCHANGE_WEB", "proxy"))
    WriteSetting(f, "EXCHANGE_WEB", "proxy", proxy);
}

std::string DatabaseFileOfPath(std::string_view path) {
  // An empty path stays empty instead of turning into "/CBASE.FDB".
  if (path.empty()) return "";
  return std::string(path) + kPathSeparator + kDatabaseFileName;
}

std::string PathOfDatabaseFile(std::string_view file) {
  const std::string needle = std::string(1, kPathSeparator) + kDatabaseFileName;
  std::string out;
  size_t i = 0;
  while (i < file.size()) {
    // Near the end substr returns a shorter piece, which cannot match, so the last characters are
    // copied one by one.
    if (EqualsNoCase(file.substr(i, needle.size()), needle)) {
      i += needle.size();
    } else {
      out += file[i++];
    }
  }
  return Trim(out);
}

}  // namespace orlen
