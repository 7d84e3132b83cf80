// RFC 5544 time-stamped data built here around a token of `openssl ts`: its
// structure under `openssl asn1parse`, reading it back (zero-copy too), the
// detached and indefinite forms, and the evidence alternatives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include "Attribute.h"
#include "TSTInfo.h"
#include "TimeStampedData.h"
#include "cms_test_support.h"

using namespace cmstest;
using orvotest::hex;
using orvotest::unhex;

namespace {

// Decodes the fixture with the copying `unwrapASN1`, because the input bytes are local and die on
// return while the token lives on. A bad result is reported with EXPECT, since ASSERT cannot be
// used in a function that returns a value.
std::unique_ptr<ContentInfo> opensslToken() {
  Bytes tst = readFixture("tst-sha256.tst");
  InputBuffer in(tst);
  std::unique_ptr<ContentInfo> token(new TimeStampToken);
  EXPECT_EQ(token->unwrapASN1(in.get()), 1);
  return token;
}

// Fills the structure from the inside out: token, entry, list, evidence, then TimeStampedData
// inside a ContentInfo. The result is encoded after every local here has been destroyed, so the
// tests rely on the setters keeping copies of their own.
std::unique_ptr<ContentInfo> buildTsd(bool withContent) {
  Bytes stamped = readFixture("stamped.txt");
  std::unique_ptr<ContentInfo> token = opensslToken();
  TimeStampAndCRL entry;
  entry.setTimeStamp(token.get());
  TimeStampAndCRLList list(&entry);
  Evidence evidence;
  evidence.setTSTEvidence(&list);
  MetaData meta;
  meta.setHashProtected(0xFF);
  meta.setFileName("documento.txt");
  meta.setMediaType("text/plain");
  TimeStampedData tsd;
  tsd.setDataUri("file:///documento.txt");
  tsd.setMetaData(&meta);
  // Without this call the content field stays absent, which is the detached form; it then reads
  // back as a null pointer with length 0.
  if (withContent) tsd.setContent(stamped.data(), static_cast<unsigned int>(stamped.size()));
  tsd.setTemporalEvidence(&evidence);
  std::unique_ptr<ContentInfo> ci(new ContentInfo(ContentInfo::TIME_STAMPED_DATA));
  ci->setContent(&tsd);
  return ci;
}

// The (depth, kind) lines of openssl asn1parse.
std::vector<std::string> structure(const std::string& file) {
  std::string out = runOk("openssl asn1parse -inform DER -in " + file);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // A line such as "0:d=0  hl=2 l=  3 prim: INTEGER           :01" becomes "d=0 INTEGER
    // :01". The depth runs from "d=" to the next space, and the kind starts 5 characters after
    // "prim:" or "cons:", which are equally long. Padding inside the kind is kept, so the expected
    // strings must contain it too. Lines without both marks are skipped.
    size_t d = line.find("d=");
    size_t kindAt = line.find("prim:");
    if (kindAt == std::string::npos) kindAt = line.find("cons:");
    if (d == std::string::npos || kindAt == std::string::npos) continue;
    std::string kind = line.substr(kindAt + 5);
    kind.erase(0, kind.find_first_not_of(' '));
    while (!kind.empty() && kind.back() == ' ') kind.pop_back();
    lines.push_back(line.substr(d, line.find(' ', d) - d) + " " + kind);
  }
  return lines;
}

}  // namespace

TEST(TsdTimeStampedData, BuiltAroundOpensslTokenMatchesRfc5544) {
  std::unique_ptr<ContentInfo> ci = buildTsd(true);
  Bytes der = encode(*ci);
  orvotest::TempDir tmp;
  orvotest::writeFile(tmp.file("doc.tsd"), der);
  std::vector<std::string> s = structure(tmp.file("doc.tsd"));
  // The loop below indexes 15 entries, 0 to 14, so a shorter dump has to stop the test here.
  ASSERT_GT(s.size(), 14u);
  // ContentInfo { id-ct-timestampedData, [0] TimeStampedData { version 1,
  // dataUri, metaData { hashProtected, fileName, mediaType }, content,
  // temporalEvidence [0] { TimeStampAndCRL { token } } } }
  const char* expected[] = {
      "d=0 SEQUENCE",
      "d=1 OBJECT            :1.2.840.113549.1.9.16.1.31",
      "d=1 cont [ 0 ]",
      "d=2 SEQUENCE",
      "d=3 INTEGER           :01",
      "d=3 IA5STRING         :file:///documento.txt",
      "d=3 SEQUENCE",
      "d=4 BOOLEAN           :255",
      "d=4 UTF8STRING        :documento.txt",
      "d=4 IA5STRING         :text/plain",
      "d=3 OCTET STRING      :Documento da marcare.",
      "d=3 cont [ 0 ]",
      "d=4 SEQUENCE",
      "d=5 SEQUENCE",
      "d=6 OBJECT            :pkcs7-signedData",
  };
  // Only the start of each line is compared, so anything openssl prints after the expected text is
  // ignored.
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
    EXPECT_EQ(s[i].substr(0, std::string(expected[i]).size()), expected[i]) << "line " << i;

  Bytes tst = readFixture("tst-sha256.tst");
  // The copying and the zero-copy decoder must give the same values and the same re-encoding. `in`
  // is declared before `back` and so destroyed after it, which keeps borrowed content valid for as
  // long as `back` exists.
  for (bool zeroCopy : {false, true}) {
    InputBuffer in(der);
    ContentInfo back;
    ASSERT_EQ(zeroCopy ? back._unwrapASN1(in.get()) : back.unwrapASN1(in.get()), 1);
    TimeStampedData* tsd = dynamic_cast<TimeStampedData*>(back._getContent());
    ASSERT_NE(tsd, nullptr);
    Bytes stamped = readFixture("stamped.txt");
    EXPECT_EQ(Bytes(tsd->_getContent(), tsd->_getContent() + tsd->getContentLen()), stamped);
    // The one permitted difference between the passes: the content pointer lies in the input
    // buffer after the zero-copy decode and outside it after the copying one.
    EXPECT_EQ(in.inside(tsd->_getContent(), tsd->getContentLen()), zeroCopy);
    // Getters without a leading underscore return memory the caller must free, hence the smart
    // pointers; results of the underscore getters stay with their owner and must not be deleted.
    std::unique_ptr<char[]> uri(tsd->getDataUri());
    EXPECT_STREQ(uri.get(), "file:///documento.txt");
    const MetaData* meta = tsd->_getMetaData();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->getHashProtected(), 0xFF);
    std::unique_ptr<char[]> name(meta->getFileName()), type(meta->getMediaType());
    EXPECT_STREQ(name.get(), "documento.txt");
    EXPECT_STREQ(type.get(), "text/plain");
    const TimeStampAndCRLList* list = tsd->_getTemporalEvidence()->_getTSTEvidence();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getCount(), 1);
    std::unique_ptr<ContentInfo> token(list->_getTimeStampAndCRL(0)->getTimeStamp());
    EXPECT_EQ(hex(encode(*token)), hex(tst)) << "the token is carried unchanged";
    std::unique_ptr<TimeStampAndCRL> copy(list->getTimeStampAndCRL(0));
    EXPECT_EQ(hex(encode(*list->_getTimeStampAndCRL(0))), hex(encode(*copy)));
    EXPECT_EQ(hex(encode(back)), hex(der));
    // The metadata is re-encoded to hash it with the content: same bytes.
    Bytes metaDer = encode(*meta);
    EXPECT_NE(std::search(der.begin(), der.end(), metaDer.begin(), metaDer.end()), der.end());
  }
}

// First a round trip of the definite form without content, then a hand-written encoding whose
// outer levels end with 00 00 markers instead of carrying lengths.
TEST(TsdTimeStampedData, DetachedAndIndefiniteForms) {
  std::unique_ptr<ContentInfo> ci = buildTsd(false);
  Bytes der = encode(*ci);
  InputBuffer in(der);
  ContentInfo back;
  ASSERT_EQ(back.unwrapASN1(in.get()), 1);
  TimeStampedData* tsd = dynamic_cast<TimeStampedData*>(back._getContent());
  ASSERT_NE(tsd, nullptr);
  EXPECT_EQ(tsd->_getContent(), nullptr);
  EXPECT_EQ(tsd->getContentLen(), 0u);

  // Indefinite TimeStampedData with an indefinite MetaData and an indefinite
  // evidence list: 30 80 version, 30 80 meta 00 00, content, A0 80 ... 00 00, 00 00.
  Bytes token = readFixture("tst-sha256.tst");
  // The pieces are 30 80, version 02 01 01, metadata 30 80 with BOOLEAN 01 01 00 and file name 0C
  // 01 61 ("a") closed by 00 00, content 04 03 "abc", evidence A0 80, and one entry 30 80. The
  // token follows with its own encoding, then three 00 00 pairs close the entry, the evidence and
  // the outer SEQUENCE, in that order.
  Bytes indefinite = unhex("3080020101" "30800101000C01610000" "0403616263" "A080" "3080");
  indefinite.insert(indefinite.end(), token.begin(), token.end());
  Bytes tail = unhex("0000" "0000" "0000");
  indefinite.insert(indefinite.end(), tail.begin(), tail.end());
  InputBuffer ib(indefinite);
  TimeStampedData read;
  ASSERT_EQ(read.unwrapASN1(ib.get()), 1) << hex(indefinite, "");
  // Reaching the end shows that every end marker was consumed; a decoder stopping after the token
  // would leave up to 6 bytes.
  EXPECT_EQ(ib->getReadPos(), indefinite.size());
  std::unique_ptr<char[]> name(read._getMetaData()->getFileName());
  EXPECT_STREQ(name.get(), "a");
  EXPECT_EQ(read.getContentLen(), 3u);
  EXPECT_EQ(read._getTemporalEvidence()->_getTSTEvidence()->getCount(), 1);
}

TEST(TsdTimeStampedData, EvidenceAlternatives) {
  // OtherEvidence 1.2.3.4 whose value is 04 02 AB CD keeps those bytes.
  Bytes other = unhex("A20906032A03040402ABCD");
  InputBuffer in(other);
  Evidence e;
  ASSERT_EQ(e.unwrapASN1(in.get()), 1);
  std::unique_ptr<OtherEvidence> oe(e.getOtherEvidence());
  ASSERT_NE(oe, nullptr);
  EXPECT_TRUE(oe->isEqual("1.2.3.4"));
  std::unique_ptr<unsigned char[]> value(oe->getOeValue());
  EXPECT_EQ(hex(value.get(), oe->getOeValueLen(), ""), "0402ABCD");
  EXPECT_EQ(hex(encode(e), ""), "A20906032A03040402ABCD");

  // Tag [3] is no alternative of Evidence, and [1], the evidence record's tag, is refused on
  // reading as well.
  for (const char* bad : {"A3020500", "A1020500"}) {
    InputBuffer b(unhex(bad));
    Evidence rejected;
    EXPECT_EQ(rejected.unwrapASN1(b.get()), 0) << bad;
  }
  Evidence record;
  EvidenceRecord er;
  record.setERSEvidence(&er);
  EXPECT_EQ(hex(encode(record), ""), "") << "an evidence record has no encoding";
}
