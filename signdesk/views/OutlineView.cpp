/*
 * Turns an XML verification report into an indented Italian outline and shows it as an expanded
 * tree. showVerify() reads the file and passes it to outlineText(), where repairedReport() puts
 * known tags on lines of their own so that the text can be handled line by line without an XML
 * parser. Scanner then walks the lines with a single cursor, matches them against the prefixes in
 * rules() and lets apply() write entries, change the depth or read ahead. The order matters: a
 * value is taken as the one line after its opening tag, which relies on the tags having been split
 * first.
 */
#include "OutlineView.h"

#include <QFile>
#include <QTreeView>
#include <vector>

#include "Exception.h"
#include "Globals.h"
#include "ReportReader.h"
#include "Signdesk.h"
#include "TreeModel.h"

namespace signdesk {

namespace {

// Tags put on lines of their own: the elements the outline labels, so that
// their values stand between an opening and a closing line.
const char* const kRepairTags[] = {
    "serial", "subject", "C", "O", "SUR", "GIVEN", "SER", "DNQUALIF", "CN", "issuer", "OU", "directoryAttributes",
    "dateOfBirth", "policyInformationList", "policyID", "policyQualifierList", "policyQualifier", "policyQualifierID",
    "cpsUri", "policyInformation", "qcStatements", "qcCompliance", "qcRetensionPeriod", "qcSSCD", "certNotBefore",
    "certNotAfter", "certificate", "signedAttributes", "signingTime", "messageDigest", "signingCertificateV2",
    "digestAlgorithm", "verificationTime", "status", "signer", "signedData", "proVer",
    // Value and date elements the indented report writes on one line.
    "L", "TITLE", "PSEUD", "DESCR", "EMAIL", "gender", "placeOfBirth", "countryOfCitizenship", "countryOfResidence",
    "explicitText", "qcLimitValue", "errorMessage", "expiredCertsOnCRL", "timeStampSerial", "timeStampDate",
    "crlThisUpdate", "ocspThisUpdate", "crlHoldDate", "crlRevocationDate", "crlInvalidSince",
    "timeStampImprintAlgorithm", "timeStampImprint", "signingCertificate"};

// Selects the branch in apply(). Open, Signer and Close move the depth; Value, Date and the kinds
// after them also consume lines that follow the matched one.
enum class Kind { Skip, Open, Close, Value, Date, Certificate, QcCompliance, QcSSCD, Status, Signer };

// Years and Trimmed leave the text alone in rewrite(); apply() handles them itself, by appending "
// anni" and by trimming before the closing-tag test.
enum class Rewrite { None, FullAccents, ShortAccents, Description, Years, Trimmed };

// closing and otherClosing are set together, because isClosing() reads both as soon as closing is
// set. Without them, the prefix of a Value or Date rule must be the whole tag, since closingOf()
// derives the closing tag from it.
struct Rule {
  const char* prefix;
  Kind kind;
  const char* label;
  Rewrite rewrite = Rewrite::None;
  const char* closing = nullptr;  // Value and Date: the closing tag (nullptr: from the prefix)
  const char* otherClosing = nullptr;
};

// The first matching prefix wins, so a broad prefix placed early would hide narrower ones after
// it. The final ">" keeps "<signingCertificate>" apart from "<signingCertificateV2>", and the
// space in "<timeStamp " keeps that rule off "<timeStampDate>". A new Value or Date rule also
// needs its tag in kRepairTags when the report writes the element on one line.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = {
      {"<?xml", Kind::Skip, nullptr},
      {"<proVer", Kind::Skip, nullptr},
      {"</proVer>", Kind::Skip, nullptr},
      {"</qcCompliance>", Kind::Skip, nullptr},
      {"</qcSSCD>", Kind::Skip, nullptr},
      {"<messageDigest>", Kind::Skip, nullptr},
      {"</messageDigest>", Kind::Skip, nullptr},
      {"<signingCertificate>", Kind::Skip, nullptr},
      {"</signingCertificate>", Kind::Skip, nullptr},
      {"<signedData", Kind::Open, "Dati firme"},
      {"<signer", Kind::Signer, "Firmatario "},
      {"<subject>", Kind::Open, "Soggetto"},
      {"<issuer>", Kind::Open, "C.A. Emittente"},
      {"<directoryAttributes>", Kind::Open, "Attributi"},
      {"<policyInformationList>", Kind::Open, "Policy Information List"},
      {"<policyInformation>", Kind::Open, "Policy Information"},
      {"<policyQualifierList>", Kind::Open, "Policy Qualifier List"},
      {"<policyQualifier>", Kind::Open, "Policy Qualifier"},
      {"<qcStatements>", Kind::Open, "Qualified Certificate Statements"},
      {"<signedAttributes>", Kind::Open, "Attributi Firmati"},
      {"<countersigner", Kind::Open, "Controfirma"},
      {"<signatureTimeStamp", Kind::Open, "Dati Marcatura Temporale"},
      {"<timeStamp ", Kind::Open, "Dati Marcatura Temporale"},
      {"<timeStamp>", Kind::Open, "Dati Marcatura Temporale"},
      {"</signedData>", Kind::Close, nullptr},
      {"</signer>", Kind::Close, nullptr},
      {"</subject>", Kind::Close, nullptr},
      {"</issuer>", Kind::Close, nullptr},
      {"</directoryAttributes>", Kind::Close, nullptr},
      {"</policyInformationList>", Kind::Close, nullptr},
      {"</policyInformation>", Kind::Close, nullptr},
      {"</policyQualifierList>", Kind::Close, nullptr},
      {"</policyQualifier>", Kind::Close, nullptr},
      {"</qcStatements>", Kind::Close, nullptr},
      {"</signedAttributes>", Kind::Close, nullptr},
      {"</countersigner>", Kind::Close, nullptr},
      {"</signatureTimeStamp>", Kind::Close, nullptr},
      {"</timeStamp>", Kind::Close, nullptr},
      {"<serial>", Kind::Value, "Numero di serie: "},
      {"<C>", Kind::Value, "Stato: "},
      {"<L>", Kind::Value, "Località: "},
      {"<O>", Kind::Value, "Organizzazione: "},
      {"<OU>", Kind::Value, "Unita' Organizzativa: "},
      {"<CN>", Kind::Value, "Nome comune: "},
      {"<TITLE>", Kind::Value, "Titolo: "},
      {"<PSEUD>", Kind::Value, "Pseudonimo: "},
      {"<DNQUALIF>", Kind::Value, "DN Qualifier: "},
      {"<SER>", Kind::Value, "Numero di serie del DN: "},
      {"<EMAIL>", Kind::Value, "Indirizzo email: "},
      {"<GIVEN>", Kind::Value, "Nome: ", Rewrite::FullAccents},
      {"<SUR>", Kind::Value, "Cognome: ", Rewrite::FullAccents},
      {"<DESCR>", Kind::Value, "Descrizione: ", Rewrite::Description},
      {"<gender>", Kind::Value, "Genere: "},
      {"<placeOfBirth>", Kind::Value, "Luogo di nascita: "},
      {"<countryOfCitizenship>", Kind::Value, "Stato di cittadinanza: "},
      {"<countryOfResidence>", Kind::Value, "Stato di cittadinanza: "},
      {"<policyID>", Kind::Value, "Policy ID: "},
      {"<policyQualifierID>", Kind::Value, "Policy Qualifier ID: "},
      {"<cpsUri>", Kind::Value, "Documentazione tecnica: "},
      {"<explicitText>", Kind::Value, "Limite D'Uso: ", Rewrite::ShortAccents},
      {"<qcLimitValue>", Kind::Value, "Limite di valore: "},
      {"<qcRetensionPeriod>", Kind::Value, "Il certificato e' conservato dalla C.A. per ", Rewrite::Years},
      {"<errorMessage>", Kind::Value, "Errore: "},
      {"<signingCertificateV2>", Kind::Value, "signingCertificateV2: "},
      {"<digestAlgorithm>", Kind::Value, "Algoritmo di Digest: "},
      {"<timeStampImprintAlgorithm>", Kind::Value, "TimeStamp Imprint Algorithm: "},
      {"<timeStampImprint>", Kind::Value, "TimeStamp Imprint: "},
      {"<timeStampSerial>", Kind::Value, "Numero di serie: ", Rewrite::Trimmed},
      {"<dateOfBirth>", Kind::Date, "Data di nascita: "},
      {"<certNotBefore>", Kind::Date, "Certificato valido dal: "},
      {"<certNotAfter>", Kind::Date, "Certificato valido fino al: "},
      {"<signingTime>", Kind::Date, "Data e ora della firma: "},
      {"<verificationTime>", Kind::Date, "Data verifica (UTC time): "},
      {"<timeStampDate>", Kind::Date, "Data: "},
      {"<crlThisUpdate>", Kind::Date, "Data aggiornamento CRL: ", Rewrite::None, "</crlThisUpdate>",
       "</ocspThisUpdate>"},
      {"<ocspThisUpdate>", Kind::Date, "Data aggiornamento CRL: ", Rewrite::None, "</crlThisUpdate>",
       "</ocspThisUpdate>"},
      {"<crlHoldDate>", Kind::Date, "Data sospensione certificato: "},
      {"<crlRevocationDate>", Kind::Date, "Data revoca certificato: "},
      {"<crlInvalidSince>", Kind::Date, "Certificato non valido a tutto il: "},
      {"<expiredCertsOnCRL>", Kind::Date, "Expired certificates on CRL extension: "},
      {"<certificate>", Kind::Certificate, nullptr},
      {"<qcCompliance>", Kind::QcCompliance, nullptr},
      {"<qcSSCD>", Kind::QcSSCD, nullptr},
      {"<status>", Kind::Status, nullptr},
  };
  return list;
}

// The short accent list without its last entry (the right single quote stays).
QString shortAccentsButQuote(QString text) {
  // Two control characters stand in for the entity while shortAccents() runs, so that it cannot
  // replace it. apply() has already decoded entities once, so one still found here was escaped
  // twice, for example "&amp;#x2019;".
  text.replace(QLatin1String("&#x2019;"), QLatin1String("\x01\x02"), Qt::CaseInsensitive);
  text = shortAccents(text);
  text.replace(QLatin1String("\x01\x02"), QLatin1String("&#x2019;"));
  return text;
}

QString rewrite(QString value, Rewrite how) {
  switch (how) {
    case Rewrite::FullAccents:
      return fullAccents(value);
    case Rewrite::ShortAccents:
      return shortAccentsButQuote(value);
    case Rewrite::Description:
      // The replacements run in sequence over the whole value: "C=A/N=B/D=1" becomes "C=A N=B
      // D=1", then "A N=B D=1", then "A  B D=1" and finally "A  B , nato il: 1". They match
      // anywhere in the text, not just at the start of a field.
      value.replace(QLatin1Char('/'), QLatin1Char(' '));
      value.remove(QLatin1String("C="));
      value.replace(QLatin1String("N="), QLatin1String(" "));
      value.replace(QLatin1String("D="), QLatin1String(", nato il: "));
      return value;
    default:
      return value;
  }
}

QString leftTrimmed(const QString& line) {
  int i = 0;
  while (i < line.size() && line.at(i).isSpace()) ++i;
  return line.mid(i);
}

// Holds the state of one pass: the cursor at_, the nesting depth, the signer count and the text so
// far. run() and apply() share the cursor, so lines read by apply() are not matched against the
// rules again. Nothing is reset, so an instance serves for one run().
class Scanner {
 public:
  explicit Scanner(const QStringList& lines) : lines_(lines) {}

  QString run() {
    while (at_ < lines_.size()) {
      const QString line = lines_.at(at_++);
      if (line.trimmed().isEmpty()) continue;
      // These lines must go before the rules are tried, since "<signedData" and "<signer" would
      // match them. A signer line dropped here gets no entry and no number.
      if (line.contains(QLatin1String("<!--Copyright")) || line.contains(QLatin1String("<!--Author")) ||
          line.contains(QLatin1String("<signedData ")) || line.contains(QLatin1String("<signer cadesCompliant")))
        continue;
      // The report may be indented, and the prefixes match from the first character.
      const QString text = leftTrimmed(line);
      for (const Rule& r : rules()) {
        if (text.startsWith(QLatin1String(r.prefix))) {
          apply(r);
          break;
        }
      }
      // A line that no rule takes (an element the outline does not label) is
      // dropped.
    }
    return out_;
  }

 private:
  // Past the end this gives a null string, so a report cut off after an opening tag yields an
  // empty value instead of an index out of range.
  QString next() { return at_ < lines_.size() ? lines_.at(at_++) : QString(); }

  // Two spaces for each level, so an entry at depth 2 starts after four. This indentation is the
  // only record of nesting in the outline text.
  void write(const QString& entry) { out_ += QString(2 * depth_, QLatin1Char(' ')) + entry + QLatin1Char('\n'); }

  static QString closingOf(const char* prefix) {
    return QStringLiteral("</") + QLatin1String(prefix + 1);  // "<C>" -> "</C>"
  }

  bool isClosing(const QString& line, const Rule& r) {
    const QString t = leftTrimmed(line);
    // With closing tags named in the rule, either one ends the element; the CRL and OCSP update
    // dates use this to accept each other's closing tag.
    if (r.closing) return t.startsWith(QLatin1String(r.closing)) || t.startsWith(QLatin1String(r.otherClosing));
    return t.startsWith(closingOf(r.prefix));
  }

  void apply(const Rule& r) {
    switch (r.kind) {
      case Kind::Skip:
        return;
      case Kind::Open:
        write(QString::fromUtf8(r.label));
        ++depth_;
        return;
      case Kind::Signer:
        // The count runs through the whole report and starts at 1, giving "Firmatario 1",
        // "Firmatario 2" and so on.
        write(QString::fromUtf8(r.label) + QString::number(++signers_));
        ++depth_;
        return;
      case Kind::Close:
        // A closing tag can arrive without a counted opening, for instance when run() dropped the
        // "<signedData " line; the depth then stays at 0.
        if (depth_ > 0) --depth_;
        return;
      case Kind::Value:
      case Kind::Date: {
        QString value = next();
        if (r.kind == Kind::Date || r.rewrite == Rewrite::Trimmed) value = value.trimmed();
        // The closing tag directly after the opening one means there is no value: it is already
        // consumed, and no entry is written. An element expanded by repairedReport() has a blank
        // line in between instead, so "<C/>" still writes "Stato: " with nothing after it.
        if (isClosing(value, r)) return;
        // Decoding comes after the closing-tag test, so an escaped "&lt;/C&gt;" inside a value is
        // not mistaken for the tag, and before rewrite(), which therefore works on decoded text.
        value = unescapeXml(value);
        QString entry;
        if (r.kind == Kind::Date) {
          entry = convertUTC(value);
        } else {
          entry = rewrite(value, r.rewrite).trimmed();
        }
        entry = QString::fromUtf8(r.label) + entry;
        // A value of 20 gives "Il certificato e' conservato dalla C.A. per 20 anni".
        if (r.rewrite == Rewrite::Years) entry += QStringLiteral(" anni");
        write(entry);
        next();  // the closing tag
        return;
      }
      case Kind::Certificate:
        // Skips the whole element without trying the rules, so nothing inside it reaches the
        // outline. If the closing tag is absent, this runs to the end of the report.
        while (at_ < lines_.size())
          if (leftTrimmed(lines_.at(at_++)).startsWith(QLatin1String("</certificate>"))) break;
        return;
      case Kind::QcCompliance:
        write(
            QStringLiteral("Il certificato e' qualificato conformemente alla "
                           "direttiva europea 1999/93/EC"));
        // Takes the line after the opening tag, which is blank for an expanded "<qcCompliance/>";
        // the closing tag then falls to its Skip rule. The same holds for qcSSCD below.
        next();
        return;
      case Kind::QcSSCD:
        next();
        write(
            QStringLiteral("La chiave privata associata al certificato e' "
                           "memorizzata in un dispositivo sicuro "
                           "conforme alla direttiva europea 1999/93/EC"));
        return;
      case Kind::Status: {
        const QString value = next();
        if (leftTrimmed(value).startsWith(QLatin1String("</status>"))) return;
        // The comparison is exact apart from surrounding spaces: "OK" gives the positive result,
        // and other text, even a blank line, gives "Verifica Errata".
        write(value.trimmed() == QLatin1String("OK") ? QStringLiteral("Esito: Verifica Corretta")
                                                     : QStringLiteral("Esito: Verifica Errata"));
        next();
        return;
      }
    }
  }

  // A reference, not a copy: the list must outlive the scanner.
  const QStringList& lines_;
  int at_ = 0;
  int depth_ = 0;
  int signers_ = 0;
  QString out_;
};

}  // namespace

// Works on raw bytes and on exact tags without attributes, so "<C>" does not touch "<CN>", and
// "<signer " with attributes stays as it is. A "<C>IT</C>" on one line becomes the three lines
// "<C>", "IT" and "</C>", with blank lines around them.
QByteArray repairedReport(const QByteArray& report) {
  QByteArray out = report;
  for (const char* tag : kRepairTags) {
    const QByteArray name(tag);
    // Empty elements are expanded before the splitting loop, which looks for separate opening and
    // closing tags and would pass over "<C/>".
    out.replace("<" + name + "/>", "<" + name + "></" + name + ">");
  }
  for (const char* tag : kRepairTags) {
    const QByteArray name(tag);
    out.replace("<" + name + ">", "\n<" + name + ">\n");
    out.replace("</" + name + ">", "\n</" + name + ">\n");
  }
  return out;
}

// Decodes in one pass from left to right and never looks again at what it has written, so
// "&amp;lt;" becomes "&lt;" and not "<". An ampersand that starts no known entity is kept as text.
QString unescapeXml(const QString& text) {
  if (!text.contains(QLatin1Char('&'))) return text;
  QString out;
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const int semi = c == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i) : -1;
    // The longest references needed, such as "&#x10FFFF;", have the semicolon 9 places after the
    // ampersand. A semicolon further off than 10 belongs to ordinary text.
    if (semi < 0 || semi - i > 10) {
      out += c;
      continue;
    }
    const QString name = text.mid(i + 1, semi - i - 1);
    QString replacement;
    if (name == QLatin1String("amp"))
      replacement = QStringLiteral("&");
    else if (name == QLatin1String("lt"))
      replacement = QStringLiteral("<");
    else if (name == QLatin1String("gt"))
      replacement = QStringLiteral(">");
    else if (name == QLatin1String("quot"))
      replacement = QStringLiteral("\"");
    else if (name == QLatin1String("apos"))
      replacement = QStringLiteral("'");
    else if (name.startsWith(QLatin1Char('#'))) {
      bool ok = false;
      const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                  : name.mid(1).toUInt(&ok, 10);
      // Zero, surrogates and values above 0x10FFFF are not valid characters and leave the
      // reference as written. "&#xE0;" and "&#224;" both give code 224, the letter à.
      if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
        const char32_t cp = code;
        replacement = QString::fromUcs4(&cp, 1);
      }
    }
    // Null means nothing was recognised. Only the ampersand is copied, and the characters after it
    // follow in later turns of the loop.
    if (replacement.isNull()) {
      out += c;
      continue;
    }
    out += replacement;
    // The loop's own increment then moves past the semicolon.
    i = semi;
  }
  return out;
}

QString outlineText(const QByteArray& report) {
  const QString text = QString::fromUtf8(repairedReport(report));
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& l : lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  // The list is a named local because Scanner keeps a reference to it during run().
  return Scanner(lines).run();
}

void showVerify(Signdesk& w) {
  QFile file(w.reportFile);
  // Reading and conversion come before any widget is made, so a report that cannot be opened
  // throws with the window's current view still in place.
  if (!file.open(QIODevice::ReadOnly)) throw Exception(Exception::VerifyResultRead);
  const QString text = outlineText(file.readAll());
  auto* view = new QTreeView;
  view->setFont(tqfont());
  view->setModel(new TreeModel(text, view));  // the view owns its model
  // Expanding acts on the items present, so the model has to be set first.
  view->expandAll();
  w.outlineView = view;
  // The view was made without a parent; the window takes ownership of it here.
  w.setCentralWidget(view);
}

}  // namespace signdesk
