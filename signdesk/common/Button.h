// A key of the PIN pads: a tool button with a text and a solid button colour.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QToolButton>

class Button : public QToolButton {
  Q_OBJECT

 public:
  Button(const QString& text, const QColor& color, QWidget* parent = nullptr);

  QSize sizeHint() const override;
};
