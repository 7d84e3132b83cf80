// The launcher window: a frameless row of entry images, three pages of further
// entries shown under it, the drop of a file onto the program last hovered, the
// on-top toggle and moving the window with the mouse.
#pragma once

#include <QDir>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

#include "EntryTable.h"

class QLabel;
class QStackedWidget;

namespace cardmenu {

// Where the launcher finds its settings, programs and documents, and what the
// constructor does besides building the window; tests give their own.
struct LauncherConfig {
  QString settingsPath;
  QString binDir;
  QString documentsDir;
  bool checkVersion = true;
  std::function<QStringList()> listReaders;  // the PC/SC readers
};
LauncherConfig installedConfig();

}  // namespace cardmenu

class kvMenu : public QMainWindow {
  Q_OBJECT

 public:
  explicit kvMenu(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
                  const cardmenu::LauncherConfig& config = cardmenu::installedConfig());
  ~kvMenu() override;

  // The start-up reader choice (called by main).
  void setReader();

  QLabel* entryLabel(const QString& objectName) const;
  QStackedWidget* pages() const { return stack_; }
  bool onTop() const { return onTop_; }
  bool smallBackground() const { return smallBackground_; }
  cardmenu::DropTarget dropTarget() const { return dropTarget_; }
  const QString& tempFolder() const { return tmpPath_; }
  const cardmenu::LauncherConfig& config() const { return config_; }

 public slots:
  void launchCertView();
  void launchPinSwap();
  void launchPinFree();
  void launchPukSwap();
  void launchSetPINFirma();
  void launchCifra(QString);
  void launchDecifra(QString);
  void launchProxy();
  void launchSelfCheck();
  void launchInfo();
  void launchInfoGuida();
  void launchFirefox(const QString& url);
  void launchInfoCNS();
  void launchInfoCard();
  void launchReader();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildForm();
  void createIcons();
  void setPixmap();   // the top row's normal images
  void setPixmap1();  // page 0
  void setPixmap2();  // page 2
  void setPixmap3();  // page 1
  void setPlaceImages(cardmenu::Place place);
  void showImage(QLabel* label, const QString& image);
  void showHover(const cardmenu::Entry& entry);
  void applyWindowFlags(bool onTop);
  void setHeight(int height);
  void press(const cardmenu::Entry& entry);
  void startProgram(const QString& name, const QString& argument = QString());
  void toggleOnTop();

  cardmenu::LauncherConfig config_;
  std::map<QString, QLabel*> labels_;
  QStackedWidget* stack_ = nullptr;
  bool onTop_ = false;
  QString tmpPath_;
  QDir tmpDir_;
  QPoint pressPos_;
  bool dragging_ = false;
  bool smallBackground_ = true;
  bool paintedSmall_ = false;
  bool painted_ = false;
  int width_ = cardmenu::kWindowWidth;
  cardmenu::DropTarget dropTarget_ = cardmenu::DropTarget::None;
  QObject* lastPressed_ = nullptr;
  quint64 lastPressTime_ = 0;
};
