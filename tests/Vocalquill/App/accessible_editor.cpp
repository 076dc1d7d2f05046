// A small accessible text editor for the desktop tests: a plain-text field and, when asked, a
// password field, each with all its text selected, one of them focused in an active window.
// It reports through files in the folder given by --out, each replaced whole at every change:
// "ready" once its window is active and the chosen field has the focus, "text" with the plain
// field's text, "selection" with the text selected in it, "clipboard" with the clipboard's text.
//
//   accessible_editor --out DIR [--text T | --text-size N] [--slow-text MS] [--password T]
//                     [--focus plain|password] [--clipboard T] [--fillers N]
//                     [--no-clipboard-report]
//
// --no-clipboard-report leaves the clipboard unread until a paste, as an ordinary editor does
// (the report reads its text at every change, which blocks the editor on a slow owner).
// --fillers puts N labels before the fields, so that the focused field lies deep in a large
// window. --text-size fills the plain field with N characters of words (more than a command line
// could carry); --slow-text makes it an editor that takes MS milliseconds to hand over any part
// of its text to assistive tools, as a large document in a busy application may. The password field
// tells assistive tools its text and selection, as some toolkits' password fields do (Qt's own
// tells nothing), so that only the reader can keep it private.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStringList>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// What the fields below tell assistive tools beyond their own text and selection: an editable,
// focusable text element with no geometry of its own.
class FieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit FieldAccessible(QWidget* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.focusable = true;
    addState(s);
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

 protected:
  virtual void addState(QAccessible::State&) const {}
};

// A password field whose accessible text is its real text.
class LeakyPasswordField final : public QLineEdit {
 public:
  LeakyPasswordField() { setEchoMode(QLineEdit::Password); }
};

class LeakyPasswordAccessible final : public FieldAccessible {
 public:
  explicit LeakyPasswordAccessible(LeakyPasswordField* field)
      : FieldAccessible(field), field_(field) {}

  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index == 0 && field_->hasSelectedText()) {
      *start = field_->selectionStart();
      *end = field_->selectionEnd();
    }
  }
  int selectionCount() const override { return field_->hasSelectedText() ? 1 : 0; }
  void removeSelection(int) override { field_->deselect(); }
  void setSelection(int, int start, int end) override { field_->setSelection(start, end - start); }
  int cursorPosition() const override { return field_->cursorPosition(); }
  void setCursorPosition(int position) override { field_->setCursorPosition(position); }
  QString text(QAccessible::Text) const override { return field_->text(); }
  QString text(int start, int end) const override { return field_->text().mid(start, end - start); }
  int characterCount() const override { return int(field_->text().size()); }

 protected:
  void addState(QAccessible::State& s) const override { s.passwordEdit = true; }

 private:
  LeakyPasswordField* field_;
};

// A plain-text field whose text takes a while to reach assistive tools.
class SlowTextField final : public QPlainTextEdit {
 public:
  explicit SlowTextField(int delayMs) : delayMs_(delayMs) {}
  int delayMs() const { return delayMs_; }

 private:
  int delayMs_;
};

class SlowTextAccessible final : public FieldAccessible {
 public:
  explicit SlowTextAccessible(SlowTextField* field) : FieldAccessible(field), field_(field) {}

  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    const QTextCursor cursor = field_->textCursor();
    if (index == 0 && cursor.hasSelection()) {
      *start = cursor.selectionStart();
      *end = cursor.selectionEnd();
    }
  }
  int selectionCount() const override { return field_->textCursor().hasSelection() ? 1 : 0; }
  void removeSelection(int) override {
    QTextCursor cursor = field_->textCursor();
    cursor.clearSelection();
    field_->setTextCursor(cursor);
  }
  void setSelection(int, int start, int end) override {
    QTextCursor cursor = field_->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    field_->setTextCursor(cursor);
  }
  int cursorPosition() const override { return field_->textCursor().position(); }
  void setCursorPosition(int position) override {
    QTextCursor cursor = field_->textCursor();
    cursor.setPosition(position);
    field_->setTextCursor(cursor);
  }
  QString text(QAccessible::Text) const override { return field_->toPlainText(); }
  QString text(int start, int end) const override {
    QThread::msleep(static_cast<unsigned long>(field_->delayMs()));
    return field_->toPlainText().mid(start, end - start);
  }
  int characterCount() const override { return int(field_->toPlainText().size()); }

 protected:
  void addState(QAccessible::State& s) const override { s.multiLine = true; }

 private:
  SlowTextField* field_;
};

QAccessibleInterface* editorFieldFactory(const QString&, QObject* object) {
  if (auto* field = dynamic_cast<LeakyPasswordField*>(object)) {
    return new LeakyPasswordAccessible(field);
  }
  if (auto* field = dynamic_cast<SlowTextField*>(object)) return new SlowTextAccessible(field);
  return nullptr;
}

// `count` characters of words.
QString wordsOfLength(int count) {
  QString text;
  text.reserve(count);
  while (text.size() < count) text += QStringLiteral("draft words ");
  text.truncate(count);
  return text;
}

void writeReport(const QString& folder, const QString& name, const QString& text) {
  QSaveFile file(folder + "/" + name);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(text.toUtf8());
  file.commit();
}

QString option(const QStringList& args, const QString& name, const QString& fallback = {}) {
  const auto at = args.indexOf(name);
  return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // After the application: the last factory installed is asked first, before the widgets' own.
  QAccessible::installFactory(editorFieldFactory);
  const QStringList args = QApplication::arguments();
  const QString out = option(args, "--out");
  if (out.isEmpty()) return 2;

  QWidget window;
  window.setWindowTitle("accessible editor");
  auto* layout = new QVBoxLayout(&window);
  const int fillers = option(args, "--fillers", "0").toInt();
  for (int i = 0; i < fillers; ++i) layout->addWidget(new QLabel(QString("filler %1").arg(i)));
  const int slowMs = option(args, "--slow-text", "-1").toInt();
  QPlainTextEdit* plain =
      slowMs >= 0 ? static_cast<QPlainTextEdit*>(new SlowTextField(slowMs)) : new QPlainTextEdit;
  plain->setTabChangesFocus(true);
  const int size = option(args, "--text-size", "-1").toInt();
  plain->setPlainText(size >= 0 ? wordsOfLength(size) : option(args, "--text", "draft text"));
  layout->addWidget(plain);
  QLineEdit* password = nullptr;
  if (args.contains("--password")) {
    password = new LeakyPasswordField;
    password->setText(option(args, "--password"));
    layout->addWidget(password);
  }
  QWidget* focusTarget = plain;
  if (option(args, "--focus") == "password" && password) focusTarget = password;

  QObject::connect(plain, &QPlainTextEdit::textChanged,
                   [&] { writeReport(out, "text", plain->toPlainText()); });
  QObject::connect(plain, &QPlainTextEdit::selectionChanged,
                   [&] { writeReport(out, "selection", plain->textCursor().selectedText()); });
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!args.contains("--no-clipboard-report")) {
    QObject::connect(clipboard, &QClipboard::dataChanged,
                     [&] { writeReport(out, "clipboard", clipboard->text()); });
  }
  if (args.contains("--clipboard")) clipboard->setText(option(args, "--clipboard"));
  writeReport(out, "text", plain->toPlainText());

  window.resize(400, 300);
  window.show();
  window.activateWindow();
  focusTarget->setFocus();
  // Without a window manager the window becomes active once the server gives it the input
  // focus; the fields are selected and the editor reports ready only then.
  QTimer ready;
  QObject::connect(&ready, &QTimer::timeout, [&] {
    if (!window.isActiveWindow() || !focusTarget->hasFocus()) {
      window.activateWindow();
      focusTarget->setFocus();
      return;
    }
    ready.stop();
    plain->selectAll();
    if (password) password->selectAll();
    writeReport(out, "ready", "ready");
  });
  ready.start(50);
  return QApplication::exec();
}
