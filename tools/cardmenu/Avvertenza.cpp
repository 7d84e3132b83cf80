#include "Avvertenza.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ToolFrame.h"
#include "ToolSettings.h"

namespace cardmenu {

QString termsPath(const QString& documentsDir) {
  return documentsDir + QStringLiteral("/Contratto_Licenza_software.html");
}

bool askConsent(const QString& settingsPath, const QString& termsFile) {
  tools::ToolSettings settings(settingsPath);
  if (settings.text(QStringLiteral("Settings/fexe")) == QLatin1String("1")) return true;
  Avvertenza dialog(nullptr, termsFile);
  if (dialog.exec() != 1) return false;
  settings.setValue(QStringLiteral("Settings/fexe"), 1);
  return true;
}

}  // namespace cardmenu

Avvertenza::Avvertenza(QWidget* parent, const QString& termsFile) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Licenza d'uso TokenUSB"));
  view_ = new QTextEdit(this);
  view_->setReadOnly(true);
  view_->setAcceptRichText(true);
  // The view scrolls: at its 691 x 581 when the row below keeps the form's
  // height, lower when a larger font needs the room for the row.
  view_->setMinimumSize(691, 200);
  box_ = new QCheckBox(QStringLiteral("Accetto i termini e le condizioni d'uso della licenza"), this);
  QFont font = box_->font();
  font.setPointSize(12);
  font.setBold(true);
  box_->setFont(font);
  QPalette palette = box_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::WindowText, QColor(0, 85, 255));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
  box_->setPalette(palette);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setEnabled(false);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  // The form's sizes, or what the texts need in the fonts at hand where that is more.
  auto atLeast = [](QWidget* w, int width, int height) {
    w->setMinimumSize(QSize(width, height).expandedTo(w->sizeHint()));
  };
  atLeast(box_, 435, 23);
  atLeast(ok_, 75, 23);
  atLeast(cancel_, 75, 23);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(box_, &QCheckBox::stateChanged, this, &Avvertenza::stateChanged);

  // The form's places as the least size: the view above, the declaration and
  // the buttons below; a larger font widens the row instead of cutting it.
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(box_);
  row->addStretch(1);
  row->addWidget(ok_);
  row->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 9, 17);
  layout->setSpacing(19);
  layout->addWidget(view_, 1);
  layout->addLayout(row);

  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint);
  const QSize least = QSize(710, 650).expandedTo(layout->totalMinimumSize());
  setMinimumSize(least);
  resize(least);
  loadTerms(termsFile);
}

void Avvertenza::loadTerms(const QString& termsFile) {
  QFile file(termsFile);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    tools::critical(nullptr, QStringLiteral("Errore"),
                    QStringLiteral("Errore nella visualizzazione delle Licenza d'uso: %1").arg(file.errorString()));
    return;
  }
  // Single-byte text (the document is written in the Windows-1252 code page):
  // each byte one Latin-1 character, up to the first zero byte.
  QByteArray bytes = file.readAll();
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  view_->insertHtml(QString::fromLatin1(bytes));
  view_->ensureCursorVisible();
  view_->setTextCursor(QTextCursor(view_->document()));  // the search starts at the beginning
  const QString heading = QStringLiteral("LICENZA D") + QChar(0x92) + QStringLiteral("USO");
  view_->find(heading);
}

void Avvertenza::stateChanged(int state) { ok_->setEnabled(state != 0); }
