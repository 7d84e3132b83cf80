/*
 * Does the work behind the two box windows: it names outputs, checks the device and the PIN, picks
 * the encryption certificate and runs over the files. A window calls prepareStartup and then
 * checkLogin; a later run calls chooseCertificate, which has the library write a list file and
 * gives it to pickCertificate. Both runs share the runFiles loop. Device and certificate failures
 * leave as exceptions through fail, while a failed file is reported by the returned RunEnd.
 * openAndLogin returns with the session open, and its caller must end it with kvLogout and
 * kvFinalize.
 */
#include "BoxCore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cstring>

#include "Exception.h"
#include "PinOperation.h"
#include "ToolFrame.h"
#include "UserTmpDir.h"
#include "kvcrypto.h"
#include "Backup.h"

namespace tools {

QString pin;

void wipePin() {
  pin.fill(QChar(0));
  pin.clear();
}

namespace {

// The library's fixed buffers: 128 bytes for the reader name and the paths, 64
// for the module path, 4096 for a certificate's PEM text.
constexpr int kMaxPath = 127;
constexpr int kMaxPem = 4096;
const char kPemEnd[] = "-----END CERTIFICATE-----";

// Takes back one wait cursor before throwing, since the caller's own restore is skipped by the
// exception. With no override cursor set, the restore does nothing, so fail may be called in
// either state.
[[noreturn]] void fail(Exception::Code code) {
  QApplication::restoreOverrideCursor();
  throw Exception(code);
}

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// The device part of the settings, checked against the library's buffers.
struct Device {
  QByteArray reader;
  QByteArray module;
  unsigned long slot = 0;
  QByteArray atrTable;
  // A reader name wins over a module: with both set the card path is used, and the module is then
  // looked up from the card's ATR.
  bool tokenPath() const { return reader.isEmpty() && !module.isEmpty(); }
};

Device deviceOf(const ToolSettings& settings, const QString& atrTable) {
  Device d;
  d.reader = settings.readerName();
  d.module = settings.modulePath().toLocal8Bit();
  d.slot = settings.slot();
  d.atrTable = QFile::encodeName(atrTable);
  // Sizes are counted in bytes after encoding, not in characters: in UTF-8 an "è" takes two. The
  // limit of 127 leaves room for the closing zero in a 128-byte buffer.
  if (d.reader.size() > kMaxPath || d.module.size() > kMaxModulePath || d.atrTable.size() > kMaxPath)
    fail(Exception::TokenConnection);
  return d;
}

}  // namespace

QStringList boxFiles(const QStringList& arguments) {
  QStringList files;
  // The loop variable is a copy on purpose: remove changes the string in place, and the argument
  // list is const.
  for (QString a : arguments) files << a.remove(QLatin1Char('"'));
  return files;
}

QStringList typedFiles(const QString& text) {
  // Quotes go first, so that blanks just inside them are trimmed as well.
  const QString path = QString(text).remove(QLatin1Char('"')).trimmed();
  return path.isEmpty() ? QStringList() : QStringList{path};
}

QString fileFieldText(const QStringList& files) {
  if (files.isEmpty()) return QString();
  if (files.size() == 1) return files.first();
  return QStringLiteral("Selezionati %1 file").arg(files.size());
}

QString firstFolder(const QStringList& files) {
  return files.isEmpty() ? QString() : QFileInfo(files.first()).absolutePath();
}

// "/tmp/out" becomes "/tmp/out/", while "/tmp/out/" stays as it is. An empty folder would become
// "/", the root, so the caller must refuse it first, as formReady does.
QString folderPrefix(const QString& folder) {
  QString f = folder;
  if (!f.endsWith(QLatin1Char('/')) && !f.endsWith(QLatin1Char('\\'))) f += QLatin1Char('/');
  return QDir::toNativeSeparators(f);
}

// "a.pdf" for "/out" gives "/out/a.pdf.p7e". Entry i belongs to files[i], and runFiles relies on
// that pairing.
QStringList sealOutputNames(const QString& folder, const QStringList& files) {
  const QString prefix = folderPrefix(folder);
  QStringList out;
  for (const QString& f : files) out << prefix + fileName(f) + QStringLiteral(".p7e");
  return out;
}

QStringList openOutputNames(const QString& folder, const QStringList& files) {
  const QString prefix = folderPrefix(folder);
  QStringList out;
  // "a.pdf.p7e" gives "a.pdf". A name without the suffix is unchanged, so in its own folder it
  // names the input itself, which namesAnInput catches during the run.
  for (const QString& f : files) out << prefix + fileName(f).remove(QStringLiteral(".p7e"));
  return out;
}

bool namesAnInput(const QString& output, const QStringList& files) {
  // canonicalFilePath resolves links and ".." and is empty for a path that does not exist. Without
  // the test for empty, a new output would match an input that does not exist either.
  const QString target = QFileInfo(output).canonicalFilePath();
  if (target.isEmpty()) return false;  // does not exist
  for (const QString& f : files)
    if (QFileInfo(f).canonicalFilePath() == target) return true;
  return false;
}

void prepareStartup(const ToolSettings& settings, const QString& shareDir) {
  orvo::makeUserTmpDir();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QByteArray ca = QFile::encodeName(shareDir);
  // pvInit reports failure with 0, the reverse of the kv calls in this file, where 0 is success.
  if (pvInit(ca.data(), nullptr, 0, 1, 2) == 0) fail(Exception::VerifierInit);
  QApplication::restoreOverrideCursor();
  // One setting that is not empty is enough here; whether it leads to a usable device shows at the
  // login.
  if (settings.text(QStringLiteral("Settings/reader")).isEmpty() &&
      settings.text(QStringLiteral("Settings/p11lib")).isEmpty() &&
      settings.text(QStringLiteral("Settings/p11slot")).isEmpty())
    fail(Exception::TokenConnection);
}

void openAndLogin(const ToolSettings& settings, const QString& atrTable, const QString& pinText) {
  const Device d = deviceOf(settings, atrTable);
  KvDevice device;
  if (d.tokenPath()) {
    if (device.openToken(d.module, d.slot) != 0) fail(Exception::TokenConnection);
    // This test comes before the login, so a token that answers 1 is closed without the PIN being
    // sent.
    if (kvCNSToBeActivated(static_cast<long>(d.slot)) == 1) {
      device.finalize();
      fail(Exception::TokenConnection);
    }
  } else if (device.openCard(d.reader, d.atrTable) != 0) {
    device.finalize();
    fail(Exception::TokenConnection);
  }
  if (device.login(pinText.toLatin1()) != 0) {
    device.finalize();
    fail(Exception::TokenConnection);
  }
}

void checkLogin(const ToolSettings& settings, const QString& atrTable, const QString& pinText) {
  openAndLogin(settings, atrTable, pinText);
  kvLogout();
  kvFinalize();
}

QString certificateListPath() {
  return QDir::toNativeSeparators(orvo::makeUserTmpDir() + QStringLiteral("/certificatiFromToken.txt"));
}

// Reads records of PEM lines up to the END line followed by three lines: the key id, one line not
// used here, and the non-repudiation mark. All three are read before any is judged, so that
// continue starts at the next record. An end of file between records means that none qualified;
// inside a record it means a broken list.
BoxCertificate pickCertificate(QIODevice& list) {
  for (;;) {
    if (list.atEnd()) fail(Exception::NoCipherCertificate);
    QByteArray pem;
    for (;;) {
      if (list.atEnd()) fail(Exception::TokenConnection);
      const QByteArray line = list.readLine();
      pem += line;
      if (line.contains(kPemEnd)) break;
    }
    QByteArray fields[3];
    for (QByteArray& f : fields) {
      if (list.atEnd()) fail(Exception::TokenConnection);
      f = list.readLine().trimmed();
    }
    if (fields[2] == "1") continue;  // non-repudiation: the signing certificate
    if (pem.size() > kMaxPem) fail(Exception::NoCipherCertificate);
    unsigned char usage = 0;
    if (kvGetUsageMode(reinterpret_cast<unsigned char*>(pem.data()), pem.size(), usage) != 0)
      fail(Exception::NoCipherCertificate);
    // Either bit is enough: a usage of 0xA0 leaves 0x20 and is taken, while 0x80 leaves 0 and the
    // loop reads the next record.
    if (usage & 0x30) return BoxCertificate{pem, fields[0]};  // keyEncipherment or dataEncipherment
  }
}

BoxCertificate chooseCertificate(const ToolSettings& settings, const QString& atrTable, const QString& listPath) {
  const Device d = deviceOf(settings, atrTable);
  QByteArray listName = QFile::encodeName(listPath);
  if (listName.size() > kMaxPath) fail(Exception::TokenConnection);
  // A list left by an earlier run must not pass for this token's.
  QFile::remove(listPath);
  if (d.tokenPath()) {
    // A copy is needed because data() on the const d gives a const pointer; the card branch copies
    // for the same reason.
    QByteArray module = d.module;
    if (ReadCertLiteHIDNew(module.data(), static_cast<int>(d.slot), listName.data()) != 0)
      fail(Exception::TokenCertificates);
  } else {
    char found[64];
    std::memset(found, 0, sizeof found);
    QByteArray reader = d.reader;
    QByteArray table = d.atrTable;
    if (kvGetPKCS11FromATRLite(reader.data(), found, table.data()) != 0) fail(Exception::TokenConnection);
    // Guarantees a terminator inside the 64 bytes before found is read as a string.
    found[63] = 0;
    if (ReadCertLiteNew(found, reader.data(), listName.data()) != 0) fail(Exception::TokenCertificates);
  }
  QFile list(listPath);
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) fail(Exception::TokenConnection);
  return pickCertificate(list);
}

namespace {

struct RunTexts {
  const char* title;       // the question's and the stop box's
  const char* stopped;
  const char* endTitle;
  const char* failed;
  const char* finished;
  const char* sameFile;
};

const RunTexts kSeal{"Cifratura con certificato su Dispositivo di Firma", "Operazione di Cifratura annullata",
                     "Cifratura..", "Errore nella cifratura del file", "Cifratura eseguita correttamente",
                     "Il file di destinazione è uno dei file da cifrare:\n\n%1\n\nScegliere un'altra cartella.\n"};
const RunTexts kOpen{"Decifratura con Dispositivo di Firma", "Operazione di Decifratura annullata", "Decifratura..",
                     "Errore nella decifratura del file", "Decifratura eseguita correttamente",
                     "Il file di destinazione è uno dei file da decifrare:\n\n%1\n\nScegliere un'altra cartella.\n"};

QString u(const char* text) { return QString::fromUtf8(text); }

// The loop both runs share; step does one file and tells whether it worked.
// cleanup runs before the last box.
RunEnd runFiles(const RunTexts& t, const QStringList& files, const QStringList& outputs, const ReplaceQuestion& ask,
                const std::function<bool(const QString&, const QString&)>& step,
                const std::function<void()>& cleanup) {
  // Common way out of the loop. cleanup comes first, so a session is already closed while the box
  // waits for the user.
  auto end = [&](RunEnd how, QMessageBox::Icon icon, const QString& title, const QString& text) {
    cleanup();
    QApplication::restoreOverrideCursor();
    boxes().show(nullptr, icon, title, text, QMessageBox::Ok);
    return how;
  };
  // Files before a stop or failure are already written and stay; the rest are not tried. The
  // caller sets the wait cursor before the loop, and it is lifted around the question.
  for (int i = 0; i < files.size() && i < outputs.size(); ++i) {
    const QString output = QDir::toNativeSeparators(outputs[i]);
    // The library replaces the output: an output that is an input would lose it.
    if (namesAnInput(output, files))
      return end(RunEnd::Stopped, QMessageBox::Warning, u(t.title), u(t.sameFile).arg(output));
    if (QFileInfo::exists(output)) {
      QApplication::restoreOverrideCursor();
      const bool replace = ask(output);
      if (!replace) return end(RunEnd::Stopped, QMessageBox::Information, u(t.title), u(t.stopped));
      QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    if (!step(files[i], output)) return end(RunEnd::Failed, QMessageBox::Critical, u(t.endTitle), u(t.failed));
  }
  return end(RunEnd::Finished, QMessageBox::Information, u(t.endTitle), u(t.finished));
}

}  // namespace

RunEnd sealFiles(const QStringList& files, const QStringList& outputs, const QByteArray& pem,
                 const ReplaceQuestion& ask) {
  // The named byte arrays keep the encoded paths alive while the library call uses their pointers.
  auto step = [&](const QString& in, const QString& out) {
    const QByteArray i = QFile::encodeName(in), o = QFile::encodeName(out);
    return kvEncodeHID_AES(i.constData(), o.constData(), pem.constData(), static_cast<int>(pem.size())) == 0;
  };
  return runFiles(kSeal, files, outputs, ask, step, [] {});
}

RunEnd openFiles(const ToolSettings& settings, const QString& atrTable, const QString& listPath,
                 const QStringList& files, const QStringList& outputs, const ReplaceQuestion& ask) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The certificate is chosen before the login: if that throws, this run has no session to close.
  // Once logged in, each RunEnd passes through cleanup.
  const BoxCertificate cert = chooseCertificate(settings, atrTable, listPath);
  // pin must still hold the start-up PIN here, which is why openBox sets keepPin.
  openAndLogin(settings, atrTable, pin);
  auto step = [&](const QString& in, const QString& out) {
    const QByteArray i = QFile::encodeName(in), o = QFile::encodeName(out);
    // The PIN text is not read by the library: the session is logged in.
    return kvDecodeSC(i.constData(), o.constData(), "", cert.pem.constData(), static_cast<int>(cert.pem.size()),
                      cert.keyId.constData()) == 0;
  };
  auto cleanup = [] {
    kvLogout();
    kvFinalize();
  };
  return runFiles(kOpen, files, outputs, ask, step, cleanup);
}

}  // namespace tools
