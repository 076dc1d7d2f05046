#pragma once

// Renders a DictionaryTab: the folder row and its chooser, "Scan Now", the outcome and the
// foldable term list. Reloads the terms each time it is shown.

#include <memory>

#include "Vocalquill/Views/dictionary_tab.hpp"
#include "Vocalquill/Views/tab_form.hpp"

namespace vqapp {

class DictionaryTabWidget final : public TabForm {
 public:
  explicit DictionaryTabWidget(std::shared_ptr<DictionaryTab> tab, QWidget* parent = nullptr);
  DictionaryTab& model() { return *tab_; }

 protected:
  void build(QVBoxLayout* layout) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::shared_ptr<DictionaryTab> tab_;
  Subscription subscription_;
};

}  // namespace vqapp
