// XML-DSig reference data: the canonical whole document of URI "" (checked
// against the digest xmlsec1 signed over a document with a processing
// instruction before its root), and the file-reference rules (a table of paths
// that must and must not be read).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "xml/XMLReference.h"

namespace {

std::string fixture(const std::string& name) { return std::string(PDFXML_FIXTURES_DIR) + "/" + name; }

// The digest's 32 bytes become 44 Base64 characters, which with the closing NUL fit the 64-byte
// buffer. EVP_EncodeBlock writes no line breaks and returns the length without the NUL, so the
// result compares directly with the text of a DigestValue.
std::string sha256Base64(const std::string& data) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, md, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(len));
}

// Takes the text from the first open to the next close after it. A missing open gives "", so a
// comparison with a digest then fails instead of matching by chance.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  size_t a = s.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  return s.substr(a, s.find(close, a) - a);
}

}  // namespace

TEST(XMLReference, WholeDocumentKeepsTopLevelProcessingInstructionsAsXmlsec1Signs) {
  orvotest::Bytes b = orvotest::readFile(fixture("enveloped-pi.xml"));
  std::string xml(b.begin(), b.end());
  orvotest::Bytes verdict = orvotest::readFile(fixture("enveloped-pi.xmlsec1.txt"));
  // The stored xmlsec1 answer must begin with OK: only then is the fixture's DigestValue a
  // reference worth comparing with.
  ASSERT_EQ(std::string(verdict.begin(), verdict.end()).find("OK"), 0u);
  std::string canonical;
  ASSERT_TRUE(xmlref::canonicalDocument(xml.data(), static_cast<int>(xml.size()), xmlref::C14N_1_0, false, 0,
                                        &canonical));
  // Position 0 means that nothing comes before the instruction, not even an XML declaration, which
  // canonical XML drops.
  EXPECT_EQ(canonical.find("<?xml-stylesheet"), 0u) << canonical;
  EXPECT_EQ(canonical.find("<!--"), std::string::npos) << "comments only through #xpointer(/)";
  EXPECT_EQ(canonical.find("Signature"), std::string::npos) << "enveloped signature left out";
  EXPECT_EQ(sha256Base64(canonical), between(xml, "<DigestValue>", "</DigestValue>"));
  // with comments the digest differs (the reference did not ask for them)
  std::string withComments;
  ASSERT_TRUE(xmlref::canonicalDocument(xml.data(), static_cast<int>(xml.size()), xmlref::C14N_1_0, true, 0,
                                        &withComments));
  EXPECT_NE(withComments.find("<!-- before the root -->"), std::string::npos);
  EXPECT_NE(sha256Base64(withComments), between(xml, "<DigestValue>", "</DigestValue>"));
  // not well-formed, or no such Signature
  std::string out;
  // The element is never closed. Index -1 asks for no Signature to be left out, so the refusal
  // can't come from a missing one.
  EXPECT_FALSE(xmlref::canonicalDocument("<a>", 3, xmlref::C14N_1_0, false, -1, &out));
  // Index 1 asks for a second Signature; leaving out index 0 above already removed the only one.
  EXPECT_FALSE(xmlref::canonicalDocument(xml.data(), static_cast<int>(xml.size()), xmlref::C14N_1_0, false, 1, &out));
}

TEST(XMLReference, ExternalEntitiesAreNotRead) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("secret.txt"), std::string("segreto"));
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e SYSTEM \"file://" + dir.file("secret.txt") +
                    "\">]><d>&e;</d>";
  std::string out;
  // Refusing the document and leaving the entity out are both accepted; only the file's text in
  // the output is a failure.
  if (xmlref::canonicalDocument(xml.data(), static_cast<int>(xml.size()), xmlref::C14N_1_0, false, -1, &out)) {
    EXPECT_EQ(out.find("segreto"), std::string::npos) << out;
  }
}

TEST(XMLReference, FilesAreReadOnlyWhenRegularAndInsideTheFolder) {
  orvotest::TempDir dir;
  std::string folder = dir.path() + "/sig/";
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "sub").c_str(), 0700);
  orvotest::writeFile(folder + "doc.txt", std::string("contenuto"));
  orvotest::writeFile(folder + "my file.txt", std::string("con spazio"));
  orvotest::writeFile(folder + "sub/inner.txt", std::string("interno"));
  // This file exists one level above the folder, so refusing it tests the folder rule and not a
  // missing file.
  orvotest::writeFile(dir.file("outside.txt"), std::string("fuori"));
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((folder + "pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.file("outside.txt").c_str(), (folder + "link").c_str()), 0);
  // The name lies inside the folder but leads to a device whose data never ends.
  ASSERT_EQ(symlink("/dev/zero", (folder + "zero").c_str()), 0);
  struct Case {
    std::string uri;
    unsigned long code;
    std::string bytes;
  };
  // Escapes count in their decoded form: "sub/%2E%2E/%2E%2E/outside.txt" climbs from sub past the
  // folder to a file that exists. "%00" would cut a C string down to "doc.txt", a readable file.
  // In "my%2file.txt" the escape is "%2f", giving "my/ile.txt", which was not created, and a "%"
  // at the end lacks its two digits.
  std::vector<Case> cases = {
      {"doc.txt", 0, "contenuto"},
      {"file:doc.txt", 0, "contenuto"},
      {"FILE:doc.txt", 0, "contenuto"},
      {"sub/inner.txt", 0, "interno"},
      {folder + "doc.txt", 0, "contenuto"},
      {"file://" + folder + "doc.txt", 0, "contenuto"},
      {"my%20file.txt", 0, "con spazio"},
      {"file:my%20file.txt", 0, "con spazio"},
      {"sub%2Finner.txt", 0, "interno"},
      {"%2E%2E/outside.txt", 5206, ""},
      {"sub/%2E%2E/%2E%2E/outside.txt", 5206, ""},
      {"doc.txt%00.xml", 5206, ""},
      {"my%2file.txt", 5206, ""},
      {"my%20file.txt%", 5206, ""},
      {"../outside.txt", 5206, ""},
      {dir.file("outside.txt"), 5206, ""},
      {"link", 5206, ""},
      {"zero", 5206, ""},
      {"/dev/zero", 5206, ""},
      {"pipe", 5206, ""},
      {"sub", 5206, ""},
      {"missing.txt", 5206, ""},
      {"#ID-elsewhere", 5206, ""},
      {"http://example.invalid/doc.txt", 5206, ""},
      {"", 5206, ""},
  };
  for (auto& c : cases) {
    std::string out;
    EXPECT_EQ(xmlref::readReferencedFile(folder, c.uri.c_str(),
                                         [&out](const unsigned char* p, size_t n) {
                                           out.append(reinterpret_cast<const char*>(p), n);
                                           return true;
                                         }),
              c.code)
        << c.uri;
    // For a refused path this also checks that no byte reached the callback before the error code
    // came back.
    EXPECT_EQ(out, c.bytes) << c.uri;
  }
  // The separator stays at the end, so a relative name can be appended directly; a bare file name
  // gives "", and a backslash counts as a separator too.
  EXPECT_EQ(xmlref::folderOf("/a/b/c.xml"), "/a/b/");
  EXPECT_EQ(xmlref::folderOf("c.xml"), "");
  EXPECT_EQ(xmlref::folderOf("a\\c.xml"), "a\\");
}
