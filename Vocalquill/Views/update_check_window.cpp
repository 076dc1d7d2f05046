/*
 * Builds a small fixed-width window that names the installed version and the source of updates,
 * and keeps at most one shared instance through present(). Closing that instance deletes it, so a
 * later request starts afresh. Windows constructed directly are separate from it and belong to
 * their creator.
 */
#include "Vocalquill/Views/update_check_window.hpp"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <string_view>

#include "Vocalquill/Views/menu_bar_view.hpp"
#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {
namespace {

QString qs(std::string_view text) {
  // The length is passed because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

UpdateCheckWindow::UpdateCheckWindow(const AppBundleInfo& app, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  setWindowTitle(qs(MenuBarView::kUpdatesTitle));
  setFixedWidth(340);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(8);
  auto* version = new QLabel(QString::fromStdString(MenuBarView::installedVersionLine(app)), this);
  version->setObjectName(QStringLiteral("installedVersion"));
  version->setTextFormat(Qt::PlainText);
  setHeadline(version);
  layout->addWidget(version);
  auto* source = new WrappingLabel(qs(MenuBarView::kUpdatesSource), this);
  source->setObjectName(QStringLiteral("updatesSource"));
  layout->addWidget(source);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(close, 0, Qt::AlignRight);
}

UpdateCheckWindow* UpdateCheckWindow::present(const AppBundleInfo& app) {
  // Becomes null by itself when the closed window is deleted, which is what makes the test below
  // valid. While a window is open, `app` is ignored.
  static QPointer<UpdateCheckWindow> window;
  if (window.isNull()) {
    window = new UpdateCheckWindow(app);
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace vqapp
