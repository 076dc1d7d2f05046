/*
 * Builds the provider form once and afterwards redraws it from the ProviderTab, which holds the
 * state. Data goes in a circle: a control's signal calls an action of the tab, the tab notifies
 * its observers, and render() copies what the tab now says into the controls. Signals that also
 * fire for changes made by code are blocked during a redraw, so drawing does not come back as a
 * user action. Showing the widget makes the tab reload, and the results arrive by the same path.
 */
#include "Vocalquill/Views/provider_tab_widget.hpp"

#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {
namespace {

// Takes the length from the view, since a string_view need not end in a null byte; decoding as
// UTF-8 keeps labels such as "智譜 Z.AI" intact.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Buttons and group titles read "&" as a shortcut marker; these texts mean the character.
QString literal(std::string_view text) { return qs(text).replace(u'&', QStringLiteral("&&")); }

// The new layout installs itself on the box, which owns it from then on. addRow() relies on it
// being a QVBoxLayout.
QGroupBox* section(const char* title, QWidget* parent) {
  auto* box = new QGroupBox(literal(title), parent);
  new QVBoxLayout(box);
  return box;
}

// Rows added as layouts of the section's own layout take its spacing; an item added loose has
// none.
void addRow(QGroupBox* box, QLayout* row) {
  // The cast holds only for boxes made by section(); warningSection_ has a QHBoxLayout and must
  // not be passed here.
  static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
}

// Without a message the label is hidden and takes no room in its layout; its old text stays,
// unseen, until the next message replaces it.
void showOutcome(QLabel* label, const std::optional<std::string>& message) {
  label->setVisible(message.has_value());
  if (!message) return;
  label->setText(qs(*message));
  setTextColor(label, ProviderTab::isSuccessMessage(*message) ? kGreen : kRed);
}

}  // namespace

// `tab` must not be null, because the constructor already subscribes to it and draws from it.
// Fixed texts are set here; those that depend on the tab stay empty until the render() at the end.
// The controls belong to their Qt parents, so the members are plain pointers.
ProviderTabWidget::ProviderTabWidget(std::shared_ptr<ProviderTab> tab, QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The form follows the viewport's width, so the wrapping labels break their lines instead of
  // widening the page.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* form = new QWidget(scroll);
  scroll->setWidget(form);
  // Has to come after setWidget(), which turns the form's background filling on.
  form->setAutoFillBackground(false);  // the tab's own background behind the form
  scroll->viewport()->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(form);

  // LLM Provider
  auto* providerSection = section("LLM Provider", form);
  auto* providerRow = new QHBoxLayout;
  providerRow->addWidget(new QLabel(QStringLiteral("Provider"), providerSection));
  providerPicker_ = new QComboBox(providerSection);
  for (const auto& id : ProviderTab::providerOptions()) {
    // The id travels as item data: the handler below and findData() in render() work with "zhipu"
    // while the user reads "智譜 Z.AI".
    providerPicker_->addItem(qs(ProviderTab::providerLabel(id)), qs(id));
  }
  providerRow->addWidget(providerPicker_, 1);
  addRow(providerSection, providerRow);
  column->addWidget(providerSection);
  // Fires for the user's choices only, not for setCurrentIndex() in render().
  connect(providerPicker_, &QComboBox::activated, this, [this](int index) {
    tab_->setProvider(providerPicker_->itemData(index).toString().toStdString());
  });

  // The missing-key warning
  warningSection_ = new QGroupBox(form);
  auto* warningRow = new QHBoxLayout(warningSection_);
  warningRow->setSpacing(8);
  warningRow->setContentsMargins(8, 4 + 6, 8, 4 + 6);
  auto* warningIcon = new QLabel(warningSection_);
  warningIcon->setPixmap(warningPixmap(style(), 20));
  warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
  auto* warningTexts = new QVBoxLayout;
  warningTexts->setSpacing(4);
  auto* warningTitle = new QLabel(QStringLiteral("No API key configured"), warningSection_);
  setHeadline(warningTitle);
  auto* warningDetail = new WrappingLabel(
      QStringLiteral("Dictation will return raw speech-to-text without AI polishing."),
      warningSection_);
  setCaption(warningDetail);
  setTextColor(warningDetail, kSecondary);
  warningTexts->addWidget(warningTitle);
  warningTexts->addWidget(warningDetail);
  warningRow->addLayout(warningTexts, 1);
  column->addWidget(warningSection_);

  // API Key
  auto* keySection = section("API Key", form);
  auto* keyRow = new QHBoxLayout;
  keyField_ = new QLineEdit(keySection);
  keyField_->setEchoMode(QLineEdit::Password);
  saveButton_ = new QPushButton(keySection);
  // In a dialog, Enter in the key field could otherwise press this button.
  saveButton_->setAutoDefault(false);
  keyRow->addWidget(keyField_, 1);
  keyRow->addWidget(saveButton_);
  addRow(keySection, keyRow);
  // Unlike textChanged, textEdited stays silent when render() calls setText().
  connect(keyField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { tab_->setApiKey(text.toStdString()); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { tab_->saveAndVerifyKey(); });

  // One widget around the icon, text and button lets render() show or hide them together.
  configuredRow_ = new QWidget(keySection);
  auto* configuredLayout = new QHBoxLayout(configuredRow_);
  configuredLayout->setContentsMargins(0, 0, 0, 0);
  auto* configuredIcon = new QLabel(configuredRow_);
  configuredIcon->setPixmap(checkmarkPixmap(16));
  auto* configuredText = new QLabel(QStringLiteral("Key configured"), configuredRow_);
  setTextColor(configuredText, kGreen);
  removeButton_ = new QPushButton(QStringLiteral("Remove"), configuredRow_);
  removeButton_->setAutoDefault(false);
  setTextColor(removeButton_, kRed);
  configuredLayout->addWidget(configuredIcon);
  configuredLayout->addWidget(configuredText);
  configuredLayout->addStretch(1);
  configuredLayout->addWidget(removeButton_);
  keySection->layout()->addWidget(configuredRow_);
  connect(removeButton_, &QPushButton::clicked, this, [this] { tab_->removeStoredKey(); });

  verifyMessage_ = new WrappingLabel({}, keySection);
  setCaption(verifyMessage_);
  keySection->layout()->addWidget(verifyMessage_);
  column->addWidget(keySection);

  // Model
  auto* modelSection = section("Model", form);
  auto* modelRow = new QHBoxLayout;
  modelRow->addWidget(new QLabel(QStringLiteral("Model"), modelSection));
  modelPicker_ = new QComboBox(modelSection);
  fetchButton_ = new QPushButton(modelSection);
  fetchButton_->setAutoDefault(false);
  modelRow->addWidget(modelPicker_, 1);
  modelRow->addWidget(fetchButton_);
  addRow(modelSection, modelRow);
  fetchMessage_ = new WrappingLabel({}, modelSection);
  setCaption(fetchMessage_);
  modelSection->layout()->addWidget(fetchMessage_);
  column->addWidget(modelSection);
  connect(modelPicker_, &QComboBox::activated, this, [this](int index) {
    tab_->setModel(modelPicker_->itemData(index).toString().toStdString());
  });
  connect(fetchButton_, &QPushButton::clicked, this, [this] { tab_->fetchModels(); });

  // Select & Polish Prompt
  auto* promptSection = section("Select & Polish Prompt", form);
  promptEditor_ = new QPlainTextEdit(promptSection);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // 12 points of the platform the texts were laid out for: one point per logical pixel.
  mono.setPixelSize(12);
  promptEditor_->setFont(mono);
  promptEditor_->setMinimumHeight(100);
  resetPromptButton_ = new QPushButton(QStringLiteral("Reset to Default"), promptSection);
  resetPromptButton_->setAutoDefault(false);
  setTextColor(resetPromptButton_, kSecondary);
  promptSection->layout()->addWidget(promptEditor_);
  // QLayout's own addWidget() takes no alignment, hence the cast; aligned left, the button keeps
  // its natural width instead of filling the section.
  static_cast<QVBoxLayout*>(promptSection->layout())
      ->addWidget(resetPromptButton_, 0, Qt::AlignLeft);
  column->addWidget(promptSection);
  // Takes the spare height of a tall window, so the sections stay together at the top.
  column->addStretch(1);
  connect(promptEditor_, &QPlainTextEdit::textChanged, this, [this] {
    std::string text = promptEditor_->toPlainText().toStdString();
    // The tab answers with the prompt it shows even when none is stored, so text equal to that is
    // not written as a new setting.
    if (text != tab_->selectPolishPrompt()) tab_->setSelectPolishPrompt(text);
  });
  connect(resetPromptButton_, &QPushButton::clicked, this,
          [this] { tab_->resetPromptToDefault(); });

  // The callback captures `this`, so the subscription is kept as a member and ends with the
  // widget.
  subscription_ = tab_->observe([this] { render(); });
  render();
}

void ProviderTabWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the task bar is not the tab being shown again.
  if (!event->spontaneous()) tab_->appear();
}

// Redraws everything from the tab, whatever changed, so it may run at any time and any number of
// times. It must not call the tab's actions: those notify, which would lead back here.
void ProviderTabWidget::render() {
  const ProviderTab& tab = *tab_;
  {
    QSignalBlocker block(providerPicker_);
    QString id = qs(tab.provider());
    int index = providerPicker_->findData(id);
    if (index < 0) {
      // A stored id the picker does not offer: shown as itself, selected.
      providerPicker_->addItem(id, id);
      // With the six built-in providers at 0 to 5, an unknown id lands at 7 - 1 = 6. The next
      // render finds it there, so it is not added twice.
      index = providerPicker_->count() - 1;
    }
    providerPicker_->setCurrentIndex(index);
  }
  warningSection_->setVisible(tab.showsMissingKeyWarning());

  // While the user types, the tab already holds the same text; setting it again would throw the
  // cursor to the end.
  if (keyField_->text().toStdString() != tab.apiKey()) keyField_->setText(qs(tab.apiKey()));
  keyField_->setPlaceholderText(qs(tab.keyPlaceholder()));
  saveButton_->setText(literal(tab.saveButtonTitle()));
  saveButton_->setEnabled(tab.saveButtonEnabled());
  configuredRow_->setVisible(tab.hasExistingKey());
  showOutcome(verifyMessage_, tab.verifyMessage());

  {
    QSignalBlocker block(modelPicker_);
    modelPicker_->clear();
    for (const auto& id : tab.modelEntries()) modelPicker_->addItem(qs(id), qs(id));
    // Selects by id after the rebuild, since positions shift: modelEntries() puts a current model
    // the list lacks at index 0 and the listed ones after it.
    modelPicker_->setCurrentIndex(modelPicker_->findData(qs(tab.model())));
  }
  fetchButton_->setText(qs(tab.fetchButtonTitle()));
  fetchButton_->setEnabled(tab.fetchButtonEnabled());
  showOutcome(fetchMessage_, tab.fetchModelsMessage());

  QString prompt = qs(tab.selectPolishPrompt());
  // setPlainText() resets the cursor and the undo history, so it runs only when the text really
  // differs, for instance after a reset to the default. The blocker is needed because textChanged
  // fires for it too.
  if (promptEditor_->toPlainText() != prompt) {
    QSignalBlocker block(promptEditor_);
    promptEditor_->setPlainText(prompt);
  }
}

}  // namespace vqapp
