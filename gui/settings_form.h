#pragma once
#include <string>
#include <string_view>

namespace orlen {

// The rules of the settings form, apart from its widgets: what the fields
// show when the form opens and what a save writes to "orlenbridge.ini". The
// window copies its widgets into SettingsFields before a handler and back
// after it.

// Messages of the form.
inline constexpr const char* kSavedMessage = "Настройки сохранены";
inline constexpr const char* kPasswordMask = "**********";
inline constexpr const char* kDatabaseFileName = "CBASE.FDB";
inline constexpr const char* kNoRightsMessage =
    "Программа запущена без прав администратора: настройки можно только просматривать. "
    "Запустите её через pkexec.";

// The title of the program's message boxes: its file name without the
// extension, every letter after the first in lower case.
std::string ProgramTitle(std::string_view program_path);

// A numeric spin field: its value is its text read as an integer, a text
// that is not one counts as the lower bound. Out-of-range text is kept while
// the user types; Limit, on losing the focus, replaces it by the nearest bound.
struct SpinField {
  int min_value;
  int max_value;
  std::string text;

  int Value() const;
  void SetValue(int value);  // limited to the bounds
  void Limit();
  bool InRange() const { return Value() >= min_value && Value() <= max_value; }
};

// The fields of the form under the names of its controls.
struct SettingsFields {
  bool CheckBox1 = false;  // debug
  std::string Edit1;       // database file: path + "/CBASE.FDB", read-only
  std::string Edit2 = "SYSDBA";
  std::string Edit3;  // password
  std::string Edit4;  // import_url
  std::string Edit5;  // login
  std::string Edit6;  // export_url
  std::string Edit7 = "Orlenbridge";
  std::string Edit8 = "none";                // proxy
  SpinField SpinEdit1{10, 1440, "720"};      // import_interval
  SpinField SpinEdit2{1, 60, "5"};           // export_interval
  SpinField SpinEdit3{1024, 49151, "7555"};  // port
  std::string Label11 = "http://localhost:7555";
};

class SettingsForm {
 public:
  explicit SettingsForm(std::string ini_path) : ini_path_(std::move(ini_path)) {}

  // Loads the file into the fields.
  void FormCreate();
  // Writes the fields to the file, correcting out-of-range numbers first. The
  // proxy is written once it is other than "none" or the file has it.
  // Throws SettingWriteError at the first key that cannot be written; the
  // keys before it stay written. The caller confirms with kSavedMessage.
  void Button2Click();
  // The port field changed: the link follows its value.
  void SpinEdit3Change();

  SettingsFields fields;
  const std::string& ini_path() const { return ini_path_; }

 private:
  std::string ini_path_;
  std::string loaded_password_;  // never shown
};

// The database folder shown as a file, and the file's name back to the
// folder: every "/CBASE.FDB", in any letter case, removed, then trimmed.
std::string DatabaseFileOfPath(std::string_view path);
std::string PathOfDatabaseFile(std::string_view file);

}  // namespace orlen
