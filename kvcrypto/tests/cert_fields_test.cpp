// Certificate fields against openssl's own reading of the same certificates, the
// old and new layouts of Italian signature certificates, and inputs that are not
// certificates.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvState.h"
#include "KvTestSupport.h"
#include "kvcrypto.h"

namespace {

using orvotest::Bytes;

// The certificate path goes into the shell command in single quotes, while args is pasted in as it
// stands and may hold several options. A failing openssl only records a test failure and the
// output is still returned, so callers carry on with whatever text came back.
std::string x509(const std::string& cert, const std::string& args) {
  orvotest::CommandResult r = orvotest::run("openssl x509 -in '" + cert + "' -noout " + args);
  EXPECT_EQ(r.status, 0) << "openssl x509 " << args << " on " << cert;
  return r.output;
}

// Value of one attribute in openssl's "KEY=value, KEY=value" subject line.
std::string attribute(const std::string& line, const std::string& key) {
  // A hit counts only at the start of the line or after a space or "=", so the tail of a longer
  // key is passed over. The "=" is needed because the first attribute directly follows "subject="
  // or "issuer=".
  size_t at = line.find(key + "=");
  while (at != std::string::npos && at > 0 && line[at - 1] != ' ' && line[at - 1] != '=') at = line.find(key + "=", at + 1);
  if (at == std::string::npos) return std::string();
  size_t start = at + key.size() + 1;
  // When neither a comma nor a newline follows, end is npos and the oversized count makes substr
  // return the rest of the line. A value that itself holds a comma would be cut there.
  size_t end = line.find_first_of(",\n", start);
  return line.substr(start, end - start);
}

// Brings openssl's dates into the form kvGetCertDate writes: "notBefore=2024-01-02 03:04:05Z"
// becomes "20240102030405".
std::string digits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The first key-usage byte from openssl's text of the extension.
int usageByte(const std::string& text) {
  // Bit 0 of the KeyUsage bit string is the top bit of its first byte, so the values run down from
  // 0x80. "Digital Signature, Non Repudiation" gives 0x80 | 0x40 = 0xC0.
  const std::pair<const char*, int> bits[] = {{"Digital Signature", 0x80}, {"Non Repudiation", 0x40},
                                              {"Key Encipherment", 0x20},  {"Data Encipherment", 0x10},
                                              {"Key Agreement", 0x08},     {"Certificate Sign", 0x04},
                                              {"CRL Sign", 0x02}};
  int byte = 0;
  for (const auto& b : bits)
    if (text.find(b.first) != std::string::npos) byte |= b.second;
  return byte;
}

// Owns the certificate bytes. The pointer from data() is good only while this object lives and its
// vector is not resized, so each test keeps the Cert in a local variable across the calls.
struct Cert {
  Bytes bytes;
  unsigned char* data() { return bytes.data(); }
  long size() const { return static_cast<long>(bytes.size()); }
};

Cert load(const std::string& path) { return Cert{orvotest::readFile(path)}; }

// Every field of the test PKI's certificates, read from DER and from PEM, agrees
// with openssl x509.
TEST(KvCertFields, AgreeWithOpenssl) {
  for (const char* name : {"signer", "auth", "ca", "tsa"}) {
    // The expected values are read once, from the PEM file, and then serve for both encodings of
    // the same certificate in the inner loop.
    std::string pem = orvotest::pki(std::string(name) + ".pem");
    // The short names and comma separators asked for here are what attribute() searches for;
    // another name format would leave it without a match.
    std::string subject = x509(pem, "-subject -nameopt sep_comma_plus_space,sname,utf8");
    std::string issuer = x509(pem, "-issuer -nameopt sep_comma_plus_space,sname,utf8");
    // "serial=" is 7 characters long, so only the hex digits and the newline remain, and
    // std::stoul stops at the newline.
    std::string serialHex = x509(pem, "-serial").substr(7);
    std::string dates = x509(pem, "-dates -dateopt iso_8601");
    std::string usage = x509(pem, "-ext keyUsage");
    // openssl prints notBefore on the first line and notAfter on the second, so the first newline
    // divides them. The second part still begins with that newline, which digits() drops.
    std::string notBefore = digits(dates.substr(0, dates.find('\n')));
    std::string notAfter = digits(dates.substr(dates.find('\n')));
    for (const std::string& form : {std::string(".der"), std::string(".pem")}) {
      Cert c = load(orvotest::pki(name + form));
      std::string what = std::string(name) + form;
      char out[256] = {};
      EXPECT_EQ(kvGetSubjectCN(c.data(), c.size(), out, sizeof out), 0) << what;
      EXPECT_EQ(out, attribute(subject, "CN")) << what << " subject " << subject;
      // Cleared so that a subject name left from the previous call cannot be taken for the issuer.
      std::memset(out, 0, sizeof out);
      EXPECT_EQ(kvGetIssuerCN(c.data(), c.size(), out, sizeof out), 0) << what;
      EXPECT_EQ(out, attribute(issuer, "CN")) << what << " issuer " << issuer;
      unsigned long serial = 0;
      EXPECT_EQ(kvX509GetSerial(c.data(), c.size(), &serial), 0) << what;
      EXPECT_EQ(serial, std::stoul(serialHex, nullptr, 16)) << what << " serial " << serialHex;
      // Fourteen digits, YYYYMMDDhhmmss, and the terminator.
      char from[15] = {}, until[15] = {};
      EXPECT_EQ(kvGetCertDate(c.data(), c.size(), from, until), 0) << what;
      EXPECT_EQ(from, notBefore) << what << " " << dates;
      EXPECT_EQ(until, notAfter) << what << " " << dates;
      // A nonzero start value shows up a call that reports success without storing the byte: 0xEE
      // would match only a certificate with six of the seven usages that usageByte knows.
      unsigned char ku = 0xEE;
      EXPECT_EQ(kvGetUsageMode(c.data(), c.size(), ku), 0) << what;
      EXPECT_EQ(ku, usageByte(usage)) << what << " " << usage;
      EXPECT_EQ(kvIsNonRepudiation(c.data(), c.size()), usage.find("Non Repudiation") != std::string::npos ? 1 : 0)
          << what;
      EXPECT_EQ(kvLastErrno(), 0) << what;
    }
  }
}

TEST(KvCertFields, SubjectLineInCertificateOrder) {
  Cert c = load(orvotest::pki("signer.der"));
  char dn[1024];
  EXPECT_EQ(kvGetSubjectDN(c.data(), c.size(), dn, sizeof dn), 0);
  // Without dn_rev openssl keeps the order of the certificate, and sep_comma_plus puts no space
  // after the commas, so the two lines can be compared whole.
  std::string expected = x509(orvotest::pki("signer.pem"), "-subject -nameopt sep_comma_plus,sname,esc_2253,utf8");
  // Strips openssl's label in front and its newline behind, which kvGetSubjectDN does not write.
  expected = expected.substr(std::strlen("subject="));
  expected.resize(expected.find('\n'));
  EXPECT_EQ(dn, expected);
  // rfind from position 0 is a starts-with test. The literal pins the order without relying on
  // openssl: a reversed name would not begin with the country.
  EXPECT_EQ(std::string(dn).rfind("C=IT,O=Orvo Test,CN=ROSSI MARIO,", 0), 0u) << dn;
}

// Expected results for one certificate. When lastRc is not 0, neither name is checked and last and
// first are only placeholders; cod is likewise read only when codRc is 0.
struct HolderCase {
  std::string path;
  int isNew;
  int lastRc;
  const char* last;
  const char* first;
  int codRc;
  const char* cod;
};

TEST(KvCertFields, HolderDataInBothLayouts) {
  // The auth.der code shows the fixed cut at 16 characters: "TINIT-" uses six of them, so only the
  // first ten characters of the tax code are left.
  const HolderCase cases[] = {
      // New layout: nonRepudiation and a commonName without "/": own attributes.
      {orvotest::pki("signer.pem"), 1, 0, "ROSSI", "MARIO", 0, "IT-RSSMRA80A01H501U"},
      // digitalSignature only: old layout, names from the one-line subject, the code
      // the 16 characters after "serialNumber=".
      {orvotest::pki("auth.der"), 0, 0, "ROSSI", "MARIO", 0, "TINIT-RSSMRA80A0"},
      // Old layout with nonRepudiation: the code is the third "/" field of the CN.
      {kvtest::kvCert("old-layout.der"), 0, 0, "ROSSI", "MARIO", 0, "RSSMRA80A01H501U"},
      // New layout, pseudonymous: no names, serialNumber "pseudonimo" gives no code.
      {kvtest::kvCert("pseudonym.pem"), 1, -1, "", "", 0, ""},
      // keyEncipherment only: no code.
      {kvtest::kvCert("encipher.der"), 0, 0, "VERDI", "", -1, ""},
  };
  for (const HolderCase& h : cases) {
    Cert c = load(h.path);
    EXPECT_EQ(kvIsNewCertificate(c.data(), c.size()), h.isNew) << h.path;
    char out[128];
    // Filled with 'x' and no terminator, so a matching string proves that the call ended its own
    // output.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(kvGetLastName(c.data(), c.size(), out, sizeof out), h.lastRc) << h.path;
    if (h.lastRc == 0) {
      EXPECT_STREQ(out, h.last) << h.path;
      // The buffer still holds the last name here. For encipher.der the call must therefore
      // replace "VERDI" with an empty string and still return 0.
      EXPECT_EQ(kvGetFirstName(c.data(), c.size(), out, sizeof out), 0) << h.path;
      EXPECT_STREQ(out, h.first) << h.path;
    }
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(kvGetCodFisc(c.data(), c.size(), out, sizeof out), h.codRc) << h.path;
    // Success with an empty string and failure are different answers: the pseudonymous certificate
    // returns 0 and "", the encipherment one returns -1.
    if (h.codRc == 0) {
      EXPECT_STREQ(out, h.cod) << h.path;
    }
  }
  Cert pseudo = load(kvtest::kvCert("pseudonym.der"));
  char out[64] = {};
  EXPECT_EQ(kvGetPseudonym(pseudo.data(), pseudo.size(), out, sizeof out), 0);
  EXPECT_STREQ(out, "Topolino");
  Cert signer = load(orvotest::pki("signer.der"));
  // The new layout alone is not enough: signer.der is a new-layout certificate, but it carries no
  // pseudonym, so the call fails just as it does for the old layout.
  EXPECT_EQ(kvGetPseudonym(signer.data(), signer.size(), out, sizeof out), -1);
  Cert old = load(kvtest::kvCert("old-layout.der"));
  EXPECT_EQ(kvGetPseudonym(old.data(), old.size(), out, sizeof out), -1);
}

TEST(KvCertFields, Utf8FoldingAndBounds) {
  Cert c = load(kvtest::kvCert("utf8-cn.der"));
  char out[64] = {};
  EXPECT_EQ(kvGetSubjectCN(c.data(), c.size(), out, sizeof out), 0);
  EXPECT_STREQ(out, "CITT\xc0 DI PROVA");  // À as the single byte 0xC0
  // Room for four characters and the terminator. A longer name is cut to fit and the call still
  // returns 0, so a caller cannot learn of the cut from the return value.
  char small[5];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(kvGetSubjectCN(c.data(), c.size(), small, sizeof small), 0);
  EXPECT_STREQ(small, "CITT");
  EXPECT_EQ(kvGetSubjectCN(c.data(), c.size(), small, 0), -1);  // no room even for the terminator
}

TEST(KvCertFields, SerialOfFiveBytesIsRefused) {
  Cert c = load(kvtest::kvCert("serial5.der"));
  // A start value that must survive: a refused serial leaves the caller's variable alone.
  unsigned long serial = 77;
  EXPECT_EQ(kvX509GetSerial(c.data(), c.size(), &serial), -1);
  EXPECT_EQ(serial, 77u);
  // Unlike a certificate that cannot be parsed, this refusal sets no error code; the return value
  // is the only sign of it.
  EXPECT_EQ(kvLastErrno(), 0);
  // Callers must preset the byte, since a return of 0 does not mean that it was written.
  unsigned char ku = 0x11;
  EXPECT_EQ(kvGetUsageMode(c.data(), c.size(), ku), 0);
  EXPECT_EQ(ku, 0x11) << "no key usage leaves the byte as it was";
  // A missing key usage counts as "no", 0, and not as the error -1.
  EXPECT_EQ(kvIsNonRepudiation(c.data(), c.size()), 0);
}

TEST(KvCertFields, DatesInUtcTimeAndGeneralizedTime) {
  // The years lie on either side of the X.509 switch: dates through 2049 are UTCTime with a
  // two-digit year, later ones GeneralizedTime with four digits.
  for (const char* name : {"utc2049", "gen2051"}) {
    std::string dates = x509(kvtest::kvCert(std::string(name) + ".pem"), "-enddate -dateopt iso_8601");
    Cert c = load(kvtest::kvCert(std::string(name) + ".der"));
    char from[15], until[15];
    EXPECT_EQ(kvGetCertDate(c.data(), c.size(), from, until), 0);
    EXPECT_EQ(until, digits(dates)) << name;
    // The fixture's name carries the year from its fourth character on, "utc2049" giving "2049",
    // which checks the century without openssl.
    EXPECT_EQ(std::string(until).substr(0, 4), std::string(name).substr(3, 4)) << name;
  }
}

TEST(KvCertFields, ValidityNow) {
  const std::pair<std::string, int> cases[] = {
      {orvotest::pki("signer.pem"), 0}, {kvtest::kvCert("expired.pem"), -1}, {kvtest::kvCert("future.pem"), -1}};
  for (const auto& c : cases) {
    Bytes pem = orvotest::readFile(c.first);
    // CheckCertDate is given no length, so the text needs a terminator.
    pem.push_back(0);
    EXPECT_EQ(CheckCertDate(reinterpret_cast<char*>(pem.data())), c.second) << c.first;
    // An expired or not yet valid certificate returns -1 with code 0, while unreadable or null
    // input returns -1 with a code. Only the code tells the two kinds of failure apart.
    EXPECT_EQ(kvLastErrno(), 0) << c.first;
  }
  Bytes der = orvotest::readFile(orvotest::pki("signer.der"));
  der.push_back(0);
  EXPECT_EQ(CheckCertDate(reinterpret_cast<char*>(der.data())), -1) << "PEM only";
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000037));
  EXPECT_EQ(CheckCertDate(nullptr), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000003));
}

TEST(KvCertFields, ConvertBetweenDerAndPem) {
  Bytes der = orvotest::readFile(orvotest::pki("signer.der"));
  Bytes pem = orvotest::readFile(orvotest::pki("signer.pem"));
  // ConvertFormat is told no capacity, and length is only an output, so the buffer must be large
  // enough beforehand.
  std::vector<char> out(16384);
  unsigned int length = 0;
  char fromDer[] = "DER", toPem[] = "PEM", fromPem[] = "pem", toDer[] = "der", toText[] = "TEXT";
  ASSERT_EQ(ConvertFormat(reinterpret_cast<char*>(der.data()), der.size(), out.data(), &length, fromDer, toPem), 0);
  // The match is byte for byte, so signer.pem must hold just the PEM block, with no text before
  // it.
  EXPECT_EQ(std::string(out.data(), length), std::string(pem.begin(), pem.end()));
  ASSERT_EQ(ConvertFormat(reinterpret_cast<char*>(pem.data()), pem.size(), out.data(), &length, fromPem, toDer), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + length), der);
  // "TEXT" is a name str2fmt knows, but it is no target for this conversion.
  EXPECT_EQ(ConvertFormat(reinterpret_cast<char*>(der.data()), der.size(), out.data(), &length, fromDer, toText), -1);
  EXPECT_EQ(ConvertFormat(reinterpret_cast<char*>(pem.data()), pem.size(), out.data(), &length, fromDer, toPem), -1)
      << "PEM input named DER";
  // Neither failed conversion leaves an error code.
  EXPECT_EQ(kvLastErrno(), 0);
}

TEST(KvCertFields, FormatNames) {
  // Names that share a first letter share a number, in either letter case: "PEM", "PKCS12" and "p"
  // all give 3. An unmatched or empty name gives 0.
  const std::pair<const char*, int> cases[] = {{"DER", 1}, {"der", 1}, {"TEXT", 2}, {"PEM", 3}, {"PKCS12", 3},
                                               {"p", 3},   {"NET", 4}, {"1x", 5},   {"SMIME", 6}, {"X509", 0},
                                               {"", 0}};
  for (const auto& c : cases) {
    std::string name = c.first;
    EXPECT_EQ(str2fmt(name.data()), c.second) << name;
  }
}

// Inputs that are not certificates give the library code, never a crash.
TEST(KvCertFields, NotCertificates) {
  Bytes signer = orvotest::readFile(orvotest::pki("signer.der"));
  std::string pem = std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  // The garbage bytes announce 65535 bytes of contents and supply one. The bad PEM body is valid
  // base64, so it fails only when read as a certificate.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", Bytes()},
      {"garbage", Bytes{0x30, 0x82, 0xff, 0xff, 0x01}},
      {"truncated DER", Bytes(signer.begin(), signer.begin() + signer.size() / 2)},
      {"PEM with a bad body", Bytes(pem.begin(), pem.end())},
      {"a CRL", orvotest::readFile(orvotest::pki("ca.crl.der"))},
      {"a private key", orvotest::readFile(orvotest::pki("signer.key"))},
  };
  for (const auto& c : cases) {
    Bytes in = c.second;
    in.push_back(0);  // a spare byte, so that an empty input still has an address
    unsigned char* p = in.data();
    // Taken from the original bytes, so the spare byte is not counted and the empty case really
    // passes 0.
    long n = static_cast<long>(c.second.size());
    char out[64];
    unsigned long serial = 0;
    char from[15], until[15];
    unsigned char ku = 0;
    // Marks the end of the log, so that logSince returns only the lines of this case.
    size_t before = kvtest::logSize();
    EXPECT_EQ(kvGetSubjectCN(p, n, out, sizeof out), -1) << c.first;
    EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000037)) << c.first;
    EXPECT_EQ(kvGetIssuerCN(p, n, out, sizeof out), -1) << c.first;
    EXPECT_EQ(kvGetSubjectDN(p, n, out, sizeof out), -1) << c.first;
    EXPECT_EQ(kvX509GetSerial(p, n, &serial), -1) << c.first;
    EXPECT_EQ(kvGetCertDate(p, n, from, until), -1) << c.first;
    EXPECT_EQ(kvIsNewCertificate(p, n), -1) << c.first;
    EXPECT_EQ(kvIsNonRepudiation(p, n), -1) << c.first;
    EXPECT_EQ(kvGetUsageMode(p, n, ku), -1) << c.first;
    EXPECT_EQ(kvGetLastName(p, n, out, sizeof out), -1) << c.first;
    EXPECT_EQ(kvGetFirstName(p, n, out, sizeof out), -1) << c.first;
    EXPECT_EQ(kvGetCodFisc(p, n, out, sizeof out), -1) << c.first;
    EXPECT_EQ(kvGetPseudonym(p, n, out, sizeof out), -1) << c.first;
    EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000037)) << c.first;
    std::string lines = kvtest::logSince(before);
    // These lines are matched to the exact character, down to the two spaces in the kvGetCodFisc
    // one. The functions name PEM_read_bio_X509 whichever form the input had.
    EXPECT_NE(lines.find("kvX509GetSerial PEM_read_bio_X509\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("kvGetCertDate errore PEM_read_bio_X509\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("kvGetLastName kvIsNewCertificate error\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("kvGetCodFisc kvIsNewCertificate  error\n"), std::string::npos) << lines;
  }
  char out[16];
  // A null pointer or a negative length is refused with the argument code 0x90000003, not the code
  // for unreadable certificates, even when the bytes are a good certificate.
  EXPECT_EQ(kvGetSubjectCN(nullptr, 10, out, sizeof out), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000003));
  EXPECT_EQ(kvGetSubjectCN(signer.data(), -1, out, sizeof out), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000003));
}

struct FoldCase {
  std::string in;
  std::string out;
};

TEST(KvCertFields, DecodeFromUtf8FoldsToOneByte) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\xac" "b"
  // is two bytes, "\xacb" would be one oversized escape. A broken sequence ends the text but keeps
  // what came before it.
  const FoldCase cases[] = {
      {"plain", "plain"},
      {"CITT\xc3\x80", "CITT\xc0"},
      {"\xc3\xa8\xc3\xa0", "\xe8\xe0"},
      {"a\xe2\x82\xac" "b", "a\xac" "b"},      // U+20AC keeps its low 8 bits
      {"ab\xc3", "ab"},                        // sequence cut by the length
      {"ab\xc0\x80" "cd", "ab"},               // overlong: stops there
      {"", ""},
  };
  for (const FoldCase& c : cases) {
    // The text is decoded in place, so each case works on a writable copy.
    std::vector<char> text(c.in.begin(), c.in.end());
    text.push_back(0);
    // Input bytes going in, output bytes coming back: "CITT\xc3\x80" enters as 6 and leaves as 5,
    // the same number the call returns. The terminator is not counted.
    long length = static_cast<long>(c.in.size());
    int n = kvDecodeFromUTF8(text.data(), &length);
    EXPECT_EQ(std::string(text.data()), c.out) << orvotest::hex(reinterpret_cast<const unsigned char*>(c.in.data()),
                                                                c.in.size());
    EXPECT_EQ(n, static_cast<int>(c.out.size()));
    EXPECT_EQ(length, static_cast<long>(c.out.size()));
  }
}

}  // namespace
