/*
 * Turns a text list of certificates into records and settles on the one to sign with.
 * readCertificateList fills the records, and chooseCertificate decides from their two flags,
 * asking the caller's chooser only when several qualify. An unreadable list, a truncated
 * certificate and a choice that ends with nothing all raise NoSigningCertificate.
 */
#include "CertificateChoice.h"

#include "Exception.h"

#include <QFile>

#include <kvcrypto.h>

namespace signdesk {

QVector<struct_cert> readCertificateList(const QString& listPath, const QString& tmpDir) {
  QFile list(listPath);
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) throw Exception(Exception::NoSigningCertificate);
  QVector<struct_cert> records;
  while (!list.atEnd()) {
    struct_cert record;
    for (;;) {
      if (list.atEnd()) throw Exception(Exception::NoSigningCertificate);  // cut inside a certificate
      const QByteArray line = list.readLine();
      record.pem += line;
      if (line.contains("-----END CERTIFICATE-----")) break;
    }
    // Trimming drops the line feed, without which the comparisons with "CNS0" and "1" would fail.
    // Lines missing at the end of the file give empty fields, so such a record does not count as
    // trusted.
    record.keyId = list.readLine().trimmed();
    record.trustedFlag = list.readLine().trimmed();
    record.nonRepFlag = list.readLine().trimmed();
    if (record.keyId == "CNS0") {
      QFile copy(tmpDir + QStringLiteral("/CNS0CERTIFICATE.cer"));
      if (!copy.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) break;
      copy.write(record.pem);
    }
    records.append(record);
  }
  return records;
}

QString certificateLabel(const QByteArray& pem) {
  QByteArray copy = pem;
  char name[128] = {};
  // The library gets 127 of the 128 bytes, which leaves room for the terminator.
  if (kvGetSubjectCN(reinterpret_cast<unsigned char*>(copy.data()), copy.size(), name, 127) == -1) return QString();
  name[127] = 0;
  return QString::fromUtf8(name);
}

struct_cert chooseCertificate(const QVector<struct_cert>& records, const CertificateChooser& chooser) {
  if (records.isEmpty()) throw Exception(Exception::NoSigningCertificate);
  int trusted = 0, both = 0;
  for (const struct_cert& r : records) {
    if (r.trustedFlag == "1") ++trusted;
    if (r.trustedFlag == "1" && r.nonRepFlag == "1") ++both;
  }
  if (trusted == 0) throw Exception(Exception::NoSigningCertificate);
  struct_cert chosen;
  if (both == 1) {
    for (const struct_cert& r : records)
      if (r.trustedFlag == "1" && r.nonRepFlag == "1") chosen = r;
  } else if (both == 0) {
    for (const struct_cert& r : records)
      if (r.trustedFlag == "1") {
        chosen = r;
        break;
      }
  } else {
    // Every qualifying record is offered, wherever it stands in the list.
    QVector<int> offered;
    QStringList labels;
    for (int i = 0; i < records.size(); ++i) {
      const struct_cert& r = records[i];
      if (!r.keyId.isEmpty() && r.trustedFlag == "1" && r.nonRepFlag == "1") {
        offered.append(i);
        labels << certificateLabel(r.pem);
      }
    }
    const int pick = chooser ? chooser(labels) : -1;
    // offered maps the label's position back to the record: with records 1 and 3 offered, pick 1
    // gives record 3. No chooser or a pick out of range leaves chosen empty, which the check below
    // refuses.
    if (pick >= 0 && pick < offered.size()) chosen = records[offered[pick]];
  }
  if (chosen.keyId.isEmpty() || chosen.pem.isEmpty()) throw Exception(Exception::NoSigningCertificate);
  return chosen;
}

}  // namespace signdesk
