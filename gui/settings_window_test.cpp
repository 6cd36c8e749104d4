// The real settings window under Qt's offscreen platform.
#include "gui/settings_window.h"

#include <unistd.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
namespace {

namespace fs = std::filesystem;
using testing::Error;
using testing::ScriptedServiceManager;
using testing::State;

// Answers the modal boxes that a handler opens, recording their title and
// text; a dialog that is not a message box goes to on_dialog.
class ModalAnswerer {
 public:
  ModalAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        if (on_box) on_box();
        box->done(QMessageBox::Ok);
      } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        if (on_dialog) on_dialog(dialog);
      }
    });
    timer_.start();
  }
  std::vector<std::string> seen;
  std::function<void()> on_box;
  std::function<void(QDialog*)> on_dialog;

 private:
  QTimer timer_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gui_window_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ini_ = (dir_ / "orlenbridge.ini").string();
  }
  void TearDown() override {
    window_.reset();
    fs::remove_all(dir_);
  }

  void Put(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }

  SettingsWindow& Open(std::string ini = "") {
    SettingsWindow::System system{
        ini.empty() ? ini_ : ini,
        dir_.string() + "/",
        "orlenbridge_gui",
        &manager_,
        [this](const std::string& program, const std::vector<std::string>& args) {
          launched_.push_back(program);
          launched_.insert(launched_.end(), args.begin(), args.end());
        },
        [this](const std::string& url) { opened_.push_back(url); }};
    window_ = std::make_unique<SettingsWindow>(system);
    return *window_;
  }
  template <typename W = QWidget>
  W* Get(const char* name) {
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
    if (auto* x = dynamic_cast<SpinEdit*>(w)) return x->Text();
    return "<no text>";
  }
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  fs::path dir_;
  std::string ini_;
  ScriptedServiceManager manager_;
  std::vector<std::string> launched_, opened_;
  std::unique_ptr<SettingsWindow> window_;
};

TEST_F(WindowTest, ControlsTextsAndPlaces) {
  Open();
  EXPECT_TRUE(window_->timer()->isActive());
  EXPECT_EQ(window_->timer()->interval(), 100);  // the first poll comes soon
  EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("Настройка службы Orlenbridge"));
  EXPECT_EQ(window_->size(), QSize(567, 513));
  EXPECT_EQ(window_->minimumSize(), QSize(567, 513));
  EXPECT_EQ(window_->maximumSize(), QSize(567, 513));
  EXPECT_FALSE(window_->windowFlags() & Qt::WindowMinMaxButtonsHint);

  struct Control {
    const char* name;
    const char* parent;
    QRect place;
    const char* text;
  } controls[] = {
      {"Panel1", "Form1", {0, 0, 567, 513}, nullptr},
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
      {"Button2", "GroupBox2", {16, 400, 169, 25}, "Сохранить настройки"},
  };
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
      EXPECT_EQ(label->height(), c.place.height()) << c.name;
      EXPECT_EQ(label->width(),
                std::max(c.place.width(), label->fontMetrics().horizontalAdvance(label->text())))
          << c.name;
      EXPECT_LE(label->width(), c.place.width() * 11 / 10) << c.name << " font too wide";
    } else {
      EXPECT_EQ(w->geometry(), c.place) << c.name;
    }
  }

  EXPECT_EQ(Get("Label1")->font().pixelSize(), 11);
  EXPECT_EQ(Get("Edit2")->font().pixelSize(), 11);
  EXPECT_EQ(Get("Label2")->font().pixelSize(), 16);
  EXPECT_EQ(Get<QPushButton>("Button1")->property("tag").toInt(), kActionInstall);
  EXPECT_TRUE(Get<QLineEdit>("Edit1")->isReadOnly());
  EXPECT_EQ(Get<QLineEdit>("Edit3")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Get<QLineEdit>("Edit7")->maxLength(), 20);
  EXPECT_FALSE(Get<QCheckBox>("CheckBox1")->isChecked());
  QLabel* link = Get<QLabel>("Label11");
  EXPECT_TRUE(link->font().underline());
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(Get("SpeedButton1")->focusPolicy(), Qt::NoFocus);

  // Tab order: Button1, then the settings in the form's order, round again.
  Show();
  Get("Button1")->setFocus();
  std::vector<QString> chain;
  for (int i = 0; i < 14; ++i) {
    QWidget* w = QApplication::focusWidget();
    if (dynamic_cast<SpinEdit*>(w->parentWidget()) != nullptr) w = w->parentWidget();
    chain.push_back(w->objectName());
    QTest::keyClick(w, Qt::Key_Tab);
  }
  EXPECT_EQ(chain, (std::vector<QString>{"Button1", "Edit1", "Edit2", "Edit3", "Button2", "Edit4",
                                         "Edit5", "SpinEdit1", "SpinEdit2", "Edit6", "SpinEdit3",
                                         "Edit7", "CheckBox1", "Button1"}));
}

TEST_F(WindowTest, ShowsTheFileAndSavesTheEdits) {
  Put("[ZUR_DB]\r\npath=/srv/zur\r\nuser=ivan\r\npassword=" + std::string("SNkXbVFPR5fs") +
      "\r\n[ZUR]\r\ndebug=1\r\nid=  north\r\nport=8080\r\n[EXCHANGE_WEB]\r\n"
      "import_url= http://ex/in \r\nexport_url=http://ex/out\r\nlogin=site\r\n"
      "import_interval=60\r\nexport_interval=2\r\n");
  Open();
  Show();
  EXPECT_EQ(Text("Edit1"), "/srv/zur/CBASE.FDB");
  EXPECT_EQ(Text("Edit2"), "ivan");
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
  EXPECT_EQ(ReadSetting(ini_, "ZUR", "id", ""), "south-east-departmen");
  EXPECT_EQ(ReadSetting(ini_, "ZUR", "debug", ""), "0");
  EXPECT_EQ(ReadSetting(ini_, "EXCHANGE_WEB", "import_url", ""), "http://ex/in");
  EXPECT_NE(ReadSetting(ini_, "ZUR_DB", "password", ""), "SNkXbVFPR5fs");
  EXPECT_EQ(Text("Edit3"), "new secret");
}

TEST_F(WindowTest, SpinFieldKeepsTypedValueUntilFocusLeaves) {
  Open();
  Show();
  Type("SpinEdit3", "9x9a9 99");  // only digits get in
  EXPECT_EQ(Text("SpinEdit3"), "99999");
  EXPECT_EQ(Text("Label11"), "http://localhost:99999");
  Get("Edit7")->setFocus();
  EXPECT_EQ(Text("SpinEdit3"), "49151");
  EXPECT_EQ(Text("Label11"), "http://localhost:49151");

  Type("SpinEdit3", "");
  EXPECT_EQ(Text("Label11"), "http://localhost:1024");
  Get("Edit7")->setFocus();
  EXPECT_EQ(Text("SpinEdit3"), "");  // the lower bound is in range
  ModalAnswerer answerer;
  QTest::mouseClick(Get("Button2"), Qt::LeftButton);
  EXPECT_EQ(ReadSetting(ini_, "ZUR", "port", ""), "1024");

  // The arrows step from the value and stay within the bounds.
  auto* spin = Get<SpinEdit>("SpinEdit2");
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Text("SpinEdit2"), "6");
  Type("SpinEdit2", "60");
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Text("SpinEdit2"), "60");
  Type("SpinEdit2", "-");
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Text("SpinEdit2"), "2");
}

TEST_F(WindowTest, LinkOpensItsText) {
  Put("[ZUR]\r\nport=9000\r\n");
  Open();
  Show();
  QTest::mouseClick(Get("Label11"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(opened_, std::vector<std::string>{"http://localhost:9000"});
}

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
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) > 0; }, 5000));
  QTest::qWait(100);
  QStringList shown;
  for (int i = 0; i < model->rowCount(root); ++i) {
    QModelIndex index = model->index(i, 0, root);
    if (model->flags(index) & Qt::ItemIsEnabled) shown.push_back(model->fileName(index));
  }
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"CBASE.FDB", "Gbase.Fdb", "cbase.fdb"}));
}

TEST_F(WindowTest, ChosenFileBecomesThePath) {
  std::ofstream(dir_ / "cbase.fdb") << "x";
  Put("[ZUR_DB]\r\npath=" + dir_.string() + "\r\n");
  Open();
  Show();
  const QString chosen = QString::fromStdString((dir_ / "cbase.fdb").string());
  ModalAnswerer answerer;
  QString opened_in;
  answerer.on_dialog = [&](QDialog* d) {
    auto* dialog = qobject_cast<QFileDialog*>(d);
    opened_in = dialog->directory().absolutePath();
    dialog->selectFile(chosen);
    QMetaObject::invokeMethod(dialog, "accept");  // what the Open button does
  };
  QTest::mouseClick(Get("SpeedButton1"), Qt::LeftButton);
  EXPECT_EQ(opened_in, QString::fromStdString(dir_.string()));
  EXPECT_EQ(Text("Edit1"), chosen);

  answerer.on_dialog = [&](QDialog* d) { d->reject(); };
  QTest::mouseClick(Get("SpeedButton1"), Qt::LeftButton);
  EXPECT_EQ(Text("Edit1"), chosen);

  QTest::mouseClick(Get("Button2"), Qt::LeftButton);
  EXPECT_EQ(ReadSetting(ini_, "ZUR_DB", "path", ""), dir_.string());
}

TEST_F(WindowTest, UnwritableFileShowsTheErrorAndNoConfirmation) {
  std::ofstream(dir_ / "blocker") << "x";
  const std::string ini = (dir_ / "blocker" / "orlenbridge.ini").string();
  Open(ini);
  Show();
  ModalAnswerer answerer;
  QTest::mouseClick(Get("Button2"), Qt::LeftButton);
  EXPECT_EQ(answerer.seen, std::vector<std::string>{"orlenbridge_gui: Unable to write to " + ini});
}

TEST_F(WindowTest, StatusPollsAndButtonActions) {
  manager_.queries = {State(kServiceStopped)};
  Open();
  EXPECT_EQ(Text("Label2"), "остановлено");
  EXPECT_EQ(Text("Button1"), "");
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
  answerer.on_box = [&] { enabled_under_box = Get("Panel1")->isEnabled(); };
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  EXPECT_EQ(answerer.seen, std::vector<std::string>{
                               "orlenbridge_gui: System Error.  Code: 5.\nscripted start failure"});
  EXPECT_TRUE(enabled_under_box);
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
  EXPECT_EQ(answerer.seen,
            std::vector<std::string>{"orlenbridge_gui: Файл " + program + " не найден"});
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(window_->timer()->interval(), 1);

  std::ofstream(program) << "#!/bin/sh\n";
  QTest::mouseClick(Get("Button1"), Qt::LeftButton);
  EXPECT_EQ(launched_, (std::vector<std::string>{program, "-install"}));
  EXPECT_EQ(answerer.seen.size(), 1u);
}

// The picture in docs/: ORLEN_SCREENSHOT=path names where to keep it.
TEST_F(WindowTest, Screenshot) {
  Put("[ZUR_DB]\r\npath=/srv/zur\r\nuser=SYSDBA\r\npassword=SNkXbVFPR5fs\r\n"
      "[ZUR]\r\ndebug=0\r\nid=Orlenbridge\r\nport=7555\r\n[EXCHANGE_WEB]\r\n"
      "import_url=https://exchange.example.org/api/users\r\n"
      "export_url=https://exchange.example.org/api/events\r\nlogin=site-0417\r\n"
      "import_interval=720\r\nexport_interval=5\r\n");
  manager_.queries = {State(kServiceRunning)};
  Open();
  Show();
  window_->Timer1Timer();
  Get("Edit2")->setFocus();
  QImage image = window_->grab().toImage();
  EXPECT_EQ(image.size(), QSize(567, 513));
  const char* target = std::getenv("ORLEN_SCREENSHOT");
  const std::string path = target != nullptr ? target : (dir_ / "settings-window.png").string();
  EXPECT_TRUE(image.save(QString::fromStdString(path)));
}

TEST(PolkitActionTest, LetsPkexecStartTheToolWithItsWindow) {
  QFile file(ORLEN_POLKIT_ACTION);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  QString action, path, allow_gui;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"action") action = xml.attributes().value("id").toString();
    if (xml.name() == u"annotate") {
      QString key = xml.attributes().value("key").toString();
      QString value = xml.readElementText();
      if (key == "org.freedesktop.policykit.exec.path") path = value;
      if (key == "org.freedesktop.policykit.exec.allow_gui") allow_gui = value;
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(action, "org.orlenbridge.settings");
  EXPECT_EQ(path, ORLEN_GUI_PATH);
  EXPECT_EQ(allow_gui, "true");
}

}  // namespace
}  // namespace orlen

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
