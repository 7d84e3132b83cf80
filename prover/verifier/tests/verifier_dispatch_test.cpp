// The input dispatch: one table of inputs (envelopes, time stamps and
// containers made by openssl and Python from the test PKI) giving the kind,
// the checks reached (recording stand-ins), the report's elements and
// attributes and the files written; extracted contents compared with what
// openssl and Python's email give; bad inputs with the library's own answers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AlgorithmIdentifier.h"
#include "Base64.h"
#include "DigestInfo.h"
#include "ResultCodes.h"
#include "SharedFolders.h"
#include "verifier_test_support.h"

using namespace vtest;
using orvotest::TempDir;

namespace {

// What a row passes as the second path: nothing (a null pointer), a fresh temporary folder to
// extract into, or a fixture file. The underscore keeps FILE_ apart from the C library's FILE
// type.
enum Second { NONE, FOLDER, FILE_ };

// One row of the dispatch table. The document is read only when second is FILE_, and written is
// compared only when second is FOLDER, so a file list in another row would prove nothing.
struct Case {
  const char* input;
  Second second;
  const char* document;  // the second path when it is a file
  bool extract;
  // Passed to setCheckEncapSigs. For nested-der.p7m, 0 reaches the outer envelope alone, 1 reaches
  // both but writes only the content, and 2 also writes the inner envelope as nested-der.sig1.
  int nesting;
  // The expected input kind. In this table an unreadable file gives 0 and an unknown format gives
  // -1, while a broken envelope such as truncated.p7m still has its kind, 2.
  int kind;
  // The checks in the order they were reached, joined with commas; an empty string means the input
  // was refused before any of them.
  const char* calls;
  std::vector<std::string> report;   // texts the report holds
  std::vector<std::string> written;  // files in the folder
};

// Joins with commas and no leading one, so "TSR-" and "PKCS7" become "TSR-,PKCS7". An empty list
// gives an empty string, which matches rows that expect no call or no file.
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += (s.empty() ? "" : ",") + e;
  return s;
}

// Lists a folder's names in sorted order, so the expected names in a row must be sorted too. With
// -A hidden files are listed as well, and a temporary file left behind by a writer fails the row.
// The path goes to the shell in single quotes and must not hold one itself.
std::vector<std::string> listFolder(const std::string& dir) {
  orvotest::CommandResult r = orvotest::run("cd '" + dir + "' && ls -A | sort");
  std::vector<std::string> out;
  std::string line;
  // Splits the output at newlines; a name counts once its newline is seen, and ls ends each name
  // with one.
  for (char c : r.output) {
    if (c == '\n') {
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}

}  // namespace

TEST(Dispatch, TableOfInputs) {
  // Neighbouring rows differ in one setting to show its effect. python.m7m with extract writes the
  // content and both parts, without it the content alone, and with a file as second path it is
  // refused before any check. For attached.p7m a .tsr as second path is taken as its time stamp,
  // while a .tst is taken as a detached document.
  const std::vector<Case> cases = {
      {"attached.p7m", NONE, nullptr, false, 1, 2, "PKCS7", {"filetype=\"PKCS7 file\"", "<signer>"}, {}},
      {"attached.p7m", FOLDER, nullptr, false, 1, 2, "PKCS7", {"content=\""}, {"attached"}},
      {"attached-pem.p7m", FOLDER, nullptr, true, 1, 2, "PKCS7", {"content=\""}, {"attached-pem"}},
      {"attached-b64.p7m", FOLDER, nullptr, false, 1, 2, "PKCS7", {}, {"attached-b64"}},
      {"stream.p7m", FOLDER, nullptr, false, 1, 2, "PKCS7", {}, {"stream"}},
      {"keyid.p7m", FOLDER, nullptr, false, 1, 8, "CMS", {"filetype=\"CMS file\""}, {"keyid"}},
      {"detached.p7s", FILE_, "doc.txt", false, 1, 2, "PKCS7", {"detachedDocument=\""}, {}},
      {"nested-der.p7m", FOLDER, nullptr, false, 1, 2, "PKCS7,PKCS7", {}, {"nested-der"}},
      {"nested-der.p7m", FOLDER, nullptr, false, 2, 2, "PKCS7,PKCS7", {"encapsulated=\""},
       {"nested-der", "nested-der.sig1"}},
      {"nested3.p7m", FOLDER, nullptr, false, 2, 2, "PKCS7,PKCS7,PKCS7", {"<signedData>", "encapsulated=\""},
       {"nested3", "nested3.sig1", "nested3.sig2"}},
      {"nested-der.p7m", FOLDER, nullptr, false, 0, 2, "PKCS7", {}, {"nested-der"}},
      {"nested-b64.p7m", FOLDER, nullptr, false, 1, 2, "PKCS7,PKCS7", {}, {"nested-b64"}},
      {"attached.p7m", FILE_, "attached.p7m.tsr", false, 1, 2, "TSR-,PKCS7", {"</signedData>\n  <timeStamp>"}, {}},
      {"attached.p7m", FILE_, "attached.tst", false, 1, 2, "PKCS7", {"detachedDocument=\""}, {}},
      {"doc.tsr", FILE_, "doc.txt", false, 1, 1, "TSR+", {"<timeStamp filename=", "detachedDocument=\""}, {}},
      {"doc-b64.tsr", NONE, nullptr, false, 1, 1, "TSR+", {"<timeStamp filename="}, {}},
      {"doc.tst", FILE_, "doc.txt", false, 1, 3, "TST+", {"<timeStamp filename="}, {}},
      {"python.m7m", FOLDER, nullptr, true, 1, 4, "TSR-,PKCS7",
       {"filetype=\"M7M file\"", "pkcs7=\"", "tsr=\"", "</signedData>\n  <timeStamp>"},
       {"python", "python.p7m", "python.tsr"}},
      {"python.m7m", FOLDER, nullptr, false, 1, 4, "TSR-,PKCS7", {}, {"python"}},
      {"python.m7m", FILE_, "doc.txt", false, 1, 4, "", {"Detached verify non permessa su file m7m"}, {}},
      {"plain.tsd", FOLDER, nullptr, true, 1, 7, "TOKEN-",
       {"<timeStamp filename=", "filetype=\"TSD file\"", "content=\"", "tsr=\""}, {"plain", "plain.tst"}},
      {"signed.tsd", FOLDER, nullptr, true, 1, 7, "TOKEN-,PKCS7",
       {"<signedData filename=", "filetype=\"TSD file\"", "pkcs7=\"", "</signedData>\n  <timeStamp>"},
       {"signed", "signed.p7m", "signed.tst"}},
            // The second stamp nests in the first; the file's attributes go on the innermost.
      {"two.tsd", NONE, nullptr, false, 1, 7, "TOKEN-,TOKEN-",
       {"<timeStamp>\n    <status>OK</status>\n    <timeStamp filename="}, {}},
      {"external.tsd", FILE_, "doc.txt", false, 1, 7, "TOKEN+", {"detachedDocument=\""}, {}},
      {"lower.m7m", NONE, nullptr, false, 1, 4, "TSR-,PKCS7", {"filetype=\"M7M file\""}, {}},
      {"bom.xml", FOLDER, nullptr, true, 1, 5, "XML", {}, {}},
      {"plain.xml", NONE, nullptr, false, 1, 5, "XML", {}, {}},
      {"doc.pdf", FOLDER, nullptr, false, 1, 6, "PDF", {}, {}},
      {"zero.bin", NONE, nullptr, false, 1, 0, "", {"Non e' possibile leggere il file"}, {}},
      {"short127.bin", NONE, nullptr, false, 1, 0, "", {"Non e' possibile leggere il file"}, {}},
      {"bad-b64.p7m", NONE, nullptr, false, 1, -1, "", {"File di input con formato non conosciuto"}, {}},
      {"huge-header.p7m", NONE, nullptr, false, 1, -1, "", {"File di input con formato non conosciuto"}, {}},
      {"truncated.p7m", FOLDER, nullptr, false, 1, 2, "", {"Il file non contiene una busta PKCS#7"}, {}},
      {"ber-cut-certs.p7m", FOLDER, nullptr, false, 1, 2, "",
       {"Certificato del Firmatario non conforme allo standard X.509"}, {}},
  };
  Device d;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " second " + std::to_string(c.second) + " extract " +
                 std::to_string(c.extract) + " nesting " + std::to_string(c.nesting));
    // Each row gets new folders and a new verifier, so neither recorded calls nor written files
    // carry over to the next one.
    TempDir scratch, folder;
    RecordingVerifier v(&d.device, nullptr);
    v.setCheckEncapSigs(static_cast<unsigned char>(c.nesting));
    // Held in a named string because verify receives a pointer into it, which must stay valid
    // through the call.
    std::string second = c.second == FOLDER ? folder.path() : c.second == FILE_ ? fixture(c.document) : "";
    Outcome r = verify(v, fixture(c.input), c.second == NONE ? nullptr : second.c_str(), c.extract, scratch);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(join(v.calls), c.calls);
    for (const std::string& t : c.report) EXPECT_NE(r.text.find(t), std::string::npos) << t << " in\n" << r.text;
    // An empty check string means that the check of the report found nothing to object to; it is
    // required of refused inputs too.
    EXPECT_EQ(r.check, "") << r.text;
    // The whole listing is compared, so an extra file fails as well as a missing one. For
    // truncated.p7m and ber-cut-certs.p7m the empty list proves that a refused envelope leaves
    // nothing in the folder.
    if (c.second == FOLDER) {
      EXPECT_EQ(join(listFolder(folder.path())), join(c.written));
    }
  }
}

// What extraction writes equals what openssl gives for the same envelope
// (each level of a nested one), Python's email parts and a TSD's input.
TEST(Dispatch, ExtractedContentEqualsPeers) {
  // Hides the outer Case inside this test. In each pair the second string is a fixture whose bytes
  // are expected as they stand, or, after the prefix "openssl:", one whose content openssl
  // extracts first.
  struct Case {
    const char* input;
    int nesting;
    std::vector<std::pair<std::string, std::string>> files;  // written file, openssl input or reference
  };
  // Lets openssl extract the content of one envelope and returns its bytes. The form is PEM when
  // the file begins with "-----BEGIN" and DER otherwise. The option -noverify leaves out the check
  // of the signer's certificate, which this comparison doesn't need, and the empty configuration
  // keeps the machine's own openssl settings out.
  auto opensslContent = [](const std::string& in, const std::string& out) {
    std::string form = readText(in).rfind("-----BEGIN", 0) == 0 ? "PEM" : "DER";
    orvotest::CommandResult r = orvotest::run("OPENSSL_CONF=/dev/null openssl cms -verify -binary -noverify -inform " +
                                                  form + " -in '" + in + "' -out '" + out + "'",
                                              true);
    EXPECT_EQ(r.status, 0) << r.output;
    return readText(out);
  };
  Device d;
  TempDir work;
  // The .sig numbers grow inwards. For nested3.p7m, sig1 is what openssl takes out of the outer
  // envelope, sig2 is what it takes out of the middle one, and the bare name holds the innermost
  // document. With nesting 0 the inner envelope is itself the content, so nested-der equals
  // attached.p7m.
  const std::vector<Case> cases = {
      {"attached.p7m", 1, {{"attached", "openssl:attached.p7m"}}},
      {"attached-pem.p7m", 1, {{"attached-pem", "openssl:attached-pem.p7m"}}},
      {"stream.p7m", 1, {{"stream", "openssl:stream.p7m"}}},
      {"keyid.p7m", 1, {{"keyid", "openssl:keyid.p7m"}}},
      {"nested3.p7m", 2,
       {{"nested3.sig1", "openssl:nested3.p7m"}, {"nested3.sig2", "openssl:nested-der.p7m"}, {"nested3", "doc.txt"}}},
      {"nested-b64.p7m", 2, {{"nested-b64.sig1", "openssl:nested-b64.p7m"}, {"nested-b64", "doc.txt"}}},
      {"nested-der.p7m", 0, {{"nested-der", "attached.p7m"}}},
      {"plain.tsd", 1, {{"plain", "doc.txt"}}},
      {"signed.tsd", 1, {{"signed", "doc.txt"}, {"signed.p7m", "attached.p7m"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir scratch, folder;
    RecordingVerifier v(&d.device, nullptr);
    v.setCheckEncapSigs(static_cast<unsigned char>(c.nesting));
    verify(v, fixture(c.input), folder.path().c_str(), true, scratch);
    for (const auto& f : c.files) {
      // The prefix "openssl:" is 8 characters long, so "openssl:stream.p7m" leaves "stream.p7m".
      // The file peer.out is reused for each comparison, which works because its bytes are read
      // before the next openssl run.
      std::string expected = f.second.rfind("openssl:", 0) == 0
                                 ? opensslContent(fixture(f.second.substr(8)), work.file("peer.out"))
                                 : readText(fixture(f.second));
      EXPECT_EQ(readText(folder.file(f.first)), expected) << f.first;
    }
  }
  // The M7M parts, as Python's email decodes them.
  TempDir scratch, folder;
  RecordingVerifier v(&d.device, nullptr);
  verify(v, fixture("python.m7m"), folder.path().c_str(), true, scratch);
  // Python writes each MIME part, its transfer encoding undone, to the given path plus the part's
  // index: part0 is the envelope and part1 the time stamp response.
  orvotest::CommandResult parts = orvotest::run(
      "/usr/bin/python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
      "[open(sys.argv[2]+str(i),'wb').write(p.get_payload(decode=True)) for i,p in "
      "enumerate(m.get_payload())]\" '" +
          fixture("python.m7m") + "' '" + work.file("part") + "'",
      true);
  // Stops the test here, since the comparisons below read the files this command writes.
  ASSERT_EQ(parts.status, 0) << parts.output;
  // The extracted python.p7m and python.tsr hold base64 text, while Python's parts are raw bytes,
  // so the extracted side is decoded before the two are compared.
  auto decoded = [](const std::string& text) {
    unsigned int n = 0;
    unsigned char* b = Base64::decode(text.c_str(), static_cast<unsigned int>(text.size()), &n);
    std::string s(reinterpret_cast<char*>(b), n);
    delete[] b;
    return s;
  };
  EXPECT_EQ(decoded(readText(folder.file("python.p7m"))), readText(work.file("part0")));
  EXPECT_EQ(decoded(readText(folder.file("python.tsr"))), readText(work.file("part1")));
}

// Bad inputs with the library's own answers: each its code and text in a
// valid report, never a signer of a partial envelope, never "OK".
TEST(Dispatch, BadInputsWithTheLibraryAnswers) {
  // A null document means that no second path is passed. The code is the result and the text is
  // the entire error message in the report.
  struct Case {
    const char* input;
    const char* document;
    unsigned long code;
    const char* text;
  };
  // Code and text are both needed: 5228 comes with one message for a container without a time
  // stamp and with another for attached.p7m. Code 5193 covers a detached signature given no
  // document as well as a named document that doesn't exist.
  const std::vector<Case> cases = {
      {"zero.bin", nullptr, 5122, "Non e' possibile leggere il file"},
      {"short127.bin", nullptr, 5122, "Non e' possibile leggere il file"},
      {"bad-b64.p7m", nullptr, 5184, "File di input con formato non conosciuto"},
      {"truncated.p7m", nullptr, 5123, "Il file non contiene una busta PKCS#7"},
      {"ber-cut-certs.p7m", nullptr, 5185, "Certificato del Firmatario non conforme allo standard X.509"},
      {"one-part.m7m", nullptr, 5228, "La busta PKCS#7 non contiene una Marca Temporale"},
      {"notsr.m7m", nullptr, 5228, "La busta PKCS#7 non contiene una Marca Temporale"},
      {"empty-evidence.tsd", nullptr, 5169, "Il file non contiene un TimeStamp Token"},
      {"other-evidence.tsd", nullptr, 5169, "Il file non contiene un TimeStamp Token"},
      {"detached.p7s", nullptr, 5193, "Documento originale non trovato"},
      {"attached.p7m", nullptr, 5228, "Busta crittografica non conforme alla normativa vigente"},
      {"doc.tsr", "doc.txt", 5130, "Certificato di CA non trovato"},
      // A stamped document named but not there.
      {"doc.tsr", "missing.txt", 5193, "Documento originale non trovato"},
      {"doc.tst", "missing.txt", 5193, "Documento originale non trovato"},
      {"detached.p7s", "missing.txt", 5193, "Documento originale non trovato"},
      {"plain.tsd", nullptr, 5130, "Certificato di CA non trovato"},
  };
  Device d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir scratch;
    // The real verifier, not the recording one, so the checks themselves run. This is why
    // attached.p7m and doc.tsr, which the dispatch table accepts, end in an error here.
    DocVerifier v(&d.device, nullptr);
    std::string doc = c.document ? fixture(c.document) : "";
    Outcome r = verify(v, fixture(c.input), c.document ? doc.c_str() : nullptr, false, scratch);
    EXPECT_EQ(r.code, c.code);
    // The tags are part of the searched text, so the message must fill the element and can't pass
    // as a piece of a longer one.
    EXPECT_NE(r.text.find(std::string("<errorMessage>") + c.text + "</errorMessage>"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("<status>OK</status>"), std::string::npos) << r.text;
    EXPECT_EQ(r.check, "") << r.text;
    // These are the rows whose envelope or certificates can't be read, truncated.p7m and
    // ber-cut-certs.p7m. The other rows are not held to this, as their reports may name a signer
    // along with the error.
    if (c.code == 5123 || c.code == 5185) {
      EXPECT_EQ(r.text.find("<signer>"), std::string::npos) << r.text;
    }
  }
}

// Pairs of folder and input path with the expected content path. Known suffixes are cut repeatedly
// and in either case, so doc.pdf.p7m.m7m becomes doc.pdf. A name without one stays whole, a suffix
// inside the folder's own name is kept, and "~" is not expanded.
TEST(Dispatch, ContentFileCutsTheFileNameOnly) {
  const std::vector<std::vector<std::string>> cases = {
      {"/out", "/in/contract.pdf.p7m", "/out/contract.pdf"},
      {"/out", "/in/a.txt.m7m", "/out/a.txt"},
      {"/out", "b.tsd", "/out/b"},
      {"/out", "/in/doc.pdf.p7m.m7m", "/out/doc.pdf"},
      {"/out", "/in/DOC.PDF.P7M.M7M", "/out/DOC.PDF"},
      {"/srv/a.p7m.out", "x.p7m", "/srv/a.p7m.out/x"},
      {"~/.cache/v", "contratto", "~/.cache/v/contratto"},
      {"/srv/b.tsd", "/in/c.M7M.p7m", "/srv/b.tsd/c"},
  };
  for (const auto& c : cases) {
    char* p = DocVerifier::getContentFile(c[0].c_str(), c[1].c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), c[2]) << c[0] << " + " << c[1];
    // The path is a new array that the caller must free.
    delete[] p;
  }
  // The folder, a slash and the 6 letters of abcdef come to 4097 characters, past Linux's PATH_MAX
  // of 4096 bytes, so the answer is null and not a shortened path.
  std::string longFolder(4090, 'd');
  EXPECT_EQ(DocVerifier::getContentFile(longFolder.c_str(), "/in/abcdef.p7m"), nullptr);
}

// Extraction never follows a planted link, never overwrites its input, and
// never cuts a long path to another name.
TEST(Dispatch, WritersReplaceBesideAndRefuseTheInput) {
  Device d;
  TempDir scratch, folder;
  // A dotless input extracted into its own folder would be its own content file.
  std::string input = folder.file("contratto");
  orvotest::writeFile(input, orvotest::readFile(fixture("attached.p7m")));
  {
    RecordingVerifier v(&d.device, nullptr);
    Outcome r = verify(v, input, folder.path().c_str(), false, scratch);
    // The refusal has its own code, the report names no content file, and the input keeps its
    // bytes.
    EXPECT_EQ(r.code, 5139u);
    EXPECT_EQ(r.text.find("content=\""), std::string::npos) << r.text;
    EXPECT_EQ(orvotest::readFile(input), orvotest::readFile(fixture("attached.p7m")));
  }
  // One verifier serves the remaining cases; they judge the files and the report text, not the
  // recorded calls.
  RecordingVerifier v(&d.device, nullptr);
  // The user's own link in a private folder leads to the file the content replaces.
  std::string own = scratch.file("own-target");
  // The old text differs from the content to be extracted, so the comparison below passes only if
  // the write reached the link's target.
  orvotest::writeFile(own, std::string("earlier"));
  TempDir out;
  // The link takes the name that attached.p7m extracts to, its own name without .p7m.
  ASSERT_EQ(symlink(own.c_str(), out.file("attached").c_str()), 0);
  verify(v, fixture("attached.p7m"), out.path().c_str(), false, scratch);
  EXPECT_EQ(readText(own), readText(fixture("doc.txt")));
  EXPECT_TRUE(orvotest::isLink(out.file("attached")));
  // A device at the content name is written in place and stays a device.
  TempDir devices;
  // Making a device node usually needs privileges, so this case runs only where the node could be
  // made.
  if (orvotest::makeNullDevice(devices.file("attached"))) {
    verify(v, fixture("attached.p7m"), devices.path().c_str(), false, scratch);
    EXPECT_TRUE(orvotest::isCharDevice(devices.file("attached")));
  }
  // A link another user planted in a sticky folder is replaced, its target untouched.
  if (orvotest::plantingUnavailable().empty()) {
    orvotest::SharedFolders places;
    std::string victim = places.file("victim");
    orvotest::writeFile(victim, std::string("untouched"));
    ASSERT_TRUE(orvotest::plantLink(victim, places.shared("attached")));
    verify(v, fixture("attached.p7m"), places.sticky().c_str(), false, scratch);
    EXPECT_EQ(readText(victim), "untouched");
    EXPECT_EQ(readText(places.shared("attached")), readText(fixture("doc.txt")));
    // The name must now be a regular file: reading it alone couldn't tell a replaced link from one
    // that was followed.
    EXPECT_TRUE(orvotest::isRegular(places.shared("attached")));
  }
  // A detached document path over 4095 characters is refused, not cut.
  std::string longPath = "/" + std::string(4100, 'x');
  Outcome l = verify(v, fixture("detached.p7s"), longPath.c_str(), false, scratch);
  EXPECT_NE(l.text.find("Non e' possibile leggere il file"), std::string::npos) << l.text;
}

TEST(Dispatch, ControlBytesInNamesKeepTheReportValid) {
  Device d;
  TempDir scratch, folder;
  // The bytes 0x01 and 0x1f are control characters that XML 1.0 forbids, and 0xff is not valid
  // UTF-8. A hex escape runs on as long as hex digits follow; it ends here because l is not one,
  // so a letter from a to f in that place would change the byte.
  std::string odd = folder.file("f\x01le\x1f\xff.p7m");
  orvotest::writeFile(odd, orvotest::readFile(fixture("attached.p7m")));
  RecordingVerifier v(&d.device, nullptr);
  Outcome r = verify(v, odd, nullptr, false, scratch);
  EXPECT_EQ(r.check, "") << r.text;
  // Each control byte is shown as a question mark, and 0xff is taken as the Latin-1 letter U+00FF,
  // written in UTF-8 as C3 BF.
  EXPECT_NE(r.text.find("f?le?\xC3\xBF.p7m"), std::string::npos) << r.text;
}

TEST(Dispatch, DigestTableGrowsPastFortyAlgorithms) {
  Device d;
  DocVerifier v(&d.device, nullptr);
  AlgorithmIdentifierSet set;
  // Even rows are SHA-512 and odd rows SHA-1, which gives 23 and 22 entries and none of SHA-256.
  for (int i = 0; i < 45; ++i) {
    AlgorithmIdentifier a(i % 2 ? "1.3.14.3.2.26" : "2.16.840.1.101.3.4.2.3");
    set.addAlgorithm(&a);
  }
  CMSSignedData sd;
  sd.setDigestAlgorithms(&set);
  const unsigned char data[] = "abc";
  // The array also holds a terminating zero, so the length 3 keeps the digest to the letters abc.
  ASSERT_TRUE(v.calculateDigests(&sd, data, 3));
  // Repeated algorithms keep a row each: 45 from the set and one more for SHA-256.
  ASSERT_EQ(v._getDigestTable().size(), 46u);  // SHA-256 added at the end
  EXPECT_STREQ(v._getDigestTable().back().algorithm, "2.16.840.1.101.3.4.2.1");
  AlgorithmIdentifier sha1("1.3.14.3.2.26"), md2("1.2.840.113549.2.2");
  // The answer is the zero-based index of a matching row: row 0 is SHA-512 and row 1 the first
  // SHA-1. An algorithm that is not in the table gives -2.
  EXPECT_EQ(v.getDataDigest(&sha1), 1);
  EXPECT_EQ(v.getDataDigest(&md2), -2);
  // A three-algorithm envelope from openssl: one row each, SHA-256 not added twice.
  TempDir scratch;
  RecordingVerifier r(&d.device, nullptr);
  verify(r, fixture("sha3algs.p7m"), nullptr, false, scratch);
  DocVerifier lib(&d.device, nullptr);
  verify(lib, fixture("sha3algs.p7m"), nullptr, false, scratch);
  // SHA-256 is already among the envelope's three algorithms, so no fourth row is added.
  ASSERT_EQ(lib._getDigestTable().size(), 3u);
  EXPECT_STREQ(lib._getDigestTable()[2].algorithm, "2.16.840.1.101.3.4.2.3");
  // In the order of the table's rows, since the same index picks the name and the digest.
  const char* names[] = {"sha256", "sha384", "sha512"};
  for (int i = 0; i < 3; ++i) {
    const DigestInfo* got = lib._getDigestTable()[i].digest;
    ASSERT_NE(got, nullptr) << names[i];
    orvotest::CommandResult peer =
        orvotest::run(std::string("openssl dgst -") + names[i] + " -binary '" + fixture("doc.txt") + "'");
    // Digests are raw bytes and may contain zeros, so the string is built with an explicit length
    // and compared with openssl's binary output.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->_getDigest()), got->getDigestLen()), peer.output)
        << names[i];
  }
}
