/*
 * Builds the About page and the support report dialog opened from it. Both widgets are thin views:
 * AboutTab and SupportBundleSheet hold the state, while the code here lays out controls and
 * forwards input. In the dialog, edits and clicks go to `sheet_`, whose notifications lead to
 * refresh(), which picks the visible page and updates the controls. The dialog's pages must
 * therefore be added in the numeric order of SupportBundleSheet::Phase. AboutTabWidget keeps its
 * dependencies so that it can hand a copy to each dialog it creates.
 */
#include "Vocalquill/Views/about_tab_widget.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {
namespace {

// Passes the size explicitly because a string_view need not end in a zero byte, and decodes UTF-8
// because the texts hold characters such as the ellipsis.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* label(std::string_view text, QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(qs(text), parent);
  if (name != nullptr) l->setObjectName(QString::fromLatin1(name));
  return l;
}

// Changes a copy of the widget's current font, so the family and other attributes stay as they
// were.
void setPointSize(QWidget* widget, qreal points, bool bold) {
  QFont font = widget->font();
  font.setPointSizeF(points);
  font.setBold(bold);
  widget->setFont(font);
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// A round badge with a hand-drawn symbol: the microphone, a check mark or a warning sign.
QLabel* badge(char kind, const QColor& color, int size, QWidget* parent) {
  // Draws at twice the logical size to stay sharp on dense screens: a 48-point badge gets a 96 by
  // 96 pixmap.
  const qreal ratio = 2.0;
  QPixmap pixmap(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
  // Set before the painter opens, so the drawing below works in logical units from 0 to `size`,
  // not in pixels.
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  if (kind == 'm') {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(s * 0.34, s * 0.05, s * 0.32, s * 0.55), s * 0.16, s * 0.16);
    p.setPen(QPen(color, s * 0.07, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 180 degrees and sweeping 180 draws the lower half, the cradle under the
    // microphone. Its lowest point is at 0.25 + 0.5 = 0.75 of the size, where the stem begins.
    p.drawArc(QRectF(s * 0.22, s * 0.25, s * 0.56, s * 0.5), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s / 2, s * 0.75), QPointF(s / 2, s * 0.92));
    p.drawLine(QPointF(s * 0.35, s * 0.93), QPointF(s * 0.65, s * 0.93));
  } else if (kind == 'c') {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The inset of one unit keeps the smoothed edge inside the pixmap.
    p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
    p.setPen(QPen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{{s * 0.28, s * 0.52}, {s * 0.44, s * 0.68}, {s * 0.73, s * 0.35}});
  } else {
    // Any kind other than 'm' and 'c' ends up here; the callers pass 'w'.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF{{s / 2, 1}, {s - 1, s - 2}, {1, s - 2}});
    p.setPen(QPen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.64));
    // A point drawn with a round cap is a dot as wide as the pen, which makes the dot of the
    // exclamation mark.
    p.drawPoint(QPointF(s / 2, s * 0.8));
  }
  auto* l = new QLabel(parent);
  l->setPixmap(pixmap);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// Adds only the stretch above the content. The caller fills the page through centre() and then
// adds an equal stretch below; without that one the content would sit at the bottom.
QWidget* centredPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(12);
  layout->addStretch(1);
  return page;
}

void centre(QWidget* page, QWidget* item) {
  // The cast is unchecked, so `page` must come from centredPage() or have a QVBoxLayout of its
  // own.
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  // A wrapping text takes the full width (and centres its lines), so its height is never cut.
  auto* text = qobject_cast<QLabel*>(item);
  if (text != nullptr && text->wordWrap()) {
    layout->addWidget(item);
  } else {
    layout->addWidget(item, 0, Qt::AlignHCenter);
  }
}

// A centred page of the form's outcomes: a badge, a headline and a caption under it.
QWidget* messagePage(QWidget* parent, QLabel* badgeLabel, std::string_view title,
                     std::string_view detail) {
  auto* page = centredPage(parent);
  // The badge is created by the caller before this page exists, so it arrives without a parent and
  // is given one here.
  badgeLabel->setParent(page);
  centre(page, badgeLabel);
  auto* headline = label(title, page);
  setHeadline(headline);
  centre(page, headline);
  auto* caption = label(detail, page);
  setCaption(caption);
  setTextColor(caption, kSecondary);
  caption->setAlignment(Qt::AlignCenter);
  caption->setWordWrap(true);
  centre(page, caption);
  // Returned without the lower stretch, so that the caller can still put a button under the
  // caption.
  return page;
}

}  // namespace

SupportBundleSheetWidget::SupportBundleSheetWidget(SupportSheetDependencies dependencies,
                                                   QWidget* parent)
    : QDialog(parent) {
  // The pointer turns null when the dialog is destroyed, so a callback that arrives later does
  // nothing.
  QPointer<SupportBundleSheetWidget> self(this);
  sheet_ = SupportBundleSheet::make(std::move(dependencies), [self] {
    // done() goes past reject(), so the check there for a running submission does not hold up a
    // close asked for by `sheet_`.
    if (self) self->done(QDialog::Accepted);
  });
  setWindowTitle(qs(SupportBundleSheet::kTitle));
  setFixedSize(SupportBundleSheet::kWidth, SupportBundleSheet::kHeight);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  pages_ = new QStackedWidget(this);
  outer->addWidget(pages_);

  // The form.
  auto* form = new QWidget(pages_);
  auto* formLayout = new QVBoxLayout(form);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(12);
  auto* title = label(SupportBundleSheet::kTitle, form);
  // Scaled from the dialog's own font, so it follows the desktop setting: 10 points become 12.5.
  setPointSize(title, font().pointSizeF() * 1.25, true);
  formLayout->addWidget(title);
  email_ = new QLineEdit(form);
  email_->setPlaceholderText(qs(SupportBundleSheet::kEmailPlaceholder));
  // Only a hint to input methods such as on-screen keyboards; it does not validate what is typed.
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  formLayout->addWidget(email_);
  auto* descriptionLabel = label(SupportBundleSheet::kDescriptionLabel, form);
  setTextColor(descriptionLabel, kSecondary);
  formLayout->addWidget(descriptionLabel);
  description_ = new QPlainTextEdit(form);
  description_->setMinimumHeight(80);
  description_->setMaximumHeight(140);
  description_->setStyleSheet(QStringLiteral(
      "QPlainTextEdit { border: 1px solid rgba(110,110,115,77); border-radius: 4px; }"));
  formLayout->addWidget(description_);
  auto* attachRow = new QHBoxLayout;
  auto* attachText = new QVBoxLayout;
  attachText->setSpacing(2);
  attachText->addWidget(label(SupportBundleSheet::kAttachLabel, form));
  auto* attachDetail = label(SupportBundleSheet::kAttachDetail, form);
  setCaption(attachDetail);
  setTextColor(attachDetail, kSecondary);
  attachText->addWidget(attachDetail);
  attachRow->addLayout(attachText, 1);
  attach_ = new QCheckBox(form);
  // Set before the toggled signal is connected, so `sheet_` is not told of it. Its own starting
  // value has to agree with this one.
  attach_->setChecked(true);
  // The box has no text of its own, as its label is a separate widget, so assistive tools need the
  // name from here.
  attach_->setAccessibleName(qs(SupportBundleSheet::kAttachLabel));
  attachRow->addWidget(attach_);
  formLayout->addLayout(attachRow);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(qs(SupportBundleSheet::kCancel), form);
  // Push buttons in a QDialog are auto-default, and a focused one would take over Enter. Turning
  // that off leaves Enter to Submit.
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  submit_ = new QPushButton(qs(SupportBundleSheet::kSubmit), form);
  submit_->setDefault(true);
  buttons->addWidget(submit_);
  formLayout->addLayout(buttons);
  pages_->addWidget(form);

  // Submitting.
  auto* submitting = centredPage(pages_);
  auto* progress = new QProgressBar(submitting);
  // An empty range makes the bar a busy indicator, since no measure of progress is available here.
  progress->setRange(0, 0);
  progress->setFixedWidth(160);
  centre(submitting, progress);
  auto* submittingTitle = label(SupportBundleSheet::kSubmitting, submitting);
  setHeadline(submittingTitle);
  centre(submitting, submittingTitle);
  auto* submittingDetail = label(SupportBundleSheet::kSubmittingDetail, submitting);
  setCaption(submittingDetail);
  setTextColor(submittingDetail, kSecondary);
  submittingDetail->setAlignment(Qt::AlignCenter);
  submittingDetail->setWordWrap(true);
  centre(submitting, submittingDetail);
  // Balances the stretch added by centredPage(), which puts the content in the middle of the page.
  static_cast<QVBoxLayout*>(submitting->layout())->addStretch(1);
  pages_->addWidget(submitting);

  // Success.
  auto* success = messagePage(pages_, badge('c', kGreen, 40, nullptr), SupportBundleSheet::kSuccess,
                              SupportBundleSheet::kSuccessDetail);
  auto* close = new QPushButton(qs(SupportBundleSheet::kClose), success);
  close->setDefault(true);
  centre(success, close);
  static_cast<QVBoxLayout*>(success->layout())->addStretch(1);
  pages_->addWidget(success);

  // Failed.
  auto* failed = centredPage(pages_);
  centre(failed, badge('w', kRed, 32, failed));
  auto* failedTitle = label(SupportBundleSheet::kFailed, failed);
  setHeadline(failedTitle);
  centre(failed, failedTitle);
  // Left empty here; refresh() fills it from `sheet_`.
  failure_ = new QLabel(failed);
  setCaption(failure_);
  setTextColor(failure_, kSecondary);
  failure_->setAlignment(Qt::AlignCenter);
  failure_->setWordWrap(true);
  // Lets the user select the failure text and copy it.
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  centre(failed, failure_);
  auto* failedButtons = new QHBoxLayout;
  failedButtons->addStretch(1);
  tryAgain_ = new QPushButton(qs(SupportBundleSheet::kTryAgain), failed);
  failedButtons->addWidget(tryAgain_);
  auto* closeFailed = new QPushButton(qs(SupportBundleSheet::kClose), failed);
  failedButtons->addWidget(closeFailed);
  failedButtons->addStretch(1);
  // centre() takes widgets only, so the row of buttons goes into the layout directly and centres
  // itself with its own stretches.
  static_cast<QVBoxLayout*>(failed->layout())->addLayout(failedButtons);
  static_cast<QVBoxLayout*>(failed->layout())->addStretch(1);
  pages_->addWidget(failed);

  // No report address: said at once, with nothing to fill in or submit.
  auto* notSetUp = messagePage(pages_, badge('w', kOrange, 32, nullptr),
                               SupportBundleSheet::kNotSetUp, SupportBundleSheet::kNotSetUpDetail);
  notSetUp->setObjectName(QStringLiteral("notSetUpPage"));
  auto* closeNotSetUp = new QPushButton(qs(SupportBundleSheet::kClose), notSetUp);
  closeNotSetUp->setDefault(true);
  centre(notSetUp, closeNotSetUp);
  static_cast<QVBoxLayout*>(notSetUp->layout())->addStretch(1);
  // The fifth page, index 4, after form, submitting, success and failed. Inserting or moving a
  // page shifts the indexes that refresh() relies on.
  pages_->addWidget(notSetUp);

  connect(email_, &QLineEdit::textChanged, this,
          [this](const QString& text) { sheet_->setEmail(text.toStdString()); });
  connect(description_, &QPlainTextEdit::textChanged, this,
          [this] { sheet_->setDescription(description_->toPlainText().toStdString()); });
  connect(attach_, &QCheckBox::toggled, this, [this](bool on) { sheet_->setAttachBundle(on); });
  // The buttons ask `sheet_` to act and do not close the dialog themselves; it closes when the
  // callback given to make() runs.
  connect(cancel, &QPushButton::clicked, this, [this] { sheet_->dismiss(); });
  connect(submit_, &QPushButton::clicked, this, [this] { sheet_->submitReport(); });
  connect(close, &QPushButton::clicked, this, [this] { sheet_->dismiss(); });
  connect(closeFailed, &QPushButton::clicked, this, [this] { sheet_->dismiss(); });
  connect(closeNotSetUp, &QPushButton::clicked, this, [this] { sheet_->dismiss(); });
  connect(tryAgain_, &QPushButton::clicked, this, [this] { sheet_->tryAgain(); });
  // Connected once the pages exist, because refresh() touches `pages_`, `submit_` and `failure_`.
  subscription_ = sheet_->observe([this] { refresh(); });
  // Shows the starting phase. Without this call the stack would stay on its first page, the form,
  // even when `sheet_` starts in another phase.
  refresh();
}

void SupportBundleSheetWidget::reject() {
  // Escape and the window's close button do nothing while the report is on its way.
  if (sheet_->phase() == SupportBundleSheet::Phase::submitting) return;
  // Closes with the Rejected result, which emits finished() just as done() does.
  QDialog::reject();
}

// Derives the whole view from `sheet_` and keeps nothing of its own, so it may run at any time and
// repeatedly.
void SupportBundleSheetWidget::refresh() {
  pages_->setCurrentIndex(static_cast<int>(sheet_->phase()));
  submit_->setEnabled(sheet_->canSubmit());
  failure_->setText(QString::fromStdString(sheet_->failureMessage()));
  // A dialog has one default button, and the Close buttons of other pages claim that role while
  // they are built. The form takes it back here so that Enter submits.
  if (sheet_->phase() == SupportBundleSheet::Phase::form) submit_->setDefault(true);
}

AboutTabWidget::AboutTabWidget(AboutTab tab, SupportSheetDependencies dependencies, QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)), dependencies_(std::move(dependencies)) {
  // One page, every part at the height it needs; it scrolls as a whole where the desktop's font
  // makes it taller than the window.
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  auto* page = new QScrollArea(this);
  page->setObjectName(QStringLiteral("aboutPage"));
  // Lets the body follow the width of the viewport, which is what makes the wrapping labels wrap;
  // a horizontal scroll bar is then not needed.
  page->setWidgetResizable(true);
  page->setFrameShape(QFrame::NoFrame);
  page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(page);
  auto* outer = new QVBoxLayout(body);
  outer->setSpacing(16);

  auto* header = new QVBoxLayout;
  header->setSpacing(8);
  header->setContentsMargins(0, 24, 0, 0);
  header->addWidget(badge('m', accentColor(this), 48, body), 0, Qt::AlignHCenter);
  auto* title = label(AboutTab::kTitle, body, "title");
  setPointSize(title, font().pointSizeF() * 1.6, true);
  header->addWidget(title, 0, Qt::AlignHCenter);
  auto* version = new QLabel(QString::fromStdString(tab_.versionLine()), body);
  version->setObjectName(QStringLiteral("versionLine"));
  // Version strings are shown literally, so a character such as "<" is not taken for markup.
  version->setTextFormat(Qt::PlainText);
  setTextColor(version, kSecondary);
  header->addWidget(version, 0, Qt::AlignHCenter);
  // Wraps, centred, when the window is too narrow for it.
  auto* description = new WrappingLabel(qs(AboutTab::kDescription), body);
  description->setObjectName(QStringLiteral("description"));
  description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setCaption(description);
  setTextColor(description, kSecondary);
  header->addWidget(description);
  auto* core = new QLabel(QString::fromStdString(tab_.coreLine()), body);
  core->setObjectName(QStringLiteral("coreLine"));
  core->setTextFormat(Qt::PlainText);
  setCaption2(core);
  setTextColor(core, kTertiary);
  header->addWidget(core, 0, Qt::AlignHCenter);
  outer->addLayout(header);

  auto framed = [](QWidget* inner) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(40, 0, 40, 0);
    row->addWidget(inner);
    return row;
  };
  // At most kColumnWidth wide, centred: the spaces either side share what is left, so the two
  // columns share their left edge.
  auto column = [](QWidget* inner) {
    inner->setMaximumWidth(kColumnWidth);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The weights 1, 100 and 1 give the column nearly the full width until its maximum applies: of
    // 510 pixels, leaving spacing aside, it gets 500 and each side 5. Beyond the maximum the sides
    // take the rest.
    row->addWidget(inner, 100);
    row->addStretch(1);
    return row;
  };
  outer->addLayout(framed(divider(body)));

  auto* reportBox = new QWidget(body);
  reportBox->setObjectName(QStringLiteral("reportSection"));
  auto* report = new QVBoxLayout(reportBox);
  report->setContentsMargins(0, 0, 0, 0);
  report->setSpacing(8);
  auto* reportTitle = label(AboutTab::kReportTitle, reportBox);
  setHeadline(reportTitle);
  report->addWidget(reportTitle);
  auto* reportText = new WrappingLabel(qs(AboutTab::kReportText), reportBox);
  setCaption(reportText);
  setTextColor(reportText, kSecondary);
  report->addWidget(reportText);
  report_ = new QPushButton(qs(AboutTab::kReportButton), reportBox);
  report_->setObjectName(QStringLiteral("reportButton"));
  report->addWidget(report_, 0, Qt::AlignLeft);
  outer->addLayout(column(reportBox));

  outer->addLayout(framed(divider(body)));

  auto* list = new QWidget(body);
  list->setObjectName(QStringLiteral("acknowledgments"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 8);
  rows->setSpacing(8);
  auto* ackTitle = label(AboutTab::kAcknowledgmentsTitle, list);
  setHeadline(ackTitle);
  rows->addWidget(ackTitle);
  auto* entries = new QVBoxLayout;
  entries->setSpacing(6);
  for (const auto& ack : AboutTab::kAcknowledgments) {
    auto* name = label(ack.name, list);
    setCaption(name);
    // Taken after setCaption(), so the bold weight is added to the caption's font and not
    // overwritten by it.
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    entries->addWidget(name);
    auto* detail = new WrappingLabel(qs(ack.detail), list);
    setCaption2(detail);
    setTextColor(detail, kSecondary);
    entries->addWidget(detail);
  }
  rows->addLayout(entries);
  outer->addLayout(column(list));
  // Takes up spare height in a tall window, so the sections stay together at the top.
  outer->addStretch(1);
  // The body becomes the scroll area's child here. Its layout is already in place, as QScrollArea
  // requires for the widget to be shown properly.
  page->setWidget(body);
  // Must follow setWidget(), which switches this property on. Turning it off for the body and the
  // viewport lets the tab's own background show through.
  body->setAutoFillBackground(false);
  page->viewport()->setAutoFillBackground(false);
  frame->addWidget(page);

  connect(report_, &QPushButton::clicked, this, [this] { presentSupportSheet(); });
}

void AboutTabWidget::presentSupportSheet() {
  // Further clicks have no effect while a form is still there, so two cannot be open at once.
  if (sheet_) return;
  tab_.presentSupportSheet();
  // The dependencies are copied, not moved, so the next form can be built from them too.
  sheet_ = new SupportBundleSheetWidget(dependencies_, this);
  // Closing destroys the dialog and with it what was typed.
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  sheet_->setWindowModality(Qt::WindowModal);
  // finished() comes for a dismissal through `sheet_` as well as for Escape or the window's close
  // button, so the tab's flag is cleared either way.
  connect(sheet_, &QDialog::finished, this, [this] { tab_.supportSheetClosed(); });
  // open() returns at once, so the outcome arrives through finished() and not as a return value.
  sheet_->open();
}

}  // namespace vqapp
