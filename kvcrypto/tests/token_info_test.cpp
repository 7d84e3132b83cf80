// Token reports against pkcs11-tool -I and -L and openssl x509 -text, and the
// pass-through functions on the verification library.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TokenTestSupport.h"

namespace {

using kvtok::CertToken;
using kvtok::lastCode;

// Blanks and zero bytes are cut at the end, since token fields are padded with blanks and the
// buffers filled with zeros. Only blanks are cut at the front. Text made of padding alone becomes
// empty.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

// The value after key (and a colon, when there is one) on pkcs11-tool's line.
std::string toolValue(const std::string& output, const std::string& key) {
  // The first match counts, and case matters. "Cryptoki version 2.40" gives "2.40", and "token
  // label : TestCard" gives "TestCard" because a leading colon is dropped as well.
  size_t at = output.find(key);
  if (at == std::string::npos) return "<missing " + key + ">";
  // On a last line without a newline this is npos, and substr then takes everything up to the end.
  size_t end = output.find('\n', at);
  std::string rest = trim(output.substr(at + key.size(), end - at - key.size()));
  if (!rest.empty() && rest[0] == ':') rest = trim(rest.substr(1));
  return rest;
}

std::string reportValue(const std::string& report, const std::string& key) {
  size_t at = report.find(key);
  if (at == std::string::npos) return "<missing " + key + ">";
  // The search for the colon starts at the key, so a key may stop before its colon, contain it or
  // end with it: "Label:" and "Library Version" both work. Only the first match is read, so a
  // caller wanting a later section passes the text from there on.
  size_t colon = report.find(':', at);
  size_t end = report.find('\n', colon);
  return trim(report.substr(colon + 1, end - colon - 1));
}

class TokenReports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(verifier_.ready());
    // These three have the identifiers FIRMA, OLD and one of 64 letters I, and the certificate
    // list test below relies on them.
    token_.reset(new CertToken({kvtok::mixedToken()[0], kvtok::mixedToken()[2], kvtok::mixedToken()[3]}));
    module_ = token_->module();
    // The session stays open for the whole test body. A fatal failure in SetUp keeps the body from
    // running without one.
    ASSERT_EQ(kvOpenSessionLite(module_.c_str(), static_cast<int>(token_->slot())), 0);
  }
  // TearDown runs before the members are destroyed, so the session is closed while its token still
  // exists.
  void TearDown() override { kvFinalize(); }
  kvtok::Verifier verifier_;
  std::unique_ptr<CertToken> token_;
  std::string module_;
};

TEST_F(TokenReports, IdentificationFieldsEqualPkcs11Tool) {
  // The sizes are the PKCS#11 field widths of 32, 32, 64, 32, 16 and 16 bytes, each with one byte
  // more for a terminator.
  std::vector<char> f[6] = {std::vector<char>(33, 0), std::vector<char>(33, 0), std::vector<char>(65, 0),
                            std::vector<char>(33, 0), std::vector<char>(17, 0), std::vector<char>(17, 0)};
  ASSERT_EQ(kvGetInfoHID(f[0].data(), f[1].data(), f[2].data(), f[3].data(), f[4].data(), f[5].data()), 0);
  std::string info = token_->toolOutput("-I");
  // toolValue takes the first match in the slot list, so the serial number check below needs the
  // TestCard's slot to be the first one listed with such a line.
  std::string slotList = token_->toolOutput("-L");
  // The slot's manufacturer replaces the library's; both are SoftHSM's.
  EXPECT_EQ(trim(f[0].data()), toolValue(slotList, "manufacturer"));
  EXPECT_NE(toolValue(info, "Library").find(trim(f[1].data())), std::string::npos) << info;
  EXPECT_NE(slotList.find(trim(f[2].data())), std::string::npos) << slotList;
  EXPECT_EQ(trim(f[3].data()), "TestCard");
  EXPECT_EQ(trim(f[4].data()), toolValue(slotList, "model"));
  EXPECT_EQ(trim(f[5].data()), toolValue(slotList, "serial num"));
  // Exactly the field widths, nothing after them.
  EXPECT_EQ(f[3][32], 0);
  // The padding is handed over as it is: "TestCard" arrives as 8 letters and 24 blanks, and
  // callers that want the bare label must trim it.
  EXPECT_EQ(std::strlen(f[3].data()), 32u);
}

TEST_F(TokenReports, TextReportEqualsPkcs11ToolAndAppends) {
  std::vector<char> report(8192, 0);
  // kvGetInfo appends to the string it finds, so the buffer must hold a terminated text
  // beforehand, even if only an empty one.
  std::strcpy(report.data(), "Prima riga\n");
  ASSERT_EQ(kvGetInfo(report.data()), 0);
  std::string text = report.data();
  // rfind from position 0 can match only at the very start, which shows that the old line is kept
  // and the report follows it directly.
  EXPECT_EQ(text.rfind("Prima riga\nLibrary Information:\n", 0), 0u) << text;
  std::string info = token_->toolOutput("-I");
  std::string slotList = token_->toolOutput("-L");
  EXPECT_EQ(reportValue(text, "Cryptoki Version"), toolValue(info, "Cryptoki version"));
  EXPECT_EQ(reportValue(text, " > Manufacturer Id:     "), toolValue(info, "Manufacturer"));
  EXPECT_NE(toolValue(info, "Library").find(reportValue(text, "Library Description")), std::string::npos);
  // The tool prints description and version together on its Library line, as in "name (ver 2.6)",
  // while the report has a line for each. That is why they are looked for inside the tool's value.
  EXPECT_NE(toolValue(info, "Library").find("(ver " + reportValue(text, "Library Version") + ")"), std::string::npos)
      << info;
  EXPECT_EQ(reportValue(text, "Label:"), "TestCard");
  EXPECT_EQ(reportValue(text, "Model:"), toolValue(slotList, "model"));
  EXPECT_EQ(reportValue(text, "Serial Number:"), toolValue(slotList, "serial num"));
  // Each flag pkcs11-tool names is in the token's flag line.
  std::string flagLine = reportValue(text.substr(text.find("Token Information")), "Flags:");
  struct Flag {
    const char* tool;
    const char* ours;
  } const flags[] = {{"rng", "CKF_RNG"},
                     {"login required", "CKF_LOGIN_REQUIRED"},
                     {"PIN initialized", "CKF_USER_PIN_INITIALIZED"},
                     {"token initialized", nullptr}};
  std::string toolFlags = toolValue(slotList, "token flags");
  for (const Flag& f : flags)
    if (f.ours) {
      // The two sides must agree, so a flag missing from both passes and one shown by a single
      // side fails.
      EXPECT_EQ(toolFlags.find(f.tool) != std::string::npos, flagLine.find(f.ours) != std::string::npos) << f.ours;
    }
  // A slot without the removable-device and hardware flags ends in two blanks.
  std::string slotFlags = text.substr(text.find(" > Flags:               CKF_TOKEN_PRESENT"));
  EXPECT_EQ(slotFlags.substr(0, slotFlags.find('\n')), " > Flags:               CKF_TOKEN_PRESENT  ");
}

TEST_F(TokenReports, CertificateListDumpsEqualOpensslAndFitTheCapacity) {
  std::vector<char> out(65536, 'x');
  // The length goes in as the buffer's capacity and comes back as the length of the text. The
  // terminator is written after the text but not counted, and it must fit in the capacity too.
  long length = static_cast<long>(out.size());
  int n = kvFindCertsInfo(out.data(), &length);
  ASSERT_EQ(n, 3) << std::hex << lastCode();
  std::string text(out.data(), static_cast<size_t>(length));
  EXPECT_EQ(out[static_cast<size_t>(length)], 0);
  struct Case {
    const char* label;
    const char* idLine;
    std::string der;
  } const cases[] = {{"qualified signer of the test CA", "CKA_ID : FIRMA\n", orvotest::pki("signer.der")},
                     {"self-signed", "CKA_ID : OLD\n", kvtest::kvCert("old-layout.der")},
                     {"names the CA, signed by another key", nullptr, kvtok::impostorDir() + "/impostor.der"}};
  size_t total = 0;
  for (const Case& c : cases) {
    size_t at = text.find(std::string("Label : ") + c.label + "\n");
    ASSERT_NE(at, std::string::npos) << c.label;
    if (c.idLine) {
      // The identifier line must come directly after the label line, so it is compared at that
      // exact place and not searched for in the whole list, where another certificate's line could
      // match.
      EXPECT_EQ(text.compare(text.find('\n', at) + 1, std::strlen(c.idLine), c.idLine), 0) << c.label;
    } else {
      EXPECT_NE(text.find("CKA_ID : " + std::string(64, 'I') + "\n"), std::string::npos) << "64-byte identifier";
    }
    // The summary is made of the lines of openssl's dump.
    std::string dump = orvotest::run("openssl x509 -inform DER -in '" + c.der + "' -text -noout -nameopt compat").output;
    std::vector<char> copy(dump.begin(), dump.end());
    // parseCert works on a zero-terminated string and replaces it with the summary in the same
    // buffer, so the dump is copied into writable storage and the terminator added by hand.
    copy.push_back('\n');
    copy.push_back(0);
    parseCert(copy.data());
    std::string summary = copy.data();
    for (const char* key : {"Issuer:", "Subject:", "Validity Not Before:", "Validity Not After", "Key Usage:"})
      EXPECT_NE(summary.find(key), std::string::npos) << c.label << " " << key << "\n" << summary;
    // The text is taken from the key to the end of its line, so the dump's indentation before the
    // key does not count. A missing key gives an empty string.
    auto lineOf = [&](const std::string& from, const char* key) {
      size_t a = from.find(key);
      return a == std::string::npos ? std::string() : from.substr(a, from.find('\n', a) - a);
    };
    EXPECT_EQ(lineOf(summary, "Issuer:"), lineOf(dump, "Issuer:"));
    EXPECT_EQ(lineOf(summary, "Subject:"), lineOf(dump, "Subject:"));
    EXPECT_EQ(lineOf(summary, "Not After"), lineOf(dump, "Not After"));
    // The summary has no line starting with a blank and no empty line, although the dump it is
    // made from is indented.
    EXPECT_EQ(summary.find("\n "), std::string::npos);
    EXPECT_EQ(summary.find("\n\n"), std::string::npos);
    EXPECT_NE(text.find(summary), std::string::npos) << c.label << ": the list holds the summary of openssl's dump";
    total += summary.size();
  }
  EXPECT_GT(total, 0u);

  // A capacity that holds the first certificate only: that one, whole.
  size_t firstEnd = text.find("Label : ", 1);
  ASSERT_NE(firstEnd, std::string::npos);
  std::vector<char> small(firstEnd + 1, 'y');
  // The extra bytes lie beyond the capacity passed below and are guards: a changed 'y' there would
  // show a write past the limit.
  small.resize(firstEnd + 200, 'y');
  // The capacity is the first record and its terminator with no byte to spare. The call then
  // returns the number of records that fitted, 1 of 3, and not an error.
  long capacity = static_cast<long>(firstEnd + 1);
  EXPECT_EQ(kvFindCertsInfo(small.data(), &capacity), 1);
  EXPECT_EQ(capacity, static_cast<long>(firstEnd));
  EXPECT_EQ(std::string(small.data()), text.substr(0, firstEnd));
  EXPECT_EQ(small[firstEnd + 1], 'y') << "written past the capacity";
  long tiny = 5;
  // When not even one record fits, the result is 0 with length 0. This is different from the -1
  // given without a session.
  EXPECT_EQ(kvFindCertsInfo(small.data(), &tiny), 0);
  EXPECT_EQ(tiny, 0);
}

TEST(TokenReportsList, KeyIdentifiersAlwaysShow) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  // An identifier of printable characters is shown as text, any other as upper-case hex with two
  // digits a byte. A single zero byte is enough to switch the whole of it: A, U, 0, T, H becomes
  // 4155005448.
  struct Case {
    std::string id;
    const char* line;
  } const cases[] = {{"FIRMA", "CKA_ID : FIRMA\n"},
                     {std::string("\x01", 1), "CKA_ID : 01\n"},
                     {std::string("AU\0TH", 5), "CKA_ID : 4155005448\n"},
                     {std::string("\xA1\x0F", 2), "CKA_ID : A10F\n"}};
  CertToken token({});
  // The same certificate is written four times, so only the identifier and the label made from it
  // tell the records apart.
  for (const Case& c : cases) token.add(orvotest::pki("signer.der"), c.id, "id " + kvtok::hexOf(c.id));
  std::string module = token.module();
  ASSERT_EQ(kvOpenSessionLite(module.c_str(), static_cast<int>(token.slot())), 0);
  std::vector<char> out(65536, 0);
  long length = static_cast<long>(out.size());
  EXPECT_EQ(kvFindCertsInfo(out.data(), &length), 4) << std::hex << lastCode();
  kvFinalize();
  // The string is built from the returned length, so a zero byte inside the list would stay in it
  // and make a comparison fail instead of cutting the text short.
  const std::string text(out.data(), static_cast<size_t>(length));
  for (const Case& c : cases) {
    const std::string label = "Label : id " + kvtok::hexOf(c.id) + "\n";
    const size_t at = text.find(label);
    ASSERT_NE(at, std::string::npos) << label << text;
    EXPECT_EQ(text.compare(at + label.size(), std::strlen(c.line), c.line), 0) << c.line << "\n" << text;
  }
}

// The authority key identifier item of a summary, as the printers write it: with
// "keyid:" (older printers), alone on its line (OpenSSL 3), or absent.
TEST(TokenReportsSummary, AuthorityKeyIdentifierNeverRunsIntoTheNextItem) {
  const std::string signer = orvotest::pki("signer.der");
  const std::string opensslDump =
      orvotest::run("openssl x509 -inform DER -in '" + signer + "' -text -noout").output + "\n";
  // The second line of the extension's output is the identifier itself. Blanks and the final
  // newline are removed to get the form the summary uses.
  std::string keyid = orvotest::run("openssl x509 -inform DER -in '" + signer +
                                    "' -noout -ext authorityKeyIdentifier | sed -n '2p' | tr -d ' '")
                          .output;
  while (!keyid.empty() && keyid.back() == '\n') keyid.pop_back();
  if (keyid.rfind("keyid:", 0) == 0) keyid.erase(0, 6);  // when this printer writes it
  ASSERT_FALSE(keyid.empty()) << "the test signer carries an authority key identifier";
  // This is the extension that follows the identifier in the dumps below and could be joined to it
  // if the end of the item were missed.
  const std::string tail = "            X509v3 Key Usage: critical\n                Non Repudiation\n";
  struct Case {
    const char* what;
    std::string dump;
    // The newline is part of the expected text, so the comparison also shows that the item ends
    // where it should.
    std::string item;  // expected line, empty: no item
  } const cases[] = {
      {"openssl's dump of the test signer", opensslDump, "Authority Key Identifier: " + keyid + "\n"},
      {"keyid: before the identifier",
       "Subject: CN=A\n            X509v3 Authority Key Identifier: \n                keyid:AB:CD:EF\n\n" + tail,
       "Authority Key Identifier: AB:CD:EF\n"},
      {"the identifier alone",
       "Subject: CN=A\n            X509v3 Authority Key Identifier: \n                AB:CD:EF\n" + tail,
       "Authority Key Identifier: AB:CD:EF\n"},
      {"the extension last, without identifier", "Subject: CN=A\n            X509v3 Authority Key Identifier: ",
       "Authority Key Identifier: \n"},
      {"no extension", "Subject: CN=A\n" + tail, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> text(c.dump.begin(), c.dump.end());
    text.push_back(0);
    parseCert(text.data());
    const std::string summary = text.data();
    const size_t at = summary.find("Authority Key Identifier:");
    // Without the extension the summary must leave the item out altogether. An extension that is
    // present but empty keeps its title with nothing after it.
    if (c.item.empty()) {
      EXPECT_EQ(at, std::string::npos) << summary;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_EQ(summary.substr(at, c.item.size()), c.item) << summary;
    // The row whose dump ends with the identifier has no key usage, so this check does not apply
    // to it.
    if (c.dump.find("Key Usage") != std::string::npos) {
      EXPECT_NE(summary.find("\nKey Usage:"), std::string::npos) << "Key Usage on a line of its own\n" << summary;
    }
  }
}

// The first key-usage byte from openssl's names of the bits.
int opensslKeyUsage(const std::string& der) {
  std::string dump = orvotest::run("openssl x509 -inform DER -in '" + der + "' -noout -ext keyUsage 2>/dev/null").output;
  // The first bit of an X.509 key usage is the highest of the byte, so Digital Signature is 0x80,
  // and together with Non Repudiation it gives 0xC0. Decipher Only, the ninth bit, lies in a
  // second byte and is not in the table.
  static const std::pair<const char*, int> bits[] = {
      {"Digital Signature", 0x80}, {"Non Repudiation", 0x40}, {"Key Encipherment", 0x20}, {"Data Encipherment", 0x10},
      {"Key Agreement", 0x08},     {"Certificate Sign", 0x04}, {"CRL Sign", 0x02},        {"Encipher Only", 0x01}};
  // A certificate without the extension prints no names and stays at 0.
  int usage = 0;
  for (const auto& b : bits)
    if (dump.find(b.first) != std::string::npos) usage |= b.second;
  return usage;
}

// The multiline format puts one attribute on a line, from which sed takes the common name's value.
// Accented letters are kept as UTF-8 bytes and not escaped, so the result can be compared directly
// with the record.
std::string opensslCommonName(const std::string& der) {
  std::string out = orvotest::run("openssl x509 -inform DER -in '" + der +
                                  "' -noout -subject -nameopt multiline,-esc_msb,utf8 | sed -n 's/^ *commonName *= //p'")
                        .output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(TokenRecords, EveryCertificateOfTheTokenAsARecord) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  // Unlike the list tests, this one cannot go on without the test CAs, since the records' trust
  // flags are compared with the table as they stand.
  ASSERT_TRUE(verifier.addTestCAs());
  const std::vector<kvtok::TokenCertCase> all = kvtok::mixedToken();
  // Signing certificates and the two the signing lists leave out: the records hold all.
  const std::vector<kvtok::TokenCertCase> held = {all[0], all[1], all[2], all[3], all[4], all[5]};
  CertToken token(held);
  std::string module = token.module();
  ASSERT_EQ(kvOpenSessionLite(module.c_str(), static_cast<int>(token.slot())), 0);
  // ReadAllCerts appends to the vector it is given. The record already there gets a length no
  // certificate can have, to show afterwards that it was neither moved nor overwritten.
  std::vector<certData> records(1);
  records[0].certificateLength = -7;  // the caller's record stays in front
  ASSERT_EQ(ReadAllCerts(records), 0) << std::hex << lastCode();
  kvFinalize();
  ASSERT_EQ(records.size(), held.size() + 1);
  EXPECT_EQ(records[0].certificateLength, -7);
  for (const kvtok::TokenCertCase& c : held) {
    SCOPED_TRACE(c.what);
    const certData* r = nullptr;
    // The search starts after the caller's own record and compares only the identifier's own
    // bytes, because the field is longer than they are. The rest of the field is checked to be
    // zero next.
    for (size_t i = 1; i < records.size(); ++i)
      if (std::memcmp(records[i].keyIdentifier, c.id.data(), c.id.size()) == 0) r = &records[i];
    ASSERT_NE(r, nullptr) << "no record with the identifier";
    // The identifier with its length (zeros inside included), zero-filled after it.
    for (size_t i = c.id.size(); i < sizeof r->keyIdentifier; ++i) ASSERT_EQ(r->keyIdentifier[i], 0) << i;
    const orvotest::Bytes der = token.readCert(c.id);
    ASSERT_EQ(static_cast<size_t>(r->certificateLength), der.size());
    EXPECT_EQ(std::memcmp(r->certificate, der.data(), der.size()), 0) << "the value pkcs11-tool reads";
    // The name is compared with openssl's reading of the original file, while the certificate
    // bytes above are compared with what the token returns.
    EXPECT_EQ(std::string(r->commonName), opensslCommonName(c.file));
    EXPECT_EQ(r->keyUsage, opensslKeyUsage(c.file));
    EXPECT_EQ(r->trusted, c.trusted);
  }
}

TEST(TokenRecords, FailuresKeepTheRecordsBefore) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  std::vector<certData> records;
  // This needs the earlier tests to have closed their sessions. Once one is open, the failures
  // below come from the value on the token.
  EXPECT_EQ(ReadAllCerts(records), -1) << "no session";
  EXPECT_EQ(lastCode(), 0x90000036u);
  struct Case {
    const char* what;
    std::string value;
  } const cases[] = {{"a value that is no certificate", "not a certificate"},
                     {"a value longer than the record holds", std::string(16385, '\x30')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertToken token({});
    token.create(c.value, "BAD");
    std::string module = token.module();
    ASSERT_EQ(kvOpenSessionLite(module.c_str(), static_cast<int>(token.slot())), 0);
    // Two blank records stand for the caller's earlier results. After the failure the size must
    // still be 2, so no half-filled record is left at the end.
    records.assign(2, certData());
    EXPECT_EQ(ReadAllCerts(records), -1);
    EXPECT_EQ(records.size(), 2u) << "nothing of the failed certificate";
    // The session is closed in each round before its token goes away, and the next round can then
    // open its own.
    kvFinalize();
  }
}

TEST(TokenReportsWithout, NoSessionGivesNotInitialised) {
  char report[8192] = "";
  EXPECT_EQ(kvGetInfo(report), -1);
  EXPECT_EQ(lastCode(), 0x90000036u);
  // Each of the six buffers has the size of the widest field, 64 bytes and a terminator, although
  // most fields need less.
  char f[6][65] = {};
  EXPECT_EQ(kvGetInfoHID(f[0], f[1], f[2], f[3], f[4], f[5]), -1);
  EXPECT_EQ(lastCode(), 0x90000036u);
  // The capacity is large enough, so the -1 below comes from the missing session and not from the
  // buffer.
  long length = 8192;
  EXPECT_EQ(kvFindCertsInfo(report, &length), -1);
  EXPECT_EQ(lastCode(), 0x90000036u);
}

}  // namespace
