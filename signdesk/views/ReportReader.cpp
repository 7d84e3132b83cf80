/*
 * Turns a proVer report into flat rows by walking its DOM in document order. parseReport checks
 * the root before a row is made, then sends signedData and timeStamp children to their own
 * readers; signer, countersigner and signature stamp entries share readCommonChild. Nested entries
 * take the name of their signer from the parent row as filled so far, so what precedes them in the
 * report matters. Texts are stored ready for display, and ResultTables and Pkcs7Note later parse
 * dates back out of them, so prefixes, suffixes and the date layout must stay in step.
 */
#include "ReportReader.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <utility>

#include "Exception.h"

namespace signdesk {

namespace {

// Validity, revocation and signing times carry the suffix on a second line; dates inside a longer
// text and time-stamp dates use the one-line form, which stampDay strips by its exact spelling.
const QString kUtcSuffixLine = QStringLiteral("\n(UTC Time)");
const QString kUtcSuffix = QStringLiteral(" (UTC Time)");

using Replacement = std::pair<const char*, QString>;

// Parsed text holds such a reference only where the report escaped its ampersand, since the XML
// parser resolves the plain ones itself.
const std::vector<Replacement>& shortList() {
  static const std::vector<Replacement> list = {
      {"&#xE0;", QStringLiteral("a'")},  {"&#xE8;", QStringLiteral("e'")}, {"&#xEC;", QStringLiteral("i'")},
      {"&#xF2;", QStringLiteral("o'")},  {"&#xF9;", QStringLiteral("u'")}, {"&#x92;", QStringLiteral("'")},
      {"&#x2019;", QStringLiteral("'")},
  };
  return list;
}

// Capital grave vowels get an apostrophe like the small ones, while letters with a diaeresis
// become the real character.
const std::vector<Replacement>& fullTail() {
  static const std::vector<Replacement> list = {
      {"&#xC0;", QStringLiteral("A'")}, {"&#xC8;", QStringLiteral("E'")}, {"&#xCC;", QStringLiteral("I'")},
      {"&#xD2;", QStringLiteral("O'")}, {"&#xD9;", QStringLiteral("U'")}, {"&#xE4;", QString(QChar(0xE4))},
      {"&#xEB;", QString(QChar(0xEB))}, {"&#xEF;", QString(QChar(0xEF))}, {"&#xF6;", QString(QChar(0xF6))},
      {"&#xFC;", QString(QChar(0xFC))}, {"&#xFF;", QString(QChar(0xFF))}, {"&#xC4;", QString(QChar(0xC4))},
      {"&#xCB;", QString(QChar(0xCB))}, {"&#xCF;", QString(QChar(0xCF))}, {"&#xD6;", QString(QChar(0xD6))},
      {"&#xDC;", QString(QChar(0xDC))},
  };
  return list;
}

QString applyList(QString text, const std::vector<Replacement>& list) {
  for (const Replacement& r : list) text.replace(QLatin1String(r.first), r.second, Qt::CaseInsensitive);
  return text;
}

QString dateText(const QDomNode& node) {
  // convertUTC may cut its argument, so it works on a local copy.
  QString text = getText(node);
  return convertUTC(text);
}

// Which report entry a row is read from; the three readers share the child
// rules and differ in the elements they take.
enum class Entry { Signer, CounterSigner, SignatureStamp };

// Repeated units end up one per line, in the order of the report.
void appendLine(QString& field, const QString& text) {
  if (field.isEmpty())
    field = text;
  else
    field += QLatin1Char('\n') + text;
}

void readSubject(const QDomElement& subject, verifyRow& row, Entry entry) {
  for (QDomNode n = subject.firstChild(); !n.isNull(); n = n.nextSibling()) {
    // A child that is not an element, such as white space or a comment, gives an empty tag name
    // and falls through all branches.
    const QString tag = n.toElement().tagName();
    if (tag == QLatin1String("C")) {
      row.country = getText(n);
    } else if (tag == QLatin1String("L")) {
      row.locality = getText(n);
    } else if (tag == QLatin1String("O")) {
      row.organization = getText(n);
    } else if (tag == QLatin1String("OU")) {
      appendLine(row.organizationalUnit, getText(n));
    } else if (tag == QLatin1String("TITLE")) {
      row.title = getText(n);
    } else if (tag == QLatin1String("SER")) {
      const QString text = getText(n);
      // Only what follows the first colon is kept: IT:ABC123 becomes ABC123, and a text without a
      // colon stays whole.
      const int colon = text.indexOf(QLatin1Char(':'));
      row.subjectSerialNumber = colon < 0 ? text : text.mid(colon + 1);
    } else if (tag == QLatin1String("CN")) {
      row.commonName = shortAccents(getText(n));
      if (entry == Entry::Signer) {
        // Uses the names read so far: when CN stands before GIVEN and SUR, the candidate is blank
        // and the common name is taken.
        const QString candidate = row.givenName + QLatin1Char(' ') + row.surname;
        row.displayName = candidate.trimmed().isEmpty() ? row.commonName : candidate;
      }
    } else if (tag == QLatin1String("DNQUALIF")) {
      row.dnQualifier = getText(n);
    } else if (tag == QLatin1String("PSEUD")) {
      if (entry == Entry::Signer) row.pseudonym = getText(n);
    } else if (tag == QLatin1String("GIVEN")) {
      row.givenName = fullAccents(getText(n));
    } else if (tag == QLatin1String("SUR")) {
      row.surname = fullAccents(getText(n));
    }
  }
}

void readIssuer(const QDomElement& issuer, QString& organization, QString& unit, QString& commonName, bool joinUnits) {
  for (QDomNode n = issuer.firstChild(); !n.isNull(); n = n.nextSibling()) {
    const QString tag = n.toElement().tagName();
    if (tag == QLatin1String("O"))
      organization = getText(n);
    else if (tag == QLatin1String("OU")) {
      // Signature rows keep all units; the time-stamp reader passes false, so there the last OU
      // replaces earlier ones.
      if (joinUnits)
        appendLine(unit, getText(n));
      else
        unit = getText(n);
    } else if (tag == QLatin1String("CN"))
      commonName = getText(n);
  }
}

// Every explicitText of policyInformation/policyQualifierList/policyQualifier;
// the last one wins.
void readPolicies(const QDomElement& list, verifyRow& row) {
  static const char* const levels[] = {"policyInformation", "policyQualifierList", "policyQualifier", "explicitText"};
  // Goes down one level at a time, keeping every match, so several branches are followed at once.
  // A missing level empties the list and leaves policyText as it was.
  std::vector<QDomElement> current{list};
  for (const char* level : levels) {
    std::vector<QDomElement> next;
    for (const QDomElement& e : current)
      for (QDomElement c = e.firstChildElement(QLatin1String(level)); !c.isNull();
           c = c.nextSiblingElement(QLatin1String(level)))
        next.push_back(c);
    current = std::move(next);
  }
  for (const QDomElement& text : current) row.policyText = getText(text);
}

// The tail of an error message after its marker: the text after the marker's
// colon and the blank behind it, as a date.
QString tailDate(const QString& message, int markerAt, int markerLength) {
  // The marker already ends in the colon, so the extra one skips the blank: in "Data revoca:
  // 110630120000Z" the marker takes 12 characters and the tail starts at offset 13, giving
  // 30/06/2011  12.00.00.
  QString tail = message.mid(markerAt + markerLength + 1).trimmed();
  return convertUTC(tail);
}

void readErrorMessage(const QString& message, QString& errorText) {
  struct Marker {
    const char* marker;
    const char* text;
  };
  static const Marker markers[] = {
      {"Data revoca:", "Certificato del Firmatario revocato.\nData revoca: "},
      {"Data sospensione:", "Certificato del Firmatario sospeso.\nData sospensione: "},
      {"Non valido dal:", "Certificato del Firmatario non valido dal: "},
  };
  // The first marker in list order wins, wherever it stands in the message, and its text replaces
  // an errorText set earlier, for example by crlRevocationDate.
  for (const Marker& m : markers) {
    const QLatin1String marker(m.marker);
    const int at = message.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at >= 0) {
      errorText = QString::fromUtf8(m.text) + tailDate(message, at, marker.size());
      return;
    }
  }
  // Without a marker nothing is lost: the new message goes first and the earlier text moves below
  // it.
  if (errorText.isEmpty())
    errorText = message;
  else
    errorText = message + QLatin1Char('\n') + errorText;
}

// The child rules the three entry readers share; true when the child was taken.
bool readCommonChild(const QDomElement& child, verifyRow& row, Entry entry) {
  const QString tag = child.tagName();
  if (tag == QLatin1String("subject")) {
    readSubject(child, row, entry);
  } else if (tag == QLatin1String("issuer")) {
    readIssuer(child, row.issuerOrganization, row.issuerOrganizationalUnit, row.issuerCommonName, true);
  } else if (tag == QLatin1String("certNotBefore")) {
    row.certNotBefore = dateText(child) + kUtcSuffixLine;
  } else if (tag == QLatin1String("certNotAfter")) {
    row.certNotAfter = dateText(child) + kUtcSuffixLine;
  } else if (tag == QLatin1String("crlThisUpdate") || tag == QLatin1String("ocspThisUpdate")) {
    // CRL and OCSP entries share one field, so the later one in the report wins.
    row.revocationInfoTime = dateText(child) + kUtcSuffixLine;
  } else if (tag == QLatin1String("crlRevocationDate") || tag == QLatin1String("ocspRevocationDate")) {
    // Overwrites errorText, including an errorMessage read before; one read afterwards is merged
    // by readErrorMessage.
    row.errorText = QStringLiteral("Data Revoca: ") + dateText(child) + kUtcSuffix;
  } else if (tag == QLatin1String("crlHoldDate") || tag == QLatin1String("ocspHoldDate")) {
    row.errorText = QStringLiteral("Data Sospensione: ") + dateText(child) + kUtcSuffix;
  } else if (tag == QLatin1String("certificate")) {
    row.certificate = getText(child);
  } else if (tag == QLatin1String("serial")) {
    row.serialNumber = getText(child);
  } else if (tag == QLatin1String("status")) {
    row.status = getText(child);
  } else if (tag == QLatin1String("digestAlgorithm")) {
    row.digestAlgorithm = getText(child);
  } else if (tag == QLatin1String("policyInformationList")) {
    readPolicies(child, row);
  } else if (tag == QLatin1String("errorMessage")) {
    readErrorMessage(getText(child), row.errorText);
  } else if (entry != Entry::SignatureStamp && tag == QLatin1String("signedAttributes")) {
    // Signature stamps do not get here and end at the final false, so their signing time and qc
    // fields stay empty.
    for (QDomNode n = child.firstChild(); !n.isNull(); n = n.nextSibling())
      if (n.toElement().tagName() == QLatin1String("signingTime")) row.signingTime = dateText(n) + kUtcSuffixLine;
  } else if (entry != Entry::SignatureStamp && tag == QLatin1String("qcStatements")) {
    for (QDomNode n = child.firstChild(); !n.isNull(); n = n.nextSibling()) {
      const QString qc = n.toElement().tagName();
      if (qc == QLatin1String("qcCompliance"))
        row.qcCompliance = QStringLiteral("Certificato Qualificato conforme alla normativa");
      else if (qc == QLatin1String("qcLimitValue"))
        row.qcLimitValue = getText(n);
    }
  } else if (entry == Entry::Signer && tag == QLatin1String("verificationTime")) {
    // verifiedAfterCutoff removes this exact prefix before it parses the date, so both spellings
    // must change together.
    row.verificationTime = QStringLiteral("Data di verifica: ") + dateText(child) + kUtcSuffix;
  } else if (entry == Entry::SignatureStamp && tag == QLatin1String("timeStampSerial")) {
    // Goes to the same field as serial; when a stamp has both, the later one stays.
    row.serialNumber = getText(child);
  } else if (entry == Entry::SignatureStamp && tag == QLatin1String("timeStampDate")) {
    row.timeStampDate = dateText(child) + kUtcSuffix;
  } else {
    // Tells the caller that the child is left to it; the signer reader then looks for
    // countersigner and signatureTimeStamp.
    return false;
  }
  return true;
}

}  // namespace

QString convertUTC(QString& text) {
  const int plus = text.indexOf(QLatin1Char('+'));
  // 110630120000+0200 becomes 110630120000Z, 13 characters, so the offset form takes the same path
  // as the plain one.
  if (plus >= 0) text = text.left(plus) + QLatin1Char('Z');
  QString year, month, day, hour, minute, second;
  const int n = text.size();
  if (n == 13) {
    const QString yy = text.mid(0, 2);
    bool ok = false;
    const int value = yy.toInt(&ok, 10);
    // Two-digit years from 50 on belong to the 1900s: 99 gives 1999, 49 gives 2049. A pair that is
    // not a number gets 20 in front.
    year = QLatin1String(ok && value >= 50 ? "19" : "20") + yy;
    month = text.mid(2, 2);
    day = text.mid(4, 2);
    hour = text.mid(6, 2);
    minute = text.mid(8, 2);
    second = text.mid(10, 2);
  } else if (n == 15 || n == 17 || n == 18 || n == 19) {
    // Lengths 17 to 19 fit a fraction of one to three digits, as in 20110630120000.5Z (17); it is
    // not shown.
    year = text.mid(0, 4);
    month = text.mid(4, 2);
    day = text.mid(6, 2);
    hour = text.mid(8, 2);
    minute = text.mid(10, 2);
    second = text.mid(12, 2);
  } else {
    return text;
  }
  // The day fills the first ten characters, which dateLaterThan and stampDay rely on. The pieces
  // are moved as text and not checked to be a real date.
  return day + QLatin1Char('/') + month + QLatin1Char('/') + year + QLatin1String("  ") + hour + QLatin1Char('.') +
         minute + QLatin1Char('.') + second;
}

QString getText(const QDomNode& node) {
  for (QDomNode n = node.firstChild(); !n.isNull(); n = n.nextSibling())
    if (n.nodeType() == QDomNode::TextNode) return n.toText().data().trimmed();
  return QStringLiteral("");
}

QString shortAccents(QString text) { return applyList(std::move(text), shortList()); }

QString fullAccents(QString text) { return applyList(applyList(std::move(text), shortList()), fullTail()); }

QString parentName(const verifyRow& parent) {
  const QString name = parent.givenName + QLatin1Char(' ') + parent.surname;
  return name.trimmed().isEmpty() ? parent.commonName : name;
}

void ReportReader::parseXmlProVer(const QString& reportPath) {
  QFile file(reportPath);
  if (!file.open(QIODevice::ReadOnly)) throw Exception(Exception::VerifyResultRead);
  parseReport(file.readAll());
}

void ReportReader::parseReport(const QByteArray& bytes) {
  QDomDocument doc;
  if (!doc.setContent(bytes, true)) throw Exception(Exception::VerifyResultRead);
  const QDomElement root = doc.documentElement();
  if (root.tagName() != QLatin1String("proVer")) throw Exception(Exception::VerifyResultRead);
  for (QDomNode n = root.firstChild(); !n.isNull(); n = n.nextSibling()) {
    const QDomElement e = n.toElement();
    if (e.tagName() == QLatin1String("signedData"))
      parseEntrySignedData(e);
    else if (e.tagName() == QLatin1String("timeStamp"))
      parseEntryTS(e);
  }
}

void ReportReader::parseEntrySignedData(const QDomElement& signedData) {
  for (QDomNode n = signedData.firstChild(); !n.isNull(); n = n.nextSibling())
    if (n.toElement().tagName() == QLatin1String("signer")) parseEntrySigner(n.toElement());
}

void ReportReader::parseEntrySigner(const QDomElement& signer) {
  verifyRow row;
  row.cadesCompliant = signer.attribute(QStringLiteral("cadesCompliant")) == QLatin1String("true");
  // The countersignatures are read where they stand (their parent's names as
  // far as read) but placed after the signer's own row: a countersignature row
  // follows the signer it countersigns, which signers sharing one certificate
  // would not tell otherwise.
  std::vector<verifyRow> counterRows;
  // Shares the time stamps but writes to its own rows, so the stamps of a countersignature also
  // wait in counterRows.
  ReportReader counterReader(counterRows, timeStamps_);
  for (QDomNode n = signer.firstChild(); !n.isNull(); n = n.nextSibling()) {
    const QDomElement e = n.toElement();
    if (readCommonChild(e, row, Entry::Signer)) continue;
    if (e.tagName() == QLatin1String("countersigner"))
      counterReader.parseEntryCounterSigner(e, row);
    else if (e.tagName() == QLatin1String("signatureTimeStamp"))
      parseEntrySTS(e, row);
  }
  // Stamps of this signature went straight into rows_ during the loop and so stand before this
  // row: stamp, signer, countersignature stamp, countersignature.
  rows_.push_back(row);
  rows_.insert(rows_.end(), counterRows.begin(), counterRows.end());
}

void ReportReader::parseEntryCounterSigner(const QDomElement& counterSigner, const verifyRow& parent) {
  verifyRow row;
  row.isCounterSigner = true;
  // Also what marks the row as a countersignature later: ResultTables tests this text for
  // emptiness, not isCounterSigner.
  row.counterSignedSigner = parentName(parent);
  row.cadesCompliant = counterSigner.attribute(QStringLiteral("cadesCompliant")) == QLatin1String("true");
  for (QDomNode n = counterSigner.firstChild(); !n.isNull(); n = n.nextSibling()) {
    const QDomElement e = n.toElement();
    if (readCommonChild(e, row, Entry::CounterSigner)) continue;
    if (e.tagName() == QLatin1String("signatureTimeStamp")) parseEntrySTS(e, row);
  }
  rows_.push_back(row);
}

void ReportReader::parseEntrySTS(const QDomElement& stamp, const verifyRow& parent) {
  verifyRow row;
  row.isSignatureTimeStamp = true;
  row.cadesCompliant = true;
  row.stampedSigner = parentName(parent);
  for (QDomNode n = stamp.firstChild(); !n.isNull(); n = n.nextSibling())
    readCommonChild(n.toElement(), row, Entry::SignatureStamp);
  // A stamp without a status text is dropped, while signers and countersigners are kept even then.
  if (!row.status.isEmpty()) rows_.push_back(row);
}

void ReportReader::parseEntryTS(const QDomElement& stamp) {
  verifyRowTS row;
  for (QDomNode n = stamp.firstChild(); !n.isNull(); n = n.nextSibling()) {
    const QDomElement e = n.toElement();
    const QString tag = e.tagName();
    if (tag == QLatin1String("subject")) {
      for (QDomNode s = e.firstChild(); !s.isNull(); s = s.nextSibling()) {
        const QString sub = s.toElement().tagName();
        if (sub == QLatin1String("O"))
          row.organization = getText(s);
        else if (sub == QLatin1String("OU"))
          row.organizationalUnit = getText(s);
        else if (sub == QLatin1String("CN"))
          row.commonName = getText(s);
      }
    } else if (tag == QLatin1String("issuer")) {
      readIssuer(e, row.issuerOrganization, row.issuerOrganizationalUnit, row.issuerCommonName, false);
    } else if (tag == QLatin1String("certificate")) {
      row.certificate = getText(e);
    } else if (tag == QLatin1String("timeStampSerial")) {
      row.timeStampSerial = getText(e);
    } else if (tag == QLatin1String("timeStampDate")) {
      row.timeStampDate = dateText(e) + kUtcSuffix;
    } else if (tag == QLatin1String("status")) {
      row.status = getText(e);
    } else if (tag == QLatin1String("errorMessage")) {
      // Kept word for word, without the marker rules, because timeStampVerdict tests how it
      // begins.
      row.errorText = getText(e);
    } else if (tag == QLatin1String("certNotBefore")) {
      // Unlike in the signature rows, the validity dates get no UTC suffix here.
      row.certNotBefore = dateText(e);
    } else if (tag == QLatin1String("certNotAfter")) {
      row.certNotAfter = dateText(e);
    }
  }
  // Appended even when no status was read; timeStampVerdict then shows the error text in red.
  timeStamps_.push_back(row);
}

}  // namespace signdesk
