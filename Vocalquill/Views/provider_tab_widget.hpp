/*
 * Declares the widget that puts a ProviderTab on screen, sharing ownership of the tab and
 * redrawing itself through a subscription to it. Its accessors hand out the inner controls, so
 * that calling code can read or drive them directly.
 */
#pragma once

// Renders a ProviderTab and forwards the user's actions to it. All state lives in the model.

#include <memory>

#include <QWidget>

#include "Vocalquill/Views/provider_tab.hpp"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vqapp {

// Lives on the GUI thread, like any QWidget, which is also where the tab's notifications have to
// arrive.
class ProviderTabWidget final : public QWidget {
 public:
  explicit ProviderTabWidget(std::shared_ptr<ProviderTab> tab, QWidget* parent = nullptr);

  ProviderTab& model() { return *tab_; }
  // The pointers returned here and below are set by the constructor and stay owned by the widget;
  // they are valid only as long as it lives.
  QComboBox* providerPicker() const { return providerPicker_; }
  QGroupBox* warningSection() const { return warningSection_; }
  QLineEdit* keyField() const { return keyField_; }
  QPushButton* saveButton() const { return saveButton_; }
  QWidget* configuredRow() const { return configuredRow_; }
  QPushButton* removeButton() const { return removeButton_; }
  QLabel* verifyMessageLabel() const { return verifyMessage_; }
  QComboBox* modelPicker() const { return modelPicker_; }
  QPushButton* fetchButton() const { return fetchButton_; }
  QLabel* fetchMessageLabel() const { return fetchMessage_; }
  QPlainTextEdit* promptEditor() const { return promptEditor_; }
  QPushButton* resetPromptButton() const { return resetPromptButton_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::shared_ptr<ProviderTab> tab_;
  // Declared after tab_, so it is destroyed before it, and before QWidget deletes the controls
  // that render() writes to.
  Subscription subscription_;
  QComboBox* providerPicker_ = nullptr;
  QGroupBox* warningSection_ = nullptr;
  QLineEdit* keyField_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QWidget* configuredRow_ = nullptr;
  QPushButton* removeButton_ = nullptr;
  QLabel* verifyMessage_ = nullptr;
  QComboBox* modelPicker_ = nullptr;
  QPushButton* fetchButton_ = nullptr;
  QLabel* fetchMessage_ = nullptr;
  QPlainTextEdit* promptEditor_ = nullptr;
  QPushButton* resetPromptButton_ = nullptr;
};

}  // namespace vqapp
