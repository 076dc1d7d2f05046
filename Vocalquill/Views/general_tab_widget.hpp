#pragma once

// Renders a GeneralTab: engine and Whisper pickers, the local-model section, voice-activity
// tuning, launch at login and the custom terms, with the delete confirmations as dialogs.

#include <memory>

#include "Vocalquill/Views/general_tab.hpp"
#include "Vocalquill/Views/tab_form.hpp"

class QAbstractButton;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace vqapp {

class GeneralTabWidget final : public TabForm {
 public:
  explicit GeneralTabWidget(std::shared_ptr<GeneralTab> tab, QWidget* parent = nullptr);
  GeneralTab& model() { return *tab_; }

  // The dialog of a delete confirmation: the whole question in its text, Cancel as the default
  // (Return and Escape both keep the model); `destroy` receives the delete button.
  static std::unique_ptr<QMessageBox> confirmationDialog(
      const GeneralTab::Confirmation& confirmation, QWidget* parent, QAbstractButton** destroy);

 protected:
  void build(QVBoxLayout* layout) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildWhisperControls(QVBoxLayout* section);
  void buildSherpaSection(QVBoxLayout* layout, SherpaONNXModel model);
  void buildVadSection(QVBoxLayout* layout);
  void buildTermsSection(QVBoxLayout* layout);
  void confirmIfPending();

  std::shared_ptr<GeneralTab> tab_;
  Subscription subscription_;
  QLineEdit* termField_ = nullptr;
  QPushButton* addButton_ = nullptr;
  bool editingTerm_ = false;
  bool adjustingSlider_ = false;
  bool confirming_ = false;
};

}  // namespace vqapp
