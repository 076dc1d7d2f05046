/*
 * Answers which picture MIME types Qt's image plugins can decode or encode, and re-encodes a
 * picture held in memory as another type. All three functions turn the MIME type into codec format
 * names through the same helper, so a type reported as writable is one the conversion will try to
 * encode.
 */
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>

#include "Vocalquill/Platform/Linux/picture_codec.hpp"

namespace vqapp {
namespace {

// The codec formats ("png", "xpm") that stand for a MIME type: Qt's own table first, else the
// subtype itself (owners name formats as "image/<format>", "image/x-<format>").
template <class Codec>
QList<QByteArray> formatsOf(std::string_view type) {
  const QByteArray mime(type.data(), static_cast<qsizetype>(type.size()));
  QList<QByteArray> formats = Codec::imageFormatsForMimeType(mime);
  if (!formats.isEmpty() || !mime.startsWith("image/")) return formats;
  // An unlisted "image/x-XPM" becomes "x-xpm", then "xpm", and counts only if the codec supports
  // that name.
  QByteArray subtype = mime.mid(6).toLower();
  if (subtype.startsWith("x-")) subtype = subtype.mid(2);
  if (Codec::supportedImageFormats().contains(subtype)) formats.append(subtype);
  return formats;
}

}  // namespace

bool pictureCodecReads(std::string_view type) {
  return !formatsOf<QImageReader>(type).isEmpty();
}

bool pictureCodecWrites(std::string_view type) {
  return !formatsOf<QImageWriter>(type).isEmpty();
}

std::optional<std::string> convertPicture(const std::string& picture, std::string_view type) {
  const auto formats = formatsOf<QImageWriter>(type);
  if (formats.isEmpty()) return std::nullopt;
  QImage image;
  // fromRawData copies nothing: the bytes stay owned by `picture`, which outlives the decoding. No
  // format is passed, so Qt detects it from the content.
  if (!image.loadFromData(QByteArray::fromRawData(picture.data(),
                                                  static_cast<qsizetype>(picture.size())))) {
    return std::nullopt;
  }
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, formats.front());
  if (!writer.write(image)) return std::nullopt;
  buffer.close();
  return encoded.toStdString();
}

}  // namespace vqapp
