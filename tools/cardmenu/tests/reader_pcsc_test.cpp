// The reader list and the start-up choice against a real pcscd with the vpcd
// driver's two readers (the test runs under tests/peers/pcsc-session.sh).
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "CardmenuTestSupport.h"
#include "KvMenu.h"
#include "ReaderSelect.h"
#include "ToolSettings.h"

using namespace cardmenutest;
using toolstest::str;

namespace {

// setReader opens the selection dialog modally, so the lambda works it from inside: it counts the
// ticks, presses OK with none set, picks the second row and presses OK again.
TEST(ReadersOnPcscd, TwoReadersNeitherTickedTheSecondStored) {
  ASSERT_FALSE(qEnvironmentVariable("KV_VPCD_PORT").isEmpty()) << "run under pcsc-session.sh";
  const QStringList names = cardmenu::systemReaders();
  // Order matters as well as content, because the click below picks its reader by row index 1.
  ASSERT_EQ(names, QStringList({"Virtual PCD 00 00", "Virtual PCD 00 01"}));

  ScratchTmp tmp;
  toolstest::BoxRecorder boxes;
  cardmenu::LauncherConfig config = cardmenu::installedConfig();
  config.settingsPath = tmp.dir.filePath("signdesk.ini");
  config.checkVersion = false;
  kvMenu window(nullptr, Qt::WindowFlags(), config);
  // Stays -1 if the dialog never opens, so the check for 0 also proves that the lambda ran.
  int tickedAtStart = -1;
  WhenModal driver([&](QWidget* w) {
    auto* d = qobject_cast<DialogSelect*>(w);
    ASSERT_NE(d, nullptr);
    tickedAtStart = 0;
    for (int i = 0; i < d->list()->count(); ++i)
      if (d->list()->item(i)->checkState() == Qt::Checked) ++tickedAtStart;
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    const QRect r = d->list()->visualItemRect(d->list()->item(1));
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list itself.
    QTest::mouseClick(d->list()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center() + QPoint(20, 0));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  window.setReader();
  EXPECT_EQ(tickedAtStart, 0);
  // The one box comes from the first OK; the dialog stays open after it, and the second OK adds
  // none.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(str(boxes.seen[0].text), "Nessun lettore selezionato");
  // Stored as Settings/reader, read by the other programs as settings/reader.
  const tools::ToolSettings settings(config.settingsPath);
  EXPECT_EQ(str(settings.storedKey("settings/reader")), "Settings/reader");
  EXPECT_EQ(settings.readerName(), QByteArray("Virtual PCD 00 01"));
}

}  // namespace
