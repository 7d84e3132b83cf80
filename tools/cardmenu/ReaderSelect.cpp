/*
 * Finds the card readers and keeps the chosen one in the settings, at start-up or on request. The
 * names come from the configuration's list function; at start-up a rule decides from the stored
 * name and the list whether to keep, store or ask, while launchReader asks each time. Asking goes
 * through a dialog of checkable names, whose preset has to be given before the list, because names
 * are compared with it as they are added. A cancelled dialog leaves the setting as it was.
 */
#include "ReaderSelect.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>

#include "KvMenu.h"
#include "Launcher.h"
#include "ToolFrame.h"
#include "ToolSettings.h"
#include "kvcrypto.h"

namespace cardmenu {

QStringList systemReaders() {
  std::vector<std::string> names;
  // A failed query looks the same to the callers as having no readers.
  if (kvGetReaders(names, false) != 0) return QStringList();
  return readerNames(names);
}

QStringList readerNames(const std::vector<std::string>& names) {
  QStringList out;
  for (const std::string& n : names)
    if (!n.empty()) out << QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
  return out;
}

// A stored name wins even if that reader is not in the list. With nothing stored, {A} is stored
// unasked, {A, B} opens the dialog and {} changes nothing.
StartChoice startupChoice(const QString& stored, const QStringList& names) {
  if (!stored.isEmpty()) return StartChoice::KeepStored;
  if (names.size() == 1) return StartChoice::StoreSingle;
  if (names.size() >= 2) return StartChoice::Ask;
  return StartChoice::Nothing;
}

}  // namespace cardmenu

namespace {
const char* const kReaderKey = "Settings/reader";
const char* const kDialogTitle = "Selezionare il lettore";

QStringList listUnderWaitCursor(const cardmenu::LauncherConfig& config) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The list function may be unset, and calling an empty std::function throws.
  QStringList names = config.listReaders ? config.listReaders() : QStringList();
  QApplication::restoreOverrideCursor();
  return names;
}
}  // namespace

void kvMenu::setReader() {
  tools::ToolSettings settings(config_.settingsPath);
  const QString stored = settings.text(QString::fromLatin1(kReaderKey));
  const QStringList names = listUnderWaitCursor(config_);
  switch (cardmenu::startupChoice(stored, names)) {
    case cardmenu::StartChoice::StoreSingle:
      settings.setValue(QString::fromLatin1(kReaderKey), names.first());
      break;
    case cardmenu::StartChoice::Ask: {
      DialogSelect dialog;
      dialog.setTitle(QString::fromLatin1(kDialogTitle));
      dialog.setList(names);
      // exec yields the value passed to done: 1 after a choice, 0 after cancelling.
      if (dialog.exec()) settings.setValue(QString::fromLatin1(kReaderKey), dialog.reader());
      break;
    }
    case cardmenu::StartChoice::KeepStored:
    case cardmenu::StartChoice::Nothing:
      break;
  }
}

void kvMenu::launchReader() {
  tools::ToolSettings settings(config_.settingsPath);
  const QString stored = settings.text(QString::fromLatin1(kReaderKey));
  const QStringList names = listUnderWaitCursor(config_);
  DialogSelect dialog;
  dialog.setTitle(QString::fromLatin1(kDialogTitle));
  dialog.setReader(stored);
  dialog.setList(names);
  if (dialog.exec()) settings.setValue(QString::fromLatin1(kReaderKey), dialog.reader());
  else cardmenu::PrintLog("checkInstallPCSC 1");
}

DialogSelect::DialogSelect(QWidget* parent) : QDialog(parent) {
  ok_ = createButton(QStringLiteral("&OK"), SLOT(acceptClicked()));
  cancel_ = createButton(QStringLiteral("&Annulla"), SLOT(rejectClicked()));
  list_ = createListWidget();
  ok_->setFont(font_);
  cancel_->setFont(font_);
  list_->setFont(font_);

  auto* grid = new QGridLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(list_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(ok_);
  bottom->addWidget(cancel_);
  grid->addLayout(top, 0, 0);
  grid->addLayout(bottom, 1, 0);

  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint);
  setWindowModality(Qt::WindowModal);
  setMinimumSize(500, 200);
  move(200, 300);
}

void DialogSelect::setTitle(const QString& title) { setWindowTitle(title); }
void DialogSelect::setReader(QString reader) { preset_ = reader; }

void DialogSelect::setList(QStringList names) {
  for (const QString& name : names) {
    auto* item = new QListWidgetItem(name, list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(!preset_.isEmpty() && name == preset_ ? Qt::Checked : Qt::Unchecked);
  }
  // With nothing to choose, only cancelling is left; a later call does not enable OK again.
  if (list_->count() == 0) ok_->setEnabled(false);
}

void DialogSelect::on_itemClicked(QListWidgetItem* item) {
  // Clearing all before checking the clicked one makes the boxes act like radio buttons; a click
  // on the checked entry leaves it checked.
  for (int i = 0; i < list_->count(); ++i) list_->item(i)->setCheckState(Qt::Unchecked);
  if (item) item->setCheckState(Qt::Checked);
}

// Takes the first checked name and closes; with none checked, the message appears and the dialog
// stays open for another try.
void DialogSelect::acceptClicked() {
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->checkState() == Qt::Checked) {
      reader_ = list_->item(i)->text();
      done(1);
      return;
    }
  }
  tools::critical(this, QStringLiteral("Tarquen Manager"), QStringLiteral("Nessun lettore selezionato"));
}

void DialogSelect::rejectClicked() { done(0); }

// The slot arrives as text from SLOT() and is matched at run time, so a renamed slot still
// compiles but the button then does nothing.
QPushButton* DialogSelect::createButton(const QString& text, const char* slot) {
  auto* button = new QPushButton(text, this);
  connect(button, SIGNAL(clicked()), this, slot);
  return button;
}

QListWidget* DialogSelect::createListWidget() {
  auto* list = new QListWidget(this);
  list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(list, &QListWidget::itemClicked, this, &DialogSelect::on_itemClicked);
  return list;
}
