/*
 * Joins a time stamp and a signed envelope into one container, and splits such a container again.
 * The work sits in associate and separate, which check their paths in order, call the verifier,
 * write files and return an Outcome without showing anything. The two dialogs fill their fields
 * from the proposal functions and the file choosers, pass the texts on when OK is pressed, show
 * the Outcome and close only if it is marked done. Splitting works on the shared curFile and
 * unpacks below userTmpDir, so both must be set before that dialog is used.
 */
#include "Association.h"

#include "Globals.h"
#include "SafeCopy.h"
#include "SettingsFile.h"
#include "Signdesk.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <TsContainers.h>

#include <openssl/cms.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

namespace signdesk {

namespace {

// Kept untranslated here; each use passes it through tr.
const char kAssociaTitle[] = "Associa Marca a Documento";

QString setting(const char* key) {
  // The settings file is opened anew on each call, so a changed setting counts from the next use;
  // a missing key reads as an empty text.
  return orvo::SettingsFile(signdeskINI).value(QLatin1String(key), QString()).toString();
}

// The last four characters in lower case, blanks trimmed first: " Doc.P7M " gives ".p7m". It fits
// only endings of a dot and three characters, so a longer one in an endsIn list would never match.
QString ending(const QString& path) { return path.trimmed().right(4).toLower(); }
bool endsIn(const QString& path, std::initializer_list<const char*> endings) {
  const QString e = ending(path);
  for (const char* x : endings)
    if (e == QLatin1String(x)) return true;
  return false;
}

// The verifier and the container writers take byte paths, so names are turned into the file
// system's encoding here.
QByteArray path8(const QString& path) { return QFile::encodeName(QDir::toNativeSeparators(path)); }

// Relative names are made absolute first, so "a.p7m" and its full path count as one file. Neither
// file has to exist, which matters for outputs not yet written.
bool samePath(const QString& a, const QString& b) {
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// A file that cannot be opened and an empty one both give an empty array, which decodesWhole then
// rejects.
QByteArray readWhole(const QString& path) {
  QFile f(path);
  return orvo::openRegularFile(f) ? f.readAll() : QByteArray();
}

// done is false, so the dialog stays open and the user can correct the fields.
Outcome fail(Prompts::Kind kind, const QString& title, const QString& text) { return Outcome{kind, title, text, false}; }

// The group box of the two dialogs: a bold copy of the application font.
QGroupBox* groupBox(const QString& title, bool blue) {
  // Created without a parent; the box gets its owner when the dialog adds it to its layout.
  auto* box = new QGroupBox(title);
  QFont bold = tqfont();
  bold.setBold(true);
  box->setFont(bold);
  if (blue) {
    QPalette palette = box->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      palette.setColor(group, QPalette::WindowText, Qt::darkBlue);
    box->setPalette(palette);
  }
  return box;
}

// The application font as it is, not the group box's bold copy.
QFont plainFont() {
  QFont f = tqfont();
  f.setWeight(tqfont().weight());  // set explicitly, so it is not inherited
  return f;
}

// Also parentless: adding the label to a grid hands it to the group box, whose bold font it would
// take over without a font of its own.
QLabel* label(const QString& text) {
  auto* l = new QLabel(text);
  l->setFont(plainFont());
  return l;
}

QLineEdit* field() {
  auto* e = new QLineEdit;
  e->setFont(plainFont());
  return e;
}

// DER that decodes whole as the structure d2i reads.
template <typename T, typename Free>
bool decodesWhole(const QByteArray& der, T* (*d2i)(T**, const unsigned char**, long), Free release) {
  if (der.isEmpty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
  T* value = d2i(nullptr, &p, der.size());
  // d2i moves p past the bytes it used, so p must end exactly at the end of the data. A 100-byte
  // structure followed by 4 stray bytes decodes but is not whole.
  const bool whole = value && p == reinterpret_cast<const unsigned char*>(der.constData()) + der.size();
  if (value) release(value);
  return whole;
}

// The parts the verifier extracted are complete: a CMS envelope (DER, or its
// base64) and a base64 time-stamp reply (.tsr) or token (.tst). A truncated
// container leaves cut parts behind, which are not copied.
bool wellFormedParts(const QString& envelopePath, const QString& stampPath, bool token) {
  QByteArray envelope = readWhole(envelopePath);
  const auto isCms = [](const QByteArray& der) { return decodesWhole(der, d2i_CMS_ContentInfo, CMS_ContentInfo_free); };
  // Raw DER is tried first; only if that fails are the bytes taken as base64 and decoded once
  // more.
  if (!isCms(envelope) && !isCms(QByteArray::fromBase64(envelope))) return false;
  const QByteArray stamp = QByteArray::fromBase64(readWhole(stampPath));
  // The stamp is expected in base64 only. A token is a bare PKCS7 structure, a reply wraps it in a
  // TS_RESP, so the wrong flag makes a good stamp fail.
  return token ? decodesWhole(stamp, d2i_PKCS7, PKCS7_free) : decodesWhole(stamp, d2i_TS_RESP, TS_RESP_free);
}

}  // namespace

QString associationProposal(const QString& chosen, const QString& associa, const QString& extRidotta) {
  // Drops the four characters of the ending; changing separators keeps the length, so
  // chosen.size() still fits. From "a.p7m" come "a.m7m" for M7M, "a.tsd" when extRidotta is "1"
  // and "a.p7m.tsd" otherwise; "a.tsr" gives the same three names.
  const QString base = QDir::toNativeSeparators(chosen).left(chosen.size() - 4);
  if (associa == QLatin1String("M7M")) return base + QStringLiteral(".m7m");
  return base + (extRidotta == QLatin1String("1") ? ".tsd" : ".p7m.tsd");
}

// The checks run stamp, envelope, output, and the first that fails decides the message. Nothing is
// written until the verifier has returned 1 and the output is known to differ from both inputs.
Outcome associate(const QString& stampGiven, const QString& envelopeGiven, const QString& outputGiven) {
  const QString title = QObject::tr(kAssociaTitle);
  const QString stamp = stampGiven.trimmed(), envelope = envelopeGiven.trimmed(), output = outputGiven.trimmed();
  const auto warn = [&](const char* text) { return fail(Prompts::Warning, title, QObject::tr(text)); };
  if (stamp.isEmpty()) return warn("Marca Temporale non valorizzata");
  if (!endsIn(stamp, {".tsr", ".tst"})) return warn("La Marca Temporale deve avere estensione .tsr (o .tst)");
  if (!QFileInfo(stamp).isFile()) return warn("Marca Temporale inesistente");
  if (envelope.isEmpty()) return warn("File Firmato non valorizzato");
  if (!endsIn(envelope, {".p7m"})) return warn("Il File Firmato deve avere estensione .p7m");
  if (!QFileInfo(envelope).isFile()) return warn("File Firmato inesistente");
  if (output.isEmpty()) return warn("File marcato risultante non valorizzato");
  if (!endsIn(output, {".m7m", ".tsd"})) return warn("Il file marcato risultante deve avere l'estensione .m7m");

  // Joined only once the verifier confirms the stamp is a valid stamp of exactly
  // this envelope's bytes.
  if (crypto().verifyDocument(path8(stamp), path8(envelope), true) != 1)
    return fail(Prompts::Critical, title,
                QObject::tr("La marca temporale: '%1'\n\nnon è relativa al file firmato: '%2'\n").arg(stamp, envelope));
  QFile file(stamp);
  if (!orvo::openRegularFile(file))
    return fail(Prompts::Critical, title, QObject::tr("Impossibile trovare il file %1").arg(stamp));
  const QByteArray text = file.readAll();  // whole, whatever its length
  // Prepared ahead because the refusal below and a failed write both return it.
  const Outcome creationError = fail(Prompts::Critical, title, QObject::tr("Errore nella creazione del file marcato"));
  // An output over one of its own inputs would destroy it.
  if (samePath(output, stamp) || samePath(output, envelope) || text.contains('\0')) return creationError;
  const QByteArray out = path8(output), env = path8(envelope);
  // The checks above leave only .m7m and .tsd, so anything else here is .tsd. kvMakeTSD is given
  // no length for the stamp text, which is why a text holding a NUL was refused before.
  const int result = ending(output) == QLatin1String(".m7m")
                         ? kvMakeMIME(out.constData(), env.constData(), text.constData(), text.size(), "Signdesk", false)
                         : kvMakeTSD(out.constData(), env.constData(), text.constData());
  if (result != 0) return creationError;
  return Outcome{Prompts::Information, title, QObject::tr("Operazione eseguita correttamente"), true};
}

// "a.m7m" gives "a.p7m" and "a.tsr". For a .tsd, extRidotta tells whether .p7m was left out of the
// name: "a.tsd" with "1" and "a.p7m.tsd" without it both give "a.p7m" and "a.tst". Any other
// ending leaves both names empty.
SeparationNames separationProposal(const QString& current, const QString& extRidotta) {
  SeparationNames n;
  const QString kind = current.trimmed().right(4).toLower();
  if (kind == QLatin1String(".m7m")) {
    n.envelope = current.left(current.size() - 4) + QStringLiteral(".p7m");
    // Replaces in a copy, because QString::replace changes the string it is called on and the
    // envelope name must stay.
    n.stamp = QString(n.envelope).replace(QLatin1String(".p7m"), QLatin1String(".tsr"));
  } else if (kind == QLatin1String(".tsd")) {
    n.envelope = current.left(current.size() - 4);
    if (extRidotta == QLatin1String("1")) n.envelope += QStringLiteral(".p7m");
    n.stamp = QString(n.envelope).replace(QLatin1String(".p7m"), QLatin1String(".tst"));
  }
  return n;
}

// "doc.p7m.tsd" first loses ".tsd", then is cut before ".p7m", leaving "doc". separate relies on
// this result to find the extracted parts, so it has to match the verifier's own naming.
QString extractionBase(const QString& fileName) {
  QString c = fileName;
  const int dot = c.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) c.truncate(dot);
  int cut = -1;
  for (const char* e : {".p7m", ".m7m", ".tsd"}) {
    const int at = c.indexOf(QLatin1String(e), 0, Qt::CaseInsensitive);
    // Keeps the earliest hit of the three endings, whatever their order in the list: "a.m7m.p7m"
    // has .p7m at 5 and .m7m at 1, and becomes "a".
    if (at >= 0 && (cut < 0 || at < cut)) cut = at;
  }
  if (cut >= 0) c.truncate(cut);
  return c;
}

// Checks the names, extracts into a temporary folder, tests the extracted parts and only then
// touches the outputs, so a damaged container leaves existing files alone.
Outcome separate(const QString& current, const QString& envelopeGiven, const QString& stampGiven,
                 const QString& tmpDir) {
  const QString warnTitle = QObject::tr("Separa Marca da Documento");
  const QString errorTitle = QObject::tr("Separa Marca temporale da documento");
  const QString envelope = envelopeGiven.trimmed(), stamp = stampGiven.trimmed();
  const auto warn = [&](const char* text) { return fail(Prompts::Warning, warnTitle, QObject::tr(text)); };
  if (envelope.isEmpty()) return warn("File Firmato non valorizzato");
  if (!endsIn(envelope, {".p7m"})) return warn("Il File Firmato deve avere l'estensione .p7m");
  if (stamp.isEmpty()) return warn("Marca Temporale non valorizzata");
  if (!endsIn(stamp, {".tsr", ".tst"})) return warn("La Marca Temporale deve avere l'estensione .tsr oppure .tst");
  const Outcome error = fail(Prompts::Critical, errorTitle, QObject::tr("Errore nella separazione della Marca Temporale"));
  // Neither output may replace the container itself, nor both the same file.
  if (samePath(envelope, current) || samePath(stamp, current) || samePath(envelope, stamp)) return error;

  // A fresh private folder (mode 0700): no stale file of an earlier run or of
  // another container can stand in for this one's parts.
  QTemporaryDir folder(tmpDir + QStringLiteral("/separa-XXXXXX"));
  // Not valid means the folder could not be created, for instance because tmpDir does not exist.
  // Otherwise QTemporaryDir deletes it with its contents on every return below.
  if (!folder.isValid()) return error;
  // The second argument is the folder to extract into, whereas associate passes the envelope in
  // that place.
  crypto().verifyDocument(path8(current), path8(folder.path()), true);  // only the parts written count
  const QString c = folder.path() + QLatin1Char('/') + extractionBase(QFileInfo(current.trimmed()).fileName());
  const QString e = c + QStringLiteral(".p7m");
  // The container's ending decides which stamp to look for: "doc.p7m.tsd" must yield "doc.p7m" and
  // "doc.tst", "doc.m7m" must yield "doc.p7m" and "doc.tsr".
  const QString t = c + (current.trimmed().right(4).toLower() == QLatin1String(".tsd") ? ".tst" : ".tsr");
  if (!QFileInfo(e).isFile() || !QFileInfo(t).isFile() || !wellFormedParts(e, t, t.endsWith(QLatin1String(".tst"))))
    return error;
  // Both copies are tried; an existing output is replaced only by a complete copy.
  const bool envelopeCopied = orvo::copyFileSafely(e, envelope);
  const bool stampCopied = orvo::copyFileSafely(t, stamp);
  if (!envelopeCopied || !stampCopied) return error;
  return Outcome{Prompts::Information, QObject::tr("Separa Marca Temporale da documento"),
                 QObject::tr("Operazione eseguita correttamente"), true};
}

// ---- AssociaMarca ----

AssociaMarca::AssociaMarca(QWidget* parent) : QDialog(parent) {
  // The layouts take care of ownership: widgets made without a parent below become children of the
  // dialog or of their group box when added.
  auto* top = new QVBoxLayout(this);
  QGroupBox* inputs = groupBox(tr("Ricerca e seleziona Marca e File da associare"), true);
  auto* grid = new QGridLayout(inputs);
  stampEdit = field();
  envelopeEdit = field();
  grid->addWidget(label(tr("Marca Temporale (.tsr .tst):")), 0, 0);
  grid->addWidget(stampEdit, 0, 1);
  grid->addWidget(createButton(tr("&Sfoglia..."), SLOT(browseTSR())), 0, 2);
  grid->addWidget(label(tr("File Firmato (.p7m):")), 1, 0);
  grid->addWidget(envelopeEdit, 1, 1);
  grid->addWidget(createButton(tr("&Sfoglia..."), SLOT(browseP7M())), 1, 2);
  top->addWidget(inputs);
  QGroupBox* result = groupBox(tr("Scelta (o conferma) del file marcato risultante"), false);
  auto* grid2 = new QGridLayout(result);
  outputEdit = field();
  grid2->addWidget(label(tr("File Marcato risultante: ")), 0, 0);
  grid2->addWidget(outputEdit, 0, 1);
  grid2->addWidget(createButton(tr("&Sfoglia..."), SLOT(browseMIME())), 0, 2);
  top->addWidget(result);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal);
  buttons->setFont(tqfont());
  okButton = new QPushButton(QIcon(QStringLiteral(":/Resources/ok.png")), tr("&Ok"));
  cancelButton = new QPushButton(QIcon(QStringLiteral(":/Resources/cancel.png")), tr("&Annulla"));
  buttons->addButton(okButton, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancelButton, QDialogButtonBox::RejectRole);
  // Without this a dialog button that gets the focus also becomes the one Enter presses;
  // createButton does the same for the browse buttons.
  okButton->setAutoDefault(false);
  cancelButton->setAutoDefault(true);
  cancelButton->setDefault(true);  // Enter cancels
  // Goes to okClicked and not to accept(), since the dialog must survive a failed attempt.
  connect(buttons, &QDialogButtonBox::accepted, this, &AssociaMarca::okClicked);
  connect(buttons, &QDialogButtonBox::rejected, this, &AssociaMarca::rejectClicked);
  top->addWidget(buttons);

  setWindowTitle(tr("Associazione Marca a Documento"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/mark.png")));
  setMaximumHeight(250);
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint);
  setWindowModality(Qt::WindowModal);
}

// member is a SLOT() text that Qt looks up at run time, so renaming a slot without changing its
// text still compiles but leaves the button without effect.
QPushButton* AssociaMarca::createButton(const QString& text, const char* member) {
  auto* b = new QPushButton(text);
  b->setFont(plainFont());
  b->setAutoDefault(false);
  connect(b, SIGNAL(clicked()), this, member);
  return b;
}

// The output is proposed only while its field is empty, so a name typed or proposed earlier is
// kept. Choosing "a.tsr" and then "b.p7m" leaves the proposal made from "a.tsr".
void AssociaMarca::chosen(QLineEdit* target, const QString& name) {
  target->setText(QDir::toNativeSeparators(name));
  if (outputEdit->text().isEmpty())
    outputEdit->setText(associationProposal(name, setting("Settings/Associa"), setting("Settings/extRidottaTSD")));
}

void AssociaMarca::browseTSR() {
  const QString name = prompts().openFilteredFileName(this, tr("Selezione Marca Temporale (.tsr .tst)"), QDir::homePath(),
                                                        tr("Marca Temporale (*.tsr *.tst)"));
  if (name.isEmpty()) return;
  // The filter only narrows what the chooser lists, so the ending is checked again; a wrong one
  // leaves the field as it was.
  if (!endsIn(name, {".tsr", ".tst"})) {
    prompts().message(this, Prompts::Warning, tr(kAssociaTitle), tr("La marca temporale deve avere estensione .tsr (o .tst)"));
    return;
  }
  chosen(stampEdit, name);
}

void AssociaMarca::browseP7M() {
  const QString name = prompts().openFilteredFileName(this, tr("Selezione File Firmato .p7m"), QDir::homePath(),
                                                        tr("File Firmato (*.p7m)"));
  if (name.isEmpty()) return;
  if (!endsIn(name, {".p7m"})) {
    prompts().message(this, Prompts::Warning, tr(kAssociaTitle), tr("Il file firmato deve avere estensione .p7m"));
    return;
  }
  chosen(envelopeEdit, name);
}

void AssociaMarca::browseMIME() {
  // The setting fixes both the filter and the one ending accepted here, while associate takes .m7m
  // or .tsd typed into the field whatever the setting says.
  const bool m7m = setting("Settings/Associa") == QLatin1String("M7M");
  const QString name =
      m7m ? prompts().saveFileName(this, tr("Selezione file risultante (.m7m)"), QDir::homePath(),
                                   tr("File risultante (*.m7m)"))
          : prompts().saveFileName(this, tr("Selezione file risultante (.tsd)"), QDir::homePath(),
                                   tr("File risultante (*.tsd)"));
  if (name.isEmpty()) return;
  if (!endsIn(name, {m7m ? ".m7m" : ".tsd"})) {
    prompts().message(this, Prompts::Warning, tr(kAssociaTitle),
                      tr("Il file marcato risultante deve avere l'estensione .tsd oppure .m7m"));
    return;
  }
  outputEdit->setText(QDir::toNativeSeparators(name));
}

void AssociaMarca::okClicked() {
  // The texts go in as typed; associate trims and checks them, including names that never went
  // through a chooser.
  const Outcome o = associate(stampEdit->text(), envelopeEdit->text(), outputEdit->text());
  prompts().message(this, o.kind, o.title, o.text);
  if (o.done) done(1);
}

// Ends exec() with 0, the value of QDialog::Rejected; success ends it with 1.
void AssociaMarca::rejectClicked() { done(0); }
// Closing the window writes nothing, as only okClicked calls associate.
void AssociaMarca::closeEvent(QCloseEvent* event) { event->accept(); }

// ---- SeparaMarca ----

SeparaMarca::SeparaMarca(QWidget* parent) : QDialog(parent) {
  auto* top = new QVBoxLayout(this);
  QGroupBox* outputs = groupBox(tr("Scelta (o conferma) dei file risultanti dalla separazione"), true);
  auto* grid = new QGridLayout(outputs);
  envelopeEdit = field();
  stampEdit = field();
  grid->addWidget(label(tr("File Firmato (.p7m):")), 0, 0);
  grid->addWidget(envelopeEdit, 0, 1);
  grid->addWidget(createButton(tr("&Sfoglia..."), SLOT(browseP7M())), 0, 2);
  grid->addWidget(label(tr("Marca Temporale (.tsr .tst):")), 1, 0);
  grid->addWidget(stampEdit, 1, 1);
  grid->addWidget(createButton(tr("&Sfoglia..."), SLOT(browseTSR())), 1, 2);
  top->addWidget(outputs);
  auto* buttons = new QDialogButtonBox(Qt::Horizontal);
  buttons->setFont(tqfont());
  okButton = new QPushButton(tr("&Ok"));
  cancelButton = new QPushButton(tr("&Annulla"));
  buttons->addButton(okButton, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancelButton, QDialogButtonBox::RejectRole);
  okButton->setAutoDefault(false);
  cancelButton->setAutoDefault(true);
  // As in the other dialog, Enter cancels, so files are written only on a deliberate OK.
  cancelButton->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &SeparaMarca::okClicked);
  connect(buttons, &QDialogButtonBox::rejected, this, &SeparaMarca::rejectClicked);
  top->addWidget(buttons);

  // The proposal is made once, while the dialog is built. okClicked reads curFile again, so
  // curFile must not change while the dialog is open.
  const SeparationNames names = separationProposal(curFile, setting("Settings/extRidottaTSD"));
  envelopeEdit->setText(names.envelope);
  stampEdit->setText(names.stamp);
  setWindowTitle(tr("Separazione Marca da Documento"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/mark.png")));
  setMaximumHeight(80);
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint);
  setWindowModality(Qt::WindowModal);
}

QPushButton* SeparaMarca::createButton(const QString& text, const char* member) {
  auto* b = new QPushButton(text);
  b->setFont(plainFont());
  b->setAutoDefault(false);
  connect(b, SIGNAL(clicked()), this, member);
  return b;
}

void SeparaMarca::browseP7M() {
  // Starts from the name already in the field, not from the home folder, so the proposal can be
  // confirmed as it is.
  const QString name = prompts().saveFileName(this, tr("Selezione File Firmato .p7m"), envelopeEdit->text(),
                                               tr("File Firmato (*.p7m)"));
  if (name.isEmpty()) return;
  if (!endsIn(name, {".p7m"})) {
    prompts().message(this, Prompts::Warning, tr("Separa Marca da Documento"),
                      tr("Il file firmato deve avere l'estensione .p7m"));
    return;
  }
  envelopeEdit->setText(QDir::toNativeSeparators(name));
}

void SeparaMarca::browseTSR() {
  const QString name = prompts().saveFileName(this, tr("Selezione Marcatura Temporale .tsr (.tst)"),
                                               stampEdit->text(), tr("File Marcato (*.tsr *.tst)"));
  if (name.isEmpty()) return;
  if (!endsIn(name, {".tsr", ".tst"})) {
    prompts().message(this, Prompts::Warning, tr("Separa Marca da Documento"),
                      tr("La Marcatura Temporale deve avere l'estensione .tsr (o .tst)"));
    return;
  }
  stampEdit->setText(QDir::toNativeSeparators(name));
}

void SeparaMarca::okClicked() {
  Outcome o;
  {
    // Override cursors are stacked, so each set needs its restore. It comes before the message
    // box, which would otherwise show the wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    o = separate(curFile, envelopeEdit->text(), stampEdit->text(), userTmpDir);
    QApplication::restoreOverrideCursor();
  }
  prompts().message(this, o.kind, o.title, o.text);
  // After an error the dialog stays open with its names; separate starts again in a new folder on
  // the next OK.
  if (o.done) done(1);
}

void SeparaMarca::rejectClicked() { done(0); }
void SeparaMarca::closeEvent(QCloseEvent* event) { event->accept(); }

// exec() blocks until the dialog ends, so the dialog can live on the stack; its result is not
// needed because okClicked has already shown the outcome.
void associaMarca() {
  AssociaMarca dialog;
  dialog.exec();
}

// The window argument is not used: the container comes from curFile.
void separaMarca(Signdesk&) {
  SeparaMarca dialog;
  dialog.exec();
}

}  // namespace signdesk
