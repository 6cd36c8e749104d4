// The real settings window under Qt's offscreen platform.
#include "gui/settings_window.h"

#include <unistd.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QXmlStreamReader>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "gui/scripted_service_manager.h"
#include "gui/widgets.h"
#include "shared/config/settings.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace orlen {

// Stays false until main has tried to load the translation. FileDialogSpeaksRussian asserts it
// first, so a machine without the translation package fails there with a clear reason instead of a
// puzzling mismatch of texts.
bool toolkit_translated = false;  // set by main

namespace {

namespace fs = std::filesystem;
using testing::Error;
using testing::ScriptedServiceManager;
using testing::State;

// Answers the modal boxes that a handler opens, recording their title and
// text; a dialog that is not a message box goes to on_dialog.
class ModalAnswerer {
 public:
  // A modal box runs its own event loop inside the call that opened it, so the test's next
  // statement runs only after the box closes. The timer still ticks in that nested loop, which is
  // what lets it find the box and close it. The answerer must therefore exist before the click
  // that opens the box.
  ModalAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // Most ticks find no modal widget, or one that is not on the screen yet or has just closed.
      // Skipping those keeps a box from being recorded twice.
      if (modal == nullptr || !modal->isVisible()) return;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        errors.push_back(box->icon() == QMessageBox::Critical);
        // The callback runs while the box is still open, so a test can look at the window as the
        // user sees it behind the box. Only afterwards is the box closed.
        if (on_box) on_box();
        box->done(QMessageBox::Ok);
      } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        // The callback has to close the dialog itself. With none set, the dialog stays open, every
        // later tick finds it again and the click that opened it does not return.
        if (on_dialog) on_dialog(dialog);
      }
    });
    timer_.start();
  }
  // Each entry is "title: text", in the order the boxes appeared. The entry at the same index in
  // errors belongs to the same box.
  std::vector<std::string> seen;
  std::vector<bool> errors;  // whether each box was an error box
  std::function<void()> on_box;
  std::function<void(QDialog*)> on_dialog;

 private:
  // Declared last and so destroyed first: no tick can reach the vectors or callbacks after they
  // are gone.
  QTimer timer_;
};

// Gives each test its own folder, a scripted service manager and a window whose outside effects
// are recorded instead of carried out. The usual order is Put, Open, Show, then the clicks and
// keys: the window reads its settings when it is opened, and focus and keys need an active window.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart, and the test name keeps
    // tests within one run apart. Leftovers of an earlier process with the same id are removed
    // before the folder is made.
    dir_ = fs::temp_directory_path() /
           ("gui_window_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ini_ = (dir_ / "orlenbridge.ini").string();
  }
  void TearDown() override {
    // The window goes before the folder that its settings and status are read from.
    window_.reset();
    fs::remove_all(dir_);
  }

  // The temporary stream is closed at the end of the statement, so the text is on disk before Open
  // reads it. Binary mode keeps "\r\n" exactly as written, which the byte comparison in
  // WithoutRightsTheSettingsAreOnlyShown relies on.
  void Put(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }

  // An empty ini stands for the test's own file. A second call builds the new window before the
  // assignment destroys the old one, so both exist for a moment, and references from the first
  // call are dead afterwards.
  SettingsWindow& Open(std::string ini = "", bool read_only = false) {
    SettingsWindow::System system{
        ini.empty() ? ini_ : ini,
        dir_.string() + "/",
        "orlenbridge_gui",
        &manager_,
        [this](const std::string& program, const std::vector<std::string>& args) {
          // Nothing is executed: the program and its arguments are appended to one flat list. The
          // outcome is read at the time of the call, so a test may change install_outcome_ after
          // Open.
          ran_.push_back(program);
          ran_.insert(ran_.end(), args.begin(), args.end());
          return install_outcome_;
        },
        [this](const std::string& url) { opened_.push_back(url); },
        read_only};
    window_ = std::make_unique<SettingsWindow>(system);
    return *window_;
  }
  template <typename W = QWidget>
  W* Get(const char* name) {
    // The search covers all levels below the window and also fails when the name exists but the
    // type differs. The failure is not fatal, since a function that returns a value cannot use
    // ASSERT, so the null pointer reaches the caller.
    W* w = window_->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Text(const char* name) {
    QWidget* w = Get(name);
    if (auto* x = qobject_cast<QLineEdit*>(w)) return x->text();
    if (auto* x = qobject_cast<QLabel*>(w)) return x->text();
    if (auto* x = qobject_cast<QAbstractButton*>(w)) return x->text();
    if (auto* x = qobject_cast<QGroupBox*>(w)) return x->title();
    // Gives the text as it stands in the field, which may be empty or outside the bounds while the
    // user is typing. A widget of no known kind, or a null from Get, falls through to the marker
    // below and shows up as a mismatch.
    if (auto* x = dynamic_cast<SpinEdit*>(w)) return x->Text();
    return "<no text>";
  }
  // Replaces the content with real key events rather than a setter, so that length limits, digit
  // filters and read-only states apply as they do for a user. An empty text just clears the field.
  // Moving the focus here also takes it from the previous field, which can correct that field's
  // value.
  void Type(const char* name, const QString& text) {
    QWidget* w = Get(name);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    QTest::keyClicks(w, text);
  }
  void Show() {
    window_->show();
    window_->activateWindow();
    // Key and focus checks depend on the window being active. A failed ASSERT leaves only this
    // helper; the test body goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  fs::path dir_;
  std::string ini_;
  ScriptedServiceManager manager_;
  std::vector<std::string> ran_, opened_;
  ProgramRun install_outcome_{0, "Service installed successfully"};
  // Declared after the manager and the lists that the window points to or writes into, so it is
  // destroyed before them even if TearDown did not reset it.
  std::unique_ptr<SettingsWindow> window_;
};

// Checks the window as built, before any poll has run: Button1 has no caption yet and Label2 shows
// its initial text.
TEST_F(WindowTest, ControlsTextsAndPlaces) {
  Open();
  EXPECT_TRUE(window_->timer()->isActive());
  EXPECT_EQ(window_->timer()->interval(), 100);  // the first poll comes soon
  EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("Настройка службы Orlenbridge"));
  // The form as laid out, and the two lines of the workers under it.
  EXPECT_EQ(window_->size(), QSize(567, 549));
  // Equal minimum and maximum sizes are what make the window impossible to resize.
  EXPECT_EQ(window_->minimumSize(), QSize(567, 549));
  EXPECT_EQ(window_->maximumSize(), QSize(567, 549));
  EXPECT_FALSE(window_->windowFlags() & Qt::WindowMinMaxButtonsHint);

  struct Control {
    const char* name;
    const char* parent;
    QRect place;
    const char* text;
  } controls[] = {
      {"Panel1", "Form1", {0, 0, 567, 549}, nullptr},
      {"GroupBox1", "Panel1", {8, 8, 551, 57}, "Состояние службы"},
      {"Label2", "GroupBox1", {16, 22, 93, 19}, "остановлено"},
      {"Button1", "GroupBox1", {399, 22, 137, 25}, ""},
      {"GroupBox2", "Panel1", {8, 65, 551, 440}, "Настройки службы"},
      {"Label1", "GroupBox2", {16, 24, 166, 13}, "Путь к файлу базы данных ЗУР:"},
      {"Edit1", "GroupBox2", {16, 43, 497, 21}, ""},
      {"SpeedButton1", "GroupBox2", {515, 43, 21, 21}, "..."},
      {"Label3", "GroupBox2", {16, 80, 169, 13}, "Пользователь базы данных ЗУР:"},
      {"Edit2", "GroupBox2", {16, 99, 169, 21}, "SYSDBA"},
      {"Label4", "GroupBox2", {208, 80, 134, 13}, "Пароль базы данных ЗУР:"},
      {"Edit3", "GroupBox2", {208, 99, 169, 21}, "**********"},
      {"Label12", "GroupBox2", {16, 136, 86, 13}, "Идентификатор:"},
      {"Edit7", "GroupBox2", {16, 155, 169, 21}, "Orlenbridge"},
      {"Label10", "GroupBox2", {208, 136, 161, 13}, "HTTP порт сервера статистики:"},
      {"SpinEdit3", "GroupBox2", {208, 155, 63, 22}, "7555"},
      {"Label11", "GroupBox2", {286, 158, 102, 13}, "http://localhost:7555"},
      {"Bevel1", "GroupBox2", {16, 184, 520, 18}, nullptr},
      {"Label5", "GroupBox2", {16, 216, 256, 13}, "URL сервера обмена для загрузки пользователей:"},
      {"Edit4", "GroupBox2", {16, 235, 361, 21}, ""},
      {"Label7", "GroupBox2", {394, 216, 142, 13}, "Интервал загрузки (минут):"},
      {"SpinEdit1", "GroupBox2", {394, 235, 63, 22}, "720"},
      {"Label9", "GroupBox2", {16, 272, 225, 13}, "URL сервера обмена для выгрузки событий:"},
      {"Edit6", "GroupBox2", {16, 291, 361, 21}, ""},
      {"Label8", "GroupBox2", {391, 272, 145, 13}, "Интервал выгрузки (минут):"},
      {"SpinEdit2", "GroupBox2", {391, 291, 66, 22}, "5"},
      {"Label6", "GroupBox2", {16, 328, 132, 13}, "Логин на сервере обмена:"},
      {"Edit5", "GroupBox2", {16, 347, 169, 21}, ""},
      {"CheckBox1", "GroupBox2", {208, 349, 137, 17}, "Расширенный журнал"},
      {"Label15", "GroupBox2", {394, 328, 79, 13}, "Прокси-сервер:"},
      {"Edit8", "GroupBox2", {394, 347, 142, 21}, "none"},
      {"Button2", "GroupBox2", {16, 400, 169, 25}, "Сохранить настройки"},
      {"Label13", "Panel1", {16, 511, 535, 14}, ""},
      {"Label14", "Panel1", {16, 527, 535, 14}, ""},
  };
  // Places are relative to the parent named in the table, which is why the parent is checked too.
  // A null text means the text is not compared, while an empty string demands that it is empty.
  for (const Control& c : controls) {
    QWidget* w = Get(c.name);
    if (w == nullptr) continue;
    EXPECT_EQ(w->parentWidget()->objectName(), c.parent) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(Text(c.name), QString::fromUtf8(c.text)) << c.name;
    }
    if (auto* label = dynamic_cast<AutoLabel*>(w)) {
      // Labels size themselves to their text like the original's; in Tahoma
      // that is the laid-out width, in another font never less.
      EXPECT_EQ(label->pos(), c.place.topLeft()) << c.name;
      // Only the width of a label may depend on the font; position and height are fixed.
      EXPECT_EQ(label->height(), c.place.height()) << c.name;
      EXPECT_EQ(label->width(),
                std::max(c.place.width(), label->fontMetrics().horizontalAdvance(label->text())))
          << c.name;
      // Allows a tenth more than the laid-out width, in whole pixels: for Label2, 93 * 11 / 10
      // gives 102. A wider font would push labels towards their neighbours.
      EXPECT_LE(label->width(), c.place.width() * 11 / 10) << c.name << " font too wide";
    } else if (auto* check = dynamic_cast<AutoCheckBox*>(w)) {
      // It grows to its text where the style needs more room, keeping its
      // place: the same left edge and middle.
      EXPECT_EQ(check->x(), c.place.x()) << c.name;
      // One pixel is allowed because the middle is rounded to a whole pixel. The laid-out box, 17
      // high from 349, has its middle at 357; grown to 20 and starting at 347, it has its middle
      // at 356.
      EXPECT_LE(std::abs(check->geometry().center().y() - c.place.center().y()), 1) << c.name;
      EXPECT_GE(check->width(), c.place.width()) << c.name;
      EXPECT_GE(check->height(), c.place.height()) << c.name;
      EXPECT_LE(check->width(), c.place.width() * 11 / 10) << c.name;
    } else {
      EXPECT_EQ(w->geometry(), c.place) << c.name;
    }
  }

  EXPECT_EQ(Get("Label1")->font().pixelSize(), 11);
  EXPECT_EQ(Get("Edit2")->font().pixelSize(), 11);
  EXPECT_EQ(Get("Label2")->font().pixelSize(), 16);
  // The button already carries an action in its tag although its caption is still empty.
  EXPECT_EQ(Get<QPushButton>("Button1")->property("tag").toInt(), kActionInstall);
  EXPECT_TRUE(Get<QLineEdit>("Edit1")->isReadOnly());
  EXPECT_EQ(Get<QLineEdit>("Edit3")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dynamic_cast<LimitedEdit*>(Get("Edit7"))->limit(), 20);
  EXPECT_FALSE(Get<QCheckBox>("CheckBox1")->isChecked());
  QLabel* link = Get<QLabel>("Label11");
  EXPECT_TRUE(link->font().underline());
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
}

// Follows one file through the window and back: first how each value is shown, then what the save
// writes for edited and untouched fields.
TEST_F(WindowTest, ShowsTheFileAndSavesTheEdits) {
  // The odd spacing is deliberate input: the blanks around import_url are dropped, while the
  // quotes around id keep its two leading blanks.
  Put("[ZUR_DB]\r\npath=/srv/zur\r\nuser=ivan\r\npassword=" + std::string("SNkXbVFPR5fs") +
      "\r\n[ZUR]\r\ndebug=1\r\nid=\"  north\"\r\nport=8080\r\n[EXCHANGE_WEB]\r\n"
      "import_url= http://ex/in \r\nexport_url=http://ex/out\r\nlogin=site\r\n"
      "import_interval=60\r\nexport_interval=2\r\n");
  Open();
  Show();
  // The file holds only the folder; the window adds the database file name for display, and the
  // save below writes the folder alone again.
  EXPECT_EQ(Text("Edit1"), "/srv/zur/CBASE.FDB");
  EXPECT_EQ(Text("Edit2"), "ivan");
  // The mask is the same ten asterisks as with no file at all, so the field gives away neither the
  // stored value nor its length.
  EXPECT_EQ(Text("Edit3"), "**********");
  EXPECT_EQ(Text("Edit7"), "  north");
  EXPECT_EQ(Text("Edit4"), "http://ex/in");
  EXPECT_EQ(Text("Edit6"), "http://ex/out");
  EXPECT_EQ(Text("Edit5"), "site");
  EXPECT_EQ(Text("SpinEdit1"), "60");
  EXPECT_EQ(Text("SpinEdit2"), "2");
  EXPECT_EQ(Text("SpinEdit3"), "8080");
  EXPECT_EQ(Text("Label11"), "http://localhost:8080");
  EXPECT_TRUE(Get<QCheckBox>("CheckBox1")->isChecked());

  Type("Edit2", "petr");
  Type("Edit3", "new secret");
  Type("Edit7", "south-east-department-7");  // cut at 20 characters
  QTest::mouseClick(Get("CheckBox1"), Qt::LeftButton);
  ModalAnswerer answerer;
  QTest::mouseClick(Get("Button2"), Qt::LeftButton);
  EXPECT_EQ(answerer.seen, std::vector<std::string>{"orlenbridge_gui: Настройки сохранены"});
  EXPECT_EQ(ReadSetting(ini_, "ZUR_DB", "user", ""), "petr");
  EXPECT_EQ(ReadSetting(ini_, "ZUR_DB", "path", ""), "/srv/zur");
  // "south-east-department-7" has 23 characters; the first 20 end at "departmen".
  EXPECT_EQ(ReadSetting(ini_, "ZUR", "id", ""), "south-east-departmen");
  EXPECT_EQ(ReadSetting(ini_, "ZUR", "debug", ""), "0");
  EXPECT_EQ(ReadSetting(ini_, "EXCHANGE_WEB", "import_url", ""), "http://ex/in");
  // The stored password must have changed. The new value is compared only with the old one, so the
  // test does not depend on how passwords are written.
  EXPECT_NE(ReadSetting(ini_, "ZUR_DB", "password", ""), "SNkXbVFPR5fs");
  EXPECT_EQ(Text("Edit3"), "new secret");
}

// While the user types, the field may hold a number out of range; it is corrected when the focus
// leaves. The link below it follows the field on every change.
TEST_F(WindowTest, SpinFieldKeepsTypedValueUntilFocusLeaves) {
  Open();
  Show();
  Type("SpinEdit3", "9x9a9 99");  // only digits get in
  EXPECT_EQ(Text("SpinEdit3"), "99999");
  EXPECT_EQ(Text("Label11"), "http://localhost:99999");
  // Moving the focus away triggers the correction: 99999 is above the upper bound and becomes
  // 49151, in the field and in the link.
  Get("Edit7")->setFocus();
  EXPECT_EQ(Text("SpinEdit3"), "49151");
  EXPECT_EQ(Text("Label11"), "http://localhost:49151");

  Type("SpinEdit3", "");
  // An empty field counts as its lower bound, 1024. That value is in range, so leaving the field
  // does not fill in any digits, yet the link and the save both use 1024.
  EXPECT_EQ(Text("Label11"), "http://localhost:1024");
  Get("Edit7")->setFocus();
  EXPECT_EQ(Text("SpinEdit3"), "");  // the lower bound is in range
  ModalAnswerer answerer;
  QTest::mouseClick(Get("Button2"), Qt::LeftButton);
  EXPECT_EQ(ReadSetting(ini_, "ZUR", "port", ""), "1024");

  // The arrows step from the value and stay within the bounds.
  auto* spin = Get<SpinEdit>("SpinEdit2");
  spin->setFocus();
  // The default of 5 steps to 6. At the upper bound of 60 a further step changes nothing.
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Text("SpinEdit2"), "6");
  Type("SpinEdit2", "60");
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Text("SpinEdit2"), "60");
  // A lone minus leaves no number in the field, so the step starts from the lower bound of 1 and
  // gives 2.
  Type("SpinEdit2", "-");
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Text("SpinEdit2"), "2");
}

TEST_F(WindowTest, LinkOpensItsText) {
  Put("[ZUR]\r\nport=9000\r\n");
  Open();
  Show();
  // The click lands near the left edge, on the text itself. The address goes to the callback given
  // in Open, so no browser starts.
  QTest::mouseClick(Get("Label11"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(opened_, std::vector<std::string>{"http://localhost:9000"});
}

// File names on Linux differ by case, so both spellings of the database name can lie side by side
// and the dialog must offer each of them. "cbase.fdb.bak" checks that the extension has to come
// last.
TEST_F(WindowTest, FileDialogMatchesTheDatabaseFileInAnyCase) {
  for (const char* name : {"CBASE.FDB", "cbase.fdb", "Gbase.Fdb", "notes.txt", "cbase.fdb.bak"})
    std::ofstream(dir_ / name) << "x";
  Open();
  std::unique_ptr<QFileDialog> dialog(
      NewFileOpenDialog(window_.get(), QString::fromStdString(dir_.string())));
  EXPECT_EQ(dialog->nameFilters(), QStringList{QString::fromUtf8("Файл базы данных (*.FDB)")});
  EXPECT_EQ(dialog->defaultSuffix(), "FDB");
  auto* model = dialog->findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  const QModelIndex root = model->index(QString::fromStdString(dir_.string()));
  // The model reads the folder in the background: the first wait is for any row, and the short
  // pause after it lets the remaining rows and the filter settle.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) > 0; }, 5000));
  QTest::qWait(100);
  QStringList shown;
  for (int i = 0; i < model->rowCount(root); ++i) {
    QModelIndex index = model->index(i, 0, root);
    // Names that do not match the filter may stay in the model as disabled rows, so only the
    // enabled ones count as offered.
    if (model->flags(index) & Qt::ItemIsEnabled) shown.push_back(model->fileName(index));
  }
  // The order is by character code, where capitals come before small letters: "CBASE.FDB",
  // "Gbase.Fdb", "cbase.fdb".
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"CBASE.FDB", "Gbase.Fdb", "cbase.fdb"}));
}

TEST_F(WindowTest, ChosenFileBecomesThePath) {
  fs::create_directories(dir_ / "db");
  std::ofstream(dir_ / "db" / "cbase.fdb") << "x";
  Open();
  Show();
  const QString chosen = QString::fromStdString((dir_ / "db" / "cbase.fdb").string());
  ModalAnswerer answerer;
  std::vector<QString> opened_in;
  answerer.on_dialog = [&](QDialog* d) {
    auto* dialog = qobject_cast<QFileDialog*>(d);
    opened_in.push_back(dialog->directory().absolutePath());
    dialog->selectFile(chosen);
    // The slot is protected in QFileDialog, so it cannot be called directly; the call by name
    // through the meta-object reaches it.
    QMetaObject::invokeMethod(dialog, "accept");  // what the Open button does
  };
  QTest::mouseClick(Get("SpeedButton1"), Qt::LeftButton);
  EXPECT_EQ(Text("Edit1"), chosen);

  // The second round cancels: the path must stay as chosen, and the folder the dialog opens in
  // must now be that of the chosen file.
  answerer.on_dialog = [&](QDialog* d) {
    opened_in.push_back(qobject_cast<QFileDialog*>(d)->directory().absolutePath());
    d->reject();
  };
  QTest::mouseClick(Get("SpeedButton1"), Qt::LeftButton);
  EXPECT_EQ(Text("Edit1"), chosen);
  // No database yet: the program folder; then the database's own folder.
  EXPECT_EQ(opened_in, (std::vector<QString>{QString::fromStdString(dir_.string()),
                                             QString::fromStdString((dir_ / "db").string())}));

  QTest::mouseClick(Get("Button2"), Qt::LeftButton);
  // Only the folder is saved, although the field shows the whole path.
  EXPECT_EQ(ReadSetting(ini_, "ZUR_DB", "path", ""), (dir_ / "db").string());

  // A database folder that is not there (or not on this machine): the program folder.
  EXPECT_EQ(FileDialogFolder("/nowhere/CBASE.FDB", "/opt/orlenbridge/"), "/opt/orlenbridge/");
  EXPECT_EQ(FileDialogFolder("localhost:/var/acs/CBASE.FDB", "/opt/o/"), "/opt/o/");
  EXPECT_EQ(FileDialogFolder("", "/opt/o/"), "/opt/o/");
}

TEST_F(WindowTest, FileDialogSpeaksRussian) {
  ASSERT_TRUE(toolkit_translated) << "Qt's own translations are missing (qt6-translations-l10n)";
  Open();
  std::unique_ptr<QFileDialog> dialog(
      NewFileOpenDialog(window_.get(), QString::fromStdString(dir_.string())));
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  std::vector<QString> texts;
  // The ampersand marks the keyboard shortcut and is not part of the visible word. Sorting frees
  // the comparison from the button order, which depends on the style.
  for (QAbstractButton* b : buttons->buttons()) texts.push_back(b->text().remove('&'));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<QString>{"Открыть", "Отмена"}));
  for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
    auto* label = dialog->findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr) << name;
    // Every character has to be Cyrillic, a blank, an ampersand or a colon, so a single
    // untranslated Latin word fails the check.
    EXPECT_TRUE(label->text().contains(QRegularExpression("^[А-Яа-яё &:]+$")))
        << name << ": " << label->text().toStdString();
  }
}

TEST_F(WindowTest, UnwritableFileShowsTheErrorAndNoConfirmation) {
  // An ordinary file stands where the settings path needs a folder. Writing below it fails for
  // every user, root included, which a folder without write permission would not guarantee.
  std::ofstream(dir_ / "blocker") << "x";
  const std::string ini = (dir_ / "blocker" / "orlenbridge.ini").string();
  Open(ini);
  Show();
  ModalAnswerer answerer;
  QTest::mouseClick(Get("Button2"), Qt::LeftButton);
  // Comparing the whole list proves both halves at once: the error was shown and no confirmation
  // followed it.
  EXPECT_EQ(answerer.seen, std::vector<std::string>{"orlenbridge_gui: Unable to write to " + ini});
}

TEST_F(WindowTest, StatusPollsAndButtonActions) {
  manager_.queries = {State(kServiceStopped)};
  Open();
  EXPECT_EQ(Text("Label2"), "остановлено");
  EXPECT_EQ(Text("Button1"), "");
  // The poll is called directly instead of waiting for the timer, so the test decides exactly when
  // the state is read. The first poll also slows the timer from 100 to 1000 ms.
  window_->Timer1Timer();
  EXPECT_EQ(Text("Label2"), "остановлено");
  EXPECT_EQ(Text("Button1"), "Запустить");
  EXPECT_EQ(window_->timer()->interval(), 1000);
  EXPECT_TRUE(window_->timer()->isActive());

  // Start: the service starts, polling resumes at once.
  manager_.queries = {State(kServiceStopped), State(kServiceRunning)};
  manager_.calls.clear();
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"query Orlenbridge", "start Orlenbridge",
                                                      "query Orlenbridge"}));
  // An interval of 1 ms makes the next poll come almost at once, so the user need not wait a full
  // second for the new state. That poll sets the interval back to 1000.
  EXPECT_EQ(window_->timer()->interval(), 1);
  EXPECT_TRUE(window_->timer()->isActive());
  EXPECT_TRUE(Get("Panel1")->isEnabled());
  window_->Timer1Timer();
  EXPECT_EQ(Text("Label2"), "выполняется");
  EXPECT_EQ(Text("Button1"), "Остановить");
  EXPECT_EQ(window_->timer()->interval(), 1000);

  // Stop.
  manager_.calls.clear();
  manager_.stop_answer = State(kServiceStopped);
  manager_.queries = {State(kServiceStopped)};
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  EXPECT_EQ(manager_.calls[0], "stop Orlenbridge");
  window_->Timer1Timer();
  EXPECT_EQ(Text("Button1"), "Запустить");

  // A failed start: the error box comes after the window is enabled again.
  manager_.start_error = 5;
  ModalAnswerer answerer;
  bool enabled_under_box = false;
  // Read from inside the box, since after the click the panel would be enabled either way and the
  // order could not be told.
  answerer.on_box = [&] { enabled_under_box = Get("Panel1")->isEnabled(); };
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  EXPECT_EQ(answerer.seen, std::vector<std::string>{
                               "orlenbridge_gui: System Error.  Code: 5.\nscripted start failure"});
  EXPECT_TRUE(enabled_under_box);
}

// Each poll reads the state the service published beside the tool; a line
// too long for its place ends in "…" and shows whole as its tool tip.
TEST_F(WindowTest, EachPollShowsTheWorkersLinesUnderTheForm) {
  manager_.queries = {State(kServiceStopped)};
  Open();
  Show();
  // There is no status file yet, and both lines have to say so rather than stay empty.
  window_->Timer1Timer();
  EXPECT_EQ(Text("Label13"), "Загрузка пользователей: нет сведений");
  EXPECT_EQ(Text("Label14"), "Выгрузка событий: нет сведений");

  ServiceState state;
  const Stamp now = LocalStampNow();
  state.import.last_session = SessionRecord{
      now - 3000, now - 2000, SessionRecord::Outcome::kSucceeded, "", ImportCounts{4, 0, 1, 0, 0},
      {}};
  state.exporter.failures = 2;
  // Three hundred letters cannot fit into the 535 pixels of the label, so the shortening is sure
  // to happen whatever the font.
  state.exporter.error = "DB:" + std::string(300, 'x');
  state.exporter.error_time = now - 1000;
  std::ofstream(dir_ / "status.json", std::ios::binary) << StateText(state);
  manager_.queries = {State(kServiceRunning)};
  window_->Timer1Timer();
  // The expected lines come from the same function that builds the window's texts. This test is
  // about where they are shown and how they are shortened, not about their wording.
  const WorkerLines lines = WorkerLinesOf(state, now);
  EXPECT_EQ(Text("Label13"), QString::fromStdString(lines.import));
  auto* exported = Get<ElidedLabel>("Label14");
  EXPECT_EQ(exported->FullText(), QString::fromStdString(lines.exported));
  EXPECT_TRUE(exported->text().endsWith(QChar(0x2026))) << exported->text().toStdString();
  // The shortened text has to fit including its ellipsis; the full text stays available through
  // FullText and the tool tip.
  EXPECT_LE(exported->fontMetrics().horizontalAdvance(exported->text()), exported->width());
  EXPECT_EQ(exported->toolTip(), exported->FullText());
}

TEST_F(WindowTest, InstallLooksForTheServiceProgram) {
  manager_.queries = {Error(kServiceDoesNotExist)};
  Open();
  Show();
  window_->Timer1Timer();
  EXPECT_EQ(Text("Label2"), "не установлена");
  EXPECT_EQ(Text("Button1"), "Установить");

  ModalAnswerer answerer;
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  const std::string program = dir_.string() + "/orlenbridge_svc";
  // The missing program is noticed before anything is run, so ran_ stays empty, and polling
  // resumes at 1 ms as after any other action.
  EXPECT_EQ(answerer.seen,
            std::vector<std::string>{"orlenbridge_gui: Файл " + program + " не найден"});
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(window_->timer()->interval(), 1);

  // The outcome the service program reports is shown, a failure as an error.
  std::ofstream(program) << "#!/bin/sh\n";
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  EXPECT_EQ(ran_, (std::vector<std::string>{program, "-install"}));
  // The first field decides the kind of box: 0 gives a plain message, 1 an error box. The message
  // of the service program is shown unchanged in both cases.
  install_outcome_ = {1, "Service \"Orlenbridge\" failed to install with error: \"exists\""};
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  EXPECT_EQ(
      answerer.seen,
      (std::vector<std::string>{
          "orlenbridge_gui: Файл " + program + " не найден",
          "orlenbridge_gui: Service installed successfully",
          "orlenbridge_gui: Service \"Orlenbridge\" failed to install with error: \"exists\""}));
  EXPECT_EQ(answerer.errors, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(Get("Panel1")->isEnabled());
}

TEST_F(WindowTest, EveryControlIsReachableFromTheKeyboard) {
  Put("[ZUR]\r\nport=9000\r\n");
  Open();
  Show();
  // At the start the first control has the focus, framed as after a Tab.
  EXPECT_EQ(QApplication::focusWidget(), Get("Button1"));
  QStyleOption option;
  // A style draws the focus frame from these option flags. Having the focus is not enough: the
  // second flag says that the focus came by keyboard, and without it some styles leave the frame
  // out.
  option.initFrom(Get("Button1"));
  EXPECT_TRUE(option.state & QStyle::State_HasFocus);
  EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange);

  // Button1, the settings in the form's order, "..." after the path and the
  // link after its port; round again.
  std::vector<QString> chain;
  // There are 16 stops; the seventeenth entry has to be Button1 again, which proves that the chain
  // closes.
  for (int i = 0; i < 17; ++i) {
    QWidget* w = QApplication::focusWidget();
    // The focus may be reported on an inner editor of a spin field, so the field around it is
    // named instead.
    if (dynamic_cast<SpinEdit*>(w->parentWidget()) != nullptr) w = w->parentWidget();
    chain.push_back(w->objectName());
    QTest::keyClick(w, Qt::Key_Tab);
  }
  EXPECT_EQ(chain,
            (std::vector<QString>{"Button1", "Edit1", "SpeedButton1", "Edit2", "Edit3", "Button2",
                                  "Edit4", "Edit5", "SpinEdit1", "SpinEdit2", "Edit6", "SpinEdit3",
                                  "Label11", "Edit7", "CheckBox1", "Edit8", "Button1"}));

  // Return, Enter and Space press what has the focus.
  Get("Label11")->setFocus(Qt::TabFocusReason);
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
    QTest::keyClick(Get("Label11"), key);
  // Three copies, one for each key: no key is ignored and none opens the link twice.
  EXPECT_EQ(opened_, std::vector<std::string>(3, "http://localhost:9000"));

  ModalAnswerer answerer;
  int dialogs = 0;
  // Each dialog is cancelled at once, otherwise the key press that opened it would not return.
  answerer.on_dialog = [&](QDialog* d) {
    ++dialogs;
    d->reject();
  };
  Get("SpeedButton1")->setFocus(Qt::TabFocusReason);
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
    QTest::keyClick(Get("SpeedButton1"), key);
  EXPECT_EQ(dialogs, 3);

  Get("Button2")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(Get("Button2"), Qt::Key_Return);
  EXPECT_EQ(answerer.seen, std::vector<std::string>{"orlenbridge_gui: Настройки сохранены"});
  EXPECT_EQ(ReadSetting(ini_, "ZUR", "port", ""), "9000");
}

// The typing limit of the identifier holds for typing only: a longer value
// from the file is shown and saved whole, so that saving another setting
// never changes the identifier that the import marks its users with.
TEST_F(WindowTest, LongIdentifierIsShownAndSavedWhole) {
  const QString id = "installation-north-east-7";  // 25 characters
  Put("[ZUR]\r\nid=" + id.toStdString() + "\r\n");
  Open();
  Show();
  EXPECT_EQ(Text("Edit7"), id);
  Type("Edit2", "petr");
  ModalAnswerer answerer;
  QTest::mouseClick(Get("Button2"), Qt::LeftButton);
  EXPECT_EQ(ReadSetting(ini_, "ZUR", "id", ""), id.toStdString());
  EXPECT_EQ(ReadSetting(ini_, "ZUR_DB", "user", ""), "petr");

  // Over the limit, typing adds nothing, also after a deletion.
  auto* edit = Get<QLineEdit>("Edit7");
  edit->setFocus();
  edit->end(false);
  QTest::keyClicks(edit, "xy");
  EXPECT_EQ(edit->text(), id);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, "xy");
  EXPECT_EQ(edit->text(), id.chopped(1));

  // Under it, what is typed or pasted is cut at 20 characters.
  QApplication::clipboard()->setText("0123456789abcdefghijklmnop");
  Type("Edit7", "north");
  // Goes to the start without selecting, so the paste is inserted before "north" instead of
  // replacing it. With 5 of 20 characters taken, the first 15 of the clipboard fit and the
  // existing text is kept whole.
  edit->home(false);
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->text(), "0123456789abcdenorth");
  Type("Edit7", "");
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->text(), "0123456789abcdefghij");
}

TEST_F(WindowTest, WithoutRightsTheSettingsAreOnlyShown) {
  Put("[ZUR]\r\nid=A\r\nport=8080\r\n");
  // The flag comes from the caller, so the read-only form can be tested without taking rights away
  // from the process.
  Open("", /*read_only=*/true);
  Show();
  for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7", "Edit8"})
    EXPECT_TRUE(Get<QLineEdit>(name)->isReadOnly()) << name;
  for (const char* name : {"SpinEdit1", "SpinEdit2", "SpinEdit3"})
    EXPECT_TRUE(Get<QAbstractSpinBox>(name)->isReadOnly()) << name;
  for (const char* name : {"CheckBox1", "SpeedButton1", "Button2"})
    EXPECT_FALSE(Get(name)->isEnabled()) << name;
  EXPECT_TRUE(Get("Button1")->isEnabled());  // the service is not a setting

  Type("Edit2", "petr");
  EXPECT_EQ(Text("Edit2"), "SYSDBA");
  // A spin field can be changed by the arrow keys as well as by typing, so both ways are tried;
  // neither may move the value off 8080.
  Get("SpinEdit3")->setFocus();
  QTest::keyClick(Get("SpinEdit3"), Qt::Key_Up);
  QTest::keyClick(Get("SpinEdit3"), Qt::Key_1);
  EXPECT_EQ(Text("SpinEdit3"), "8080");
  QTest::mouseClick(Get("CheckBox1"), Qt::LeftButton);
  EXPECT_FALSE(Get<QCheckBox>("CheckBox1")->isChecked());

  ModalAnswerer answerer;
  // Called directly because a disabled button ignores clicks. The handler itself must refuse: no
  // box appears and the file keeps its exact bytes.
  window_->Button2Click();
  EXPECT_TRUE(answerer.seen.empty());
  std::ifstream in(ini_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[ZUR]\r\nid=A\r\nport=8080\r\n");
}

TEST_F(WindowTest, StopWaitKeepsTheWindowResponsive) {
  manager_.queries = {State(kServiceRunning)};
  Open();
  Show();
  window_->Timer1Timer();
  ASSERT_EQ(Text("Button1"), "Остановить");

  manager_.calls.clear();
  // The service needs several queries to stop, with waits of 400 ms in between, which gives the
  // timer below time to fire while the click is still being handled.
  manager_.stop_answer = State(kServiceStopPending, 400, 1);
  manager_.queries = {State(kServiceStopPending, 400, 1), State(kServiceStopPending, 400, 2),
                      State(kServiceStopped)};
  // Due long before the first wait of 400 ms is over: it fires inside it.
  size_t calls_when_fired = 0;
  bool enabled_meanwhile = true;
  // It can fire only if the wait keeps the event loop running. A plain sleep would hold it back
  // until the click is over, and calls_when_fired would still be 0 at the check.
  QTimer::singleShot(50, [&] {
    calls_when_fired = manager_.calls.size();
    enabled_meanwhile = Get("Panel1")->isEnabled();
  });
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  EXPECT_EQ(calls_when_fired, 2u);  // after "stop" and the first query
  EXPECT_FALSE(enabled_meanwhile);  // the content is disabled while it waits
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"stop Orlenbridge", "query Orlenbridge",
                                                      "query Orlenbridge", "query Orlenbridge"}));
  EXPECT_TRUE(Get("Panel1")->isEnabled());
}

QPalette DarkPalette() {
  // The two colours are those of buttons and of the window background. The other roles are set by
  // hand so that texts are light on the dark background.
  QPalette p(QColor(53, 53, 53), QColor(45, 45, 45));
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Base, QColor(30, 30, 30));
  p.setColor(QPalette::Link, QColor(42, 130, 218));
  return p;
}

TEST_F(WindowTest, LinkIsBlueOnLightPalettesAndTheLinkColourOnDarkOnes) {
  QPalette light(QColor(240, 240, 240));
  // The light palette gets a link colour of its own, so the next check shows that it is ignored
  // there in favour of plain blue.
  light.setColor(QPalette::Link, QColor(0, 80, 160));
  EXPECT_EQ(LinkColor(light), QColor(Qt::blue));
  EXPECT_EQ(LinkColor(DarkPalette()), QColor(42, 130, 218));

  Open();
  Show();
  auto* link = Get<QLabel>("Label11");
  // The palette changes while the window is open, so the link has to take up the new colour at run
  // time and go back again, not only when it is built.
  window_->setPalette(DarkPalette());
  EXPECT_EQ(link->palette().color(QPalette::Active, QPalette::WindowText), QColor(42, 130, 218));
  window_->setPalette(light);
  EXPECT_EQ(link->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::blue));
  // A disabled link greys out like the other texts.
  EXPECT_EQ(link->palette().color(QPalette::Disabled, QPalette::WindowText),
            light.color(QPalette::Disabled, QPalette::WindowText));
}

// Restores the application's style when a test ends.
class StyleScope {
 public:
  // An unknown style name yields null and leaves the current style in place, so the caller must
  // check ok() before relying on the new look.
  explicit StyleScope(const QString& name) : ok_(QApplication::setStyle(name) != nullptr) {}
  // Returns to the style set in main, not to whichever was active before. The two must be kept the
  // same, or later tests run in a different style.
  ~StyleScope() { QApplication::setStyle("Fusion"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST_F(WindowTest, NothingIsClippedInTheCommonStyles) {
  for (const char* name : {"Fusion", "Adwaita", "Adwaita-Dark"}) {
    StyleScope style(name);
    if (!style.ok()) {
      ADD_FAILURE() << name << " is not installed (scripts/setup.sh installs adwaita-qt6)";
      // Moves on instead of ending the test, so the other styles are still checked when one is
      // missing.
      continue;
    }
    // A new window for each style, because the controls have to be measured under the style they
    // are built with.
    Open();
    Show();
    auto* check = Get<QCheckBox>("CheckBox1");
    EXPECT_GE(check->width(), check->sizeHint().width()) << name;
    EXPECT_GE(check->height(), check->sizeHint().height()) << name;
    EXPECT_EQ(check->pos().x(), 208) << name;
    for (const char* spin : {"SpinEdit1", "SpinEdit2", "SpinEdit3"}) {
      auto* field = Get<SpinEdit>(spin);
      EXPECT_TRUE(field->StyleFits()) << name << " " << spin;
    }
    for (QLabel* label : window_->findChildren<QLabel*>())
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
          << name << " " << label->objectName().toStdString();
    auto* button1 = Get<QPushButton>("Button1");
    for (const StatusDisplay& d : {kNotInstalledDisplay, kRunningDisplay, kStoppedDisplay}) {
      // The button keeps its place of 137 pixels whatever it says, so each caption a poll can set
      // is tried in turn.
      button1->setText(QString::fromStdString(d.caption));
      EXPECT_GE(button1->width(), button1->sizeHint().width()) << name << " " << d.caption;
    }
    EXPECT_GE(Get("Button2")->width(), Get("Button2")->sizeHint().width()) << name;
  }
}

// The pictures in docs/: ORLEN_SCREENSHOTS=folder names where to keep them.
// Sizes and dates in the file dialog follow the system's locale: the pictures
// are taken with LC_ALL=ru_RU.UTF-8, as on a Russian installation.
class Screenshots : public WindowTest {
 protected:
  void Save(QWidget* w, const char* file) {
    QImage image = w->grab().toImage();
    const char* folder = std::getenv("ORLEN_SCREENSHOTS");
    // Without the variable the picture goes to the test's folder and disappears with it, so an
    // ordinary run still checks that it can be drawn and saved.
    const fs::path path = (folder != nullptr ? fs::path(folder) : dir_) / file;
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
  }
  // Everything the window reads is prepared before Open, and the poll comes last, since it fills
  // in the service state, the button and the two lines of the workers.
  void OpenFilled() {
    // The service published its state beside the tool: both workers'
    // sessions succeeded a moment ago, the export half an hour behind.
    ServiceState state;
    const Stamp now = LocalStampNow();
    state.import.last_session = SessionRecord{now - 75'000,
                                              now - 72'000,
                                              SessionRecord::Outcome::kSucceeded,
                                              "",
                                              ImportCounts{4, 0, 1, 0, 0},
                                              {}};
    state.exporter.last_session = SessionRecord{
        now - 14'000, now - 12'000, SessionRecord::Outcome::kSucceeded, "", {}, 10000};
    // Times are in milliseconds: 1'920'000 is 32 minutes, against a session that ended 12 seconds
    // ago.
    state.exporter.exported =
        ExportFigures{1520, 30000, now - 12'000, now - 1'920'000, "", std::nullopt};
    std::ofstream(dir_ / "status.json", std::ios::binary) << StateText(state);
    Put("[ZUR_DB]\r\npath=/srv/zur\r\nuser=SYSDBA\r\npassword=SNkXbVFPR5fs\r\n"
        "[ZUR]\r\ndebug=0\r\nid=Orlenbridge\r\nport=7555\r\n[EXCHANGE_WEB]\r\n"
        "import_url=https://exchange.example.org/api/users\r\n"
        "export_url=https://exchange.example.org/api/events\r\nlogin=site-0417\r\n"
        "import_interval=720\r\nexport_interval=5\r\n");
    manager_.queries = {State(kServiceRunning)};
    Open();
    Show();
    window_->Timer1Timer();
  }
};

TEST_F(Screenshots, Window) {
  OpenFilled();
  EXPECT_EQ(window_->size(), QSize(567, 549));
  Save(window_.get(), "settings-window.png");
}

TEST_F(Screenshots, WindowOnADarkPalette) {
  // Set before the window is built and restored when the test body ends.
  StyleScope style("Adwaita-Dark");
  ASSERT_TRUE(style.ok()) << "scripts/setup.sh installs adwaita-qt6";
  OpenFilled();
  Get("SpinEdit3")->setFocus(Qt::TabFocusReason);
  // Tab moves from the port field to the link, as in the chain that
  // EveryControlIsReachableFromTheKeyboard checks. Arriving by keyboard is what makes the frame
  // visible.
  QTest::keyClick(Get("SpinEdit3"), Qt::Key_Tab);  // the link, with its focus frame
  Save(window_.get(), "settings-window-dark.png");
}

TEST_F(Screenshots, FileDialogInRussian) {
  fs::create_directories(dir_ / "zur");
  // The files have some content so that the size column shows a real figure.
  for (const char* name : {"CBASE.FDB", "GBASE.FDB"})
    std::ofstream(dir_ / "zur" / name, std::ios::binary) << std::string(3000, '\0');
  Open();
  std::unique_ptr<QFileDialog> dialog(
      NewFileOpenDialog(window_.get(), QString::fromStdString((dir_ / "zur").string())));
  dialog->resize(760, 420);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  auto* model = dialog->findChild<QFileSystemModel*>();
  // The folder is read in the background, and a picture taken earlier could show an empty list.
  // Once both rows are in the model, the further pause gives the view time to lay out and paint
  // them.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return model->rowCount(model->index(QString::fromStdString((dir_ / "zur").string()))) == 2;
      },
      5000));
  QTest::qWait(200);
  Save(dialog.get(), "file-chooser.png");
}

// Reads the action file that pkexec consults. Pkexec finds the action by the program path in it,
// and allow_gui makes it pass on the display settings that it otherwise strips, without which the
// window could not open.
TEST(PolkitActionTest, LetsPkexecStartTheToolWithItsWindow) {
  QFile file(ORLEN_POLKIT_ACTION);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  QString action, path, allow_gui;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"action") action = xml.attributes().value("id").toString();
    if (xml.name() == u"annotate") {
      // The key has to be read before the text: readElementText moves the reader on to the closing
      // tag, where the attributes are gone.
      QString key = xml.attributes().value("key").toString();
      QString value = xml.readElementText();
      if (key == "org.freedesktop.policykit.exec.path") path = value;
      if (key == "org.freedesktop.policykit.exec.allow_gui") allow_gui = value;
    }
  }
  // The loop also ends at a syntax error, so a broken file would otherwise be noticed only through
  // missing values.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(action, "org.orlenbridge.settings");
  EXPECT_EQ(path, ORLEN_GUI_PATH);
  EXPECT_EQ(allow_gui, "true");
}

}  // namespace
}  // namespace orlen

int main(int argc, char** argv) {
  // The platform is chosen while QApplication is constructed, so the variable must be set before
  // that. It replaces any value from the environment, and the tests run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  orlen::toolkit_translated = orlen::LoadToolkitTranslation(app);
  ::testing::InitGoogleTest(&argc, argv);
  // Runs while app is alive, since widgets cannot exist without it.
  return RUN_ALL_TESTS();
}
