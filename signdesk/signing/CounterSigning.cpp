/*
 * Adds the user's signature over that of a signer already in a CMS envelope, from picking the
 * signer to verifying the rewritten file. counterSignOpenFile drives the steps: OpenSSL lists the
 * signers, the user picks one, confirms and gives the PIN, and counterSignDoc runs the library
 * call inside one CardSession. The position and signature value noted while listing name the
 * signer to the library afterwards, so a record must stay as it was read. Cs is a dialog that
 * offers names and keeps the current row.
 */
#include "CounterSigning.h"

#include "CadesSigning.h"
#include "CertificateChoice.h"
#include "Consapevolezza.h"
#include "FileRules.h"
#include "Globals.h"
#include "SafeCopy.h"
#include "Services.h"
#include "Signdesk.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QListWidget>
#include <QObject>
#include <QPushButton>

#include <CadesAddSign.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

namespace signdesk {

namespace {

// The caller owns the result and frees it with CMS_ContentInfo_free; null means that neither
// reading worked.
CMS_ContentInfo* parseEnvelope(const QByteArray& bytes) {
  auto fromDer = [](const QByteArray& der) -> CMS_ContentInfo* {
    // d2i moves this pointer forward as it reads, so it is a separate variable and not the start
    // of the data.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return der.isEmpty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, der.size());
  };
  // Binary is tried first. Base64 text of an envelope starts with "M", byte 0x4D, not with the DER
  // sequence tag 0x30, so it fails here and falls through to the decoding.
  if (CMS_ContentInfo* cms = fromDer(bytes)) return cms;
  // Base64, with or without PEM armour lines.
  QByteArray text;
  for (const QByteArray& line : bytes.split('\n'))
    if (!line.startsWith("-----")) text += line.trimmed();
  return fromDer(QByteArray::fromBase64(text));
}

QByteArray pemOf(X509* cert) {
  QByteArray pem;
  if (BIO* bio = BIO_new(BIO_s_mem())) {
    if (PEM_write_bio_X509(bio, cert)) {
      char* data = nullptr;
      const long n = BIO_get_mem_data(bio, &data);
      // The data still belongs to the BIO, so it is copied out before BIO_free.
      pem = QByteArray(data, static_cast<int>(n));
    }
    BIO_free(bio);
  }
  if (!pem.endsWith('\n')) pem += '\n';
  return pem;
}

}  // namespace

QVector<EnvelopeSigner> envelopeSigners(const QString& path) {
  QVector<EnvelopeSigner> signers;
  QFile file(path);
  if (!orvo::openRegularFile(file)) return signers;
  CMS_ContentInfo* cms = parseEnvelope(file.readAll());
  if (!cms) return signers;
  if (OBJ_obj2nid(CMS_get0_type(cms)) == NID_pkcs7_signed) {
    // The "get1" call gives a stack of our own, released below with its certificates; the "get0"
    // SignerInfos belong to cms and must not be freed or used after it.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
      CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
      for (int j = 0; j < sk_X509_num(certs); ++j) {
        X509* cert = sk_X509_value(certs, j);
        if (CMS_SignerInfo_cert_cmp(si, cert) == 0) {
          EnvelopeSigner signer;
          signer.certificate = pemOf(cert);
          signer.name = certificateLabel(signer.certificate);
          // The place among all SignerInfos, not the row in the result. If the second of three has
          // no certificate in the envelope, the two rows returned carry positions 0 and 2.
          signer.position = i;
          const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
          if (value)
            signer.signature = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                          ASN1_STRING_length(value));
          signers.push_back(signer);
          // Stops at the first match, so a certificate stored twice does not list its signer
          // twice.
          break;
        }
      }
    }
    sk_X509_pop_free(certs, X509_free);
  }
  CMS_ContentInfo_free(cms);
  return signers;
}

CounterSignOutcome counterSignDoc(const CardSettings& settings, const QString& envelope, const QString& pin,
                                  const QByteArray& certPem, const QByteArray& keyId, const EnvelopeSigner& target,
                                  std::function<void()> expiryNotice, CardLibrary& library) {
  CounterSignOutcome out;
  out.title = QObject::tr("Firma");
  // The library takes the path from a 255-byte buffer: a longer one is refused, never cut.
  const QByteArray path = envelope.toLocal8Bit();
  // Counted in bytes of the local encoding, not in characters, with 254 the longest accepted. A
  // zero byte is refused because it would end the path early for the library.
  if (path.size() >= 255 || path.contains('\0')) {
    out.result = -1;
    out.message = QStringLiteral("Impossibile scrivere il file ") + envelope;
    return out;
  }
  CardSession session(settings, std::move(expiryNotice), library);
  if (session.open(pin, certPem, out.message) != 0) {
    out.result = -1;
    // open() has already set a message; an expired certificate gets this workflow's own wording
    // and title instead.
    if (session.expiredOn().isValid()) {
      out.title = QObject::tr("ControFirma");
      out.message = QObject::tr("Impossibile procedere con l'operazione di ControFirma!\n\nIl Certificato di "
                                "Sottoscrizione è SCADUTO in data:\n%1\n\nClicca OK per terminare.")
                        .arg(session.expiredOn().toString(QStringLiteral("dd/MM/yyyy")));
    }
    return out;
  }
  out.result = session.operate([&] {
    // The signer is named by its place and its signature value: two signers made
    // with one certificate are told apart, and an envelope changed since its
    // signers were listed is refused.
    return kvAddCounterSignToSigner(certPem.constData(), static_cast<int>(certPem.size()), keyId.constData(),
                                    path.constData(), target.position,
                                    reinterpret_cast<const unsigned char*>(target.signature.constData()),
                                    static_cast<int>(target.signature.size()));
  }, out.message);
  session.close();
  return out;
}

void counterSignOpenFile(Signdesk& w) {
  const QString title = QObject::tr("Firma");
  if (!w.outDir.isEmpty()) {
    prompts().message(&w, Prompts::Critical, title,
                      QObject::tr("Funzione non prevista in caso di applicazione attivata con riga comando"));
    return;
  }
  // A copy, so the later steps keep to one envelope even if curFile changes meanwhile.
  const QString envelope = curFile;
  if (!isWritable(envelope)) {
    prompts().message(&w, Prompts::Critical, title, unwritableText(envelope, envelope, true));
    finishBatch(w);
    return;
  }
  // A fresh verification shows the envelope as it is now; the signers offered are
  // the envelope's own, read from the file.
  QString report;
  {
    // The block ends the wait cursor before the chooser opens.
    WaitCursor wait;
    w.doverify(envelope, report, QString());
  }
  const QVector<EnvelopeSigner> signers = envelopeSigners(envelope);
  QStringList names;
  for (const EnvelopeSigner& s : signers) names << s.name;
  // Names and signers share one order, so the row indexes signers directly; the place in the
  // envelope is taken from the record.
  const int row = prompts().chooseSigner(names);
  if (row < 0 || row >= signers.size()) return;
  const EnvelopeSigner target = signers.at(row);
  if (!confirmAwareness(w, envelope, userTmpDir)) return;
  QString pin;
  if (prompts().askPin(pin) == 0) return;

  // When getCertificate fails, the result is -1 and the message stays empty, so no second box
  // appears below, yet finishBatch still runs.
  CounterSignOutcome out;
  if (!getCertificate(w)) {
    out.result = -1;  // the choice showed its own message
  } else {
    WaitCursor wait;
    w.repaint();
    out = counterSignDoc(cardSettings(w.tokenUSB, w.reader, signdeskINI, ATRini), envelope, pin, w.certPem,
                         w.certKeyId, target, expiryNoticeWithoutWait);
  }
  if (out.result == 0) {
    // A countersigned envelope that does not verify is no success.
    if (verifySignedOutput(w, envelope))
      prompts().message(&w, Prompts::Information, QObject::tr("Servizio di Controfirma"),
                        QObject::tr("Controfirma eseguita correttamente     "));
  } else if (!out.message.isEmpty()) {
    prompts().message(&w, Prompts::Critical, out.title, out.message);
  }
  finishBatch(w);
}

}  // namespace signdesk

Cs::Cs(QWidget* parent) : QDialog(parent, Qt::Window | Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint) {
  list_ = createListWidget();
  // The slots are passed as text and matched at run time, so renaming one without changing its
  // SLOT() text still compiles but breaks the button.
  ok_ = createButton(QStringLiteral("&OK"), SLOT(acceptClicked()));
  cancel_ = createButton(tr("&Annulla"), SLOT(rejectClicked()));
  auto* grid = new QGridLayout(this);
  grid->addWidget(list_, 0, 0, 1, 3);
  grid->setColumnStretch(0, 1);
  grid->addWidget(ok_, 1, 1);
  grid->addWidget(cancel_, 1, 2);
  setWindowTitle(tr("Selezione del firmatario di cui eseguire la controfirma"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(535, 195);
  // Stays off until cn() has added at least one name.
  ok_->setEnabled(false);
}

void Cs::cn(const QStringList& names) {
  for (const QString& name : names) {
    // A name ends at its first zero, as the report's texts do.
    const int end = static_cast<int>(name.indexOf(QChar(0)));
    list_->addItem(end < 0 ? name : name.left(end));
  }
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
    // Set directly too, so row_ is right even if setCurrentRow changes nothing and sends no
    // signal.
    row_ = 0;
    ok_->setEnabled(true);
  }
}

void Cs::on_currentRowChanged(int row) { row_ = row; }
void Cs::acceptClicked() {
  // The row is -1 when the list has no current item; the dialog then stays open.
  if (row_ >= 0) done(1);
}
// row_ keeps the last selected row, so chosenRow() means a choice only after exec() gave 1.
void Cs::rejectClicked() { done(0); }

void Cs::closeEvent(QCloseEvent* event) {
  done(0);
  event->accept();
}

// member must come from the SLOT() macro, whose prefix the text form of connect needs.
QPushButton* Cs::createButton(const QString& text, const char* member) {
  auto* b = new QPushButton(text, this);
  b->setFont(tqfont());
  connect(b, SIGNAL(clicked()), this, member);
  return b;
}

QListWidget* Cs::createListWidget() {
  auto* l = new QListWidget(this);
  l->setFont(tqfont());
  l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(l, SIGNAL(currentRowChanged(int)), this, SLOT(on_currentRowChanged(int)));
  return l;
}
