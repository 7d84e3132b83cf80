// The backup programs' 5-8 digit pad, driven with key clicks.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "Button.h"
#include "Pin.h"
#include "ToolsTestSupport.h"

using namespace toolstest;

namespace {

// Presses a key of the pad, or the field's keys, while exec() runs, then ends
// the run when the pad is still open.
int execWith(Pin& pad, const std::function<void()>& steps) {
  // The zero timer runs the steps inside the loop of pad.exec(). If they leave the pad open, a
  // second timer ends it with 7, a value that neither accept (1) nor reject (0) gives, so 7 in a
  // test means the pad did not close by itself.
  QTimer::singleShot(0, &pad, [&] {
    steps();
    if (pad.isVisible()) QTimer::singleShot(0, &pad, [&] { pad.done(7); });
  });
  return pad.exec();
}

TEST(Pad, AcceptsFiveToEightDigitsOnly) {
  struct Case {
    const char* typed;
    bool viaEnter;
    int result;
    const char* field;
    const char* pin;
    bool warned;
  };
  // Four digits keep the pad open with pinText empty. Of nine keys the ninth is dropped, and
  // "+1,2.3 45" leaves 12345 because only its digits get in.
  const std::vector<Case> cases = {
      {"1234", false, 7, "1234", "", true},
      {"1234", true, 7, "1234", "", true},
      {"12345", false, 1, "12345", "12345", false},
      {"12345", true, 1, "12345", "12345", false},
      {"123456789", false, 1, "12345678", "12345678", false},
      {"+1,2.3 45", false, 1, "12345", "12345", false},
  };
  for (const auto& c : cases) {
    BoxRecorder boxes;  // the pad's own warning box is modal: answer it
    Pin pad(nullptr, 5, 8);
    bool warned = false;
    const int result = execWith(pad, [&] {
      QTest::keyClicks(pad.field(), c.typed);
      // Has to be started before OK or Return: a PIN that is too short opens the modal box, and
      // the click does not return until this timer has closed it.
      QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            warned = box->windowTitle() == "PIN SmartCard" &&
                     box->text() == "Il PIN deve essere composto da almeno 5 cifre";
            // The box is closed even when its title or text is wrong, so a mismatch fails the
            // check on warned and does not hang the run.
            box->accept();
          }
      });
      if (c.viaEnter) QTest::keyClick(&pad, Qt::Key_Return);
      else pad.okButton()->click();
    });
    EXPECT_EQ(result, c.result) << c.typed;
    EXPECT_EQ(str(pad.field()->text()), c.field) << c.typed;
    EXPECT_EQ(str(pad.pinText), c.pin) << c.typed;
    EXPECT_EQ(warned, c.warned) << c.typed;
  }
}

TEST(Pad, EscapeIgnoredCancelAndCloseGiveNothing) {
  {
    Pin pad(nullptr, 5, 8);
    EXPECT_EQ(execWith(pad, [&] {
                QTest::keyClicks(pad.field(), "123456");
                // A plain QDialog rejects with 0 on Escape; the expected 7 shows that this pad
                // stays open.
                QTest::keyClick(&pad, Qt::Key_Escape);
              }),
              7);
    EXPECT_EQ(str(pad.field()->text()), "123456");
  }
  {
    Pin pad(nullptr, 5, 8);
    EXPECT_EQ(str(pad.cancelButton()->text()), "&Annulla");
    EXPECT_EQ(str(pad.windowTitle()), "PIN Token USB");
    EXPECT_EQ(execWith(pad, [&] {
                QTest::keyClicks(pad.field(), "123456");
                pad.cancelButton()->click();
              }),
              0);
    EXPECT_TRUE(pad.pinText.isEmpty());
  }
  {
    Pin pad(nullptr, 5, 8);
    EXPECT_EQ(execWith(pad, [&] {
                QTest::keyClicks(pad.field(), "123456");
                pad.close();
              }),
              0);
    EXPECT_TRUE(pad.pinText.isEmpty());
  }
}

TEST(Pad, KeysAndNoContextMenu) {
  Pin pad(nullptr, 5, 8);
  // Nine clicks, 0 to 8: the digit 7 fills the eighth place and the 8 is dropped.
  for (int i = 0; i < 9; ++i) pad.digitKey(i % 10)->click();
  EXPECT_EQ(str(pad.field()->text()), "01234567");
  pad.clearKey()->click();
  // The second clear and the backspace act on an empty field, which must stay empty.
  pad.clearKey()->click();
  pad.backspaceKey()->click();
  EXPECT_EQ(str(pad.field()->text()), "");
  EXPECT_EQ(pad.field()->contextMenuPolicy(), Qt::NoContextMenu);
}

}  // namespace
