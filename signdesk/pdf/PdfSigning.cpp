/*
 * Signs a PDF with a card, optionally with a time stamp, from the choice of certificate to the
 * delivery of the signed file. run() takes the stages in a fixed order: signer, destination,
 * working copy and placement, PIN, card session, signature, copy to the destination. The early
 * stages return an empty optional to go on, or an End that run() hands back at once. Dialogs and
 * log lines go through the host, copying and card signatures through the calls object. The stages
 * share batch_ and destination_, which run() resets at its start.
 */
#include "PdfSigning.h"

#include "CadesSigning.h"
#include "CertificateChoice.h"
#include "Consapevolezza.h"
#include "FileRules.h"
#include "Globals.h"
#include "PdfPlacementDialog.h"
#include "SafeCopy.h"
#include "Signdesk.h"
#include "TimeStampAccount.h"

#include <CadesSign.h>
#include <kvcrypto.h>
#include <qzpdfsign.h>

#include <openssl/cms.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTime>

#include <cmath>
#include <optional>
#include <vector>

namespace signdesk {

PdfSigningHost::~PdfSigningHost() = default;
PdfSigningCalls::~PdfSigningCalls() = default;

int PdfSigningCalls::signDetached(const QByteArray& keyId, const QString& tosign, const QString& cms) {
  // The encoded strings are temporaries that live until the end of this statement, so their
  // pointers stay valid for the whole call but not beyond it.
  return kvSignFileDetachedNoSTime(keyId.constData(), "SHA256", QFile::encodeName(tosign).constData(),
                                   QFile::encodeName(cms).constData());
}

int PdfSigningCalls::signDetachedStamped(const QByteArray& keyId, const QString& tosign, const QString& cms,
                                         const StampAccount& a) {
  std::vector<char> reply(4096, 0);
  return kvSignFileDetached_TNoSTime(
      QFile::encodeName(tosign).constData(), QFile::encodeName(cms).constData(), keyId.constData(), "SHA256",
      a.url.toLatin1().constData(), a.user.toLatin1().constData(), a.password.toLatin1().constData(),
      a.proxyHost.toLatin1().constData(), a.proxyUser.toLatin1().constData(), a.proxyPassword.toLatin1().constData(),
      a.proxyPort.toLatin1().constData(), reply.data(), static_cast<long>(reply.size()));
}

int PdfSigningCalls::copy(const QString& source, const QString& destination) { return copyFile(source, destination); }

// One instance for the whole program, created on first use.
PdfSigningCalls& pdfSigningCalls() {
  static PdfSigningCalls calls;
  return calls;
}

// Compares the complete message text, so a change to the wording in unwritableText would silently
// switch this replacement off.
QString notWritableText(const QString& destination, const QString& input) {
  const QString text = unwritableText(destination, input, true);
  // Where no length or size applies, this workflow names the file as in use.
  if (text == QStringLiteral("Impossibile scrivere il file ") + destination)
    return QStringLiteral("Il file ") + destination + QStringLiteral(" è bloccato o in uso da un'altra applicazione");
  return text;
}

bool cmsHasTimeStampToken(const QString& cmsPath) {
  QFile f(cmsPath);
  if (!orvo::openRegularFile(f)) return false;
  const QByteArray der = f.readAll();
  // d2i_CMS_ContentInfo moves the pointer it is given forward, so it gets this one and der keeps
  // its own.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, der.size());
  if (!cms) return false;
  bool found = false;
  // The stack belongs to cms and must not be freed separately or used after cms is freed. A null
  // stack means that no signer is looked at.
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  for (int i = 0; signers && i < sk_CMS_SignerInfo_num(signers); ++i)
    if (CMS_unsigned_get_attr_by_NID(sk_CMS_SignerInfo_value(signers, i), NID_id_smime_aa_timeStampToken, -1) >= 0)
      found = true;
  // One signer with the attribute is enough. Only its presence is tested; the token's content is
  // not examined.
  CMS_ContentInfo_free(cms);
  return found;
}

PdfSigning::PdfSigning(PdfSigningHost& host, PdfSigningCalls& calls, CardLibrary& library)
    : host_(host), calls_(calls), lib_(library) {}

// Handles the ends that are no technical failure, such as a cancel. A cancelled awareness question
// returns Staying to an interactive user, but in a batch run it writes -1 with the text and
// returns Closing.
PdfSigning::End PdfSigning::refused(const QString& text, End interactive) {
  if (!batch_) return interactive;
  // A batch run always ends, with its result lines, or its caller waits for ever.
  host_.writeLog(QStringLiteral("-1\n") + text);
  return End::Closing;
}

PdfSigning::End PdfSigning::fail(const QString& text, bool batchLine) {
  // The wait cursor goes first, since the message box below waits for the user.
  host_.setWaitCursor(false);
  if (batch_ && batchLine) host_.writeLog(QStringLiteral("-1\n") + text);
  host_.message(Prompts::Critical, text);
  return End::Closing;
}

namespace {

// The PDF library's text of an error code.
QString decoded(int code) {
  char text[256] = {};
  qz_pades_decode_error(code, text, sizeof text);
  // Ends the text even if the library filled the buffer to its last byte.
  text[255] = 0;
  return QString::fromLatin1(text);
}

// One PDF library context, destroyed on every path.
struct PadesContext {
  qz_pades_ctx* ctx = qz_pades_create_ctx();
  ~PadesContext() {
    if (ctx) qz_pades_destroy_ctx(ctx);
  }
};

// A path the library handed out; empty when it did not fit the buffer.
QString libraryPath(char* (*get)(qz_pades_ctx*, char*, int), qz_pades_ctx* ctx) {
  std::vector<char> buffer(4096, 0);
  get(ctx, buffer.data(), static_cast<int>(buffer.size()));
  const QByteArray bytes(buffer.data());
  // The buffer holds at most 4095 characters and the end mark. A path of that length may have been
  // cut, so it counts as not fitting; 4094 characters are accepted. A buffer left untouched also
  // gives an empty string.
  if (bytes.size() >= static_cast<int>(buffer.size()) - 1) return QString();
  return QFile::decodeName(bytes);
}

// A coordinate truncated toward zero to whole points; the automatic position
// (-1) stays as it is.
double wholePoints(double v) {
  if (v == -1) return v;
  if (!std::isfinite(v)) return 0;
  // Turns a negative zero into a plain one: -0.4 truncates to -0.0 and comes back as 0.0, while
  // 123.9 comes back as 123.
  return std::trunc(v) == 0 ? 0.0 : std::trunc(v);
}

}  // namespace

PdfSigning::End PdfSigning::run(const PdfSigningInput& in) {
  // An output folder is what marks a batch run; the log lines depend on this flag.
  batch_ = !in.outDir.isEmpty();
  destination_.clear();
  Signer signer;
  std::optional<End> end = chooseSigner(in, signer);
  if (!end) end = chooseDestination(in);
  if (end) return *end;

  // The working copy, in a folder of this run only: the card signs the library's
  // files by path, so nobody else may be able to reach them.
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/signdesk-pdf-XXXXXX"));
  // The folder and everything in it are removed when run() returns, whichever way that happens.
  // The signed file's name is later built from this path.
  const QString working =
      work.path() + QStringLiteral("/tmpfin") + QTime::currentTime().toString(QStringLiteral("hhmmsszzz"));
  PdfPlacement placed;
  if ((end = placeOnWorkingCopy(in, work.isValid(), working, placed))) return *end;

  QString pin;
  // The PIN is asked for only after the placement is confirmed, so a user who cancels earlier
  // never has to type it.
  if (host_.askPin(pin) == 0) return refused(QString::fromLatin1(kCancelledText), End::Closing);
  host_.setWaitCursor(true);
  CardSettings card = in.card;
  QString failure;
  // The notice is a dialog, so the wait cursor is lifted while it is open and set again for the
  // card work that follows. The lambda holds its own copy of the card settings.
  CardSession session(card, [this, card] {
    host_.setWaitCursor(false);
    prompts().expiryNotice(card.settingsPath);
    host_.setWaitCursor(true);
  }, lib_);
  if (session.open(pin, signer.certPem, failure) != 0) return fail(failure, true);
  if ((end = signWorkingCopy(in, signer, working, placed, session))) return *end;
  // The card is no longer needed once the signed file exists, so the session ends before the copy
  // and the verification.
  session.close();
  return deliver(in, working);
}

// Fills signer with the certificate and, for the stamped variant, the account. An empty result
// means that the run goes on.
std::optional<PdfSigning::End> PdfSigning::chooseSigner(const PdfSigningInput& in, Signer& signer) {
  // Signer certificate, then the account of the stamped variant.
  if (!host_.chooseCertificate(signer.certPem, signer.certKeyId)) return End::Closing;
  if (in.withTimeStamp) {
    host_.setWaitCursor(true);
    const int known = host_.stampAccount(signer.account);
    host_.setWaitCursor(false);
    // Only -1 counts as a cancel here.
    if (known == -1) return refused(QString::fromLatin1(kCancelledText), End::Staying);
  }
  // A file of exactly kMaxSignSize still passes. The test comes before any copying, PIN or card
  // access.
  if (QFileInfo(in.file).size() > kMaxSignSize) {
    const QString text = QObject::tr("La dimensione del file che si vuole firmare è superiore al massimo consentito "
                                     "(200 Mega Byte)\nImpossibile procedere con l'operazione di firma!");
    host_.message(Prompts::Critical, text);
    return refused(text, End::Staying);
  }
  return std::nullopt;
}

std::optional<PdfSigning::End> PdfSigning::chooseDestination(const PdfSigningInput& in) {
  if (batch_) {
    // The two parts are joined as they stand, so outDir has to end with a separator.
    destination_ = in.outDir + QFileInfo(in.file).fileName();
  } else {
    // The input's own path is proposed, so accepting it replaces the input with the signed file.
    destination_ = host_.saveFileName(QFileInfo(in.file).absoluteFilePath());
    if (destination_.isEmpty()) return End::Closing;
    // The test ignores case: "out.PDF" is kept, while "out" becomes "out.pdf".
    if (!destination_.toLower().endsWith(QLatin1String(".pdf"))) destination_ += QStringLiteral(".pdf");
  }
  if (!host_.awareness()) return refused(QString::fromLatin1(kCancelledText), End::Staying);
  // Tested before the placement and the PIN, so the user does not go through both for a file that
  // cannot be written.
  if (!isWritable(destination_)) {
    if (batch_)
      host_.writeLog(QStringLiteral("-1\nIl file ") + destination_ +
                     QStringLiteral(" è bloccato o in uso da un'altra applicazione"));
    host_.message(Prompts::Critical, notWritableText(destination_, QFileInfo(in.file).absoluteFilePath()));
    return End::Closing;
  }
  return std::nullopt;
}

std::optional<PdfSigning::End> PdfSigning::placeOnWorkingCopy(const PdfSigningInput& in, bool folderMade,
                                                               const QString& working, PdfPlacement& placed) {
  // The log line also names the destination, while the message box shows the bare text.
  const auto readingError = [&] {
    const QString text = QObject::tr("Errore nella lettura del file PDF");
    if (batch_) host_.writeLog(QStringLiteral("-1\n") + text + QStringLiteral(" ") + destination_);
    host_.message(Prompts::Critical, text);
    return End::Closing;
  };
  // The copy is not attempted when the temporary folder could not be made; both cases are told as
  // a reading error.
  if (!folderMade || calls_.copy(in.file, working) != 0) return readingError();
  // A file the preview cannot load (a ".pdf" that is no PDF) is refused here,
  // before the PIN and the card.
  placed = host_.place(working);
  // Tested before accepted: an unreadable file also comes back without acceptance and would
  // otherwise be reported as a cancel.
  if (placed.unreadable) return readingError();
  if (!placed.accepted) return refused(QString::fromLatin1(kCancelledText), End::Closing);
  return std::nullopt;
}

std::optional<PdfSigning::End> PdfSigning::signWorkingCopy(const PdfSigningInput& in, const Signer& signer,
                                                            const QString& working, const PdfPlacement& placed,
                                                            CardSession& session) {
  // Each failure closes the card session before it is told.
  const auto failed = [&](const QString& text) {
    session.close();
    return fail(text, true);
  };
  // Kept in a variable because several library calls below take its pointer.
  const QByteArray workingPath = QFile::encodeName(working);
  // Protection tests on the working copy, after the login as ever.
  if (qz_is_pdf_protected(workingPath.constData()) == 0)
    return failed(QStringLiteral("Il file ") + destination_ + QStringLiteral(" è protetto: impossibile eseguire la firma"));
  // In this test and the one above, 0 is the answer that stops the signing.
  if (qz_is_pdf_sign_locked(workingPath.constData()) == 0)
    return failed(QStringLiteral("Il file ") + destination_ +
                  QStringLiteral(" è protetto (signLock): impossibile eseguire la firma"));

  // The revision. Texts go to the library as UTF-8 (it stores them as ISO
  // 8859-1); the placement already holds Latin-1 characters only.
  PadesContext pades;
  if (!pades.ctx) return failed(QObject::tr("Errore inizializzazione libreria di firma PDF"));
  const QString label = certificateLabel(signer.certPem);
  // The input, texts, position and page are all set before the revision is created. Image, reason
  // and location are left unset when blank.
  qz_pades_set_pdf_in(pades.ctx, workingPath.constData());
  if (!placed.image.trimmed().isEmpty())
    qz_pades_set_image_file(pades.ctx, QFile::encodeName(placed.image).constData());
  qz_pades_set_signer(pades.ctx, label.toUtf8().constData());
  if (!placed.reason.trimmed().isEmpty()) qz_pades_set_reason(pades.ctx, placed.reason.toUtf8().constData());
  if (!placed.location.trimmed().isEmpty()) qz_pades_set_location(pades.ctx, placed.location.toUtf8().constData());
  qz_pades_set_ann_pos(pades.ctx, wholePoints(placed.x), wholePoints(placed.y));
  // Placement counts pages from 1, the library from 0: page 3 is passed as 2.
  qz_pades_set_page_to_sign(pades.ctx, placed.page - 1);
  const int rev = qz_pades_create_rev(pades.ctx);
  // Only negative results are errors; zero and positive values go on.
  if (rev < 0) return failed(QObject::tr("Errore nella creazione della revisione\n%1").arg(decoded(rev)));

  // The revision yields two paths: the file that the card has to sign and the file that receives
  // the CMS. They are asked for only after the revision has succeeded.
  const QString tosign = libraryPath(qz_pades_get_pdf_tosig, pades.ctx);
  const QString cms = libraryPath(qz_pades_get_cms, pades.ctx);
  // Starting at -1 when a path is missing skips the card call and leads to the same failure
  // message as a refused signature.
  int signedRc = tosign.isEmpty() || cms.isEmpty() ? -1 : 0;
  if (signedRc == 0)
    signedRc = in.withTimeStamp ? calls_.signDetachedStamped(signer.certKeyId, tosign, cms, signer.account)
                                : calls_.signDetached(signer.certKeyId, tosign, cms);
  // The stamped variant is reported as stamped only with the token in the CMS.
  if (signedRc == 0 && in.withTimeStamp && !cmsHasTimeStampToken(cms)) signedRc = -1;
  if (signedRc != 0) return failed(QObject::tr("Errore nella firma PDF"));

  // Runs only once the CMS has been written, and for the stamped variant once its token has been
  // found.
  const int inserted = qz_pades_create_signed(pades.ctx);
  if (inserted < 0) return failed(QObject::tr("Errore nella firma della revisione %1").arg(decoded(inserted)));
  return std::nullopt;
}

PdfSigning::End PdfSigning::deliver(const PdfSigningInput& in, const QString& working) {
  // The name must match the one under which the library leaves its result: the working path with
  // ".signed.pdf" added. If the file is absent, the run fails even though the calls before
  // reported success.
  const QString signedFile = working + QStringLiteral(".signed.pdf");
  if (!QFileInfo::exists(signedFile)) return fail(QObject::tr("Errore nella firma del file PDF"), true);

  // The destination (by default the input itself) is replaced only by a
  // complete copy; nothing is deleted before.
  if (calls_.copy(signedFile, destination_) != 0)
    return fail(QObject::tr("Errore nella copia del file PDF firmato"), true);

  // Verifies the delivered file, not the working copy. Nothing comes back from the call, so the
  // success lines below do not depend on it.
  host_.verify(destination_);
  host_.setWaitCursor(false);
  // The first log line carries the result, 0 for success and -1 for failure. It is written before
  // the message box, which waits for the user.
  if (batch_) host_.writeLog(QObject::tr("0\nFirma completata con successo."));
  host_.message(Prompts::Information, in.withTimeStamp ? QObject::tr("Firma e Marca eseguita correttamente")
                                                       : QObject::tr("Firma eseguita correttamente"));
  return End::Closing;
}

namespace {

// Qt stacks override cursors, so every set needs exactly one restore. The flag ensures this: on,
// on, off makes one push and one pop, and the destructor undoes a cursor still set.
struct WaitCursorState {
  bool on = false;
  void set(bool value) {
    if (value == on) return;
    on = value;
    if (value)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  }
  ~WaitCursorState() { set(false); }
};

// The window side: the main window's state, its boxes and dialogs.
class WindowHost : public PdfSigningHost {
 public:
  explicit WindowHost(Signdesk& w) : w_(w) {}
  int chooseCertificate(QByteArray& pem, QByteArray& keyId) override {
    if (!getCertificate(w_)) return 0;
    // getCertificate leaves its choice in the main window; it is copied from there, so later
    // stages do not read the window's fields.
    pem = w_.certPem;
    keyId = w_.certKeyId;
    return 1;
  }
  int stampAccount(StampAccount& a) override {
    // Asks only when the account is not known yet.
    if (getUserNamePwdMark(w_) != 0) return -1;
    a.url = w_.marcaturaURL;
    a.user = w_.user;
    a.password = w_.pwd;
    a.proxyHost = w_.nameProxy;
    a.proxyUser = w_.userProxy;
    a.proxyPassword = w_.pwdProxy;
    a.proxyPort = w_.portProxy;
    return 0;
  }
  QString saveFileName(const QString& proposed) override {
    return prompts().saveFileName(&w_, QObject::tr("Salva con nome"), proposed, QStringLiteral("*.pdf"));
  }
  bool awareness() override { return confirmAwareness(w_, curFile, userTmpDir); }
  PdfPlacement place(const QString& workingCopy) override {
    PdfPlacement p;
    DemoWindow dialog;
    if (!dialog.open(workingCopy)) {
      p.unreadable = true;
      return p;
    }
    dialog.show();
    // On any other result p goes back without being accepted, and what the dialog holds is not
    // read.
    if (dialog.exec() != 1) return p;
    p.accepted = true;
    p.image = dialog.image;
    p.reason = dialog.reason;
    p.location = dialog.location;
    p.x = dialog.x;
    p.y = dialog.y;
    p.page = dialog.page;
    return p;
  }
  int askPin(QString& pin) override { return prompts().askPin(pin); }
  void message(Prompts::Kind kind, const QString& text) override {
    // Clears the cursor here too, for messages shown without a call to setWaitCursor(false); a
    // second clearing has no effect.
    cursor_.set(false);
    prompts().message(&w_, kind, QObject::tr("Firma"), text);
  }
  void writeLog(const QString& text) override { w_.writeLog(text); }
  void verify(const QString& file) override {
    QString report;
    w_.doverify(file, report, QString());
  }
  void setWaitCursor(bool on) override {
    cursor_.set(on);
    // repaint() draws at once instead of waiting for the event loop, which the card and file work
    // may hold up.
    if (on) w_.repaint();
  }

 private:
  Signdesk& w_;
  WaitCursorState cursor_;
};

}  // namespace

// Both menu workflows come through here and differ only in the flag. The host is declared before
// signing, which works through it, and is therefore destroyed after it.
void runPdfSigning(Signdesk& w, bool withTimeStamp) {
  WindowHost host(w);
  PdfSigning signing(host);
  PdfSigningInput in;
  in.file = curFile;
  in.outDir = w.outDir;
  in.card = cardSettings(w.tokenUSB, w.reader, signdeskINI, ATRini);
  in.withTimeStamp = withTimeStamp;
  // Staying returns to the main window with nothing more done; only Closing goes on to
  // finishBatch.
  if (signing.run(in) == PdfSigning::End::Closing) finishBatch(w);
}

void CardWorkflows::signPDF(Signdesk& w) { runPdfSigning(w, false); }
void CardWorkflows::signAndMarkPDF(Signdesk& w) { runPdfSigning(w, true); }

}  // namespace signdesk
