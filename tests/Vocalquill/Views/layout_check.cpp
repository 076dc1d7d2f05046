/*
 * Walks the visible descendants of a shown window and collects a line of text for each place where
 * content is cut, squeezed or scrolls sideways. layoutProblems drives the walk: it skips widgets
 * that are judged elsewhere, runs the clipping check, then the check that fits the widget's class,
 * and last compares the real size with the needed one. The helpers keep no state and return
 * nothing when they find no fault, so their results can simply be appended. The checks read real
 * geometry, so showAndSettle, or something equal to it, has to run first.
 */
#include "tests/Vocalquill/Views/layout_check.hpp"

#include <cmath>
#include <optional>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include "Vocalquill/Views/text_labels.hpp"

namespace vqapp::testing {
namespace {

// Joins class name, object name and text, leaving out the parts that are empty: a push button
// named quitButton that shows Quit becomes QPushButton #quitButton "Quit". The casts cover
// unrelated classes, so at most one of them sets the text.
std::string describe(const QWidget* widget) {
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
  if (const auto* box = qobject_cast<const QGroupBox*>(widget)) text = box->title();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) text = combo->currentText();
  // A text of 48 characters stays whole; one of 49 keeps its first 47 plus the ellipsis, so the
  // result never exceeds 48.
  if (text.size() > 48) text = text.left(47) + QChar(0x2026);
  QString name = QString::fromLatin1(widget->metaObject()->className());
  if (!widget->objectName().isEmpty()) name += " #" + widget->objectName();
  if (!text.isEmpty()) name += " \"" + text + "\"";
  return name.toStdString();
}

// The parts Qt builds inside its own controls (a combo box's line edit, a scroll bar's
// buttons, a tab bar's arrows) are checked through their owner.
bool insideCompositeControl(const QWidget* widget, const QWidget* window) {
  // Starts at the parent, so the composite control itself is still checked, and stops before the
  // window, so the window's own class cannot exclude its whole content.
  for (const QWidget* p = widget->parentWidget(); p != nullptr && p != window;
       p = p->parentWidget()) {
    if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QScrollBar*>(p) ||
        qobject_cast<const QTabBar*>(p) || qobject_cast<const QLineEdit*>(p)) {
      return true;
    }
  }
  return false;
}

bool isViewport(const QWidget* widget) {
  // qobject_cast returns null for a null parent, so a widget without a parent is simply no
  // viewport. The comparison below is needed because a scroll area has other children besides its
  // viewport.
  const auto* area = qobject_cast<const QAbstractScrollArea*>(
      widget->parentWidget() != nullptr ? widget->parentWidget() : nullptr);
  return area != nullptr && area->viewport() == widget;
}

// Whether some ancestor cuts the widget off. Inside a scroll area's viewport only the sides
// count: above and below is what scrolling is for.
std::optional<std::string> clipping(const QWidget* widget, const QWidget* window) {
  // Holds the widget's rectangle in the coordinates of the ancestor being looked at. geometry() is
  // relative to the direct parent, which is where the walk begins.
  QRect rect = widget->geometry();
  for (const QWidget* parent = widget->parentWidget(); parent != nullptr;
       parent = parent->parentWidget()) {
    const QRect room = parent->rect();
    const bool sideways = rect.left() < room.left() || rect.right() > room.right();
    const bool vertical = rect.top() < room.top() || rect.bottom() > room.bottom();
    // Tested before the viewport exit below, so content wider than a scroll area's viewport is
    // still reported.
    if (sideways) {
      return "reaches past the side of " + describe(parent) + " (" + std::to_string(rect.left()) +
             ".." + std::to_string(rect.right()) + " in 0.." + std::to_string(room.right()) + ")";
    }
    // The walk ends at the viewport: scrolled content may lie far outside the outer ancestors, and
    // the viewport is a descendant of the window that gets its own check.
    if (isViewport(parent)) return std::nullopt;
    if (vertical) {
      return "is cut off at the top or bottom by " + describe(parent) + " (" +
             std::to_string(rect.top()) + ".." + std::to_string(rect.bottom()) + " in 0.." +
             std::to_string(room.bottom()) + ")";
    }
    // The window is the last ancestor compared. Its own position is on the screen, so translating
    // by it would lead out of the layout.
    if (parent == window) return std::nullopt;
    // Moves the rectangle into the next ancestor's coordinates: 10..109 inside a parent placed at
    // x 50 becomes 60..159 one level up.
    rect.translate(parent->pos());
  }
  return std::nullopt;
}

// The room a plain QLabel's text needs at the label's width, laid out as QLabel lays it out.
QSizeF plainTextNeeds(const QLabel* label, qreal width) {
  QString text = label->text();
  // QTextLayout does not break lines at a line feed, only at the line separator character; without
  // this a text of two lines would be measured as one long line.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
  layout.setTextOption(option);
  const qreal lineSpacing = QFontMetricsF(label->font()).lineSpacing();
  qreal widest = 0;
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Without word wrap the line gets a width no text reaches, so it ends only at a separator and
    // the widest line is the text's full natural width. The width has to be set before the line is
    // measured.
    line.setLineWidth(label->wordWrap() ? width : 1e6);
    widest = std::max(widest, line.naturalTextWidth());
    // Each line counts with the full line spacing: three lines at a spacing of 18 need a height of
    // 54.
    height += lineSpacing;
  }
  layout.endLayout();
  return {widest, height};
}

// The first matching case decides: the two label classes that elide by themselves, then a label
// without text, which can only cut its picture, then rich or plain text measured against the
// contents rectangle less the label's margin.
std::optional<std::string> labelProblem(const QLabel* label) {
  const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                    -label->margin(), -label->margin());
  const QString sizes = " needs %1×%2 and has %3×%4";
  if (const auto* wrapping = dynamic_cast<const WrappingLabel*>(label)) {
    const int needed = wrapping->heightForWidth(wrapping->width());
    // Height comes before the ellipsis, because layoutProblems excuses only the ellipsis text. A
    // label that is both too low and elided is therefore reported even where eliding is allowed.
    if (needed > wrapping->height()) {
      return "has too little height for its wrapped text (" + std::to_string(needed) + " > " +
             std::to_string(wrapping->height()) + ")";
    }
    if (wrapping->isElided()) return std::string("cuts its text with an ellipsis");
    return std::nullopt;
  }
  if (const auto* elided = dynamic_cast<const ElidedLabel*>(label)) {
    if (elided->isElided()) return std::string("cuts its text with an ellipsis");
    return std::nullopt;
  }
  if (label->text().isEmpty()) {
    const QPixmap pixmap = label->pixmap();
    if (!pixmap.isNull()) {
      // Compares in layout units, not in the picture's own pixels: 64 pixels at a device pixel
      // ratio of 2 take up 32.
      const QSize size = pixmap.deviceIndependentSize().toSize();
      if (size.width() > room.width() || size.height() > room.height()) {
        return "cuts its picture:" + sizes.arg(size.width())
                                         .arg(size.height())
                                         .arg(room.width())
                                         .arg(room.height())
                                         .toStdString();
      }
    }
    return std::nullopt;
  }
  QSizeF needs;
  // With AutoText, QLabel itself decides between rich and plain by this same guess, so the text is
  // measured in the form in which it is drawn.
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  if (rich) {
    QTextDocument document;
    document.setDefaultFont(label->font());
    // A QTextDocument has a margin of its own by default, which would be added to the needs and
    // make fitting labels look too small.
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    if (label->wordWrap()) document.setTextWidth(room.width());
    needs = QSizeF(document.idealWidth(), document.size().height());
  } else {
    needs = plainTextNeeds(label, room.width());
  }
  // The 0.01 absorbs rounding noise in the measured sizes: 120.004 rounds up to 120 and fits a
  // room of 120, while 120.3 becomes 121 and does not.
  if (std::ceil(needs.width() - 0.01) > room.width() ||
      std::ceil(needs.height() - 0.01) > room.height()) {
    return "cannot show its whole text:" + sizes.arg(std::ceil(needs.width()))
                                               .arg(std::ceil(needs.height()))
                                               .arg(room.width())
                                               .arg(room.height())
                                               .toStdString();
  }
  return std::nullopt;
}

// Asks the style where the edit field lies and compares its width with that of the current choice;
// the other entries are not measured. The option is filled by hand because QComboBox keeps its own
// initStyleOption protected.
std::optional<std::string> comboProblem(const QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  option.frame = combo->hasFrame();
  option.currentText = combo->currentText();
  option.currentIcon = combo->itemIcon(combo->currentIndex());
  option.iconSize = combo->iconSize();
  option.subControls = QStyle::SC_All;
  const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, combo);
  int needed = combo->fontMetrics().horizontalAdvance(option.currentText);
  // The icon shares the field with the text: a text 100 wide with an icon 16 wide needs 16 + 4
  // more, 120 in all.
  if (!option.currentIcon.isNull()) needed += option.iconSize.width() + 4;
  if (needed > field.width()) {
    return "shows its choice cut: " + std::to_string(needed) + " wide in a field of " +
           std::to_string(field.width());
  }
  return std::nullopt;
}

// A bar can yield several lines: one per visible scroll arrow, so two visible arrows give the same
// line twice, and up to two for each tab.
std::vector<std::string> tabBarProblems(const QTabBar* bar) {
  std::vector<std::string> problems;
  for (auto* arrow : bar->findChildren<QToolButton*>()) {
    if (arrow->isVisible()) problems.push_back("shows scroll arrows: not every tab fits");
  }
  for (int i = 0; i < bar->count(); ++i) {
    const QRect tab = bar->tabRect(i);
    const std::string title = bar->tabText(i).toStdString();
    if (!bar->rect().contains(tab)) {
      problems.push_back("tab \"" + title + "\" lies (partly) outside the bar");
    }
    // Counts the title alone, without padding or icon, so this catches only tabs in which the text
    // certainly cannot fit.
    if (tab.width() < bar->fontMetrics().horizontalAdvance(bar->tabText(i))) {
      problems.push_back("tab \"" + title + "\" is narrower than its title");
    }
  }
  return problems;
}

// Begins at the widget itself and climbs to the top, so naming a container in the rules excuses
// the labels inside it too.
bool mayElide(const QWidget* widget, const LayoutRules& rules) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (rules.mayElide.count(w->objectName()) > 0) return true;
  }
  return false;
}

// The controls whose minimum size is what their text or content needs.
bool sizedByContent(const QWidget* widget) {
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
         qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
         qobject_cast<const QProgressBar*>(widget);
}

}  // namespace

// Only descendants are checked, not the window itself. One widget can add several lines, for
// instance when it is both cut off and squeezed.
std::vector<std::string> layoutProblems(QWidget& window, const LayoutRules& rules) {
  std::vector<std::string> problems;
  auto report = [&](const QWidget* widget, const std::string& what) {
    problems.push_back(describe(widget) + " " + what);
  };
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    // Hidden widgets may still carry a geometry from before the last layout, and child windows are
    // placed on the screen rather than inside this window.
    if (!widget->isVisible() || widget->isWindow()) continue;
    if (insideCompositeControl(widget, &window)) continue;

    if (auto clipped = clipping(widget, &window)) report(widget, *clipped);

    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(widget)) {
      if (area->horizontalScrollBar()->isVisible()) report(widget, "scrolls sideways");
    }
    if (const auto* bar = qobject_cast<const QTabBar*>(widget)) {
      for (const auto& problem : tabBarProblems(bar)) report(widget, problem);
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
      if (auto problem = comboProblem(combo)) report(widget, *problem);
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      if (auto problem = labelProblem(label)) {
        // Compares the message text, so it must stay identical to the string labelProblem returns;
        // otherwise the mayElide rules would stop having any effect.
        const bool allowed =
            *problem == "cuts its text with an ellipsis" && mayElide(widget, rules);
        if (!allowed) report(widget, *problem);
      }
    }
    // A size the code fixes on purpose (a dot, a column) is checked by what it shows instead.
    const bool fixedWidth = widget->minimumWidth() == widget->maximumWidth();
    const bool fixedHeight = widget->minimumHeight() == widget->maximumHeight();
    // WrappingLabel is left out because labelProblem has already compared its height with what its
    // width demands.
    if (sizedByContent(widget) && !dynamic_cast<const WrappingLabel*>(widget)) {
      const QSize least = widget->minimumSizeHint();
      if (least.isValid() && !fixedWidth && widget->width() < least.width()) {
        report(widget, "is squeezed: " + std::to_string(widget->width()) + " wide, needs " +
                           std::to_string(least.width()));
      }
      // For wrapped text the needed height depends on the width the widget really got, so it is
      // asked for that width and not taken from the minimum hint.
      const int height =
          widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : least.height();
      if (least.isValid() && !fixedHeight && widget->height() < height) {
        report(widget, "is squeezed: " + std::to_string(widget->height()) + " high, needs " +
                           std::to_string(height));
      }
    }
  }
  return problems;
}

void showAndSettle(QWidget& window, const std::function<void()>& drain) {
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return;
  // Work done in one turn may post more, so several turns are needed; the fixed number keeps work
  // that always queues itself again from hanging the test. Draining comes first, so that events it
  // posts are handled in the same turn.
  for (int turn = 0; turn < 8; ++turn) {
    if (drain) drain();
    QCoreApplication::processEvents();
    // processEvents called outside a running event loop leaves deferred deletes pending, and
    // widgets due for deletion would still be found by layoutProblems.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Applies a pending relayout at once, so the geometry read afterwards belongs to the current
    // content.
    if (window.layout() != nullptr) window.layout()->activate();
  }
}

}  // namespace vqapp::testing
