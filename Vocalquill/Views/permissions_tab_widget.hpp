#pragma once

// Renders a PermissionsTab; refreshes it when shown and whenever the application becomes
// active.

#include <memory>

#include "Vocalquill/Views/permissions_tab.hpp"
#include "Vocalquill/Views/tab_form.hpp"

namespace vqapp {

class PermissionsTabWidget final : public TabForm {
 public:
  explicit PermissionsTabWidget(std::shared_ptr<PermissionsTab> tab, QWidget* parent = nullptr);
  PermissionsTab& model() { return *tab_; }

 protected:
  void build(QVBoxLayout* layout) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::shared_ptr<PermissionsTab> tab_;
  Subscription subscription_;
};

}  // namespace vqapp
