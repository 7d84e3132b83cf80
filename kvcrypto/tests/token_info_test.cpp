// Token reports against pkcs11-tool -I and -L and openssl x509 -text, and the
// pass-through functions on the verification library.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TokenTestSupport.h"

namespace {

using kvtok::CertToken;
using kvtok::lastCode;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

// The value after key (and a colon, when there is one) on pkcs11-tool's line.
std::string toolValue(const std::string& output, const std::string& key) {
  size_t at = output.find(key);
  if (at == std::string::npos) return "<missing " + key + ">";
  size_t end = output.find('\n', at);
  std::string rest = trim(output.substr(at + key.size(), end - at - key.size()));
  if (!rest.empty() && rest[0] == ':') rest = trim(rest.substr(1));
  return rest;
}

std::string reportValue(const std::string& report, const std::string& key) {
  size_t at = report.find(key);
  if (at == std::string::npos) return "<missing " + key + ">";
  size_t colon = report.find(':', at);
  size_t end = report.find('\n', colon);
  return trim(report.substr(colon + 1, end - colon - 1));
}

class TokenReports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(verifier_.ready());
    token_.reset(new CertToken({kvtok::mixedToken()[0], kvtok::mixedToken()[2], kvtok::mixedToken()[3]}));
    module_ = token_->module();
    ASSERT_EQ(kvOpenSessionLite(module_.c_str(), static_cast<int>(token_->slot())), 0);
  }
  void TearDown() override { kvFinalize(); }
  kvtok::Verifier verifier_;
  std::unique_ptr<CertToken> token_;
  std::string module_;
};

TEST_F(TokenReports, IdentificationFieldsEqualPkcs11Tool) {
  std::vector<char> f[6] = {std::vector<char>(33, 0), std::vector<char>(33, 0), std::vector<char>(65, 0),
                            std::vector<char>(33, 0), std::vector<char>(17, 0), std::vector<char>(17, 0)};
  ASSERT_EQ(kvGetInfoHID(f[0].data(), f[1].data(), f[2].data(), f[3].data(), f[4].data(), f[5].data()), 0);
  std::string info = token_->toolOutput("-I");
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
  EXPECT_EQ(std::strlen(f[3].data()), 32u);
}

TEST_F(TokenReports, TextReportEqualsPkcs11ToolAndAppends) {
  std::vector<char> report(8192, 0);
  std::strcpy(report.data(), "Prima riga\n");
  ASSERT_EQ(kvGetInfo(report.data()), 0);
  std::string text = report.data();
  EXPECT_EQ(text.rfind("Prima riga\nLibrary Information:\n", 0), 0u) << text;
  std::string info = token_->toolOutput("-I");
  std::string slotList = token_->toolOutput("-L");
  EXPECT_EQ(reportValue(text, "Cryptoki Version"), toolValue(info, "Cryptoki version"));
  EXPECT_EQ(reportValue(text, " > Manufacturer Id:     "), toolValue(info, "Manufacturer"));
  EXPECT_NE(toolValue(info, "Library").find(reportValue(text, "Library Description")), std::string::npos);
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
      EXPECT_EQ(toolFlags.find(f.tool) != std::string::npos, flagLine.find(f.ours) != std::string::npos) << f.ours;
    }
  // A slot without the removable-device and hardware flags ends in two blanks.
  std::string slotFlags = text.substr(text.find(" > Flags:               CKF_TOKEN_PRESENT"));
  EXPECT_EQ(slotFlags.substr(0, slotFlags.find('\n')), " > Flags:               CKF_TOKEN_PRESENT  ");
}

TEST_F(TokenReports, CertificateListDumpsEqualOpensslAndFitTheCapacity) {
  std::vector<char> out(65536, 'x');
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
      EXPECT_EQ(text.compare(text.find('\n', at) + 1, std::strlen(c.idLine), c.idLine), 0) << c.label;
    } else {
      EXPECT_NE(text.find("CKA_ID : " + std::string(64, 'I') + "\n"), std::string::npos) << "64-byte identifier";
    }
    // The summary is made of the lines of openssl's dump.
    std::string dump = orvotest::run("openssl x509 -inform DER -in '" + c.der + "' -text -noout -nameopt compat").output;
    std::vector<char> copy(dump.begin(), dump.end());
    copy.push_back('\n');
    copy.push_back(0);
    parseCert(copy.data());
    std::string summary = copy.data();
    for (const char* key : {"Issuer:", "Subject:", "Validity Not Before:", "Validity Not After", "Key Usage:"})
      EXPECT_NE(summary.find(key), std::string::npos) << c.label << " " << key << "\n" << summary;
    auto lineOf = [&](const std::string& from, const char* key) {
      size_t a = from.find(key);
      return a == std::string::npos ? std::string() : from.substr(a, from.find('\n', a) - a);
    };
    EXPECT_EQ(lineOf(summary, "Issuer:"), lineOf(dump, "Issuer:"));
    EXPECT_EQ(lineOf(summary, "Subject:"), lineOf(dump, "Subject:"));
    EXPECT_EQ(lineOf(summary, "Not After"), lineOf(dump, "Not After"));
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
  small.resize(firstEnd + 200, 'y');
  long capacity = static_cast<long>(firstEnd + 1);
  EXPECT_EQ(kvFindCertsInfo(small.data(), &capacity), 1);
  EXPECT_EQ(capacity, static_cast<long>(firstEnd));
  EXPECT_EQ(std::string(small.data()), text.substr(0, firstEnd));
  EXPECT_EQ(small[firstEnd + 1], 'y') << "written past the capacity";
  long tiny = 5;
  EXPECT_EQ(kvFindCertsInfo(small.data(), &tiny), 0);
  EXPECT_EQ(tiny, 0);
}

TEST(TokenReportsWithout, NoSessionGivesNotInitialised) {
  char report[8192] = "";
  EXPECT_EQ(kvGetInfo(report), -1);
  EXPECT_EQ(lastCode(), 0x90000036u);
  char f[6][65] = {};
  EXPECT_EQ(kvGetInfoHID(f[0], f[1], f[2], f[3], f[4], f[5]), -1);
  EXPECT_EQ(lastCode(), 0x90000036u);
  long length = 8192;
  EXPECT_EQ(kvFindCertsInfo(report, &length), -1);
  EXPECT_EQ(lastCode(), 0x90000036u);
}

}  // namespace
