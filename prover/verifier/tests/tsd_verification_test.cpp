// The RFC 5544 .tsd through the document verifier with the real checks, files
// written at test time around tokens of the test TSA (tsd_support.h), each
// verdict beside openssl ts -verify over the bytes the stamp must cover: the
// metadata's DER when hash-protected, the TSD's own content or the separate
// document; an allocation that fails anywhere in a .tsd verification, which
// ends in the report's 5183, never in an abort (injected, and under a real
// memory limit where the build has no address sanitizer, with a content large
// enough that holding it more than once does not fit).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "offline_test_support.h"
#include "report_status_support.h"
#include "tsd_support.h"
#include "verifier_test_support.h"

using orvotest::TempDir;
using namespace vtest;

namespace {

std::string pki(const std::string& name) { return std::string(ORVO_TEST_PKI_DIR) + "/" + name; }

void sh(const std::string& command) {
  orvotest::CommandResult r = orvotest::run("set -e; export OPENSSL_CONF=/dev/null; " + command, true);
  ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

// What a TSD is made of: the data it holds or names, its metadata and what
// the token was asked over.
struct Made {
  std::string tsd, meta, metaFile, token;
};

// A token over stampedMeta's bytes (when not empty) and data's, wrapped with
// fileMeta as a TSD holding data (attached) or naming none.
Made makeTSD(const TempDir& dir, const std::string& name, const std::string& data, bool attached,
             const std::string& fileMeta, const std::string& stampedMeta) {
  Made m;
  m.tsd = dir.file(name + ".tsd");
  m.meta = fileMeta;
  m.metaFile = dir.file(name + ".meta");
  m.token = dir.file(name + ".tst");
  const std::string stampedFile = dir.file(name + ".stamped-meta");
  EXPECT_TRUE(tsdfile::save(m.metaFile, fileMeta));
  EXPECT_TRUE(tsdfile::save(stampedFile, stampedMeta));
  sh(tsdfile::stampStep(dir.path(), pki("tsa.cnf"), stampedMeta.empty() ? "" : stampedFile, data, m.token));
  errno = 0;
  EXPECT_TRUE(tsdfile::write(m.tsd, fileMeta, attached ? data : "", readText(m.token)))
      << m.tsd << " from " << (attached ? data : "no content") << ": " << strerror(errno) << "\n"
      << orvotest::run("ls -la '" + dir.path() + "'; df -h '" + dir.path() + "'", true).output;
  return m;
}

// openssl's verdict on the token over what RFC 5544 says it covers: the
// metadata's DER first when the file's metadata is hash-protected.
bool peerAccepts(const Made& m, const std::string& data, bool hashProtected) {
  orvotest::CommandResult r = orvotest::run(
      tsdfile::peerStep(hashProtected ? m.metaFile : "", data, m.token, pki("chain.pem"), pki("tsa.pem")), true);
  return r.status == 0;
}

std::string apiReport(const TempDir& dir, const std::string& input, const std::string& second) {
  std::string out = dir.file("report.xml");
  setOutput(c(out));
  verifyDocument(c(input), second.empty() ? nullptr : c(second), false);
  return readText(out);
}

class TSDVerification : public OfflineVerifierTest {};

}  // namespace

TEST_F(TSDVerification, VerdictsBesideOpenssl) {
  // doc.txt, an empty file, and the Base64 text of an envelope (its first
  // byte 'M'), whose stamp may cover its decoded bytes.
  const std::string doc = pki("data.txt");
  const std::string none = dir.file("empty.bin");
  const std::string text = dir.file("envelope.b64");
  const std::string der = dir.file("envelope.der");
  sh("cp '" + pki("signed-attached.p7m") + "' '" + der + "' && : > '" + none + "' && openssl base64 -in '" + der +
     "' > '" + text + "'");
  const std::string hp = tsdfile::metaData(true, "documento.txt");
  const std::string plain = tsdfile::metaData(false, "documento.txt");
  struct Case {
    const char* name;
    std::string data;        // what the TSD holds, or the separate document's source
    bool attached;
    std::string fileMeta;    // the TSD's metadata (none when empty)
    std::string stampedMeta; // what the token covers before the data
    std::string stampedData; // the data the token covers (data when empty)
    std::string document;    // the separate document given (external only; data when empty)
    const char* refusal = "Marca Temporale non valida";  // ours, when openssl refuses
  } cases[] = {
      {"attached", doc, true, "", "", "", ""},
      {"attached, metadata not protected", doc, true, plain, "", "", ""},
      {"attached, protected metadata stamped", doc, true, hp, hp, "", ""},
      // The file says the metadata is protected, the token left it out.
      {"attached, protected metadata not stamped", doc, true, hp, "", "", ""},
      {"attached, unprotected metadata stamped", doc, true, plain, plain, "", ""},
      {"attached Base64 text stamped over its bytes", text, true, "", "", der, ""},
      {"external", doc, false, "", "", "", ""},
      {"external, protected metadata stamped", doc, false, hp, hp, "", ""},
      {"external, protected metadata not stamped", doc, false, hp, "", "", ""},
      // A separate document that is not the one stamped: an empty one as well.
      {"external, other document", doc, false, "", "", "", der},
      {"external, empty document", doc, false, "", "", "", none},
      {"external, missing document", doc, false, "", "", "", dir.file("missing.txt"),
       "Documento originale non trovato"},
  };
  int made = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string stamped = k.stampedData.empty() ? k.data : k.stampedData;
    Made m = makeTSD(dir, "t" + std::to_string(made++), stamped, k.attached, k.fileMeta, k.stampedMeta);
    // The attached file holds data; its token was asked over stamped.
    if (k.attached && stamped != k.data) {
      ASSERT_TRUE(tsdfile::write(m.tsd, k.fileMeta, k.data, readText(m.token)));
    }
    const bool protectedMeta = k.fileMeta == hp;
    const std::string document = k.attached ? "" : k.document.empty() ? k.data : k.document;
    // openssl has no reader of the container: it checks the token over the
    // bytes the container covers (decoded when it holds Base64 text of them).
    const bool peer = peerAccepts(m, k.attached ? stamped : document, protectedMeta);
    const std::string r = apiReport(dir, m.tsd, document);
    EXPECT_EQ(verdicts(r, "timeStamp"), std::vector<std::string>({peer ? "OK" : "KO"})) << r;
    if (!peer) {
      EXPECT_NE(r.find(std::string("<errorMessage>") + k.refusal + "</errorMessage>"), std::string::npos) << r;
    }
    if (!k.attached) {
      EXPECT_NE(r.find("detachedDocument=\"" + document + "\""), std::string::npos) << r;
    }
  }
}


TEST(TSDContainers, AFailedAllocationIsReported) {
  Device d;
  TempDir dir;
  struct Case {
    const char* input;
    const char* document;
    bool stamp, signer;
  } cases[] = {{"plain.tsd", nullptr, true, false},
               {"two.tsd", nullptr, true, false},
               {"signed.tsd", nullptr, false, true},
               {"external.tsd", "doc.txt", true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.input) + (k.stamp ? " stamp" : " signer"));
    for (bool folder : {false, true}) {
      SCOPED_TRACE(folder ? "extracted" : "not extracted");
      StarvedVerifier v(&d.device, nullptr);
      v.starveStamp = k.stamp;
      v.starveSigner = k.signer;
      TempDir out;
      std::string second = k.document ? fixture(k.document) : folder ? out.path() : "";
      Outcome o = verify(v, fixture(k.input), second.empty() ? nullptr : second.c_str(), folder, dir);
      EXPECT_EQ(o.check, "") << o.text;
      EXPECT_EQ(o.result, 0);
      EXPECT_EQ(o.code, 5183u);
      const std::string element = "<timeStamp filename=\"" + fixture(k.input) + "\" filetype=\"TSD file\">\n" +
                                  "    <errorMessage>Memoria virtuale esaurita</errorMessage>\n" +
                                  "    <status>KO</status>\n  </timeStamp>";
      EXPECT_NE(o.text.find(element), std::string::npos) << o.text;
      EXPECT_EQ(o.text.find("<status>OK</status>"), std::string::npos) << o.text;
      EXPECT_EQ(o.text.find("<signedData"), std::string::npos) << o.text;
      // The same verifier goes on as before with the next file.
      v.starveStamp = v.starveSigner = false;
      v.calls.clear();
      o = verify(v, fixture("plain.tsd"), nullptr, false, dir);
      EXPECT_EQ(o.result, 1) << o.text;
      EXPECT_EQ(v.calls, std::vector<std::string>({"TOKEN-"}));
      EXPECT_EQ(v.lastDocument, readText(fixture("doc.txt")));
      EXPECT_EQ(o.text.find("Memoria virtuale esaurita"), std::string::npos) << o.text;
    }
  }
}

// The address sanitizer ends the process on a failed allocation instead of
// throwing: the test is built only without it (the test command runs it in a
// Release build of its own).
#ifndef ORVO_TEST_ASAN
namespace {

const unsigned long long MiB = 1ull << 20;

bool sameFile(const std::string& a, const std::string& b) {
  return orvotest::run("cmp -s '" + a + "' '" + b + "'").status == 0;
}

}  // namespace

TEST_F(TSDVerification, LargeContentUnderAMemoryLimit) {
  // 64 MiB of content, verified where the address space holds it once and
  // not much more: inside the file (plain, and a signed envelope whose
  // signer is verified in place), or as the separate document, digested as
  // it is read; and an address space smaller than the file, which the
  // report names.
  const unsigned long long size = 64 * MiB;
  const std::string data = dir.file("large.bin");
  const std::string envelope = dir.file("large.p7m");
  sh("head -c 64M /dev/urandom > '" + data + "' && openssl cms -sign -binary -nodetach -md sha256 -signer '" +
     pki("signer.pem") + "' -inkey '" + pki("signer.key") + "' -outform DER -in '" + data + "' -out '" + envelope +
     "'");
  const std::string hp = tsdfile::metaData(true, "large.bin");
  Made attached = makeTSD(dir, "attached", data, true, hp, hp);
  Made external = makeTSD(dir, "external", data, false, "", "");
  Made signedTSD = makeTSD(dir, "signed", envelope, true, "", "");
  ASSERT_TRUE(peerAccepts(attached, data, true));
  ASSERT_TRUE(peerAccepts(external, data, false));
  ASSERT_TRUE(peerAccepts(signedTSD, envelope, false));
  struct Case {
    const char* name;
    const Made* made;
    bool toFolder;                // the content extracted into a folder
    unsigned long long extra;     // the address space the verification may add
    bool fits;
  } cases[] = {
      {"attached", &attached, false, size + 48 * MiB, true},
      {"attached, extracted", &attached, true, size + 48 * MiB, true},
      {"signed content, extracted", &signedTSD, true, size + 48 * MiB, true},
      {"external", &external, false, 32 * MiB, true},
      {"attached, less room than the file", &attached, false, 32 * MiB, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir folder;
    const std::string out = dir.file("limited.xml");
    const std::string second = k.made == &external ? data : k.toFolder ? folder.path() : "";
    const int ended = verifyInLimitedChild(k.made->tsd, second, k.extra, out);
    EXPECT_EQ(ended, 0) << "the child did not end normally";
    if (ended != 0) continue;
    const std::string r = readText(out);
    if (!k.fits) {
      EXPECT_NE(r.find("<timeStamp filename=\"" + k.made->tsd + "\" filetype=\"TSD file\">"), std::string::npos) << r;
      EXPECT_NE(r.find("<errorMessage>Memoria virtuale esaurita</errorMessage>"), std::string::npos) << r;
      EXPECT_EQ(r.find("<status>OK</status>"), std::string::npos) << r;
      continue;
    }
    EXPECT_EQ(r.find("Memoria virtuale esaurita"), std::string::npos) << r;
    EXPECT_EQ(verdicts(r, "timeStamp"), std::vector<std::string>({"OK"})) << r;
    if (k.made == &signedTSD) {
      EXPECT_EQ(verdicts(r, "signer"), std::vector<std::string>({"OK"})) << r;
    }
    if (k.toFolder) {
      const std::string name = k.made == &signedTSD ? "signed" : "attached";
      EXPECT_NE(r.find("content=\"" + folder.file(name) + "\""), std::string::npos) << r;
      EXPECT_TRUE(sameFile(folder.file(name), data)) << "the extracted content differs from what was stamped";
    }
  }
}
#endif
