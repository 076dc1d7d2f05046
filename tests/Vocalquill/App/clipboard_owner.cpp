// A Qt application that holds the clipboard, for the desktop tests: what a user copies in a real
// toolkit, served as that toolkit serves it. It reports through files in the folder given by
// --out: "ready" once it holds the clipboard, "lost" once another client took it.
//
//   clipboard_owner --out DIR [--text-bytes N] [--image-bytes N] [--image-delay-ms MS]
//
// --text-bytes copies a text of N bytes (Qt offers it under every text type it knows);
// --image-bytes adds a picture as N bytes of "image/png", which Qt hands over only after MS
// milliseconds (a large picture is encoded on request). The bytes are those of
// clipboardOwnerBytes in clipboard_owner_bytes.hpp, so the test knows them.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSaveFile>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include "tests/Vocalquill/App/clipboard_owner_bytes.hpp"

namespace {

class SlowPicture final : public QMimeData {
 public:
  explicit SlowPicture(int delayMs) : delayMs_(delayMs) {}

 protected:
  QVariant retrieveData(const QString& type, QMetaType metaType) const override {
    if (type.startsWith("image/") && delayMs_ > 0) QThread::msleep(delayMs_);
    return QMimeData::retrieveData(type, metaType);
  }

 private:
  int delayMs_;
};

void writeFile(const QString& dir, const QString& name, const QByteArray& bytes) {
  QSaveFile file(dir + "/" + name);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(bytes);
  file.commit();
}

QString valueOf(const QStringList& args, const QString& name, const QString& fallback = {}) {
  const auto at = args.indexOf(name);
  return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString out = valueOf(args, "--out");
  if (out.isEmpty()) return 2;
  auto* data = new SlowPicture(valueOf(args, "--image-delay-ms", "0").toInt());
  if (const auto textBytes = valueOf(args, "--text-bytes", "0").toULongLong(); textBytes > 0) {
    data->setText(QString::fromUtf8(QByteArray::fromStdString(
        vq::test::clipboardOwnerText(static_cast<std::size_t>(textBytes)))));
  }
  if (const auto imageBytes = valueOf(args, "--image-bytes", "0").toULongLong(); imageBytes > 0) {
    data->setData("image/png", QByteArray::fromStdString(vq::test::clipboardOwnerBytes(
                                   static_cast<std::size_t>(imageBytes))));
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setMimeData(data);
  QObject::connect(clipboard, &QClipboard::dataChanged, [&] {
    if (!clipboard->ownsClipboard()) {
      writeFile(out, "lost", "lost");
      app.quit();
    }
  });
  writeFile(out, "ready", "ready");
  return app.exec();
}
