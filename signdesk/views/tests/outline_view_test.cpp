// The outline text of reports written as the library writes them (indented, one
// element a line): labels, values, dates, sections and what is dropped.
#include <gtest/gtest.h>

#include <string>

#include "OutlineView.h"

namespace {

// The byte array is built up to the first zero byte, and the result comes back as UTF-8, so the
// expected texts can be plain literals.
std::string outline(const char* report) { return signdesk::outlineText(QByteArray(report)).toStdString(); }

// Each case compares the whole output, so a line too many or a wrong indent fails as surely as a
// wrong value. Nesting shows as two spaces a level: the country inside the subject is indented
// under Soggetto, while the one after the closing tag is back at the margin.
TEST(OutlineViewTest, EntriesOfTheIndentedReport) {
  struct Case {
    const char* what;
    const char* report;
    const char* want;
  };
  // Some rules show only by comparing cases. A status counts as correct only when its trimmed text
  // is exactly OK, so ok and an empty element read as wrong. Accents arrive escaped twice:
  // &amp;#xC0; is unescaped once to &#xC0; and then written as A', while &#x2019; stays as it is.
  // The signer number runs on across signedData blocks, giving 1 and then 2. A signer or
  // signedData tag with attributes prints no heading and adds no indent, but a countersigner with
  // attributes still prints Controfirma.
  const Case cases[] = {
      {"empty report", "", ""},
      {"root, comments, declaration",
       "<?xml version=\"1.0\"?>\n<proVer release=\"1\">\n  <!--Copyright "
       "x-->\n  <!--Author y-->\n</proVer>\n",
       ""},
      {"subject with a country", "<subject>\n  <C>IT</C>\n</subject>\n<C>DE</C>\n",
       "Soggetto\n  Stato: IT\nStato: DE\n"},
      {"empty country", "  <C></C>\n", "Stato: \n"},
      {"empty element written short", "  <C/>\n", "Stato: \n"},
      // The repair puts the tags on lines of their own, so the value between
      // them is an empty line even when the closing tag stood on the next line.
      {"opening line then closing line", "<C>\n</C>\n", "Stato: \n"},
      {"status",
       "<status>OK</status>\n<status> OK "
       "</status>\n<status>KO</status>\n<status>ok</status>\n<status/>\n",
       "Esito: Verifica Corretta\nEsito: Verifica Corretta\nEsito: Verifica "
       "Errata\nEsito: Verifica Errata\n"
       "Esito: Verifica Errata\n"},
      {"given name with an accent, escaped once", "<GIVEN>NICOL&amp;#xC0;</GIVEN>\n<GIVEN>nicol&amp;#xc0;</GIVEN>\n",
       "Nome: NICOLA'\nNome: nicolA'\n"},
      {"description", "<DESCR>C=MARIO ROSSI/D=01/01/1980</DESCR>\n",
       "Descrizione: MARIO ROSSI , nato il: 01 01 1980\n"},
      {"explicit text keeps the right quote", "<explicitText>l&amp;#x2019;uso &amp;#xE8; limitato</explicitText>\n",
       "Limite D'Uso: l&#x2019;uso e' limitato\n"},
      {"markup in a value is text", "<CN>A &lt;b&gt;B&lt;/b&gt; &amp; C</CN>\n", "Nome comune: A <b>B</b> & C\n"},
      {"dates",
       "<certNotBefore>110630120000Z</"
       "certNotBefore>\n<timeStampDate>20100315090000Z</timeStampDate>\n",
       "Certificato valido dal: 30/06/2011  12.00.00\nData: 15/03/2010  "
       "09.00.00\n"},
      {"CRL update closed by either tag", "<crlThisUpdate>140315090000Z</ocspThisUpdate>\n",
       "Data aggiornamento CRL: 15/03/2014  09.00.00\n"},
      {"retention period", "<qcRetensionPeriod>20</qcRetensionPeriod>\n",
       "Il certificato e' conservato dalla C.A. per 20 anni\n"},
      {"qc statements",
       "<qcStatements>\n  <qcCompliance/>\n  <qcSSCD/>\n  <qcLimitValue>EUR "
       "5000</qcLimitValue>\n</qcStatements>\n",
       "Qualified Certificate Statements\n  Il certificato e' qualificato "
       "conformemente alla direttiva europea "
       "1999/93/EC\n  La chiave privata associata al certificato e' "
       "memorizzata in un dispositivo sicuro conforme "
       "alla direttiva europea 1999/93/EC\n  Limite di valore: EUR 5000\n"},
      {"certificate block dropped",
       "<certificate>-----BEGIN CERTIFICATE-----\nMIIB\n-----END "
       "CERTIFICATE-----</certificate>\n<serial>10</serial>\n",
       "Numero di serie: 10\n"},
      {"report ending in a certificate block", "<certificate>-----BEGIN CERTIFICATE-----\nMIIB\n", ""},
      {"report ending after an opening tag", "<CN>", "Nome comune: \n"},
      {"bare signers numbered over the report",
       "<signedData>\n<signer>\n</signer>\n</"
       "signedData>\n<signedData>\n<signer>\n</signer>\n</signedData>\n",
       "Dati firme\n  Firmatario 1\nDati firme\n  Firmatario 2\n"},
      {"signer and signed data with attributes",
       "<signedData filename=\"a\">\n  <signer cadesCompliant=\"true\">\n    "
       "<status>OK</status>\n  </signer>\n"
       "</signedData>\n",
       "Esito: Verifica Corretta\n"},
      {"countersigner, stamps, error message",
       "<signer>\n  <countersigner cadesCompliant=\"false\">\n    "
       "<errorMessage>Firma non valida</errorMessage>\n"
       "    <signatureTimeStamp>\n      <timeStampSerial> 1A2B "
       "</timeStampSerial>\n    </signatureTimeStamp>\n"
       "  </countersigner>\n</signer>\n<timeStamp filename=\"x\">\n  "
       "<errorMessageCode>5</errorMessageCode>\n"
       "</timeStamp>\n",
       "Firmatario 1\n  Controfirma\n    Errore: Firma non valida\n    Dati "
       "Marcatura Temporale\n"
       "      Numero di serie: 1A2B\nDati Marcatura Temporale\n"},
      {"lines no rule takes are dropped", "<unknown>x</unknown>\n<errorMessageCode>1</errorMessageCode>\n</C>\n", ""},
  };
  for (const Case& c : cases) {
    // Names the failing case, since the checks share one line.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outline(c.report), c.want);
  }
}

TEST(OutlineViewTest, BytesThatAreNoReportGiveNoCrash) {
  QByteArray noise;
  // 131 is odd, so the formula visits every byte value once in each run of 256 steps (7, 138, 13
  // and so on); 4096 steps make 16 such runs, zero bytes included.
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 131 + 7) % 256);
  // The tail adds what random bytes would hardly form: tags left open, a reference to a surrogate,
  // one without digits and an entity cut off before its semicolon.
  noise += "<certificate><status><C/></status>&#xD800;&#;&amp";
  const QString text = signdesk::outlineText(noise);
  EXPECT_FALSE(text.contains("BEGIN"));
}

TEST(OutlineViewTest, UnescapesOnce) {
  // The text produced by a replacement is not scanned again, so &amp;#xE0; stops at &#xE0;.
  // Hexadecimal E0 and decimal 224 are the same character, C3 A0 in UTF-8. Unknown names, a bare
  // ampersand and 110000, one past the last code point 10FFFF, stay as written.
  EXPECT_EQ(signdesk::unescapeXml("&amp;#xE0; &#xE0; &#224; &lt;&gt;&quot;&apos; &bogus; & &#x110000;").toStdString(),
            "&#xE0; \xC3\xA0 \xC3\xA0 <>\"' &bogus; & &#x110000;");
}

}  // namespace
