/*
 * Builds and shows the details dialog for the certificate in one row of the signature or
 * time-stamp table, and saves the certificate text on request. The row and the timeStamp flag must
 * belong together, since the flag picks both the global table and the set of columns.
 * detailLines() turns the row into thirteen lines, asking the certificate itself for what the
 * table lacks, and ShowCertsTab cuts that list into titled boxes by index. The window's position
 * and size go to the settings file both from the Annulla button and from a window close.
 */
#include "CertificateDetails.h"

#include <kvcrypto.h>

#include "SafeCopy.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Globals.h"
#include "Services.h"
#include "SettingsFile.h"

namespace signdesk {

namespace {

// Read with fromLatin1(), like the names in keyUsageText(), so it must stay plain ASCII; accented
// literals here go through fromUtf8().
const char* const kNotIncluded = "(non incluso nel certificato)";

QString cell(const QTableWidget& t, int row, int column) {
  // QTableWidget returns null for a cell that was never filled and for a row or column out of
  // range; both read as empty text.
  const QTableWidgetItem* item = t.item(row, column);
  return item ? item->text() : QString();
}

}  // namespace

QString keyUsageText(unsigned char usage) {
  struct Bit {
    unsigned char bit;
    const char* name;
  };
  // The table's order sets the order of the names, not the bit values: 0xC0 gives "Non Ripudio,
  // Firma digitale". The four low bits have no entry, so 0x0F gives an empty string.
  static const Bit bits[] = {
      {0x40, "Non Ripudio"}, {0x80, "Firma digitale"}, {0x20, "Crittografia chiave"}, {0x10, "Crittografia dati"}};
  QStringList names;
  for (const Bit& b : bits)
    if (usage & b.bit) names << QString::fromLatin1(b.name);
  return names.join(QStringLiteral(", "));
}

QString certificateKeyUsage(const QByteArray& certificate) {
  // The library call takes a non-const buffer; data() on this copy detaches it, so the caller's
  // bytes stay untouched.
  QByteArray bytes = certificate;
  if (bytes.isEmpty()) return QString();
  unsigned char usage = 0;
  if (kvGetUsageMode(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size()), usage) != 0)
    return QString();
  return keyUsageText(usage);
}

QString certificateSerial(const QByteArray& certificate) {
  QByteArray bytes = certificate;
  if (bytes.isEmpty()) return QString();
  unsigned long serial = 0;
  // A serial of 0 counts as a failed read, which leaves the line blank. A serial of 255 comes out
  // as "ff".
  if (kvX509GetSerial(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size()), &serial) != 0 ||
      serial == 0)
    return QString();
  return QString::number(static_cast<qulonglong>(serial), 16);
}

QStringList detailLines(const QTableWidget& t, int row, bool timeStamp, const QString& certificate) {
  // Column of each line in the signature table and in the time-stamp table; -1:
  // no cell (a computed or empty text).
  struct Line {
    const char* pattern;
    int signatureColumn;
    int stampColumn;
    bool unit;
    bool date;
  };
  // The position of a line is fixed by its users: the loop bound, the tests on i below, the groups
  // in ShowCertsTab and its thirteen blank lines must all change with it.
  static const Line lines[] = {
      {"<b>Nome Comune (CN)</b>: %1", 3, 1, false, false},
      {nullptr, 5, -1, false, false},  // fiscal code: its own pattern per table
      {"<b>Organizzazione (O)</b>: %1", 7, 12, false, false},
      {"<b>Unità Organizzativa (OU)</b>: %1", 8, 9, true, false},
      {"<b>Nome Comune (CN)</b>: %1", 4, 2, false, false},
      {"<b>Organizzazione (O)</b>: %1", 21, 10, false, false},
      {"<b>Unità Organizzativa (OU)</b>: %1", 22, 11, true, false},
      {"<b>Rilasciato il</b>: %1", 10, 5, false, true},
      {"<b>Scade il</b>: %1", 11, 6, false, true},
      {"<b>Utilizzo chiave</b>: %1", -1, -1, false, false},
      {"<b>Numero seriale</b>: %1", 23, -1, false, false},
      {"<b>Limite di valore</b>: %1", 14, -1, false, false},
      {"<b>Utilizzo d'uso</b>: %1", 15, -1, false, false},
  };
  const QByteArray bytes = certificate.toLocal8Bit();
  QStringList out;
  for (int i = 0; i < 13; ++i) {
    const Line& l = lines[i];
    const int column = timeStamp ? l.stampColumn : l.signatureColumn;
    QString value = column >= 0 ? cell(t, row, column) : QString();
    if (i == 9) value = certificateKeyUsage(bytes);
    if (i == 10 && timeStamp) value = certificateSerial(bytes);
    // Only the two unit lines spell out a missing value; elsewhere an empty value leaves the label
    // with nothing after it.
    if (l.unit && value.isEmpty()) value = QString::fromLatin1(kNotIncluded);
    if (l.date) value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString pattern = l.pattern   ? QString::fromUtf8(l.pattern)
                            : timeStamp ? QStringLiteral("<b>Codice Fiscale:</b> %1")
                                        : QStringLiteral("<b>Codice Fiscale</b>: %1");
    // The labels are rich text: a certificate's names are shown, never read as
    // markup.
    out << pattern.arg(value.toHtmlEscaped());
  }
  return out;
}

ShowCertsTab::ShowCertsTab(QWidget* parent, const QString& certificate, int row, int timeStamp) : QWidget(parent) {
  const QTableWidget* table = timeStamp ? tableWidgetTS : tableWidget;
  QStringList lines;
  if (table) {
    lines = detailLines(*table, row, timeStamp != 0, certificate);
  } else {
    // The loop below reads indexes 0 to 12, so without a table blank lines keep at() within range.
    for (int i = 0; i < 13; ++i) lines << QString();
  }
  struct Group {
    const char* title;
    int first, count;
  };
  // The ranges cover the thirteen lines without gap or overlap: 4 + 3 + 2 + 4 = 13, each group
  // starting where the one before it ends.
  static const Group groups[] = {
      {"Rilasciato a", 0, 4}, {"Rilasciato da", 4, 3}, {"Validità", 7, 2}, {"Altre informazioni", 9, 4}};
  auto* layout = new QVBoxLayout(this);
  for (const Group& g : groups) {
    // Boxes and labels are created without a parent; the layout they are added to gives them one,
    // which then deletes them.
    auto* box = new QGroupBox(QString::fromUtf8(g.title));
    auto* boxLayout = new QVBoxLayout(box);
    for (int i = g.first; i < g.first + g.count; ++i) {
      auto* label = new QLabel(lines.at(i));
      label->setTextFormat(Qt::RichText);
      labels << label;
      boxLayout->addWidget(label);
    }
    layout->addWidget(box);
  }
  auto* note = new QGroupBox(QStringLiteral("Note"));
  auto* noteLayout = new QVBoxLayout(note);
  auto* noteLabel =
      new QLabel(QStringLiteral("Per ulteriori dettagli sul certificato clicca "
                                "sul tasto \"Salva file..\" "));
  labels << noteLabel;
  noteLayout->addWidget(noteLabel);
  layout->addWidget(note);
  layout->addStretch();
}

ShowCerts::ShowCerts(QWidget* parent, const QString& certificate, int row, int timeStamp)
    : QDialog(parent), certificate_(certificate) {
  tabs_ = new QTabWidget;
  page_ = new ShowCertsTab(nullptr, certificate, row, timeStamp);
  tabs_->addTab(page_, QStringLiteral("Generale"));
  auto* save = new QPushButton(QStringLiteral("&Salva su file.."));
  save->setDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("&Annulla"));
  cancel->setAutoDefault(true);
  // Annulla starts as the default button, so Enter does not begin a save when the dialog opens.
  cancel->setDefault(true);
  buttons_ = new QDialogButtonBox(Qt::Horizontal);
  buttons_->addButton(save, QDialogButtonBox::AcceptRole);
  buttons_->addButton(cancel, QDialogButtonBox::RejectRole);
  // The button roles raise these signals, and neither closes the dialog by itself: rejectClicked()
  // does so, while okClicked() leaves it open after a save.
  connect(buttons_, &QDialogButtonBox::accepted, this, &ShowCerts::okClicked);
  connect(buttons_, &QDialogButtonBox::rejected, this, &ShowCerts::rejectClicked);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);
  setWindowTitle(QStringLiteral("Configurazioni"));
  resize(620, 500);
}

void ShowCerts::closeEvent(QCloseEvent* event) {
  // Closing the window does not pass through rejectClicked(), so the geometry is stored here as
  // well.
  writeSettings();
  event->accept();
}

void ShowCerts::okClicked() {
  const QString name =
      prompts().saveFileName(this, QStringLiteral("Salva certificato su file"), QStringLiteral("certificate.cer"),
                             QStringLiteral("All Files (*);;Certificati (*.cer)"));
  // Without a file name nothing is written and no message is shown.
  if (name.isEmpty()) return;
  // Written beside the target and put in its place only when complete: a failed
  // write leaves an existing file as it was and is not reported as saved.
  if (!orvo::writeFileSafely(name, certificate_.toLocal8Bit())) return;
  prompts().message(this, Prompts::Information, QStringLiteral("OrVo"), QStringLiteral("Certificato salvato su file"));
}

void ShowCerts::rejectClicked() {
  writeSettings();
  done(0);
}

void ShowCerts::writeSettings() {
  orvo::SettingsFile ini(signdeskINI);
  ini.setValue(QStringLiteral("Windows/showCerts_pos"), pos());
  ini.setValue(QStringLiteral("Windows/showCerts_size"), size());
}

}  // namespace signdesk
