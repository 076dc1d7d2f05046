#pragma once

// Labels for texts the views do not choose themselves: error messages, paths, terms, dictated
// text. Both show their text as plain text, never as markup, whatever characters it holds.
//
// WrappingLabel wraps at word boundaries and, where a word is wider than the line (a path, a
// long identifier), inside the word, so no text ever widens its form. It can stop after a
// number of lines, ending the last one with an ellipsis.
//
// ElidedLabel stays on one line and cuts the text with an ellipsis only when its width is too
// small for it, at the end or, for paths, at the start. text() stays the whole text.

#include <QLabel>
#include <QString>

namespace vqapp {

class WrappingLabel : public QLabel {
 public:
  explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);

  // At most `lines` lines, the last one cut with an ellipsis; 0 means as many as the text needs.
  void setMaximumLines(int lines);
  int maximumLines() const { return maximumLines_; }
  // Whether the text needs more lines than it may have at the current width.
  bool isElided() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Lines {
    int count = 0;     // lines the whole text needs
    qreal height = 0;  // of the lines shown
    qreal naturalWidth = 0;
  };
  Lines layoutFor(qreal width) const;
  int horizontalFrame() const;
  int verticalFrame() const;

  int maximumLines_ = 0;
};

class ElidedLabel : public QLabel {
 public:
  // `mode`: Qt::ElideRight cuts the end, Qt::ElideLeft the start. Line breaks in `text` are
  // shown as spaces.
  explicit ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

  // What the label shows at its current width: the whole text, or the text cut with "…".
  QString shownText() const;
  bool isElided() const { return shownText() != text(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
};

}  // namespace vqapp
