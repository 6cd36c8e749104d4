#include "gui/settings_window.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <future>

#include "gui/widgets.h"
#include "shared/config/settings.h"

namespace orlen {
namespace {

// Reads the bytes as UTF-8, which keeps Russian text whole on its way from the presenter's
// std::string to Qt's UTF-16.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
// Writes UTF-8, so well-formed text passed through S and then Q comes back unchanged.
std::string S(const QString& s) {
  return s.toStdString();
}

// Returns the widget with its own type, so that one expression can create, name and place a
// control and still fill a typed member. The geometry is relative to the widget's parent.
template <typename W>
W* Named(W* widget, const char* name, QRect geometry) {
  widget->setObjectName(name);
  widget->setGeometry(geometry);
  return widget;
}

// The parent owns the new widget, as with the other controls here, so nothing in this class
// deletes it.
QLineEdit* NewEdit(QWidget* parent, const char* name, QRect geometry) {
  return Named(new QLineEdit(parent), name, geometry);
}

// Does not go through Named, which would force the geometry: an AutoLabel takes its place in the
// constructor and may end up wider when the installed font needs more room for the text.
AutoLabel* NewLabel(QWidget* parent, const char* name, const char* text, QRect geometry) {
  auto* label = new AutoLabel(QString::fromUtf8(text), geometry, parent);
  label->setObjectName(name);
  return label;
}

// The bounds are fixed here for the life of the window; ShowSpinFields later replaces the text
// alone.
SpinEdit* NewSpin(QWidget* parent, const char* name, QRect geometry, const SpinField& field) {
  auto* spin = Named(new SpinEdit(field.min_value, field.max_value, parent), name, geometry);
  spin->SetText(Q(field.text));
  return spin;
}

// Waits ms milliseconds while the window goes on handling its messages.
void WaitProcessingMessages(int ms) {
  // Started before the loop, so that left is what the loop did not cover: a 400 ms wait cut short
  // after 150 ms sleeps the other 250.
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  // With the loop as receiver, a shot still pending when the loop ends early is dropped instead of
  // reaching a destroyed object.
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  // The loop ends early only when the application quits: the rest of the
  // wait passes without messages.
  if (const qint64 left = ms - clock.elapsed(); left > 0)
    QThread::msleep(static_cast<unsigned long>(left));
}

// Runs work on a thread of its own while the window goes on handling its
// messages, and gives its result (or its exception).
template <typename Work>
auto RunWhileProcessingMessages(Work work) -> decltype(work()) {
  // Must be declared before result: locals die in reverse order and a future from std::async waits
  // for its thread in its destructor, so the loop outlives the thread that posts to it.
  QEventLoop loop;
  auto result = std::async(std::launch::async, [&] {
    struct Done {
      QEventLoop& loop;
      // Runs whether work returns or throws, so an exception ends the loop too. The call is queued
      // to the loop's own thread; a direct quit() made before exec() had started would be lost and
      // the window would wait forever.
      ~Done() { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); }
    } done{loop};
    return work();
  });
  loop.exec();
  return result.get();  // when the application quits, this waits for the end
}

}  // namespace

// The size is in pixels, not points, because the controls are laid out in pixels: the text keeps
// its proportion to them at another screen resolution.
QFont FormFont(int pixel_size) {
  QFont font;
  // DejaVu Sans Condensed has nearly Tahoma's widths at this size, so the
  // texts fill their places as they were laid out.
  font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "DejaVu Sans"});
  // Matters when none of the families above is installed; the font matcher then looks for another
  // sans-serif face.
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixel_size);
  return font;
}

// The path is cut at its last slash and the file itself need not exist: "/srv/zur/CBASE.FDB" gives
// "/srv/zur", while a bare file name gives ".", the current folder.
QString FileDialogFolder(const QString& database_file, const QString& program_folder) {
  if (!database_file.isEmpty()) {
    const QString folder = QFileInfo(database_file).path();
    if (QFileInfo(folder).isDir()) return folder;
  }
  return program_folder;
}

bool LoadToolkitTranslation(QCoreApplication& app) {
  // Installing a translator does not hand over its ownership, and it must live as long as its
  // texts are wanted; as a child of app it does.
  auto* translator = new QTranslator(&app);
  if (!translator->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

// The caller deletes the dialog after use. Left to its parent, one more dialog would stay in
// memory after each click on "...".
QFileDialog* NewFileOpenDialog(QWidget* parent, const QString& folder) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName("FileOpenDialog1");
  // The toolkit's own dialog: its filter can be told to ignore letter case,
  // so that "cbase.fdb" shows beside "CBASE.FDB" as on the original system.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // Clears a single flag and keeps the rest of the dialog's default filter.
  dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
  dialog->setNameFilter(QString::fromUtf8("Файл базы данных (*.FDB)"));
  // Completes a name typed without an extension: "CBASE" then stands for "CBASE.FDB".
  dialog->setDefaultSuffix("FDB");
  // Set before the file name below, which is relative and so belongs to the folder the dialog is
  // in.
  if (!folder.isEmpty()) dialog->setDirectory(folder);
  dialog->selectFile(kDatabaseFileName);
  return dialog;
}

SettingsWindow::SettingsWindow(System system)
    : presenter_(
          *this, std::move(system), [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); },
          WaitProcessingMessages) {
  setObjectName("Form1");
  setWindowTitle(QString::fromUtf8("Настройка службы Orlenbridge"));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(kFormWidth, kFormHeight);
  setFont(FormFont(11));

  Panel1 = Named(new QWidget(this), "Panel1", QRect(0, 0, kFormWidth, kFormHeight));

  GroupBox1 = Named(new QGroupBox(QString::fromUtf8("Состояние службы"), Panel1), "GroupBox1",
                    QRect(8, 8, 551, 57));
  Label2 = NewLabel(GroupBox1, "Label2", "остановлено", QRect(16, 22, 93, 19));
  Label2->setFont(FormFont(16));
  Button1 = Named(new QPushButton(GroupBox1), "Button1", QRect(399, 22, 137, 25));
  Button1->setProperty("tag", kActionInstall);

  GroupBox2 = Named(new QGroupBox(QString::fromUtf8("Настройки службы"), Panel1), "GroupBox2",
                    QRect(8, 65, 551, 440));
  QWidget* g = GroupBox2;
  const SettingsFields& f = presenter_.fields();
  NewLabel(g, "Label1", "Путь к файлу базы данных ЗУР:", QRect(16, 24, 166, 13));
  Edit1 = NewEdit(g, "Edit1", QRect(16, 43, 497, 21));
  Edit1->setReadOnly(true);
  SpeedButton1 = Named(new SpeedButton("...", g), "SpeedButton1", QRect(515, 43, 21, 21));
  NewLabel(g, "Label3", "Пользователь базы данных ЗУР:", QRect(16, 80, 169, 13));
  Edit2 = NewEdit(g, "Edit2", QRect(16, 99, 169, 21));
  Edit2->setText(Q(f.Edit2));
  NewLabel(g, "Label4", "Пароль базы данных ЗУР:", QRect(208, 80, 134, 13));
  Edit3 = NewEdit(g, "Edit3", QRect(208, 99, 169, 21));
  Edit3->setEchoMode(QLineEdit::Password);
  Edit3->setStyleSheet("lineedit-password-character: 42");  // "*"
  NewLabel(g, "Label12", "Идентификатор:", QRect(16, 136, 86, 13));
  Edit7 = Named(new LimitedEdit(20, g), "Edit7", QRect(16, 155, 169, 21));
  Edit7->SetText(Q(f.Edit7));
  NewLabel(g, "Label10", "HTTP порт сервера статистики:", QRect(208, 136, 161, 13));
  SpinEdit3 = NewSpin(g, "SpinEdit3", QRect(208, 155, 63, 22), f.SpinEdit3);
  Label11 = new LinkLabel(Q(f.Label11), QRect(286, 158, 102, 13), g);
  Label11->setObjectName("Label11");
  Bevel1 = Named(new Bevel(g), "Bevel1", QRect(16, 184, 520, 18));
  NewLabel(g, "Label5", "URL сервера обмена для загрузки пользователей:", QRect(16, 216, 256, 13));
  Edit4 = NewEdit(g, "Edit4", QRect(16, 235, 361, 21));
  NewLabel(g, "Label7", "Интервал загрузки (минут):", QRect(394, 216, 142, 13));
  SpinEdit1 = NewSpin(g, "SpinEdit1", QRect(394, 235, 63, 22), f.SpinEdit1);
  NewLabel(g, "Label9", "URL сервера обмена для выгрузки событий:", QRect(16, 272, 225, 13));
  Edit6 = NewEdit(g, "Edit6", QRect(16, 291, 361, 21));
  NewLabel(g, "Label8", "Интервал выгрузки (минут):", QRect(391, 272, 145, 13));
  SpinEdit2 = NewSpin(g, "SpinEdit2", QRect(391, 291, 66, 22), f.SpinEdit2);
  NewLabel(g, "Label6", "Логин на сервере обмена:", QRect(16, 328, 132, 13));
  Edit5 = NewEdit(g, "Edit5", QRect(16, 347, 169, 21));
  CheckBox1 =
      new AutoCheckBox(QString::fromUtf8("Расширенный журнал"), QRect(208, 349, 137, 17), g);
  CheckBox1->setObjectName("CheckBox1");
  NewLabel(g, "Label15", "Прокси-сервер:", QRect(394, 328, 79, 13));
  Edit8 = NewEdit(g, "Edit8", QRect(394, 347, 142, 21));
  Edit8->setToolTip(QString::fromUtf8("none, system или http://адрес:порт"));
  Button2 = Named(new QPushButton(QString::fromUtf8("Сохранить настройки"), g), "Button2",
                  QRect(16, 400, 169, 25));
  const QRect line(kWorkerLineX, kWorkerLineY, kWorkerLineWidth, kWorkerLineHeight);
  Label13 = Named(new ElidedLabel(line, Panel1), "Label13", line);
  Label14 = Named(new ElidedLabel(line, Panel1), "Label14", line.translated(0, kWorkerLineStep));

  // Button1 first, then the settings in the form's order; "..." follows the
  // path it sets and the link the port it shows, so that both can be reached
  // without a mouse.
  QWidget* order[] = {Button1, Edit1, SpeedButton1, Edit2,     Edit3, Button2,
                      Edit4,   Edit5, SpinEdit1,    SpinEdit2, Edit6, SpinEdit3,
                      Label11, Edit7, CheckBox1,    Edit8};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  PressOnReturn(Button1);
  PressOnReturn(Button2);
  PressOnReturn(SpeedButton1);
  Button1->setFocus();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(SpeedButton1, &SpeedButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(SpinEdit3->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
          [this] { presenter_.SpinEdit3Change(S(SpinEdit3->Text())); });
  Label11->on_click = [this] { presenter_.Label11Click(); };
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  presenter_.FormCreate();
  if (presenter_.system().read_only) MakeReadOnly();
  setGeometry(
      QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen()->availableGeometry()));
}

void SettingsWindow::showEvent(QShowEvent* event) {
  // The first control has the focus, framed from the start as after a Tab
  // (styles draw the frame only once the keyboard has moved the focus).
  setAttribute(Qt::WA_KeyboardFocusChange);
  QWidget::showEvent(event);
}

void SettingsWindow::ShowFields(const SettingsFields& f) {
  CheckBox1->setChecked(f.CheckBox1);
  Edit1->setText(Q(f.Edit1));
  Edit2->setText(Q(f.Edit2));
  Edit3->setText(Q(f.Edit3));
  Edit4->setText(Q(f.Edit4));
  Edit5->setText(Q(f.Edit5));
  Edit6->setText(Q(f.Edit6));
  Edit7->SetText(Q(f.Edit7));
  Edit8->setText(Q(f.Edit8));
  ShowSpinFields(f);
}

// A changed SpinEdit3 text runs SpinEdit3Change from inside SetText. ShowLink comes last so that
// the label ends as f.Label11, also when the text was the same and no signal came.
void SettingsWindow::ShowSpinFields(const SettingsFields& f) {
  SpinEdit1->SetText(Q(f.SpinEdit1.text));
  SpinEdit2->SetText(Q(f.SpinEdit2.text));
  SpinEdit3->SetText(Q(f.SpinEdit3.text));
  ShowLink(f.Label11);
}

void SettingsWindow::ShowLink(const std::string& url) {
  Label11->SetText(Q(url));
}

void SettingsWindow::TakeFields(SettingsFields& f) {
  f.CheckBox1 = CheckBox1->isChecked();
  f.Edit1 = S(Edit1->text());
  f.Edit2 = S(Edit2->text());
  f.Edit3 = S(Edit3->text());
  f.Edit4 = S(Edit4->text());
  f.Edit5 = S(Edit5->text());
  f.Edit6 = S(Edit6->text());
  f.Edit7 = S(Edit7->text());
  f.Edit8 = S(Edit8->text());
  f.SpinEdit1.text = S(SpinEdit1->Text());
  f.SpinEdit2.text = S(SpinEdit2->Text());
  f.SpinEdit3.text = S(SpinEdit3->Text());
}

void SettingsWindow::MakeReadOnly() {
  for (QLineEdit* edit : {Edit2, Edit3, Edit4, Edit5, Edit6, static_cast<QLineEdit*>(Edit7), Edit8})
    edit->setReadOnly(true);
  for (SpinEdit* spin : {SpinEdit1, SpinEdit2, SpinEdit3}) spin->setReadOnly(true);
  CheckBox1->setEnabled(false);
  SpeedButton1->setEnabled(false);
  Button2->setEnabled(false);
}

// Returns once the box is closed. Its own event loop runs until then, so a running Timer1 goes on
// firing under it.
void SettingsWindow::ShowMessage(const std::string& text, bool failure) {
  const QString title = Q(presenter_.system().title);
  if (failure) {
    QMessageBox::critical(this, title, Q(text));
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, title, Q(text), QMessageBox::Ok, this);
  box.exec();
}

void SettingsWindow::ShowStatus(const StatusDisplay& display) {
  Label2->SetText(Q(display.label));
  Button1->setText(Q(display.caption));
  Button1->setProperty("tag", display.action);
}

void SettingsWindow::ShowWorkerLines(const WorkerLines& lines) {
  Label13->SetText(Q(lines.import));
  Label14->SetText(Q(lines.exported));
}

void SettingsWindow::BeginBusy() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  busy_cursor_ = true;
  Panel1->setEnabled(false);
}

// Override cursors form a stack and each push needs one pop. The flag makes a second call do
// nothing, so EndBusyCursor can come first and EndBusy later without popping a cursor set
// elsewhere.
void SettingsWindow::EndBusyCursor() {
  if (busy_cursor_) QApplication::restoreOverrideCursor();
  busy_cursor_ = false;
}

void SettingsWindow::EndBusy() {
  EndBusyCursor();
  Panel1->setEnabled(true);
}

// Starting a timer that already runs begins its period anew, so a full ms passes before the next
// tick; ticks then repeat until StopTimer.
void SettingsWindow::StartTimer(int ms) {
  Timer1->setInterval(ms);
  Timer1->start();
}

void SettingsWindow::StopTimer() {
  Timer1->stop();
}

// work runs on another thread and must not touch the widgets; what it throws is thrown again here,
// on the window's thread.
std::optional<Message> SettingsWindow::WhileProcessingMessages(
    const std::function<std::optional<Message>()>& work) {
  return RunWhileProcessingMessages(work);
}

// Changes just the text of Edit1. The choice reaches the settings file when Button2 saves, and
// cancelling leaves the old path.
void SettingsWindow::SpeedButton1Click() {
  QFileDialog* dialog = NewFileOpenDialog(
      this, FileDialogFolder(Edit1->text(), Q(presenter_.system().program_folder)));
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    Edit1->setText(dialog->selectedFiles().first());
  delete dialog;
}

}  // namespace orlen
