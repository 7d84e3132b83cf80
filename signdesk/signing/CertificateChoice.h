// The signer certificate choice: the token certificate list file read back into
// records and the fixed rules that pick the certificate to sign with.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace signdesk {

struct struct_cert {
  QByteArray pem;          // PEM text, line ends included
  QByteArray keyId;        // key identifier (CKA_ID as text)
  QByteArray trustedFlag;  // "1": the issuing CA is trusted
  QByteArray nonRepFlag;   // "1": non-repudiation key usage
};

// Reads the list file: throws Exception 12 when it cannot be opened or ends inside
// a certificate. A record whose key identifier is "CNS0" is also copied to
// tmpDir/CNS0CERTIFICATE.cer; when that copy cannot be written, reading stops
// there and the records before it are kept.
QVector<struct_cert> readCertificateList(const QString& listPath, const QString& tmpDir);

// The chooser: the labels of the offered certificates; the index of the one
// clicked, or -1 for none.
using CertificateChooser = std::function<int(const QStringList& labels)>;

// Picks the certificate to sign with: one trusted non-repudiation certificate, or
// without any the first trusted one, or, with two or more, the chooser over every
// trusted non-repudiation record with a key identifier. Throws Exception 12 when
// nothing usable is chosen.
struct_cert chooseCertificate(const QVector<struct_cert>& records, const CertificateChooser& chooser);

// The holder's display name of a certificate (PEM or DER), as the card library
// reads it (Latin-1): the subject common name; when it has none, the pseudonym;
// when that is empty too, given name, surname and fiscal code joined by blanks
// (empty parts stay empty, the blanks stay). A certificate that cannot be read
// leaves the name as it was.
void getCN(const QByteArray& certificate, QByteArray& name);

// The display name of getCN as text (the chooser's buttons, the signer of a PDF
// signature, the signers offered for countersignature); empty when the
// certificate cannot be read.
QString certificateLabel(const QByteArray& certificate);

}  // namespace signdesk
