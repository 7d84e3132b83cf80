/*
 * Colours a tool button through its palette and enlarges its size hint.
 */
#include "Button.h"

#include <QPalette>

Button::Button(const QString& text, const QColor& color, QWidget* parent) : QToolButton(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setText(text);
  QPalette pal = palette();
  pal.setBrush(QPalette::All, QPalette::Button, QBrush(color, Qt::SolidPattern));
  setPalette(pal);
}

QSize Button::sizeHint() const {
  QSize size = QToolButton::sizeHint();
  size.rheight() += 10;
  // Uses the enlarged height: a 20x22 hint becomes 32x32, never narrower than tall.
  size.rwidth() = qMax(size.width(), size.height());
  return size;
}
