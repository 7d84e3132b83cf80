/*
 * Turns the token's certificate list, a text file of PEM blocks each followed by three lines, into
 * records, and picks the one to sign with. The pick rests on two counts over the whole list, and
 * the caller's chooser is asked when two or more records carry both flags. Display names come from
 * the card library's getters, tried in order of preference. An unreadable list and a choice that
 * yields nothing end in the same exception.
 */
#include "CertificateChoice.h"

#include "Exception.h"
#include "SafeCopy.h"

#include <QFile>

#include <algorithm>
#include <iterator>

#include <kvcrypto.h>

namespace signdesk {

QVector<struct_cert> readCertificateList(const QString& listPath, const QString& tmpDir) {
  QFile list(listPath);
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) throw Exception(Exception::NoSigningCertificate);
  QVector<struct_cert> records;
  while (!list.atEnd()) {
    struct_cert record;
    // Text left after the last record, even one blank line, counts as the start of another
    // certificate and ends in the exception.
    for (;;) {
      if (list.atEnd()) throw Exception(Exception::NoSigningCertificate);  // cut inside a certificate
      const QByteArray line = list.readLine();
      record.pem += line;
      if (line.contains("-----END CERTIFICATE-----")) break;
    }
    // These three lines are told apart by position alone. At the end of the file readLine gives an
    // empty text, so a missing flag simply fails the tests for "1".
    record.keyId = list.readLine().trimmed();
    record.trustedFlag = list.readLine().trimmed();
    record.nonRepFlag = list.readLine().trimmed();
    if (record.keyId == "CNS0") {
      // The break leaves the outer loop, so the CNS0 record itself is not appended either.
      if (!orvo::writeFileSafely(tmpDir + QStringLiteral("/CNS0CERTIFICATE.cer"), record.pem)) break;
    }
    records.append(record);
  }
  return records;
}

void getCN(const QByteArray& certificate, QByteArray& name) {
  QByteArray copy = certificate;  // the library takes a writable buffer
  unsigned char* cert = reinterpret_cast<unsigned char*>(copy.data());
  const long length = static_cast<long>(copy.size());
  if (length == 0) return;
  char buffer[256] = {};
  auto field = [&](int (*get)(unsigned char*, long, char*, long)) {
    // The getters share one buffer; zeroing it keeps an earlier field out of the next one.
    std::fill(std::begin(buffer), std::end(buffer), 0);
    if (get(cert, length, buffer, 255) != 0) return QByteArray();
    buffer[255] = 0;
    return QByteArray(buffer);
  };
  const QByteArray common = field(kvGetSubjectCN);
  if (!common.isEmpty()) {
    name = common;
    return;
  }
  // No common name: a certificate the library cannot read at all stays unnamed.
  if (kvIsNewCertificate(cert, length) == -1) return;
  const QByteArray pseudonym = field(kvGetPseudonym);
  if (!pseudonym.isEmpty()) {
    name = pseudonym;
    return;
  }
  // With no surname, "Anna" and "X1" give "Anna", two blanks, "X1".
  name = field(kvGetFirstName) + ' ' + field(kvGetLastName) + ' ' + field(kvGetCodFisc);
}

QString certificateLabel(const QByteArray& certificate) {
  QByteArray name;
  getCN(certificate, name);
  return QString::fromLatin1(name);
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
    // Rows shown and list places differ, so offered maps one to the other: if records 1 and 3
    // qualify, pick 1 means record 3.
    for (int i = 0; i < records.size(); ++i) {
      const struct_cert& r = records[i];
      if (!r.keyId.isEmpty() && r.trustedFlag == "1" && r.nonRepFlag == "1") {
        offered.append(i);
        labels << certificateLabel(r.pem);
      }
    }
    const int pick = chooser ? chooser(labels) : -1;
    if (pick >= 0 && pick < offered.size()) chosen = records[offered[pick]];
  }
  // One check serves all three branches: a refused or out-of-range pick leaves chosen blank and
  // fails here.
  if (chosen.keyId.isEmpty() || chosen.pem.isEmpty()) throw Exception(Exception::NoSigningCertificate);
  return chosen;
}

}  // namespace signdesk
