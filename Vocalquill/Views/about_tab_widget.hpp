#pragma once
// The About tab and the support report form drawn with Qt widgets. The form is a window-modal
// dialog over the settings window, built fresh each time the report button is pressed.
#include <memory>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "Vocalquill/Views/about_tab.hpp"
#include "Vocalquill/Views/support_bundle_sheet.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace vqapp {

class SupportBundleSheetWidget final : public QDialog {
 public:
  explicit SupportBundleSheetWidget(SupportSheetDependencies dependencies,
                                    QWidget* parent = nullptr);

  SupportBundleSheet& sheet() { return *sheet_; }
  QLineEdit* emailField() const { return email_; }
  QPlainTextEdit* descriptionField() const { return description_; }
  QCheckBox* attachSwitch() const { return attach_; }
  QPushButton* submitButton() const { return submit_; }
  QPushButton* tryAgainButton() const { return tryAgain_; }
  QLabel* failureLabel() const { return failure_; }
  QStackedWidget* pages() const { return pages_; }

  // Escape and the window's close button: ignored while the report is on its way.
  void reject() override;

 private:
  void refresh();

  std::shared_ptr<SupportBundleSheet> sheet_;
  Subscription subscription_;
  QStackedWidget* pages_ = nullptr;
  QLineEdit* email_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QCheckBox* attach_ = nullptr;
  QPushButton* submit_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  QLabel* failure_ = nullptr;
};

class AboutTabWidget final : public QWidget {
 public:
  AboutTabWidget(AboutTab tab, SupportSheetDependencies dependencies, QWidget* parent = nullptr);

  const AboutTab& tab() const { return tab_; }
  QPushButton* reportButton() const { return report_; }
  // The form while it shows.
  SupportBundleSheetWidget* supportSheet() const { return sheet_; }
  // Opens a fresh form (the report button's action).
  void presentSupportSheet();

  // The width of the report section and of the acknowledgments when the tab is wide enough.
  static constexpr int kColumnWidth = 360;

 private:
  AboutTab tab_;
  SupportSheetDependencies dependencies_;
  QPushButton* report_ = nullptr;
  QPointer<SupportBundleSheetWidget> sheet_;
};

}  // namespace vqapp
