/*
 * Lists the signers of a signed envelope and adds a countersignature to one of them.
 * envelopeSigners parses the file with OpenSSL and returns each signer's name and PEM certificate.
 * counterSignDoc takes such a certificate as its target, opens a card session and runs the library
 * call inside it.
 */
#include "CounterSigning.h"

#include <QFile>
#include <QObject>

#include <CadesAddSign.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

namespace signdesk {

namespace {

// Tries the bytes as DER first and decodes them as base64 only when that fails. The result is null
// when neither form parses; otherwise the caller must free it.
CMS_ContentInfo* parseEnvelope(const QByteArray& bytes) {
  auto fromDer = [](const QByteArray& der) -> CMS_ContentInfo* {
    // d2i_CMS_ContentInfo moves the pointer it is given, so it works on a local one.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return der.isEmpty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, der.size());
  };
  if (CMS_ContentInfo* cms = fromDer(bytes)) return cms;
  // Base64, with or without PEM armour lines.
  QByteArray text;
  for (const QByteArray& line : bytes.split('\n'))
    if (!line.startsWith("-----")) text += line.trimmed();
  return fromDer(QByteArray::fromBase64(text));
}

QString entry(X509_NAME* name, int nid) {
  // The search starts after the given position, so -1 includes the first entry; only the first
  // match is used.
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return QString();
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 text, hence the OPENSSL_free below; a negative length means the
  // conversion failed and gives an empty string.
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  const QString text = n > 0 ? QString::fromUtf8(reinterpret_cast<const char*>(utf8), n) : QString();
  OPENSSL_free(utf8);
  return text;
}

// Common name; else pseudonym; else given name, surname and fiscal code.
QString displayName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  QString name = entry(subject, NID_commonName);
  if (name.isEmpty()) name = entry(subject, NID_pseudonym);
  if (name.isEmpty())
    name = entry(subject, NID_givenName) + QLatin1Char(' ') + entry(subject, NID_surname) + QLatin1Char(' ') +
           entry(subject, NID_serialNumber);
  return name;
}

QByteArray pemOf(X509* cert) {
  QByteArray pem;
  if (BIO* bio = BIO_new(BIO_s_mem())) {
    if (PEM_write_bio_X509(bio, cert)) {
      char* data = nullptr;
      const long n = BIO_get_mem_data(bio, &data);
      // The data still belongs to the BIO, so it is copied before BIO_free.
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
  if (!file.open(QIODevice::ReadOnly)) return signers;
  CMS_ContentInfo* cms = parseEnvelope(file.readAll());
  if (!cms) return signers;
  if (OBJ_obj2nid(CMS_get0_type(cms)) == NID_pkcs7_signed) {
    // CMS_get1_certs hands over references that must be released here, while the signer infos stay
    // part of cms and are not freed separately.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
      CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
      for (int j = 0; j < sk_X509_num(certs); ++j) {
        X509* cert = sk_X509_value(certs, j);
        // Zero means that the certificate's identifier matches the signer's. The first match ends
        // the search, so a signer is listed once; one without a matching certificate is left out.
        if (CMS_SignerInfo_cert_cmp(si, cert) == 0) {
          signers.push_back({displayName(cert), pemOf(cert)});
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
                                  const QByteArray& certPem, const QByteArray& keyId, const QByteArray& target,
                                  std::function<void()> expiryNotice, CardLibrary& library) {
  CounterSignOutcome out;
  out.title = QObject::tr("Firma");
  // The library takes the path from a 255-byte buffer: a longer one is refused, never cut.
  const QByteArray path = envelope.toLocal8Bit();
  // 254 bytes is the longest path accepted, leaving one for the terminator. An embedded zero byte
  // is refused too, since the library would see only the part before it. Both checks come before
  // the card session is opened.
  if (path.size() >= 255 || path.contains('\0')) {
    out.result = -1;
    out.message = QStringLiteral("Impossibile scrivere il file ") + envelope;
    return out;
  }
  // The target ends at its first zero byte, if it has one; without one the whole text is used.
  const QByteArray targetText = target.left(target.indexOf('\0') < 0 ? target.size() : target.indexOf('\0'));
  CardSession session(settings, std::move(expiryNotice), library);
  if (session.open(pin, certPem, out.message) != 0) {
    out.result = -1;
    // For an expired certificate, the text left by open is replaced with one that names the expiry
    // date.
    if (session.expiredOn().isValid()) {
      out.title = QObject::tr("ControFirma");
      out.message = QObject::tr("Impossibile procedere con l'operazione di ControFirma!\n\nIl Certificato di "
                                "Sottoscrizione è SCADUTO in data:\n%1\n\nClicca OK per terminare.")
                        .arg(session.expiredOn().toString(QStringLiteral("dd/MM/yyyy")));
    }
    return out;
  }
  out.result = session.operate([&] {
    return kvAddCounterSignLite(certPem.constData(), static_cast<int>(certPem.size()), keyId.constData(),
                                path.constData(), targetText.constData());
  }, out.message);
  session.close();
  return out;
}

}  // namespace signdesk
