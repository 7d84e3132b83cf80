/*
 * Gathers digits from the pad's keys and the keyboard in one line edit, and hands them over in
 * pinText once okClicked() accepts their number. A change of the field's text passes through
 * fieldChanged(), which keeps a shared handle on the current text so that storage the field gives
 * up can be overwritten. Whether the two limits are equal decides the length check, the look of
 * the pad and how keys and closing are handled.
 */
#include "Pin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "Button.h"

void wipeText(const QString& text) {
  // The const is cast away because the shared storage must be overwritten in place: an ordinary
  // write would detach and zero a fresh copy, leaving the digits in the old one.
  QString& s = const_cast<QString&>(text);
  // Static data (a literal, raw data) is never written.
  if (!s.isEmpty() && s.data_ptr().isMutable()) {
    // volatile keeps the compiler from dropping writes to memory that is released without being
    // read again.
    volatile char16_t* p = reinterpret_cast<char16_t*>(const_cast<QChar*>(s.constData()));
    for (qsizetype i = 0; i < s.size(); ++i) p[i] = 0;
  }
  s.clear();
}

Pin::~Pin() {
  // The field's last text is shared by pinText (and by the caller's copy of it):
  // those copies are the caller's to wipe once the card has the PIN. What the
  // pad holds alone goes now.
  if (!pinText.isSharedWith(shown_)) wipeText(shown_);
}

void Pin::fieldChanged() {
  // shown_ shared the field's text, so the field changed into new storage and
  // the old digits are now held here alone.
  QString dropped = shown_;
  // shown_ moves on before the test below, so the old text is compared with the new one: storage
  // still held by the field or by pinText is left as it is.
  shown_ = pinEdit->text();
  if (!dropped.isSharedWith(shown_) && !dropped.isSharedWith(pinText)) wipeText(dropped);
}

// Both limits are clamped, the minimum to at least 1 and the maximum to at least that minimum.
// Limits of 0 and 0 thus give a pad of exactly 1 digit, and 5 and 3 a pad of exactly 5.
Pin::Pin(QWidget* parent, int minDigits, int maxDigits, const QFont* font)
    : QDialog(parent),
      minDigits_(qMax(1, minDigits)),
      maxDigits_(qMax(qMax(1, minDigits), maxDigits)),
      ownFont_(font != nullptr),
      font_(font ? *font : QApplication::font()) {
  // Digits only: an integer validator would also take a sign and group
  // separators, which would then reach the card as part of the PIN.
  validator = new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits_)), this);

  pinEdit = new QLineEdit;
  pinEdit->setText(QString());
  pinEdit->setReadOnly(false);
  pinEdit->setAlignment(variableLength() ? Qt::AlignLeft : Qt::AlignRight);
  pinEdit->setMaxLength(maxDigits_);
  pinEdit->setValidator(validator);
  pinEdit->installEventFilter(this);
  pinEdit->setContextMenuPolicy(Qt::NoContextMenu);
  // Connected after the initial setText(), so shown_ starts null. From here on typed digits, the
  // pad's keys and clear() all reach fieldChanged() by the same signal.
  connect(pinEdit, &QLineEdit::textChanged, this, [this] { fieldChanged(); });

  pinLabel = new QLabel(tr("PIN:"));
  if (ownFont_) pinLabel->setFont(font_);
  pinLabel->setBuddy(pinEdit);

  QFont large = font_;
  large.setPointSize(large.pointSize() + 4);
  pinEdit->setFont(large);
  pinEdit->setEchoMode(QLineEdit::Password);

  const QColor digitColor(150, 205, 205, 255);
  const QColor editColor(225, 185, 135, 255);
  // The label is also the key's value: digitClicked() reads it back as a number, so it must stay a
  // plain digit.
  for (int i = 0; i < 10; ++i) digits[i] = createButton(QString::number(i), digitColor, SLOT(digitClicked()));
  backspaceButton = createButton(tr("Indietro"), editColor, SLOT(backspaceClicked()));
  backspaceButton->setFont(large);
  clearButton = createButton(tr("Cancella"), editColor, SLOT(clear()));
  clearButton->setFont(large);

  okBtn = new QPushButton(variableLength() ? tr("&OK") : tr("Ok"));
  okBtn->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  cancelBtn = new QPushButton(variableLength() ? tr("&Annulla") : tr("Annulla"));
  cancelBtn->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  if (ownFont_) {
    okBtn->setFont(large);
    cancelBtn->setFont(large);
  }
  connect(okBtn, SIGNAL(clicked()), this, SLOT(okClicked()));
  connect(cancelBtn, SIGNAL(clicked()), this, SLOT(rejectClicked()));
  if (variableLength()) {
    // Enter and Return reach keyPressEvent; no push button is the default.
    okBtn->setAutoDefault(false);
    cancelBtn->setAutoDefault(false);
    setStyleSheet(QStringLiteral("QPushButton:hover { color: green} QPushButton { border-color: darkblue}"));
  }

  auto* mainLayout = new QGridLayout;
  mainLayout->setSizeConstraint(QLayout::SetFixedSize);
  auto* row0 = new QHBoxLayout;
  row0->setSizeConstraint(QLayout::SetFixedSize);
  row0->addWidget(pinLabel);
  row0->addWidget(pinEdit);
  auto* row1 = new QHBoxLayout;
  row1->setSizeConstraint(QLayout::SetFixedSize);
  row1->addWidget(backspaceButton);
  row1->addWidget(clearButton);
  row1->addStretch();
  auto* keys = new QGridLayout;
  keys->setSizeConstraint(QLayout::SetFixedSize);
  // Puts 7-8-9 in the top row and 1-2-3 in the bottom one: 7 goes to row (9-7)/3 = 0, column
  // (7-1)%3 = 0, and 1 to row (9-1)/3 = 2, column 0.
  for (int d = 1; d < 10; ++d) keys->addWidget(digits[d], (9 - d) / 3, (d - 1) % 3);
  auto* row4 = new QHBoxLayout;
  row4->setSizeConstraint(QLayout::SetFixedSize);
  row4->addWidget(digits[0]);
  row4->addStretch();
  auto* row5 = new QHBoxLayout;
  row5->setSizeConstraint(QLayout::SetFixedSize);
  row5->addWidget(okBtn);
  row5->addWidget(cancelBtn);
  mainLayout->addLayout(row0, 0, 0);
  mainLayout->addLayout(row1, 1, 0);
  mainLayout->addLayout(keys, 2, 0);
  mainLayout->addLayout(row4, 4, 0);
  mainLayout->addLayout(row5, 5, 0);
  // The widgets were created without a parent; setting the layout makes them children of the
  // dialog, which then deletes them.
  setLayout(mainLayout);

  if (variableLength()) {
    setWindowTitle(tr("PIN Token USB"));
    setWindowIcon(QIcon(QStringLiteral(":/Resources/tq.png")));
  } else {
    setWindowTitle(tr("PIN della Tarquen"));
  }
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint);
  setWindowModality(Qt::WindowModal);
  pinEdit->setFocus();
}

// member is the string made by SLOT(), resolved at run time, so it must name a slot of this class
// exactly; a misspelt one still compiles and leaves the key dead.
Button* Pin::createButton(const QString& text, const QColor& color, const char* member) {
  auto* button = new Button(text, color);
  if (ownFont_) button->setFont(font_);
  connect(button, SIGNAL(clicked()), this, member);
  return button;
}

void Pin::digitClicked() {
  // One slot serves the ten digit keys, and sender() tells which was pressed. Called directly,
  // with no signal behind it, the slot does nothing.
  auto* key = qobject_cast<Button*>(sender());
  if (!key) return;
  const int digit = key->text().toInt();
  // A full field ignores further keys: on an 8-digit pad the ninth press changes nothing.
  if (pinEdit->text().size() >= maxDigits_) return;
  pinEdit->setText(pinEdit->text() + QString::number(digit));
}

void Pin::clear() { pinEdit->clear(); }

// Removes the last digit wherever the cursor stands. Going through setText() lets fieldChanged()
// see the change.
void Pin::backspaceClicked() {
  QString text = pinEdit->text();
  if (text.isEmpty()) return;
  text.chop(1);
  pinEdit->setText(text);
}

// The fixed pad demands exactly maxDigits_ digits; the variable one checks the minimum alone,
// since the field itself holds the upper limit. After a refusal the pad stays open with the digits
// still in the field.
void Pin::okClicked() {
  const int length = pinEdit->text().size();
  if (!variableLength()) {
    if (length != maxDigits_) {
      QMessageBox::critical(this, tr("Firma"),
                            QStringLiteral("Il PIN deve essere composto da %1 cifre").arg(maxDigits_),
                            QMessageBox::Ok);
      return;
    }
  } else if (length < minDigits_) {
    QMessageBox::warning(this, QStringLiteral("PIN SmartCard"),
                         QStringLiteral("Il PIN deve essere composto da almeno %1 cifre").arg(minDigits_),
                         QMessageBox::Ok);
    return;
  }
  // Set before done() so that the caller finds the PIN when exec() returns.
  pinText = pinEdit->text();
  done(1);
}

void Pin::rejectClicked() {
  pinText = QLatin1String("");
  // 0 is QDialog::Rejected, as the 1 in okClicked() is QDialog::Accepted.
  done(0);
}

// Sees the field's events before the field does. Returning true stops them there, so the mouse can
// neither select text, move the cursor nor paste with the middle button.
bool Pin::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pinEdit) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // buttons() gives the state after the event: a left press swaps text and background
        // colours, and its release, which no longer lists the left button, restores them.
        if (mouse->buttons() & Qt::LeftButton) {
          QPalette inverted = palette();
          const QColor text = pinEdit->palette().color(QPalette::Text);
          const QColor base = pinEdit->palette().color(QPalette::Base);
          inverted.setColor(QPalette::All, QPalette::Base, text);
          inverted.setColor(QPalette::All, QPalette::Text, base);
          pinEdit->setPalette(inverted);
        } else {
          pinEdit->setPalette(palette());
        }
        return true;
      }
      case QEvent::ContextMenu:
        pinEdit->setPalette(palette());
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void Pin::keyPressEvent(QKeyEvent* event) {
  if (!variableLength()) {
    // Escape is handled by the base class here and ends in reject(), not in rejectClicked(), so
    // pinText is not touched.
    QDialog::keyPressEvent(event);
    return;
  }
  // The base class is not called on this path; it would close the pad on Escape.
  if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return) okClicked();
  event->accept();
}

void Pin::closeEvent(QCloseEvent* event) {
  if (variableLength()) pinText = QLatin1String("");
  event->accept();
}
