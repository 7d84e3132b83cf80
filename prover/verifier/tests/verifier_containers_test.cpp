// Containers made by the card library's own writers (kvMakeMIME, kvMakeTSD;
// no card needed) go through the dispatch: kind, checks reached, and parts and
// content extracted equal to what went in.
#include <gtest/gtest.h>

#include <string>

#include "Base64.h"
#include "TsContainers.h"
#include "verifier_test_support.h"

using namespace vtest;
using orvotest::TempDir;

namespace {

// Decodes base64 text into raw bytes; a null result from the decoder becomes an empty string. The
// decoder's buffer belongs to the caller and is released here with delete[].
std::string decoded(const std::string& text) {
  unsigned int n = 0;
  unsigned char* b = Base64::decode(text.c_str(), static_cast<unsigned int>(text.size()), &n);
  std::string s(reinterpret_cast<char*>(b), b ? n : 0);
  delete[] b;
  return s;
}

}  // namespace

TEST(CardLibraryContainers, DispatchAndExtraction) {
  Device d;
  TempDir made;
  std::string reply = base64File(fixture("attached.p7m.tsr"));
  for (bool base64 : {false, true}) {
    SCOPED_TRACE(base64 ? "base64 envelope part" : "binary envelope part");
    // The two names differ so that each pass extracts under its own stem, b64 or bin, which the
    // checks below rebuild from the flag.
    std::string m7m = made.file(base64 ? "b64.m7m" : "bin.m7m");
    // With the flag the envelope file is base64 text, written as it is.
    std::string envelope = fixture(base64 ? "attached-b64.p7m" : "attached.p7m");
    ASSERT_EQ(kvMakeMIME(m7m.c_str(), envelope.c_str(), reply.c_str(),
                         static_cast<long>(reply.size()), "orvo-boundary-1", base64),
              0);
    TempDir folder;
    RecordingVerifier v(&d.device, nullptr);
    XMLFile x;
    report::openRoot(&x, report::RootOptions());
    v.setXMLOutput(&x);
    v.verifyDocuments(m7m.c_str(), folder.path().c_str(), true);
    EXPECT_EQ(v.getLastInputKind(), DocVerifier::KIND_M7M);
    ASSERT_EQ(v.calls.size(), 2u);
    // The order counts: the stamp check is reached before the envelope check.
    EXPECT_EQ(v.calls[0] + "," + v.calls[1], "TSR-,PKCS7");
    EXPECT_EQ(v.lastDocument, readText(envelope)) << "the stamp is checked over the envelope part as it stands";
    std::string stem = folder.file(base64 ? "b64" : "bin");
    std::string p7m = readText(stem + ".p7m");
    // The extracted envelope part keeps the form it had in the container, so in the base64 pass it
    // is decoded before the comparison with the binary fixture.
    EXPECT_EQ(base64 ? decoded(p7m) : p7m, readText(fixture("attached.p7m")));
    EXPECT_EQ(decoded(readText(stem + ".tsr")), readText(fixture("attached.p7m.tsr")));
    // The signed content takes the bare stem, with no extension, beside the .p7m and .tsr parts.
    EXPECT_EQ(readText(stem), readText(fixture("doc.txt")));
  }

  // Only .tsd is cut from the name, so the content is expected back as doc.txt.
  std::string tsd = made.file("doc.txt.tsd");
  std::string docReply = base64File(fixture("doc.tsr"));
  ASSERT_EQ(kvMakeTSD(tsd.c_str(), fixture("doc.txt").c_str(), docReply.c_str()), 0);
  TempDir folder;
  RecordingVerifier v(&d.device, nullptr);
  XMLFile x;
  report::openRoot(&x, report::RootOptions());
  v.setXMLOutput(&x);
  v.verifyDocuments(tsd.c_str(), folder.path().c_str(), true);
  EXPECT_EQ(v.getLastInputKind(), DocVerifier::KIND_TSD);
  // The content is plain text, not an envelope, so the token is the one check reached.
  ASSERT_EQ(v.calls.size(), 1u);
  EXPECT_EQ(v.calls[0], "TOKEN-");
  EXPECT_EQ(v.lastDocument, readText(fixture("doc.txt"))) << "the token is checked over the TSD's content";
  EXPECT_EQ(readText(folder.file("doc.txt")), readText(fixture("doc.txt")));
}
