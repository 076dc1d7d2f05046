#include "Vocalquill/Views/dictionary_tab_widget.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {

DictionaryTabWidget::DictionaryTabWidget(std::shared_ptr<DictionaryTab> tab, QWidget* parent)
    : TabForm(parent), tab_(std::move(tab)) {
  subscription_ = tab_->observe([this] { scheduleRender(); });
  renderNow();
}

void DictionaryTabWidget::showEvent(QShowEvent* event) {
  TabForm::showEvent(event);
  tab_->appear();
}

void DictionaryTabWidget::build(QVBoxLayout* layout) {
  auto tab = tab_;
  auto* folder = addSection(layout, "Markdown Folder");
  auto* row = new QWidget;
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  auto* path = new QLabel;
  // A long path shows its end.
  path->setText(path->fontMetrics().elidedText(qs(tab->folderText()), Qt::ElideLeft, 300));
  if (tab->folderPath().empty()) setTextColor(path, kSecondary);
  rowLayout->addWidget(path, 1);
  auto* choose = new QPushButton("Select Folder");
  connect(choose, &QPushButton::clicked, this, [this, tab] {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::LookIn, qs(DictionaryTab::kPanelMessage));
    dialog.setWindowTitle(qs(DictionaryTab::kPanelMessage));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      tab->chooseFolder(dialog.selectedFiles().front().toStdString());
    }
  });
  rowLayout->addWidget(choose);
  folder->addWidget(row);
  if (tab->showsScanButton()) {
    auto* scan = new QPushButton(qs(tab->scanButtonTitle()));
    scan->setEnabled(!tab->scanning());
    connect(scan, &QPushButton::clicked, this, [tab] { tab->scanNow(); });
    folder->addWidget(scan);
  }
  if (const auto& message = tab->scanMessage()) {
    auto* label = new QLabel(qs(*message));
    setCaption(label);
    setTextColor(label, DictionaryTab::isSuccessMessage(*message) ? kGreen : kSecondary);
    folder->addWidget(label);
  }
  if (tab->scannedTerms().empty()) return;
  auto* terms = addSection(layout, qs(tab->sectionTitle()));
  auto* toggle = new QToolButton;
  toggle->setText("Show terms");
  toggle->setCheckable(true);
  toggle->setChecked(tab->showTerms());
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(tab->showTerms() ? Qt::DownArrow : Qt::RightArrow);
  connect(toggle, &QToolButton::toggled, this, [tab](bool on) { tab->setShowTerms(on); });
  terms->addWidget(toggle);
  if (!tab->showTerms()) return;
  for (const auto& term : tab->shownTerms()) {
    auto* line = new QWidget;
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->addWidget(new QLabel(qs(term.term)), 1);
    auto* source = new QLabel(qs(term.source));
    setCaption(source);
    setTextColor(source, kSecondary);
    lineLayout->addWidget(source);
    auto* count = new QLabel(qs(DictionaryTab::countText(term.count)));
    setCaption(count);
    setTextColor(count, kSecondary);
    count->setFixedWidth(30);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lineLayout->addWidget(count);
    terms->addWidget(line);
  }
  if (auto more = tab->moreText()) {
    auto* label = new QLabel(qs(*more));
    setCaption(label);
    setTextColor(label, kSecondary);
    terms->addWidget(label);
  }
}

}  // namespace vqapp
