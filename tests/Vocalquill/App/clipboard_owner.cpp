// A Qt application that holds the clipboard, for the desktop tests: what a user copies in a real
// toolkit, served as that toolkit serves it. It reports through files in the folder given by
// --out: "ready" once it holds the clipboard, "lost" once another client took it; it then ends,
// unless --stay is given.
//
//   clipboard_owner --out DIR [--text-bytes N] [--image-bytes N] [--image-delay-ms MS]
//                   [--qimage WxH] [--stall-out FILE] [--stay]
//
// --text-bytes copies a text of N bytes (Qt offers it under every text type it knows);
// --image-bytes adds a picture as N bytes of "image/png", which Qt hands over only after MS
// milliseconds (a large picture is encoded on request). The bytes are those of
// clipboardOwnerBytes in clipboard_owner_bytes.hpp, so the test knows them.
// --qimage copies a real W x H picture with a caption, as "Copy Image" in a Qt application does:
// Qt offers it under every picture type it can write (PNG, BMP, XPM, ...) and encodes each on
// request, in its event loop. Its pixels are clipboardOwnerPixel, its caption
// clipboardOwnerCaption (clipboard_owner_bytes.hpp).
// --stall-out watches the event loop with a 10 ms timer and writes the longest time seen between
// two ticks (whole milliseconds, about 10 while nothing blocks the loop) to FILE each time it
// grows, and once more when it loses the clipboard, so a test sees how long serving the clipboard
// froze the owner. Nothing after the loss counts.
// --stay keeps the program running once another client took the clipboard, as any application
// does (Qt drops the copied data then), until it is ended: a program that ends at that moment
// works for a while (Qt's teardown, the process's exit) beside the paste that took the clipboard.

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSaveFile>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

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

// The picture of --qimage, or a null image when `size` is not "WxH" with both sides in 1..16384.
QImage pictureOf(const QString& size) {
  const QStringList sides = size.split('x');
  if (sides.size() != 2) return {};
  const int width = sides[0].toInt();
  const int height = sides[1].toInt();
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return {};
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      line[x] = vq::test::clipboardOwnerPixel(static_cast<std::uint32_t>(x),
                                              static_cast<std::uint32_t>(y),
                                              static_cast<std::uint32_t>(width),
                                              static_cast<std::uint32_t>(height));
    }
  }
  return image;
}

// Writes the longest gap between two ticks of a 10 ms timer to `file` whenever it grows. Returns
// what records the gap under way too and stops the watch, for the loss of the clipboard: a stall
// followed at once by the loss sees no further tick, and what the program does afterwards is not
// serving the clipboard.
std::function<void()> watchStalls(QCoreApplication& app, const QString& file) {
  auto* timer = new QTimer(&app);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(10);
  auto clock = std::make_shared<QElapsedTimer>();
  auto longest = std::make_shared<qint64>(0);
  clock->start();
  auto record = [clock, longest, file] {
    const qint64 gap = clock->restart();
    if (gap <= *longest) return;
    *longest = gap;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(QByteArray::number(gap));
    out.commit();
  };
  QObject::connect(timer, &QTimer::timeout, record);
  timer->start();
  return [timer, record, stopped = std::make_shared<bool>(false)] {
    if (std::exchange(*stopped, true)) return;
    record();
    timer->stop();
  };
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
  if (const QString size = valueOf(args, "--qimage"); !size.isEmpty()) {
    const QImage picture = pictureOf(size);
    if (picture.isNull()) return 2;
    data->setImageData(picture);
    data->setText(QString::fromStdString(
        vq::test::clipboardOwnerCaption(static_cast<std::uint32_t>(picture.width()),
                                        static_cast<std::uint32_t>(picture.height()))));
  }
  const bool stay = args.contains("--stay");
  std::function<void()> recordStall = [] {};
  if (const QString stallFile = valueOf(args, "--stall-out"); !stallFile.isEmpty()) {
    recordStall = watchStalls(app, stallFile);
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setMimeData(data);
  QObject::connect(clipboard, &QClipboard::dataChanged, [&] {
    if (!clipboard->ownsClipboard()) {
      recordStall();
      writeFile(out, "lost", "lost");
      if (!stay) app.quit();
    }
  });
  writeFile(out, "ready", "ready");
  return app.exec();
}
