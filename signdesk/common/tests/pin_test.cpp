// The PIN pad: digit keys, the length rule, keyboard input limited to 0-9,
// cancel paths and the mouse filter on the field.
#include "Button.h"
#include "Pin.h"
#include "QtWidgetsApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// This initialiser runs before main(), so the environment is registered by the time the tests
// start. GoogleTest takes ownership of the object and deletes it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_pin_test"));

// Answers the next message box with Ok and records its title and text.
struct BoxWatcher {
  // Stays null when no box was answered; otherwise it holds title and text joined by "|", the form
  // the tables' box column uses.
  QString seen;
  // The zero timer fires only once an event loop runs, so this can be called ahead of a blocking
  // exec().
  void arm() {
    QTimer::singleShot(0, [this] { poll(); });
  }
  // Looks for a visible message box and tries again every 10 ms until there is one. Timers also
  // fire inside a box's own nested event loop, which is how a modal box can be answered from here.
  void poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box && box->isVisible()) {
        seen = box->windowTitle() + "|" + box->text();
        // Clicking Ok closes the box, so a call that blocks on it can return to the act.
        box->button(QMessageBox::Ok)->click();
        return;
      }
    }
    QTimer::singleShot(10, [this] { poll(); });
  }
};

struct PadCase {
  const char* name;
  std::function<void(Pin&)> act;  // runs inside exec()
  // The exec() result: 1 for an accepted PIN, 0 for a cancelled pad, 7 when the pad was still open
  // and runPad ended it.
  int result;
  const char* pinText;  // "<null>" for a null text
  const char* field;
  const char* box;
};

// Runs the pad with act posted into its event loop; a box the act opens is answered.
int runPad(Pin& pad, const std::function<void(Pin&)>& act, BoxWatcher& watcher) {
  // Having the pad as context object drops the timer if the pad is destroyed first. The captured
  // references stay valid because exec() below blocks while the act runs.
  QTimer::singleShot(0, &pad, [&] {
    act(pad);
    // A pad that is still open after the act (the length rule kept it) ends here.
    QTimer::singleShot(50, &pad, [&] {
      // 7 differs from QDialog's Accepted (1) and Rejected (0), so a case can tell "still open"
      // from both.
      if (pad.isVisible()) pad.done(7);
    });
  });
  // Must come before exec(), which does not return until the pad is finished.
  watcher.arm();
  return pad.exec();
}

// Takes decimal digits only: the character's distance from '0' picks the key, so '7' clicks
// digitKey(7).
void clickDigits(Pin& pad, const char* digits) {
  for (const char* p = digits; *p; ++p) pad.digitKey(*p - '0')->click();
}

// Each row is one way of using the default pad, which wants exactly eight digits. Refused input
// leaves the pad open with its digits in the field, so those rows expect 7 and a null PIN.
TEST(PinTest, PadTable) {
  const std::vector<PadCase> cases = {
      {"nine digit keys keep eight", [](Pin& p) { clickDigits(p, "123456789"); p.okButton()->click(); }, 1,
       "12345678", "12345678", ""},
      {"seven digits and Ok: the length message",
       [](Pin& p) { clickDigits(p, "1234567"); p.okButton()->click(); }, 7, "<null>", "1234567",
       "Firma|Il PIN deve essere composto da 8 cifre"},
      {"Return in the field acts as Ok",
       [](Pin& p) { QTest::keyClicks(p.field(), "87654321"); QTest::keyClick(p.field(), Qt::Key_Return); }, 1,
       "87654321", "87654321", ""},
      {"letters, signs and separators are not taken",
       [](Pin& p) { QTest::keyClicks(p.field(), "a1+2b.3,4 -5e6"); p.okButton()->click(); }, 7, "<null>",
       "123456", "Firma|Il PIN deve essere composto da 8 cifre"},
      {"plus sign before seven digits does not make eight",
       [](Pin& p) { QTest::keyClicks(p.field(), "+1234567"); p.okButton()->click(); }, 7, "<null>", "1234567",
       "Firma|Il PIN deve essere composto da 8 cifre"},
      {"a ninth typed digit is dropped",
       [](Pin& p) { QTest::keyClicks(p.field(), "123456789"); p.okButton()->click(); }, 1, "12345678",
       "12345678", ""},
      {"Indietro on empty, then digits and Indietro",
       [](Pin& p) { p.backspaceKey()->click(); clickDigits(p, "123456789"); p.backspaceKey()->click();
                    // The ninth digit was dropped, so Indietro removes the 8 and leaves 1234567;
                    // the 0 then makes 12345670.
                    clickDigits(p, "0"); p.okButton()->click(); }, 1, "12345670", "12345670", ""},
      {"Cancella then Ok: the length message",
       [](Pin& p) { clickDigits(p, "12345678"); p.clearKey()->click(); p.okButton()->click(); }, 7, "<null>", "",
       "Firma|Il PIN deve essere composto da 8 cifre"},
      {"Annulla", [](Pin& p) { clickDigits(p, "12345678"); p.cancelButton()->click(); }, 0, "", "12345678", ""},
      {"Escape", [](Pin& p) { clickDigits(p, "12"); QTest::keyClick(p.field(), Qt::Key_Escape); }, 0, "<null>",
       "12", ""},
      {"window close", [](Pin& p) { clickDigits(p, "12345678"); p.close(); }, 0, "<null>", "12345678", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pad for each row, so neither digits nor pinText carry over from the row before.
    Pin pad;
    BoxWatcher watcher;
    const int result = runPad(pad, c.act, watcher);
    EXPECT_EQ(result, c.result);
    // QString compares null and empty as equal, so null is spelled out here. Without that, Annulla
    // (empty PIN) and Escape (null PIN) could not be told apart.
    EXPECT_EQ(pad.pinText.isNull() ? QString("<null>") : pad.pinText, QString(c.pinText));
    EXPECT_EQ(pad.field()->text(), QString(c.field));
    EXPECT_EQ(watcher.seen, QString(c.box));
  }
}

TEST(PinTest, FieldIsMaskedAndTakesNoMouse) {
  Pin pad;
  pad.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
  EXPECT_EQ(pad.field()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(pad.windowTitle(), QString("PIN della Tarquen"));
  clickDigits(pad, "1234");
  // Both colours are read before any mouse event, as the reference for the swap checked below.
  const QColor text = pad.field()->palette().color(QPalette::Text);
  const QColor base = pad.field()->palette().color(QPalette::Base);

  // A context-menu request is consumed: no menu opens.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), pad.field()->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(pad.field(), &menuEvent);
  QApplication::processEvents();
  bool menuShown = false;
  // An open context menu would be a visible top-level QMenu, so searching the top-level widgets is
  // enough to find one.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMenu*>(w) && w->isVisible()) menuShown = true;
  EXPECT_FALSE(menuShown);

  // A right press changes nothing; the left button inverts the field until released.
  QTest::mousePress(pad.field(), Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(pad.field()->palette().color(QPalette::Base), base);
  QTest::mouseRelease(pad.field(), Qt::RightButton, {}, QPoint(5, 5));
  // Sent straight to the field, so the press is handled before sendEvent returns and the palette
  // can be checked at once.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(pad.field(), &press);
  // Inverted means that the two colours trade places: the background takes the text colour and the
  // text takes the background's.
  EXPECT_EQ(pad.field()->palette().color(QPalette::Base), text);
  EXPECT_EQ(pad.field()->palette().color(QPalette::Text), base);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(pad.field(), &release);
  EXPECT_EQ(pad.field()->palette().color(QPalette::Base), base);
  // The mouse did not move the cursor nor select.
  EXPECT_FALSE(pad.field()->hasSelectedText());
  EXPECT_EQ(pad.field()->text(), QString("1234"));
}

// A pad with a length range behaves differently from the default one: its message names a minimum,
// Escape does not close it, and closing the window gives an empty PIN instead of a null one.
TEST(PinTest, VariableLengthPad) {
  const std::vector<PadCase> cases = {
      {"four digits: the minimum message", [](Pin& p) { clickDigits(p, "1234"); QTest::keyClick(p.field(), Qt::Key_Return); },
       7, "<null>", "1234", "PIN SmartCard|Il PIN deve essere composto da almeno 5 cifre"},
      {"five digits accept", [](Pin& p) { clickDigits(p, "12345"); p.okButton()->click(); }, 1, "12345", "12345", ""},
      {"Escape leaves it open", [](Pin& p) { clickDigits(p, "12"); QTest::keyClick(p.field(), Qt::Key_Escape); }, 7,
       "<null>", "12", ""},
      {"close: empty PIN", [](Pin& p) { clickDigits(p, "123456"); p.close(); }, 0, "", "123456", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Five is the minimum length, so 1234 is refused and 12345 accepted.
    Pin pad(nullptr, 5, 8);
    BoxWatcher watcher;
    EXPECT_EQ(runPad(pad, c.act, watcher), c.result);
    EXPECT_EQ(pad.pinText.isNull() ? QString("<null>") : pad.pinText, QString(c.pinText));
    EXPECT_EQ(pad.field()->text(), QString(c.field));
    EXPECT_EQ(watcher.seen, QString(c.box));
  }
}

TEST(PinTest, ButtonSizeHint) {
  Button wide("Cancella", QColor(225, 185, 135), nullptr);
  QToolButton plain;
  plain.setText("Cancella");
  const QSize base = plain.sizeHint();
  EXPECT_EQ(wide.sizeHint().height(), base.height() + 10);
  // The width never falls below the height. If the plain button wanted 60 x 20, the result is 60 x
  // 30; if it wanted 15 x 20, the result is 30 x 30.
  EXPECT_EQ(wide.sizeHint().width(), qMax(base.width(), base.height() + 10));
  Button narrow("1", QColor(150, 205, 205), nullptr);
  EXPECT_GE(narrow.sizeHint().width(), narrow.sizeHint().height());
  EXPECT_EQ(narrow.palette().color(QPalette::Disabled, QPalette::Button), QColor(150, 205, 205));
}

}  // namespace

namespace {

// Every version of the field's text the pad drops is overwritten before it is
// freed, the accepted PIN is shared by pinText and the field alone, and
// wipeText clears every copy sharing it (a literal is never written).
TEST(PinTest, DroppedDigitsAndTheAcceptedPinAreWiped) {
  Pin pad;
  pad.show();
  clickDigits(pad, "1234");
  QString earlier = pad.field()->text();  // shares the field's storage, as Qt's own copies do
  ASSERT_EQ(earlier, "1234");
  clickDigits(pad, "5");
  // The wipe writes into the storage that earlier shares, so its length stays 4 while each
  // character becomes NUL.
  EXPECT_EQ(earlier, QString(4, QChar(0))) << "a dropped version of the field kept its digits";
  // Read again, because the string held until now belongs to a version the field has already
  // dropped.
  earlier = pad.field()->text();
  pad.backspaceKey()->click();
  EXPECT_EQ(earlier, QString(5, QChar(0)));
  // Indietro left 1234, so these four digits complete 12345678.
  clickDigits(pad, "5678");
  pad.okButton()->click();
  ASSERT_EQ(pad.pinText, "12345678");
  QString caller = pad.pinText;
  const QString field = pad.field()->text();
  // Empties its argument but overwrites the shared characters first, so pinText and field keep
  // their length of 8 and hold only NULs.
  wipeText(caller);
  EXPECT_TRUE(caller.isEmpty());
  EXPECT_EQ(pad.pinText, QString(8, QChar(0)));
  EXPECT_EQ(field, QString(8, QChar(0)));

  // A QStringLiteral keeps its characters in static data that must not be written, so wiping a
  // copy may only empty that copy.
  const QString literal = QStringLiteral("12345678");
  QString copy = literal;
  wipeText(copy);
  EXPECT_TRUE(copy.isEmpty());
  EXPECT_EQ(literal, "12345678");
}

}  // namespace
