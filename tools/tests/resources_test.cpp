// The programs' compiled-in images: every resource path the tools' sources name
// loads, and the launcher's entries and background show images, not their text
// stand-ins.
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "EntryTable.h"
#include "KvMenu.h"
#include "ToolsTestSupport.h"

using toolstest::str;

namespace {

// The image names the programs' sources spell: full ":/..." paths, and the bare
// "name.png" literals the launcher joins to ":/Resources/" (its window icon,
// backgrounds and on-top images; the entry table's joined names are checked
// from the table). Test sources are left out.
std::set<QString> namedResources() {
  std::set<QString> out;
  const QRegularExpression literal(
      QStringLiteral("\"(:/[^\"]+\\.(?:png|PNG)|[A-Za-z0-9][A-Za-z0-9_.-]*\\.(?:png|PNG))\""));
  QDirIterator it(QStringLiteral(TOOLS_TEST_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QStringLiteral("/tests/"))) continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    for (auto m = literal.globalMatch(text); m.hasNext();) {
      const QString name = m.next().captured(1);
      out.insert(name.startsWith(QStringLiteral(":/")) ? name : QStringLiteral(":/Resources/") + name);
    }
  }
  return out;
}

TEST(ToolResources, EveryNamedPathLoads) {
  const std::set<QString> names = namedResources();
  // The scan sees the dialogs' icons, certView's own prefix and the launcher's backgrounds.
  for (const char* expected : {":/Resources/tq.png", ":/Resources/ok.png", ":/Resources/floppy.png",
                               ":/images/Resources/coccarda.PNG", ":/Resources/sfondo730x290.png",
                               ":/Resources/sblocca-finestra.png"})
    EXPECT_EQ(names.count(QString::fromLatin1(expected)), 1u) << expected;
  for (const QString& name : names) EXPECT_FALSE(QPixmap(name).isNull()) << str(name);
}

TEST(ToolResources, EveryEntryImageLoadsAtItsSize) {
  for (const cardmenu::Entry& e : cardmenu::entryTable()) {
    for (const QString& image : {e.image, e.hoverImage}) {
      if (image.isEmpty()) continue;
      const QPixmap pixmap(QStringLiteral(":/Resources/") + image);
      ASSERT_FALSE(pixmap.isNull()) << str(image);
      // Drawn for the label: no wider or taller than it.
      EXPECT_LE(pixmap.width(), e.geometry.width()) << str(image);
      EXPECT_LE(pixmap.height(), e.geometry.height()) << str(image);
    }
    if (!e.hoverImage.isEmpty()) {
      EXPECT_NE(QPixmap(QStringLiteral(":/Resources/") + e.image).toImage(),
                QPixmap(QStringLiteral(":/Resources/") + e.hoverImage).toImage())
          << str(e.objectName);
    }
  }
  EXPECT_EQ(QPixmap(QStringLiteral(":/Resources/sfondo730x150.png")).size(), QSize(730, 150));
  EXPECT_EQ(QPixmap(QStringLiteral(":/Resources/sfondo730x290.png")).size(), QSize(730, 290));
}

QImage shown(QLabel* label) { return label->pixmap().toImage(); }
QImage resourceImage(const QString& name) { return QPixmap(QStringLiteral(":/Resources/") + name).toImage(); }

TEST(ToolResources, LauncherEntriesShowTheirImages) {
  QTemporaryDir tmp;
  cardmenu::LauncherConfig config;
  config.settingsPath = tmp.filePath(QStringLiteral("signdesk.ini"));
  config.binDir = QStringLiteral("/opt/orvo/bin");
  config.documentsDir = QStringLiteral("/opt/orvo/doc");
  config.checkVersion = false;
  config.listReaders = [] { return QStringList(); };
  const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
  const QByteArray oldTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  auto window = std::make_unique<kvMenu>(nullptr, Qt::WindowFlags(), config);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  for (const cardmenu::Entry& e : cardmenu::entryTable()) {
    QLabel* l = window->entryLabel(e.objectName);
    ASSERT_NE(l, nullptr) << str(e.objectName);
    EXPECT_TRUE(l->text().isEmpty()) << str(e.objectName) << ": " << str(l->text());
    ASSERT_FALSE(l->pixmap().isNull()) << str(e.objectName);
    const QString image = e.action == cardmenu::Action::ToggleOnTop ? QStringLiteral("blocca-finestra.png") : e.image;
    EXPECT_EQ(shown(l), resourceImage(image)) << str(e.objectName);
  }
  // Hovering a category shows its lit image and the large background.
  QTest::mouseMove(window.get(), QPoint(725, 140));
  QLabel* utility = window->entryLabel(QStringLiteral("utilita"));
  QTest::mouseMove(utility, utility->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() == cardmenu::kLargeHeight; }, 2000));
  EXPECT_EQ(shown(utility), resourceImage(QStringLiteral("utility_roll_over.png")));
  window->repaint();
  const QImage background = window->palette().brush(QPalette::Active, QPalette::Window).textureImage();
  EXPECT_EQ(background, resourceImage(QStringLiteral("sfondo730x290.png")));
  // The on-top entry swaps to the other image.
  QLabel* onTop = window->entryLabel(QStringLiteral("primoPiano"));
  QTest::mouseClick(onTop, Qt::LeftButton, Qt::NoModifier, onTop->rect().center());
  EXPECT_EQ(shown(window->entryLabel(QStringLiteral("primoPiano"))),
            resourceImage(QStringLiteral("sblocca-finestra.png")));
  window.reset();
  if (hadTmp) qputenv("TMPDIR", oldTmp);
  else qunsetenv("TMPDIR");
}

}  // namespace
