/*
 * Holds a signature back until the user has ticked a declaration, and keeps in the settings file
 * whether this is asked at all. confirmAwareness is the gate of a workflow: it passes at once when
 * the window does not want the notice, and otherwise lets the workflow go on only for a result of
 * 1. The dialog is built in two steps, first the widgets with their standard texts, then the
 * caller's texts, the sizes and the connections, so that the least size fits the words really
 * shown.
 */
#include "Consapevolezza.h"

#include "ContentView.h"
#include "Globals.h"
#include "Services.h"
#include "SettingsFile.h"
#include "Signdesk.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>

namespace {
const QString kKey = QStringLiteral("Settings/ShowAwareness");

// The default is an empty text, which both tests further down take as off, so a settings file
// without the key shows no notice.
QString showAwarenessValue(const QString& settingsPath) {
  return orvo::SettingsFile(settingsPath).value(kKey, QString()).toString();
}
}  // namespace

void Ui_Consapevolezza::setupUi(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("Consapevolezza"));
  dialog->setWindowModality(Qt::NonModal);
  dialog->resize(455, 238);

  label_text = new QLabel(dialog);
  label_text->setObjectName(QStringLiteral("label_text"));
  label_text->setMinimumHeight(61);
  QFont bold;
  bold.setPointSize(10);
  bold.setBold(true);
  label_text->setFont(bold);

  pushButton = new QPushButton(dialog);
  pushButton->setObjectName(QStringLiteral("pushButton"));
  pushButton->setMinimumSize(161, 31);
  pushButton->setIcon(QIcon(QStringLiteral(":/Resources/view.png")));

  checkBox = new QCheckBox(dialog);
  checkBox->setObjectName(QStringLiteral("checkBox"));
  checkBox->setMinimumHeight(71);
  QFont ten;
  ten.setPointSize(10);
  checkBox->setFont(ten);

  checkBox_nomore = new QCheckBox(dialog);
  checkBox_nomore->setObjectName(QStringLiteral("checkBox_nomore"));

  buttonBox = new QDialogButtonBox(dialog);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  buttonBox->setOrientation(Qt::Horizontal);
  buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

  // The form's places in a layout, so that longer texts or larger fonts grow
  // the notice rather than cut the declaration (the dialog's least size is set
  // by Consapevolezza once its texts are in).
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(checkBox_nomore);
  bottom->addStretch(1);
  bottom->addWidget(buttonBox);
  // Built on the dialog, this becomes its layout(), which the constructor later asks for the least
  // size.
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(20, 0, 20, 8);
  layout->setSpacing(0);
  layout->addWidget(label_text);
  layout->addWidget(pushButton, 0, Qt::AlignLeft);
  layout->addWidget(checkBox);
  layout->addStretch(1);
  layout->addLayout(bottom);

  // Comes last because it writes into the widgets created above.
  retranslateUi(dialog);
}

void Ui_Consapevolezza::retranslateUi(QDialog* dialog) {
  // This class is no QObject and has no tr() of its own, so the translation context is named by
  // hand.
  auto tr = [](const char* text) { return QCoreApplication::translate("Consapevolezza", text); };
  dialog->setWindowTitle(tr("Firma del file - Avviso"));
  label_text->setText(tr("Si sta firmando con un certificato a validità legale.\nE' necessario esaminare il "
                         "documento prima di poter continuare"));
  pushButton->setText(tr("Apri documento..."));
  checkBox->setText(tr("Dichiaro di aver preso visione del documento, di sottoscriverne il \ncontenuto e di essere "
                       "consapevole della validità ai sensi di legge \ndella firma apposta"));
  checkBox_nomore->setText(tr("Non mostrare questo avviso in futuro"));
}

Consapevolezza::Consapevolezza(QWidget* parent, const QString& document, const QString& tmpDir,
                               const QString& labelText, const QString& declarationText,
                               const QString& settingsPath)
    : QDialog(parent), settingsPath_(settingsPath) {
  ui.setupUi(this);
  // The box starts from the stored setting, so confirming without touching it keeps the notice on
  // or off as it was.
  ui.checkBox_nomore->setChecked(!signdesk::awarenessWanted(settingsPath_));
  QPushButton* cancel = ui.buttonBox->button(QDialogButtonBox::Cancel);
  cancel->setText(tr("Annulla"));
  cancel->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  QPushButton* ok = ui.buttonBox->button(QDialogButtonBox::Ok);
  ok->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  document_ = document;
  tmpDir_ = tmpDir;
  // stateChanged is sent only on a change, so the disabled state that goes with the unticked
  // declaration has to be set here by hand.
  ok->setEnabled(false);
  if (document_.isEmpty()) ui.pushButton->hide();
  if (!labelText.isEmpty()) ui.label_text->setText(labelText);
  if (!declarationText.isEmpty()) ui.checkBox->setText(declarationText);
  // 460 x 240 is the least size; texts that need more widen or lengthen it.
  for (QWidget* w : std::initializer_list<QWidget*>{ui.label_text, ui.pushButton, ui.checkBox, ui.checkBox_nomore})
    w->setMinimumSize(w->minimumSize().expandedTo(w->sizeHint()));
  // Measured after the texts are replaced. expandedTo takes the larger value of each side: a
  // layout that needs 520 x 210 gives 520 x 240.
  const QSize least = QSize(460, 240).expandedTo(layout()->totalMinimumSize());
  setMinimumSize(least);
  resize(least);
  connect(ui.checkBox, &QCheckBox::stateChanged, this, &Consapevolezza::checkBoxStateChanged);
  connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &Consapevolezza::okClicked);
  // Escape does not come through the button box; QDialog's own reject() handles it, also with the
  // result 0.
  connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &Consapevolezza::rejected);
  connect(ui.pushButton, &QPushButton::clicked, this, &Consapevolezza::viewDoc);
}

Consapevolezza::~Consapevolezza() = default;

void Consapevolezza::okClicked() {
  // OK is enabled only while the declaration is ticked; a default-button press
  // must not get past it either.
  if (!ui.checkBox->isChecked()) return;
  // The box says "do not show again", hence the negation. The setting is written before the dialog
  // ends, so the caller finds the new value when it refreshes the menu.
  signdesk::setAwareness(settingsPath_, !ui.checkBox_nomore->isChecked());
  done(1);
}

void Consapevolezza::rejected() { done(0); }

void Consapevolezza::checkBoxStateChanged(int state) {
  ui.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(state != 0);
}

void Consapevolezza::viewDoc() {
  // As the window's viewing, but the verification time set by the user stays.
  signdesk::ContentView(tmpDir_, this, false).viewDoc(document_);
}

namespace signdesk {

// Looser than awarenessTicked: a value of "TRUE" makes this true and the other false. After
// setAwareness has written the value, both agree.
bool awarenessWanted(const QString& settingsPath) {
  return showAwarenessValue(settingsPath).toLower() == QLatin1String("true");
}

bool awarenessTicked(const QString& settingsPath) {
  return showAwarenessValue(settingsPath) == QLatin1String("true");
}

void setAwareness(const QString& settingsPath, bool on) {
  orvo::SettingsFile(settingsPath).setValue(kKey, on ? QStringLiteral("true") : QString());
}

bool confirmAwareness(Signdesk& window, const QString& document, const QString& tmpDir, const QString& labelText,
                      const QString& declarationText) {
  if (!window.showAwareness()) return true;
  if (prompts().awareness(&window, document, tmpDir, labelText, declarationText, signdeskINI) != 1) return false;
  // Confirming may just have switched the setting off, so the menu entry is brought into line
  // here; a cancelled notice wrote nothing and needs no update.
  window.awarenessMenuUpdate();
  window.repaint();
  return true;
}

}  // namespace signdesk
