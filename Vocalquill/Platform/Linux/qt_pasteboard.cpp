#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <array>
#include <string_view>

#include "Vocalquill/Platform/Linux/qt_pasteboard.hpp"
#include "Vocalquill/Platform/pasteboard.hpp"

namespace vqapp {
namespace {

bool isMetaTarget(const QString& format) {
  static const std::array<QString, 4> meta = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"};
  return std::find(meta.begin(), meta.end(), format) != meta.end();
}

}  // namespace

std::vector<PasteboardItem> QtPasteboard::items() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr) return {};
  const QStringList formats = data->formats();
  if (formats.isEmpty()) return {};
  PasteboardItem item;
  for (const QString& format : formats) {
    if (isMetaTarget(format)) continue;
    // Offered formats can still come back without data (a lost owner, a conversion failure):
    // such a type is left out, never kept as an empty one that the restore would then offer.
    QByteArray bytes = data->data(format);
    if (bytes.isNull()) continue;
    item.dataByType.emplace_back(
        format.toStdString(),
        std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  return {std::move(item)};
}

void QtPasteboard::clear() { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

void QtPasteboard::writeString(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void QtPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  auto* data = new QMimeData();  // the clipboard takes ownership
  for (const auto& item : items) {
    for (const auto& [type, bytes] : item.dataByType) {
      QString format = QString::fromStdString(type);
      if (data->hasFormat(format)) continue;
      data->setData(format, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
  }
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

}  // namespace vqapp
