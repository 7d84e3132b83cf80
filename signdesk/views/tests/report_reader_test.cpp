// The report reader over small hand-written reports: the date and name texts,
// the signer, countersigner and signature time-stamp entries, the order of the
// rows, and the reports it refuses.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>

#include "Exception.h"
#include "ReportReader.h"
#include "TempFolder.h"

namespace {

using signdesk::verifyRow;
using signdesk::verifyRowTS;

// Gives UTF-8 text that compares with literals and prints readably on failure. A null and an empty
// QString both become an empty string, so a test that must tell them apart asks the QString
// itself.
std::string s(const QString& q) { return q.toStdString(); }

// Holds the two lists the reader fills: one for signers, countersigners and signature time stamps,
// the other for time stamps that stand directly under the root.
struct Read {
  std::vector<verifyRow> rows;
  std::vector<verifyRowTS> stamps;
};

// A report with body as the root's content, laid out as the library writes it.
Read read(const QString& body) {
  Read r;
  const QString report = QStringLiteral(
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<proVer version=\"1\">\n"
                             "  <!--Copyright-->\n  <!--Author-->\n") +
                         body + QStringLiteral("\n</proVer>\n");
  // The bytes must be UTF-8 to agree with the encoding named in the declaration above. The reader
  // is a temporary; its results remain in r.
  signdesk::ReportReader(r.rows, r.stamps).parseReport(report.toUtf8());
  return r;
}

// Wraps the content in a single signer. The attributes go straight after the tag name, so a
// caller's text must begin with a space; the default null string gives a plain signer tag.
Read signer(const QString& inner, const QString& attributes = QString()) {
  // Passing both texts to one arg call replaces the two markers in a single pass, so a percent
  // sequence inside the attributes is not taken for a marker.
  return read(
      QStringLiteral("<signedData filename=\"a.p7m\"><signer%1>%2</signer></signedData>").arg(attributes, inner));
}

TEST(ConvertUTCTest, Table) {
  struct Case {
    const char* in;
    const char* out;
    const char* changedTo;  // the caller's text afterwards
  };
  // Two-digit years turn at 50: 49 gives 2049 and 50 gives 1950. Four-digit years may carry one to
  // three decimals, which are dropped; with four decimals the text comes back unchanged, as it
  // does without a final Z. An offset is cut from the plus sign on and replaced by Z in the
  // caller's string, and the hour is kept, so 12.00 with +0200 still reads 12.00. A lone plus
  // therefore becomes Z, too short to be a date, and is returned like that.
  const Case cases[] = {
      {"110630120000Z", "30/06/2011  12.00.00", "110630120000Z"},
      {"491231235959Z", "31/12/2049  23.59.59", "491231235959Z"},
      {"500101000000Z", "01/01/1950  00.00.00", "500101000000Z"},
      {"xx0101000000Z", "01/01/20xx  00.00.00", "xx0101000000Z"},  // no number: 20xx
      {"20110630120000Z", "30/06/2011  12.00.00", "20110630120000Z"},
      {"20110630120000.1Z", "30/06/2011  12.00.00", "20110630120000.1Z"},
      {"20110630120000.12Z", "30/06/2011  12.00.00", "20110630120000.12Z"},
      {"20110630120000.123Z", "30/06/2011  12.00.00", "20110630120000.123Z"},
      {"20110630120000+0200", "30/06/2011  12.00.00", "20110630120000Z"},
      {"20110630120000", "20110630120000", "20110630120000"},
      {"", "", ""},
      {"2011", "2011", "2011"},
      {"+", "Z", "Z"},
      {"20110630120000.1234Z", "20110630120000.1234Z", "20110630120000.1234Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // convertUTC can alter its argument, so each case needs a string of its own, which the second
    // check then inspects.
    QString text = QString::fromLatin1(c.in);
    EXPECT_EQ(s(signdesk::convertUTC(text)), c.out);
    EXPECT_EQ(s(text), c.changedTo);
  }
}

TEST(ReportTextTest, GetTextAndAccents) {
  QDomDocument doc;
  // The four elements cover no text at all, text with surrounding blanks, CDATA beside text, and
  // text that belongs to a nested element.
  ASSERT_TRUE(doc.setContent(QStringLiteral("<r><a/><b>  KO \n</b><c><![CDATA[x]]>  y </c><d><e>z</e></d></r>")));
  const QDomElement r = doc.documentElement();
  EXPECT_TRUE(signdesk::getText(r.firstChildElement("a")).isEmpty());
  // An element without text gives an empty string that is not null; this has to be asked of the
  // QString, because s would hide the difference.
  EXPECT_FALSE(signdesk::getText(r.firstChildElement("a")).isNull());
  EXPECT_EQ(s(signdesk::getText(r.firstChildElement("b"))), "KO");
  EXPECT_EQ(s(signdesk::getText(r.firstChildElement("c"))),
            "y");  // CDATA is no text child
  // Only the element's own text children count, so the z inside the nested element is left out.
  EXPECT_EQ(s(signdesk::getText(r.firstChildElement("d"))), "");

  // The replacement follows the case of the reference and not of the word around it: E8 is the
  // small letter, so e' ends a word in capitals.
  EXPECT_EQ(s(signdesk::fullAccents("PERCH&#XE8;")), "PERCHe'");
  // A letter with a diaeresis becomes the character itself instead of a letter and an apostrophe.
  EXPECT_EQ(signdesk::fullAccents("GR&#xFC;N"), QStringLiteral("GR") + QChar(0xFC) + QStringLiteral("N"));
  // The hexadecimal digits may be in either case, as d2 shows. The two apostrophes in a row are
  // the one of O' and the one that 2019 turns into.
  EXPECT_EQ(s(signdesk::fullAccents("&#xC0;&#xd2;&#x2019;&#xDC;")), "A'O''" + QString(QChar(0xDC)).toStdString());
  EXPECT_EQ(s(signdesk::shortAccents("NICOL&#xF2; &#xe0;&#xE0;")), "NICOLo' a'a'");
  EXPECT_EQ(s(signdesk::shortAccents("&#xC0;&#xFC;")),
            "&#xC0;&#xFC;");  // not in the short list
}

// One signer with nearly every field filled, to fix how repeated elements, escaped names and dates
// end up in a row. Several elements occur twice on purpose, so that the checks show which
// occurrence is kept.
TEST(ReportReaderTest, SignerFields) {
  const Read r = signer(
      "<subject><C>IT</C><L>Roma</L><O>Org A</O><O>Org "
      "B</O><OU>U1</OU><OU>U2</OU><TITLE>Dott</TITLE>"
      "<SER>TINIT:RSSMRA80A01H501U</SER><GIVEN>NICOL&amp;#xF2;</"
      "GIVEN><SUR>ROSSI</SUR><CN>ROSSI NICOL&amp;#xF2;</CN>"
      "<DNQUALIF>123456</DNQUALIF><PSEUD>Pseudo</PSEUD><EMAIL>x@y</EMAIL></"
      "subject>"
      "<issuer><O>CA Org</O><OU>I1</OU><OU>I2</OU><CN>Test CA</CN></issuer>"
      "<serial>1A2B</serial><certNotBefore>100101000000Z</"
      "certNotBefore><certNotAfter>20301231235959Z</certNotAfter>"
      "<certificate>\n-----BEGIN CERTIFICATE-----\nAAAA\n-----END "
      "CERTIFICATE-----\n</certificate>"
      "<signedAttributes><signingTime>140315090000Z</"
      "signingTime><messageDigest/></signedAttributes>"
      "<signingTime>990101000000Z</signingTime>"
      "<ocspThisUpdate>140315080000Z</"
      "ocspThisUpdate><crlThisUpdate>140315083000Z</crlThisUpdate>"
      "<verificationTime>140315090000Z</verificationTime>"
      "<qcStatements><qcCompliance/><qcSSCD/><qcLimitValue>EUR "
      "5000</qcLimitValue></qcStatements>"
      "<policyInformationList><policyInformation><policyID>1.2</"
      "policyID><policyQualifierList>"
      "<policyQualifier><explicitText>first</explicitText></policyQualifier></"
      "policyQualifierList></policyInformation>"
      "<policyInformation><policyQualifierList><policyQualifier><cpsUri>http://"
      "x</cpsUri></policyQualifier>"
      "<policyQualifier><explicitText>last</explicitText></policyQualifier></"
      "policyQualifierList>"
      "</policyInformation></policyInformationList>"
      "<digestAlgorithm>2.16.840.1.101.3.4.2.1</digestAlgorithm><status>OK</"
      "status>",
      " cadesCompliant=\"true\"");
  // Asserted rather than expected, because the next line indexes the first row.
  ASSERT_EQ(r.rows.size(), 1u);
  const verifyRow& v = r.rows[0];
  EXPECT_TRUE(v.cadesCompliant);
  EXPECT_FALSE(v.isCounterSigner);
  EXPECT_FALSE(v.isSignatureTimeStamp);
  EXPECT_EQ(s(v.country), "IT");
  EXPECT_EQ(s(v.locality), "Roma");
  // Of two O elements the last one is kept, whereas the OU elements below are joined with a line
  // break.
  EXPECT_EQ(s(v.organization), "Org B");
  EXPECT_EQ(s(v.organizationalUnit), "U1\nU2");
  EXPECT_EQ(s(v.title), "Dott");
  // The part up to the colon, TINIT, is cut off.
  EXPECT_EQ(s(v.subjectSerialNumber), "RSSMRA80A01H501U");
  // The XML parser turns &amp;#xF2; into &#xF2;, and the accent step then writes o'.
  EXPECT_EQ(s(v.givenName), "NICOLo'");
  EXPECT_EQ(s(v.surname), "ROSSI");
  EXPECT_EQ(s(v.commonName), "ROSSI NICOLo'");
  // Made of given name, space and surname, not of the common name, since both stand before CN in
  // the subject.
  EXPECT_EQ(s(v.displayName), "NICOLo' ROSSI");
  EXPECT_EQ(s(v.dnQualifier), "123456");
  EXPECT_EQ(s(v.pseudonym), "Pseudo");
  EXPECT_EQ(s(v.issuerOrganization), "CA Org");
  EXPECT_EQ(s(v.issuerOrganizationalUnit), "I1\nI2");
  EXPECT_EQ(s(v.issuerCommonName), "Test CA");
  EXPECT_EQ(s(v.serialNumber), "1A2B");
  // Certificate dates in signer rows carry the UTC note on a second line; verificationTime below
  // has a label in front and the note on the same line.
  EXPECT_EQ(s(v.certNotBefore), "01/01/2010  00.00.00\n(UTC Time)");
  EXPECT_EQ(s(v.certNotAfter), "31/12/2030  23.59.59\n(UTC Time)");
  EXPECT_EQ(s(v.certificate), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----");
  EXPECT_EQ(s(v.signingTime),
            "15/03/2014  09.00.00\n(UTC Time)");  // not the one outside
                                                  // signedAttributes
  EXPECT_EQ(s(v.revocationInfoTime), "15/03/2014  08.30.00\n(UTC Time)");
  EXPECT_EQ(s(v.verificationTime), "Data di verifica: 15/03/2014  09.00.00 (UTC Time)");
  // An empty qcCompliance element is enough: its presence yields this fixed sentence.
  EXPECT_EQ(s(v.qcCompliance), "Certificato Qualificato conforme alla normativa");
  EXPECT_EQ(s(v.qcLimitValue), "EUR 5000");
  // The explicit text of the last policy wins over the first, and the cpsUri between them does not
  // reach the field.
  EXPECT_EQ(s(v.policyText), "last");
  // The identifier of SHA-256 is passed on as it stands, without being turned into a name.
  EXPECT_EQ(s(v.digestAlgorithm), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(s(v.status), "OK");
  // These three fields serve countersigner and time-stamp rows and must stay empty for a plain
  // signer.
  EXPECT_TRUE(v.counterSignedSigner.isEmpty());
  EXPECT_TRUE(v.stampedSigner.isEmpty());
  EXPECT_TRUE(v.timeStampDate.isEmpty());
}

// Rules that depend on the order or the exact spelling of the elements. Columns a case is not
// about hold the value expected of an untouched row, so side effects show as well.
TEST(ReportReaderTest, SignerRulesTable) {
  struct Case {
    const char* what;
    const char* inner;
    const char* attributes;
    bool cades;
    const char* displayName;
    const char* serialNumber;  // subjectSerialNumber
    const char* errorText;
    const char* qcCompliance;
  };
  // The display name is settled when CN is met: names read before it are joined with a space, even
  // if the surname is missing, and names after it are ignored. The serial is cut at its first
  // colon only, so IT:ABC:1 gives ABC:1. A revocation or hold date replaces the error text already
  // there, while a plain message is put in front of it. A message with a known marker replaces
  // everything and takes its date from behind the marker, in any case of letters: the suspended
  // case shows 02/06, not the 01/06 of crlHoldDate.
  const Case cases[] = {
      {"no attribute", "", "", false, "", "", "", ""},
      {"false", "", " cadesCompliant=\"false\"", false, "", "", "", ""},
      {"TRUE in capitals", "", " cadesCompliant=\"TRUE\"", false, "", "", "", ""},
      {"names before CN", "<subject><GIVEN>MARIO</GIVEN><SUR>ROSSI</SUR><CN>X</CN></subject>", "", false, "MARIO ROSSI",
       "", "", ""},
      {"CN before names", "<subject><CN>X</CN><GIVEN>MARIO</GIVEN><SUR>ROSSI</SUR></subject>", "", false, "X", "", "",
       ""},
      {"CN only", "<subject><CN>Solo CN</CN></subject>", "", false, "Solo CN", "", "", ""},
      {"given only before CN", "<subject><GIVEN>MARIO</GIVEN><CN>X</CN></subject>", "", false, "MARIO ", "", "", ""},
      {"SER with colon", "<subject><SER>IT:ABC:1</SER></subject>", "", false, "", "ABC:1", "", ""},
      {"SER without colon", "<subject><SER>ABC1</SER></subject>", "", false, "", "ABC1", "", ""},
      {"error then revocation",
       "<errorMessage>Errore</errorMessage><crlRevocationDate>150601000000Z</"
       "crlRevocationDate>",
       "", false, "", "", "Data Revoca: 01/06/2015  00.00.00 (UTC Time)", ""},
      {"revocation then error",
       "<crlRevocationDate>150601000000Z</"
       "crlRevocationDate><errorMessage>Errore</errorMessage>",
       "", false, "", "", "Errore\nData Revoca: 01/06/2015  00.00.00 (UTC Time)", ""},
      {"hold then error",
       "<ocspHoldDate>150601000000Z</ocspHoldDate><errorMessage>E</"
       "errorMessage>",
       "", false, "", "", "E\nData Sospensione: 01/06/2015  00.00.00 (UTC Time)", ""},
      {"revoked message",
       "<errorMessage>Certificato revocato. Data revoca: "
       "150601000000Z</errorMessage>",
       "", false, "", "",
       "Certificato del Firmatario revocato.\nData revoca: 01/06/2015  "
       "00.00.00",
       ""},
      {"revoked message after an earlier colon",
       "<errorMessage>Esito: certificato revocato. DATA REVOCA: "
       "150601000000Z</errorMessage>",
       "", false, "", "",
       "Certificato del Firmatario revocato.\nData revoca: 01/06/2015  "
       "00.00.00",
       ""},
      {"suspended message drops the earlier text",
       "<crlHoldDate>150601000000Z</crlHoldDate><errorMessage>Data "
       "sospensione: 150602000000Z</errorMessage>",
       "", false, "", "",
       "Certificato del Firmatario sospeso.\nData sospensione: 02/06/2015  "
       "00.00.00",
       ""},
      {"not valid from", "<errorMessage>Non valido dal: 20300101000000Z</errorMessage>", "", false, "", "",
       "Certificato del Firmatario non valido dal: 01/01/2030  00.00.00", ""},
      {"marker without a date", "<errorMessage>Data revoca:</errorMessage>", "", false, "", "",
       "Certificato del Firmatario revocato.\nData revoca: ", ""},
      {"qc limit only", "<qcStatements><qcLimitValue>EUR 1</qcLimitValue></qcStatements>", "", false, "", "", "", ""},
      {"qc compliance with content", "<qcStatements><qcCompliance>no</qcCompliance></qcStatements>", "", false, "", "",
       "", "Certificato Qualificato conforme alla normativa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = signer(QString::fromUtf8(c.inner), QString::fromUtf8(c.attributes));
    // With no row the function returns here, before rows[0] is used below.
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].cadesCompliant, c.cades);
    EXPECT_EQ(s(r.rows[0].displayName), c.displayName);
    EXPECT_EQ(s(r.rows[0].subjectSerialNumber), c.serialNumber);
    EXPECT_EQ(s(r.rows[0].errorText), c.errorText);
    EXPECT_EQ(s(r.rows[0].qcCompliance), c.qcCompliance);
  }
}

// Kinds and names of the rows, in order: T (signature time stamp), C
// (countersigner), S (signer).
std::vector<std::string> kinds(const Read& r) {
  std::vector<std::string> out;
  for (const verifyRow& v : r.rows) {
    // The text before the slash names the signer the entry belongs to, the text after it the
    // entry's own common name: a countersigner C1 reads C:, the parent's name, then /C1. The
    // time-stamp flag is tested first, so it decides whenever it is set.
    std::string k = v.isSignatureTimeStamp ? "T:" + s(v.stampedSigner)
                    : v.isCounterSigner    ? "C:" + s(v.counterSignedSigner)
                                           : "S";
    out.push_back(k + "/" + s(v.commonName));
  }
  return out;
}

// Fixes the order in which nested entries become rows, two levels deep.
TEST(ReportReaderTest, RowOrderOfNestedEntries) {
  const Read r = signer(
      "<subject><GIVEN>MARIO</GIVEN><SUR>ROSSI</SUR><CN>S1</CN></subject>"
      "<signatureTimeStamp><subject><CN>T1</CN></subject><status>OK</status></"
      "signatureTimeStamp>"
      "<status>OK</status>"
      "<countersigner><subject><GIVEN>LUCA</GIVEN><CN>C1</CN></subject>"
      "<signatureTimeStamp><subject><CN>T2</CN></subject><status>OK</status></"
      "signatureTimeStamp>"
      "<countersigner><subject><CN>CC</CN></subject><status>OK</status>"
      "<signatureTimeStamp><status>OK</status></signatureTimeStamp></"
      "countersigner>"
      "<status>OK</status></countersigner>"
      "<countersigner><subject><CN>C2</CN></subject><status>KO</status></"
      "countersigner>");
  // A stamp comes before the row of the signature it stamps: T1 before S1, T2 before C1.
  // Countersigners follow their signer in document order. The countersigner CC, nested in C1,
  // gives no row, and neither does its stamp. The stamp T2 names the given name of C1 with the
  // space that precedes the missing surname, whereas C1 itself names its parent by display name.
  const std::vector<std::string> want = {"T:MARIO ROSSI/T1", "S/S1", "T:LUCA /T2", "C:MARIO ROSSI/C1",
                                         "C:MARIO ROSSI/C2"};
  EXPECT_EQ(kinds(r), want);
}

TEST(ReportReaderTest, CounterSignerEntries) {
  {
    SCOPED_TRACE("no children");
    // Even an empty countersigner element makes a row, after the signer's own.
    const Read r = signer("<subject><CN>ONLY CN</CN></subject><countersigner/>");
    ASSERT_EQ(r.rows.size(), 2u);
    const verifyRow& c = r.rows[1];
    EXPECT_TRUE(c.isCounterSigner);
    EXPECT_FALSE(c.cadesCompliant);
    // The parent has only a common name, so its display name falls back to that.
    EXPECT_EQ(s(c.counterSignedSigner), "ONLY CN");
    EXPECT_TRUE(c.commonName.isEmpty() && c.status.isEmpty() && c.displayName.isEmpty());
  }
  {
    SCOPED_TRACE("fields it reads and skips");
    // The signer around this countersigner has no subject; the countersigner itself has fields
    // that a signer row would take but a countersigner row does not.
    const Read r = signer(
        "<countersigner "
        "cadesCompliant=\"true\"><subject><OU>A</OU><OU>B</OU><O>1</"
        "O><O>2</O><PSEUD>P</PSEUD>"
        "<GIVEN>NICOL&amp;#xf2;</GIVEN><CN>C</CN></"
        "subject><verificationTime>140315090000Z</verificationTime>"
        "<ocspRevocationDate>150601000000Z</"
        "ocspRevocationDate><errorMessage>Revocato</errorMessage>"
        "<qcStatements><qcCompliance/></qcStatements><status>KO</"
        "status></countersigner>");
    ASSERT_EQ(r.rows.size(), 2u);
    const verifyRow& c = r.rows[1];
    EXPECT_TRUE(c.cadesCompliant);
    EXPECT_EQ(s(c.counterSignedSigner), "");  // the parent has no name
    EXPECT_EQ(s(c.organizationalUnit), "A\nB");
    // Repeated elements follow the signer's rules: the last O is kept and the OU elements are
    // joined.
    EXPECT_EQ(s(c.organization), "2");
    EXPECT_EQ(s(c.givenName), "NICOLo'");
    // The report supplies a PSEUD, a verificationTime and a CN with a given name, so the emptiness
    // of these three fields shows that they are not filled for countersigners.
    EXPECT_TRUE(c.pseudonym.isEmpty());
    EXPECT_TRUE(c.verificationTime.isEmpty());
    EXPECT_TRUE(c.displayName.isEmpty());
    // As for signers, a message read after the revocation date is put in front of it.
    EXPECT_EQ(s(c.errorText), "Revocato\nData Revoca: 01/06/2015  00.00.00 (UTC Time)");
    EXPECT_FALSE(c.qcCompliance.isEmpty());
  }
}

// Five stamps go in and three rows come out, because a stamp whose status is empty or absent
// yields none; the signer makes the fourth row.
TEST(ReportReaderTest, SignatureTimeStampEntries) {
  const Read r = signer(
      "<subject><GIVEN>MARIO</GIVEN><CN>X</CN></subject>"
      "<signatureTimeStamp><serial>01</serial><subject><CN>TSA</"
      "CN><DNQUALIF>Q</DNQUALIF></subject>"
      "<certNotBefore>100101000000Z</certNotBefore><timeStampSerial>1A2B</"
      "timeStampSerial>"
      "<timeStampDate>20100315090000Z</"
      "timeStampDate><signedAttributes><signingTime>100101000000Z</signingTime>"
      "</signedAttributes><qcStatements><qcCompliance/></"
      "qcStatements><verificationTime>140315090000Z"
      "</"
      "verificationTime><policyInformationList><policyInformation><"
      "policyQualifierList><policyQualifier>"
      "<explicitText>tsa "
      "policy</explicitText></policyQualifier></policyQualifierList></"
      "policyInformation>"
      "</policyInformationList><status>OK</status></signatureTimeStamp>"
      "<signatureTimeStamp><serial>02</serial><status>KO</status></"
      "signatureTimeStamp>"
      "<signatureTimeStamp><errorMessage>Marca "
      "illeggibile</errorMessage><status>KO</status></signatureTimeStamp>"
      "<signatureTimeStamp><subject><CN>no "
      "status</CN></subject><status></status></signatureTimeStamp>"
      "<signatureTimeStamp><subject><CN>no status at "
      "all</CN></subject></signatureTimeStamp>");
  ASSERT_EQ(r.rows.size(), 4u);
  const verifyRow& t = r.rows[0];
  EXPECT_TRUE(t.isSignatureTimeStamp);
  EXPECT_FALSE(t.isCounterSigner);
  // The stamp element has no such attribute; its row is expected to be marked compliant all the
  // same.
  EXPECT_TRUE(t.cadesCompliant);
  // The signer has a given name but no surname, hence the space at the end.
  EXPECT_EQ(s(t.stampedSigner), "MARIO ");
  // The serial of the stamp, read after the certificate's serial 01, takes its place in the same
  // field. The second stamp has only a certificate serial and keeps 02.
  EXPECT_EQ(s(t.serialNumber), "1A2B");
  // Here the UTC note follows on the same line, unlike the certificate dates of the row.
  EXPECT_EQ(s(t.timeStampDate), "15/03/2010  09.00.00 (UTC Time)");
  EXPECT_EQ(s(t.certNotBefore), "01/01/2010  00.00.00\n(UTC Time)");
  EXPECT_EQ(s(t.dnQualifier), "Q");
  EXPECT_EQ(s(t.policyText), "tsa policy");
  // The report contains all three elements inside the stamp, so this shows that they are skipped,
  // not that they were missing.
  EXPECT_TRUE(t.signingTime.isEmpty() && t.qcCompliance.isEmpty() && t.verificationTime.isEmpty());
  EXPECT_TRUE(t.displayName.isEmpty());
  EXPECT_EQ(s(r.rows[1].serialNumber), "02");
  // A stamp that reports an error still gets its row, provided it has a status, and it names the
  // stamped signer like the others.
  EXPECT_EQ(s(r.rows[2].errorText), "Marca illeggibile");
  EXPECT_EQ(s(r.rows[2].status), "KO");
  EXPECT_EQ(s(r.rows[2].stampedSigner), "MARIO ");
  EXPECT_FALSE(r.rows[3].isSignatureTimeStamp);  // the signer row
}

// Stamps directly under the root go to their own list and follow simpler rules than signer rows.
TEST(ReportReaderTest, TopLevelTimeStamps) {
  const Read r = read(
      "<timeStamp filename=\"a.tsr\" "
      "detachedDocument=\"a.txt\"><subject><O>TSA Org</O><OU>U1</OU><OU>U2</OU>"
      "<CN>KVDTS01200707</CN></subject><issuer><O>IO</O><OU>I1</OU><OU>I2</"
      "OU><CN>Issuer CA</CN></issuer>"
      "<certificate>PEM</certificate><timeStampSerial>0A</"
      "timeStampSerial><timeStampDate>080111120000Z"
      "</timeStampDate><certNotBefore>20070101000000Z</"
      "certNotBefore><certNotAfter>20200101000000Z</certNotAfter>"
      "<errorMessage>L'attributo SigningCertificate non identifica il "
      "firmatario</errorMessage><status>KO</status>"
      "</timeStamp>"
      "<other/><timeStamp/>");
  // No signer is present, so the other list must stay empty.
  EXPECT_TRUE(r.rows.empty());
  ASSERT_EQ(r.stamps.size(), 2u);
  const verifyRowTS& t = r.stamps[0];
  EXPECT_EQ(s(t.commonName), "KVDTS01200707");
  EXPECT_EQ(s(t.organization), "TSA Org");
  // The last OU replaces the first here, for the subject as for the issuer; signer rows join them.
  EXPECT_EQ(s(t.organizationalUnit), "U2");
  EXPECT_EQ(s(t.issuerOrganization), "IO");
  EXPECT_EQ(s(t.issuerOrganizationalUnit), "I2");
  EXPECT_EQ(s(t.issuerCommonName), "Issuer CA");
  EXPECT_EQ(s(t.certificate), "PEM");
  EXPECT_EQ(s(t.timeStampSerial), "0A");
  EXPECT_EQ(s(t.timeStampDate), "11/01/2008  12.00.00 (UTC Time)");
  // Certificate dates have no UTC note in these rows, though timeStampDate above has one.
  EXPECT_EQ(s(t.certNotBefore), "01/01/2007  00.00.00");
  EXPECT_EQ(s(t.certNotAfter), "01/01/2020  00.00.00");
  EXPECT_EQ(s(t.status), "KO");
  // The message holds none of the known markers, so it passes through word for word.
  EXPECT_EQ(s(t.errorText), "L'attributo SigningCertificate non identifica il firmatario");
  // An empty timeStamp element still makes a row, unlike a signature time stamp without a status,
  // and the unknown element before it is passed over.
  EXPECT_TRUE(r.stamps[1].status.isEmpty());
}

TEST(ReportReaderTest, ShapesOfTheRoot) {
  // A root with nothing but comments in it is a valid report without entries, not an error.
  EXPECT_TRUE(read("").rows.empty());
  EXPECT_TRUE(read("").stamps.empty());
  // A signed file and its stamp as siblings; nested envelopes inside signedData
  // are not read.
  const Read r = read(
      "<signedData "
      "filename=\"a\"><signer><status>OK</status></"
      "signer><signedData><signer/></signedData>"
      "<signer><status>KO</status></signer></"
      "signedData><timeStamp><status>OK</status></timeStamp>");
  // Of the three signer elements the one in the inner signedData is left out, and the signer after
  // that envelope is still read.
  EXPECT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.stamps.size(), 1u);
}

// Goes through parseXmlProVer, which takes a path, so a missing file can be tested beside broken
// contents.
TEST(ReportReaderTest, RefusedReportsAreCode11AndAppendNothing) {
  sdtest::TempFolder dir;
  struct Case {
    const char* what;
    const char* bytes;  // nullptr: no file
  };
  // Two cases hold a signer that could have been appended: in the one with the wrong nesting it
  // stands before the error, and in the one with another root the XML itself is well-formed and
  // only the root's name is wrong.
  const Case cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"not well-formed", "<proVer><signedData><signer></signedData></proVer>"},
      {"ends after an opening tag", "<?xml version=\"1.0\"?>\n<proVer>\n  <signedData>\n"},
      {"other root",
       "<report><signedData><signer><status>OK</status></"
       "signer></signedData></report>"},
      {"binary", "\x01\x02\xff\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = c.bytes ? dir.write("r.xml", c.bytes) : dir.file("none.xml");
    // New lists for each case, so that rows from an earlier one cannot blur the checks at the end.
    std::vector<verifyRow> rows;
    std::vector<verifyRowTS> stamps;
    try {
      signdesk::ReportReader(rows, stamps).parseXmlProVer(path);
      // Reached only if the call returns normally; without it a report that was accepted would
      // pass this block unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // Code and message are the same for all the cases, so a caller cannot tell a missing file
      // from a malformed one.
      EXPECT_EQ(e.getCode(), Exception::VerifyResultRead);
      EXPECT_EQ(s(e.getMessage()), "Errore nella lettura dell'esito della verifica");
    }
    // Checked after the exception: a refused report must leave the caller's lists as they were,
    // with no partial result.
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(stamps.empty());
  }
}

}  // namespace
