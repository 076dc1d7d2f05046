/*
 * Lays out the dictionary tab from its model and passes the user's actions back to it. Nothing
 * shown is kept here: build() reads the model each time, and a change in the model schedules a new
 * rendering. Buttons therefore only call the model and leave the widgets as they are.
 */
#include "Vocalquill/Views/dictionary_tab_widget.hpp"

#include <algorithm>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {

DictionaryTabWidget::DictionaryTabWidget(std::shared_ptr<DictionaryTab> tab, QWidget* parent)
    : TabForm(parent), tab_(std::move(tab)) {
  subscription_ = tab_->observe([this] { scheduleRender(); });
  renderNow();
}

void DictionaryTabWidget::showEvent(QShowEvent* event) {
  TabForm::showEvent(event);
  // Rereads the dictionary file whenever the tab is shown, so terms written in the meantime
  // appear.
  tab_->appear();
}

void DictionaryTabWidget::build(QVBoxLayout* layout) {
  // The slots below capture this shared pointer by value, so the model lives as long as their
  // connections.
  auto tab = tab_;
  auto* folder = addSection(layout, "Markdown Folder");
  auto* row = new QWidget;
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  // One line; a path too long for it shows its end.
  auto* path = new ElidedLabel(qs(tab->folderText()), Qt::ElideLeft);
  path->setObjectName(QStringLiteral("folderPath"));
  // Uses the bare path, not folderText(), so with no folder chosen the tooltip is empty.
  path->setToolTip(qs(tab->folderPath()));
  if (tab->folderPath().empty()) setTextColor(path, kSecondary);
  rowLayout->addWidget(path, 1);
  auto* choose = new QPushButton("Select Folder");
  connect(choose, &QPushButton::clicked, this, [this, tab] {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::LookIn, qs(DictionaryTab::kPanelMessage));
    dialog.setWindowTitle(qs(DictionaryTab::kPanelMessage));
    // A cancelled dialog leaves the folder as it was.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      tab->chooseFolder(dialog.selectedFiles().front().toStdString());
    }
  });
  rowLayout->addWidget(choose);
  folder->addWidget(row);
  if (tab->showsScanButton()) {
    auto* scan = new QPushButton(qs(tab->scanButtonTitle()));
    // The title and this state both follow the scanner, so a scan started before the tab opened
    // also blocks the button.
    scan->setEnabled(!tab->scanning());
    connect(scan, &QPushButton::clicked, this, [tab] { tab->scanNow(); });
    folder->addWidget(scan, 0, Qt::AlignLeft);
  }
  if (const auto& message = tab->scanMessage()) {
    auto* label = new WrappingLabel(qs(*message));
    label->setObjectName(QStringLiteral("scanMessage"));
    setCaption(label);
    setTextColor(label, DictionaryTab::isSuccessMessage(*message) ? kGreen : kSecondary);
    folder->addWidget(label);
  }
  // Without terms the whole section is left out, its title included.
  if (tab->scannedTerms().empty()) return;
  auto* terms = addSection(layout, qs(tab->sectionTitle()));
  auto* toggle = new QToolButton;
  toggle->setText("Show terms");
  toggle->setCheckable(true);
  // Set before the signal is connected; otherwise restoring the state would call setShowTerms()
  // and ask for another rendering from within this one.
  toggle->setChecked(tab->showTerms());
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(tab->showTerms() ? Qt::DownArrow : Qt::RightArrow);
  connect(toggle, &QToolButton::toggled, this, [tab](bool on) { tab->setShowTerms(on); });
  terms->addWidget(toggle);
  // Collapsed rows are not built at all, rather than hidden.
  if (!tab->showTerms()) return;
  const auto shown = tab->shownTerms();
  // The counts share one right-aligned column, at least 30 wide and as wide as the widest count.
  const QFontMetrics captionMetrics(captionFont(this));
  // Each row has a layout of its own, so the common width must be known before the first row is
  // made. If the widest count measures 36, the column becomes 37; if it measures 12, the minimum
  // of 30 holds.
  int countWidth = 30;
  for (const auto& term : shown) {
    countWidth = std::max(
        countWidth, captionMetrics.horizontalAdvance(qs(DictionaryTab::countText(term.count))) + 1);
  }
  for (const auto& term : shown) {
    auto* line = new QWidget;
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the term the spare width, which pushes source and count to the right
    // edge.
    lineLayout->addWidget(new WrappingLabel(qs(term.term)), 1);
    auto* source = new WrappingLabel(qs(term.source));
    setCaption(source);
    setTextColor(source, kSecondary);
    lineLayout->addWidget(source);
    auto* count = new QLabel(qs(DictionaryTab::countText(term.count)));
    setCaption(count);
    setTextColor(count, kSecondary);
    count->setFixedWidth(countWidth);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lineLayout->addWidget(count);
    terms->addWidget(line);
  }
  // Says how many terms the list leaves out, so a cut list is not taken for the whole.
  if (auto more = tab->moreText()) {
    auto* label = new QLabel(qs(*more));
    setCaption(label);
    setTextColor(label, kSecondary);
    terms->addWidget(label);
  }
}

}  // namespace vqapp
