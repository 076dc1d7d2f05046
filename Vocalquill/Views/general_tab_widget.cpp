/*
 * Draws the general tab from its model and sends the user's input back to it. A model notification
 * normally schedules a render, and build() then lays out the sections anew from the model's
 * current values, so the widgets hold hardly any state of their own. Two flags hold the rebuild
 * back while a slider moves or a term is typed, because it would replace the control in use. A
 * build ends by checking for a pending deletion, whose dialog is queued to open after the build.
 */
#include "Vocalquill/Views/general_tab_widget.hpp"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {

namespace {

// Fills a combo box with labels to show and stored values as item data; handlers read the data and
// never the label. The box has no parent until the caller adds it to a layout.
template <std::size_t N>
QComboBox* picker(const std::array<EngineChoice, N>& choices, const std::string& current) {
  auto* box = new QComboBox;
  for (const auto& choice : choices) box->addItem(qs(choice.label), qs(choice.value));
  int index = box->findData(QString::fromStdString(current));
  // A stored value that is not in the list is added as an entry of its own. The box then shows
  // what is really stored instead of seeming to have another choice selected.
  if (index < 0) {
    box->addItem(QString::fromStdString(current), QString::fromStdString(current));
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
  return box;
}

WrappingLabel* caption(std::string_view text, const QColor& colour = kSecondary) {
  auto* label = new WrappingLabel(qs(text));
  setCaption(label);
  setTextColor(label, colour);
  return label;
}

// Returns a row widget and hands its layout back through the argument, which must not be used
// before the call. The row owns the layout, and the caller has to add the row to a section. The
// margins are zero so that rows line up with widgets added directly.
QWidget* hbox(QHBoxLayout*& layout) {
  auto* row = new QWidget;
  layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  return row;
}

}  // namespace

GeneralTabWidget::GeneralTabWidget(std::shared_ptr<GeneralTab> tab, QWidget* parent)
    : TabForm(parent), tab_(std::move(tab)) {
  subscription_ = tab_->observe([this] {
    // A slider shows its own new value; rebuilding would take it from under the dragging hand.
    if (adjustingSlider_) return;
    // The text field already shows what was typed, so only the Add button has to follow the new
    // text. A rebuild would replace the field under the cursor.
    if (editingTerm_) {
      if (addButton_) addButton_->setEnabled(tab_->addEnabled());
      return;
    }
    scheduleRender();
  });
  // The first render comes after the subscription and after tab_ is set, since building reads the
  // model.
  renderNow();
}

void GeneralTabWidget::showEvent(QShowEvent* event) {
  TabForm::showEvent(event);
  // The model reads the login item and, for LocalWhisper, the disk again, then notifies. That
  // schedules a render on a widget that is now being shown, which a pending confirmation needs.
  tab_->appear();
}

void GeneralTabWidget::build(QVBoxLayout* layout) {
  // The handlers below capture this shared pointer by value, so the model stays alive for as long
  // as a connected control can call it.
  auto tab = tab_;
  auto* speech = addSection(layout, "Speech Recognition");
  auto* form = new QFormLayout;
  auto* engines = picker(GeneralTab::kEngines, tab->sttProvider());
  // Engines that cannot run here stay listed, greyed out with the reason as their tooltip.
  if (auto* rows = qobject_cast<QStandardItemModel*>(engines->model())) {
    for (int i = 0; i < engines->count(); ++i) {
      if (tab->engineAvailable(engines->itemData(i).toString().toStdString())) continue;
      rows->item(i)->setEnabled(false);
      engines->setItemData(i, qs(GeneralTab::kSystemEngineUnavailableText), Qt::ToolTipRole);
    }
  }
  // The activated signal comes from the user's choice only, so selecting an entry in code while
  // building never writes a setting. This goes for the other combo boxes too.
  connect(engines, &QComboBox::activated, this, [tab, engines](int index) {
    tab->setSttProvider(engines->itemData(index).toString().toStdString());
  });
  form->addRow("STT Engine", engines);
  speech->addLayout(form);
  // A greyed entry can still be the stored one, for instance in settings brought from another
  // system, so the reason is also written out below the box.
  if (!tab->engineAvailable(tab->sttProvider())) {
    speech->addWidget(caption(GeneralTab::kSystemEngineUnavailableText, kOrange));
  }
  if (tab->showsWhisperControls()) buildWhisperControls(speech);
  // Empty for engines that are not sherpa-onnx ones, which leaves out both the model and the
  // voice-activity section.
  if (auto model = tab->sherpaModel()) {
    buildSherpaSection(layout, *model);
    buildVadSection(layout);
  }

  auto* general = addSection(layout, "General");
  auto* login = new QCheckBox("Launch at login");
  // Set before the signal is connected, because toggled is also sent for changes made in code; the
  // other way round, drawing the tab would register the login item.
  login->setChecked(tab->launchAtLogin());
  connect(login, &QCheckBox::toggled, this, [tab](bool on) { tab->setLaunchAtLogin(on); });
  general->addWidget(login);
  auto* hotkeyForm = new QFormLayout;
  auto* hotkey = new WrappingLabel(qs(GeneralTab::kHotkeyText));
  setTextColor(hotkey, kSecondary);
  hotkeyForm->addRow("Hotkey", hotkey);
  general->addLayout(hotkeyForm);

  buildTermsSection(layout);
  // Comes last because the dialog should appear over a finished tab.
  confirmIfPending();
}

void GeneralTabWidget::buildWhisperControls(QVBoxLayout* section) {
  auto tab = tab_;
  auto* form = new QFormLayout;
  auto* sizes = picker(GeneralTab::kWhisperSizes, tab->whisperModel());
  connect(sizes, &QComboBox::activated, this, [tab, sizes](int index) {
    tab->setWhisperModel(sizes->itemData(index).toString().toStdString());
  });
  form->addRow("Whisper Model", sizes);
  section->addLayout(form);
  // One state is read and exactly one of the four branches below draws it, so the controls cannot
  // mix two states when a download moves on meanwhile.
  auto state = tab->whisperState();
  if (std::holds_alternative<WhisperDownloadState::idle>(state.value)) {
    auto* download = new QPushButton("Download Model");
    connect(download, &QPushButton::clicked, this, [tab] { tab->downloadWhisperModel(); });
    section->addWidget(download);
  } else if (const auto* d = std::get_if<WhisperDownloadState::downloading>(&state.value)) {
    auto* bar = new QProgressBar;
    // Tenths of a percent make the bar move more smoothly than the text below it: a progress of
    // 0.456 sets the bar to 456 while the text says 45%.
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(d->progress * 1000));
    bar->setTextVisible(false);
    section->addWidget(bar);
    section->addWidget(caption(GeneralTab::downloadingText(d->progress)));
  } else if (std::holds_alternative<WhisperDownloadState::ready>(state.value)) {
    QHBoxLayout* row = nullptr;
    section->addWidget(hbox(row));
    // Installed is not ready when the engine could not load it.
    const auto failure = tab->loadFailure(tab->whisperModel());
    auto* ready =
        new WrappingLabel(failure ? "✘ Failed to load: " + QString::fromStdString(*failure)
                                  : QStringLiteral("✔ Model ready"));
    setCaption(ready);
    setTextColor(ready, failure ? kRed : kGreen);
    // A failure text can be long, so it takes the free width and wraps. The short ready text keeps
    // its own width, and the stretch pushes the button to the right.
    row->addWidget(ready, failure ? 1 : 0);
    if (!failure) row->addStretch(1);
    // With an unknown stored size requestWhisperDelete() would have nothing to mark, so no button
    // is offered.
    if (tab->currentWhisperSize()) {
      auto* remove = new QPushButton("Delete Model");
      setTextColor(remove, kRed);
      connect(remove, &QPushButton::clicked, this, [tab] { tab->requestWhisperDelete(); });
      row->addWidget(remove);
    }
  } else {
    // std::get throws if the state is not a failure, so a new state added to the variant needs its
    // own branch above.
    const auto& failed = std::get<WhisperDownloadState::failed>(state.value);
    auto* title = new QLabel("✘ Download failed");
    setCaption(title);
    setTextColor(title, kRed);
    section->addWidget(title);
    auto* message = caption(failed.message);
    message->setObjectName(QStringLiteral("downloadFailure"));
    setCaption2(message);
    message->setMaximumLines(2);
    section->addWidget(message);
    auto* retry = new QPushButton("Retry");
    connect(retry, &QPushButton::clicked, this, [tab] { tab->downloadWhisperModel(); });
    section->addWidget(retry);
  }
}

// Draws the model of the chosen sherpa-onnx engine: its name, size, status with an optional
// button, and licence notice.
void GeneralTabWidget::buildSherpaSection(QVBoxLayout* layout, SherpaONNXModel model) {
  auto tab = tab_;
  std::string_view title;
  for (const auto& engine : GeneralTab::kEngines) {
    // The section takes its title from the engine list by matching the model's provider value, so
    // the heading and the engine box agree. Without a match the title stays empty.
    if (engine.value == sttProviderRawValue(model)) title = engine.label;
  }
  auto* section = addSection(layout, qs(title));
  auto* form = new QFormLayout;
  auto* models = new QComboBox;
  models->addItem(qs(displayName(model)));
  // The box has a single entry, but activated is sent even when the current entry is picked again,
  // so the choice still reaches the model.
  connect(models, &QComboBox::activated, this, [tab, model](int) { tab->setSherpaModel(model); });
  form->addRow("Model", models);
  section->addLayout(form);
  section->addWidget(caption(GeneralTab::sizeLine(model)));
  auto status = tab->sherpaStatus(model);
  QHBoxLayout* row = nullptr;
  section->addWidget(hbox(row));
  auto* text = new WrappingLabel(QString::fromStdString(status.text));
  if (status.colour == GeneralTab::StatusRow::Colour::green) setTextColor(text, kGreen);
  if (status.colour == GeneralTab::StatusRow::Colour::red) setTextColor(text, kRed);
  row->addWidget(text, 1);
  if (!status.button.empty()) {
    auto* press = new QPushButton(QString::fromStdString(status.button));
    if (status.button == "Delete") setTextColor(press, kRed);
    // Only the model is passed on; pressSherpaButton() decides from the current state what the
    // press means.
    connect(press, &QPushButton::clicked, this, [tab, model] { tab->pressSherpaButton(model); });
    row->addWidget(press);
  }
  auto* license = caption(licenseNotice(model));
  setCaption2(license);
  section->addWidget(license);
}

void GeneralTabWidget::buildVadSection(QVBoxLayout* layout) {
  auto tab = tab_;
  auto* section = addSection(layout, "Voice Activity Detection");
  auto* form = new QFormLayout;
  auto* engines = picker(GeneralTab::kVadEngines, tab->vadEngine());
  connect(engines, &QComboBox::activated, this, [tab, engines](int index) {
    tab->setVadEngine(engines->itemData(index).toString().toStdString());
  });
  form->addRow("VAD Engine", engines);
  section->addLayout(form);
  auto* expand = new QToolButton;
  expand->setText("Advanced VAD Settings");
  expand->setCheckable(true);
  expand->setChecked(tab->vadAdvancedExpanded());
  expand->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  expand->setArrowType(tab->vadAdvancedExpanded() ? Qt::DownArrow : Qt::RightArrow);
  // Connected after setChecked, so only a click gets through. The model then notifies and the
  // rebuild adds or drops the sliders.
  connect(expand, &QToolButton::toggled, this, [tab](bool on) { tab->setVadAdvancedExpanded(on); });
  section->addWidget(expand);
  if (!tab->vadAdvancedExpanded()) return;
  for (const auto& row : GeneralTab::kVadRows) {
    QHBoxLayout* line = nullptr;
    section->addWidget(hbox(line));
    line->addWidget(new QLabel(qs(row.label)));
    line->addStretch(1);
    auto* value = new QLabel(QString::fromStdString(tab->vadValueText(row)));
    setTextColor(value, kSecondary);
    line->addWidget(value);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(qs(row.label));
    const settings::NumberSetting& limits = tab->vadSetting(row);
    // The slider counts whole steps, as QSlider works with integers. A range of 0.1 to 0.9 with a
    // step of 0.05 gives positions 0 to 16, and a value of 0.35 sits at position 5. Rounding
    // matters because the division may come out just under the whole number, and a plain cast
    // would then lose a step.
    int steps = static_cast<int>(std::lround((limits.max - limits.min) / limits.step));
    slider->setRange(0, steps);
    slider->setValue(
        static_cast<int>(std::lround((tab->vadValue(row) - limits.min) / limits.step)));
    // Every step is stored as the slider moves, while it is dragged too.
    const VadValueRow* r = &row;
    connect(slider, &QSlider::valueChanged, this, [this, tab, r, value](int step) {
      // The flag covers the notification sent by setVadValue(), which the observer then ignores.
      // As no rebuild follows, the value label has to be updated by hand below.
      adjustingSlider_ = true;
      const settings::NumberSetting& shown = tab->vadSetting(*r);
      // The inverse of the position worked out above: position 5 from a minimum of 0.1 in steps of
      // 0.05 is 0.35. setVadValue() snaps it again, which removes the floating-point remainder.
      tab->setVadValue(*r, shown.min + step * shown.step);
      adjustingSlider_ = false;
      value->setText(QString::fromStdString(tab->vadValueText(*r)));
    });
    section->addWidget(slider);
  }
  auto* reset = new QPushButton("Reset to defaults");
  reset->setFlat(true);
  setTextColor(reset, accentColor(this));
  // No flag is set here, so the reset leads to a rebuild, and that is what moves the sliders to
  // the defaults.
  connect(reset, &QPushButton::clicked, this, [tab] { tab->resetVadDefaults(); });
  section->addWidget(reset, 0, Qt::AlignLeft);
}

void GeneralTabWidget::buildTermsSection(QVBoxLayout* layout) {
  auto tab = tab_;
  auto* section = addSection(layout, "Custom Terminology");
  QHBoxLayout* row = nullptr;
  section->addWidget(hbox(row));
  // The typed text lives in the model, so a rebuild for another reason, such as download progress,
  // puts it back into the new field. Both member pointers are replaced on each build, and the
  // observer uses the latest button.
  termField_ = new QLineEdit(QString::fromStdString(tab->newTerm()));
  termField_->setPlaceholderText(qs(GeneralTab::kTermPlaceholder));
  // textEdited is sent for the user's edits only, and the flag tells the observer that the field
  // itself is the source of the change.
  connect(termField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editingTerm_ = true;
    tab_->setNewTerm(text.toStdString());
    editingTerm_ = false;
  });
  connect(termField_, &QLineEdit::returnPressed, this, [tab] { tab->addCustomTerm(); });
  row->addWidget(termField_, 1);
  addButton_ = new QPushButton("Add");
  addButton_->setEnabled(tab->addEnabled());
  connect(addButton_, &QPushButton::clicked, this, [tab] { tab->addCustomTerm(); });
  row->addWidget(addButton_);
  if (tab->customTerms().empty()) {
    section->addWidget(caption(GeneralTab::kNoTermsText));
    return;
  }
  for (const auto& term : tab->customTerms()) {
    QHBoxLayout* line = nullptr;
    section->addWidget(hbox(line));
    line->addWidget(new WrappingLabel(QString::fromStdString(term)), 1);
    auto* remove = new QPushButton;
    remove->setIcon(trashIcon(kRed));
    remove->setFlat(true);
    remove->setToolTip("Remove");
    remove->setAccessibleName("Remove");
    // The term is captured by value, because removing one replaces the list that the loop variable
    // refers to.
    connect(remove, &QPushButton::clicked, this, [tab, term] { tab->removeCustomTerm(term); });
    line->addWidget(remove);
  }
}

// Builds the dialog without running it. The deleting button comes back through the last argument
// so the caller can compare it with the one clicked; the box owns that button, so the pointer is
// good only while the box lives.
std::unique_ptr<QMessageBox> GeneralTabWidget::confirmationDialog(
    const GeneralTab::Confirmation& confirmation, QWidget* parent, QAbstractButton** destroy) {
  auto box = std::make_unique<QMessageBox>(parent);
  // The question goes in the text, which wraps; a title bar would cut a long model name.
  box->setWindowTitle(QStringLiteral("Delete Model"));
  box->setText(QString::fromStdString(confirmation.title));
  box->setInformativeText(QString::fromStdString(confirmation.message));
  *destroy = box->addButton(QString::fromStdString(confirmation.deleteTitle),
                            QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  // Return and Escape both end in Cancel, so deleting takes a deliberate choice.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

void GeneralTabWidget::confirmIfPending() {
  auto confirmation = tab_->confirmation();
  // A hidden tab must not raise a dialog, and the flag stops a second one: the deletion stays
  // pending while the dialog is open, so a render in that time, say from download progress, finds
  // the same question again.
  if (!confirmation || confirming_ || !isVisible()) return;
  confirming_ = true;
  auto tab = tab_;
  // exec() runs an event loop of its own. Queuing the call lets the current build finish first, so
  // that loop never starts over a half-built layout.
  QMetaObject::invokeMethod(
      this,
      [this, tab, confirmation] {
        QAbstractButton* destroy = nullptr;
        auto box = confirmationDialog(*confirmation, this, &destroy);
        box->exec();
        // Cleared before the answer is passed on, since both answers notify the observers and a
        // later render must be free to ask again.
        confirming_ = false;
        // Anything but the deleting button, including closing the box, counts as a cancel.
        if (box->clickedButton() == destroy) {
          tab->confirmDelete();
        } else {
          tab->cancelDelete();
        }
      },
      Qt::QueuedConnection);
}

}  // namespace vqapp
