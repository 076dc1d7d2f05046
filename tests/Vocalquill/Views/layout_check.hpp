#pragma once

// What a user would call unfinished in a window shown at its real size: a page that scrolls
// sideways, a control cut off by its container or squeezed below the size its text needs, a
// label whose text does not fit, a text cut with an ellipsis where it should be whole, a tab
// title out of view.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QString>

class QWidget;

namespace vqapp::testing {

struct LayoutRules {
  // Labels that may cut their text with an ellipsis, by their own object name or that of one of
  // their ancestors. Every other label must show its whole text.
  std::set<QString> mayElide;
};

// One line per problem, naming the widget (its class, object name and text) and what is wrong;
// empty when the window looks finished. `window` must be shown and laid out.
std::vector<std::string> layoutProblems(QWidget& window, const LayoutRules& rules = {});

// Shows `window` and runs the event loop until the posted work is done: queued rebuilds,
// deferred deletes, and whatever `drain` runs (the test's manual queues) each turn.
void showAndSettle(QWidget& window, const std::function<void()>& drain = {});

}  // namespace vqapp::testing
