#pragma once
// The window "Check for Updates…" opens: the installed version and where updates come from.
#include <QWidget>

#include "Vocalquill/Support/support_bundle.hpp"

namespace vqapp {

// The answer to "Check for Updates…": a small window with the installed version and where
// updates come from. One at a time: asking again brings it forward.
class UpdateCheckWindow final : public QWidget {
 public:
  explicit UpdateCheckWindow(const AppBundleInfo& app, QWidget* parent = nullptr);
  // Shows the process's window, building it the first time.
  static UpdateCheckWindow* present(const AppBundleInfo& app);
};

}  // namespace vqapp
