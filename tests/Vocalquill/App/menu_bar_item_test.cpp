// The tray icon must be found on the panel it sits on, light or dark, in every session state.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <set>

#include "Vocalquill/App/menu_bar_item.hpp"

namespace vqapp {
namespace {

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "test_menu_bar_item";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QGuiApplication(argc, argv);  // lives for the process
  return *instance;
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon as a panel shows it: drawn over the panel's colour at the size trays use.
QImage onPanel(const char* state, const QColor& panel) {
  QImage image(22, 22, QImage::Format_RGB32);
  image.fill(panel);
  QPainter painter(&image);
  drawnSystemImage(state).paint(&painter, image.rect());
  return image;
}

TEST(TrayIcon, StandsOutOnLightAndDarkPanelsInEveryState) {
  app();
  // A light panel (the one the glyph nearly vanished on), white, a dark grey and black.
  const QColor panels[] = {QColor(0xDC, 0xDA, 0xD5), Qt::white, QColor(0x2B, 0x2B, 0x2B),
                           Qt::black};
  std::set<QString> shapes;
  for (const char* state : {"mic", "mic.fill", "sparkles"}) {
    for (const QColor& panel : panels) {
      SCOPED_TRACE(std::string(state) + " on " + panel.name().toStdString());
      const QImage image = onPanel(state, panel);
      // The pixels a user can tell from the panel (at least 3:1) make up a good part of the
      // icon, not a faint trace.
      int distinct = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (contrast(image.pixelColor(x, y), panel) >= 3.0) ++distinct;
        }
      }
      EXPECT_GE(distinct, image.width() * image.height() / 8);
    }
    // The three states look different from one another.
    const QImage dark = onPanel(state, QColor(0x2B, 0x2B, 0x2B));
    shapes.insert(QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(dark.constBits()), dark.sizeInBytes())
            .toBase64()));
  }
  EXPECT_EQ(shapes.size(), 3u);
}

}  // namespace
}  // namespace vqapp
