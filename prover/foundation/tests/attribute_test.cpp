// Attributes: the signed attributes of an `openssl cms -sign -cades` envelope
// re-encode byte for byte, so openssl verifies the signature over our
// encoding; raw values keep every byte read; bad sets fail.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "AlgorithmIdentifier.h"
#include "Attribute.h"
#include "BigInteger.h"
#include "Buffer.h"
#include "Name.h"
#include "OID.h"
#include "X500Time.h"
#include "values_support.h"

using namespace valuestest;

namespace {

// The range from..from+n must lie inside all, since the iterators are not checked. Callers pass a
// read position and the size of the element found there.
Bytes slice(const Bytes& all, unsigned int from, unsigned int n) {
  return Bytes(all.begin() + from, all.begin() + from + n);
}

// Size of the element at the read position (header as read and content).
unsigned int elementSize(Buffer& b) {
  // Stays 0 when the peek fails. The EXPECT records the failure without stopping, so the caller
  // then gets an empty slice or a skip that does not move.
  unsigned int size = 0;
  EXPECT_TRUE(AttributeValue::peekElementSize(&b, &size));
  return size;
}

// Peeking leaves the read position where it was, so the jump covers header and content together.
// walk relies on the same property when it slices an element first and skips it afterwards.
void skip(Buffer& b) { b.setReadPos(b.getReadPos() + elementSize(b)); }

// The parts of the first SignerInfo of a DER SignedData, found by walking the
// envelope with the buffer's header reads.
struct Envelope {
  // Read positions of the buffer serve as offsets into these bytes, so the slices below are cut
  // from the file as it was read and not from anything re-encoded.
  Bytes all;
  Bytes digestAlgorithms;
  Bytes issuer;
  Bytes serial;
  Bytes signedAttrs;  // under its [0] tag, as received
  Bytes signature;    // the signature value's bytes
};

// Reading a header steps into an element, skip steps over a whole one, so the calls must follow
// the field order of the structure exactly. The checks are EXPECT because gtest's ASSERT macros
// return without a value and cannot be used in a function that returns one.
Envelope walk(const std::string& path) {
  Envelope e;
  e.all = orvotest::readFile(path);
  auto b = bufferOf(e.all);
  unsigned int len = 0;
  unsigned char tag = 0;
  EXPECT_TRUE(b->readASN1Sequence(&len));  // ContentInfo
  skip(*b);                                // contentType
  EXPECT_TRUE(b->readASN1Header(&tag, &len));
  EXPECT_EQ(0xA0, tag);
  EXPECT_TRUE(b->readASN1Sequence(&len));  // SignedData
  skip(*b);                                // version
  // The slice keeps tag and length, so the bytes can be handed to unwrapASN1 as they are and
  // compared with a full encoding. The skip must come after it, as slicing does not advance the
  // buffer.
  e.digestAlgorithms = slice(e.all, b->getReadPos(), elementSize(*b));
  skip(*b);
  skip(*b);                                // encapContentInfo
  while (b->peekByte() == 0xA0 || b->peekByte() == 0xA1) skip(*b);  // certificates, crls
  // The certificates and crls are optional and have been stepped over by their tags, so the next
  // element has to be the SET of signers whether or not they were there.
  EXPECT_TRUE(b->readASN1Set(&len));       // signerInfos
  EXPECT_TRUE(b->readASN1Sequence(&len));  // SignerInfo
  skip(*b);                                // version
  EXPECT_TRUE(b->readASN1Sequence(&len));  // IssuerAndSerialNumber
  e.issuer = slice(e.all, b->getReadPos(), elementSize(*b));
  skip(*b);
  e.serial = slice(e.all, b->getReadPos(), elementSize(*b));
  skip(*b);
  skip(*b);                                // digestAlgorithm
  // Signed attributes are optional in a SignerInfo. Without this check an envelope lacking them
  // would put the signatureAlgorithm into signedAttrs and shift the fields after it.
  EXPECT_EQ(0xA0, b->peekByte());
  e.signedAttrs = slice(e.all, b->getReadPos(), elementSize(*b));
  skip(*b);
  skip(*b);                                // signatureAlgorithm
  // readASN1 hands back an array that the caller frees with delete[]. It holds the content without
  // tag and length, which is the form openssl expects in a signature file, and it is copied before
  // being freed.
  unsigned char* sig = nullptr;
  unsigned int sigLen = 0;
  EXPECT_TRUE(b->readASN1(&sig, &sigLen));
  e.signature.assign(sig, sig + sigLen);
  delete[] sig;
  return e;
}

// Returns a copy of the first value of the first attribute with this type, with the value's own
// tag and length in front. A missing type is recorded as a failure and gives empty bytes.
Bytes valueOf(const AttributeSet& set, const char* type) {
  for (int i = 0; i < set.getCount(); ++i) {
    if (set.isEqual(i, type)) {
      // The underscored getters lend pointers into the set, so nothing is deleted here. Index 0
      // presumes that the attribute has at least one value.
      AttributeValue* v = set._getAttribute(i)->_getValues()->_getAttrValue(0);
      return Bytes(v->_getValue(), v->_getValue() + v->getValueLen());
    }
  }
  ADD_FAILURE() << "no attribute " << type;
  return Bytes();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

TEST(Attribute, CadesSignedAttributesReencodeAndVerify) {
  Envelope e = walk(orvotest::pki("signed-cades.p7m"));
  AttributeSet set;
  auto in = bufferOf(e.signedAttrs);
  ASSERT_TRUE(set.unwrapASN1(0xA0, in.get()));
  // The read position at the end shows that the whole element was consumed, with no bytes left
  // over.
  EXPECT_EQ(e.signedAttrs.size(), in->getReadPos());
  ASSERT_EQ(5, set.getCount());
  // This is the order in the envelope, not that of the OIDs. DER sorts a SET OF by encoded bytes,
  // so the signing time (30 1C) precedes the longer message digest (30 2F) although 9.5 is greater
  // than 9.4.
  const char* types[] = {"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.5", "1.2.840.113549.1.9.4",
                         "1.2.840.113549.1.9.15", "1.2.840.113549.1.9.16.2.47"};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(set.isEqual(i, types[i])) << i;

  Buffer tagged;
  set.wrapASN1(0xA0, &tagged);
  EXPECT_EQ(hex(e.signedAttrs), hex(bytesOf(tagged))) << "re-encoded under [0]";
  Bytes asSet = encode(set);
  // CMS signs the attributes under the SET tag 31, while the envelope carries them under A0. The
  // length and content are the same in both forms, so changing the first byte gives the signed
  // bytes.
  Bytes expected = e.signedAttrs;
  expected[0] = 0x31;
  ASSERT_EQ(hex(expected), hex(asSet)) << "the SET form the signature covers";

  // openssl checks the signer's signature over our encoding.
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("attrs.der"), asSet);
  orvotest::writeFile(dir.file("sig.bin"), e.signature);
  ASSERT_EQ(0, orvotest::run("openssl x509 -in '" + orvotest::pki("signer.pem") + "' -pubkey -noout > '" +
                             dir.file("pub.pem") + "'").status);
  // openssl hashes attrs.der itself, so one byte encoded differently would change the hash and
  // fail the verification.
  orvotest::CommandResult v = orvotest::run("openssl dgst -sha256 -verify '" + dir.file("pub.pem") +
                                                "' -signature '" + dir.file("sig.bin") + "' '" +
                                                dir.file("attrs.der") + "'",
                                            true);
  EXPECT_EQ("Verified OK", trimmed(v.output));

  // The values as the code that knows their types reads them.
  Bytes digest = valueOf(set, "1.2.840.113549.1.9.4");
  // With -r openssl prints the digest before the file name, so the first 64 characters are the 32
  // bytes in hex.
  std::string dgst = orvotest::run("openssl dgst -sha256 -r '" + orvotest::pki("data.txt") + "'").output;
  // The stored value is an OCTET STRING: 2 header bytes, 04 20, and 32 bytes of SHA-256 make 34.
  // Asserting the size first keeps the iterator arithmetic below in range.
  ASSERT_EQ(34u, digest.size());
  EXPECT_EQ("04 20", hex(Bytes(digest.begin(), digest.begin() + 2)));
  std::string ours = orvotest::hex(Bytes(digest.begin() + 2, digest.end()), "");
  // openssl prints lower-case hex. The cast to unsigned char is needed because tolower is
  // undefined for negative values other than EOF.
  for (auto& c : ours) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(dgst.substr(0, 64), ours) << "messageDigest is the SHA-256 of the content";
  X500Time signingTime;
  auto t = bufferOf(valueOf(set, "1.2.840.113549.1.9.5"));
  ASSERT_TRUE(signingTime.unwrapASN1(t.get()));
  std::string printed = orvotest::run("openssl cms -cmsout -print -inform DER -in '" + orvotest::pki("signed-cades.p7m") +
                                      "' | grep -m1 UTCTIME").output;
  // %e pads a one-digit day with a space, as openssl does. Searching for the text leaves the label
  // printed around the time out of the comparison.
  EXPECT_NE(std::string::npos, printed.find(str(signingTime.printGMFormatted("%b %e %H:%M:%S %Y GMT"))))
      << printed;
  std::unique_ptr<AttributeSet> copy(set.clone());
  EXPECT_EQ(hex(asSet), hex(encode(*copy)));
}

TEST(Attribute, SignerIdentifierAndDigestAlgorithmsOfTheEnvelope) {
  Envelope e = walk(orvotest::pki("signed-cades.p7m"));
  AlgorithmIdentifierSet algs;
  auto a = bufferOf(e.digestAlgorithms);
  ASSERT_TRUE(algs.unwrapASN1(a.get()));
  EXPECT_EQ(hex(e.digestAlgorithms), hex(encode(algs)));
  ASSERT_EQ(1, algs.getCount());
  EXPECT_TRUE(algs._getAlgorithm(0)->isEqual("2.16.840.1.101.3.4.2.1"));

  Name issuer;
  auto i = bufferOf(e.issuer);
  ASSERT_TRUE(issuer.unwrapASN1(i.get()));
  EXPECT_EQ(hex(e.issuer), hex(encode(issuer)));
  BigInteger serial;
  auto s = bufferOf(e.serial);
  ASSERT_TRUE(serial.readASN1(s.get()));
  std::string theirs = trimmed(orvotest::run("openssl x509 -in '" + orvotest::pki("signer.pem") +
                                             "' -noout -serial").output);
  // This compares text, so the case of the hex digits and any leading zero have to agree with
  // openssl as well.
  EXPECT_EQ(theirs, "serial=" + str(serial.toString(16)));
  std::string issuerText = trimmed(orvotest::run("openssl x509 -in '" + orvotest::pki("signer.pem") +
                                                 "' -noout -issuer -nameopt sep_comma_plus,sname,utf8").output);
  // The two arrays run in parallel: oids[i] is printed under keys[i], and 4 is the length of both.
  const char* const oids[] = {"2.5.4.6", "2.5.4.10", "2.5.4.11", "2.5.4.3"};
  const char* const keys[] = {"C", "O", "OU", "CN"};
  EXPECT_EQ(issuerText, "issuer=" + str(issuer.getShortUTF8String(oids, keys, 4)));
}

TEST(Attribute, KeepsRawValuesAsRead) {
  // A null reencoded means that the output must equal the input byte for byte.
  struct Case { const char* der; int values; const char* reencoded; };
  // In the indefinite case with one value, both end-of-contents pairs disappear: the value takes 3
  // bytes, giving 31 03, and the OID's 5 bytes plus the set's 5 give 30 0A.
  const Case cases[] = {
      // contentType: 26 bytes out as in
      {"30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01", 1, nullptr},
      // a value in indefinite form is kept whole
      {"30 0E 06 03 2A 03 04 31 07 24 80 04 01 41 00 00", 1, nullptr},
      // a value with a non-minimal length keeps all its bytes
      {"30 0F 06 03 2A 03 04 31 08 04 81 05 68 65 6C 6C 6F", 1, nullptr},
      // two values and an empty one
      {"30 0F 06 03 2A 03 04 31 08 02 01 01 02 01 02 05 00", 3, nullptr},
      // indefinite SEQUENCE and SET: written back definite
      {"30 80 06 03 2A 03 04 31 80 02 01 05 00 00 00 00", 1, "30 0A 06 03 2A 03 04 31 03 02 01 05"},
      // an empty indefinite set
      {"30 80 06 03 2A 03 04 31 80 00 00 00 00", 0, "30 07 06 03 2A 03 04 31 00"},
      // nested indefinite elements inside a value
      {"30 15 06 03 2A 03 04 31 0E 30 80 24 80 04 01 41 00 00 04 01 42 00 00", 1, nullptr},
  };
  for (const Case& c : cases) {
    Bytes der = unhex(c.der);
    Attribute a;
    auto in = bufferOf(der);
    ASSERT_TRUE(a.unwrapASN1(in.get())) << c.der;
    EXPECT_EQ(der.size(), in->getReadPos()) << c.der;
    ASSERT_NE(nullptr, a._getValues());
    EXPECT_EQ(c.values, a._getValues()->getCount()) << c.der;
    EXPECT_EQ(c.reencoded ? c.reencoded : hex(der), hex(encode(a))) << c.der;
  }

  AttributeValue v;
  // The header 04 81 05 takes 3 bytes and the content 5, hence 8. A size worked out from the
  // shortest header would be 7, and the trailing 99 must stay unread.
  auto in = bufferOf(unhex("04 81 05 68 65 6C 6C 6F 99"));
  ASSERT_TRUE(v.unwrapASN1(in.get()));
  EXPECT_EQ(8u, v.getValueLen()) << "the size comes from the header actually read";
  EXPECT_EQ(8u, in->getReadPos());
}

TEST(Attribute, SetsListsAndTags) {
  Bytes one = unhex("30 0A 06 03 2A 03 04 31 03 02 01 01");
  Bytes two = unhex("30 0A 06 03 2A 03 05 31 03 02 01 02");
  Bytes three = unhex("30 0A 06 03 2A 03 06 31 03 02 01 03");
  // Three attributes of 12 bytes each make the length 36. The indefinite form holds the same
  // elements, closed by two zero bytes, and must encode to this definite one.
  Bytes definite = {0x31, 36};
  for (const Bytes* p : {&one, &two, &three}) definite.insert(definite.end(), p->begin(), p->end());
  Bytes indefinite = {0x31, 0x80};
  for (const Bytes* p : {&one, &two, &three}) indefinite.insert(indefinite.end(), p->begin(), p->end());
  indefinite.insert(indefinite.end(), {0, 0});

  AttributeSet fromDefinite, fromIndefinite;
  auto d = bufferOf(definite);
  auto i = bufferOf(indefinite);
  ASSERT_TRUE(fromDefinite.unwrapASN1(d.get()));
  ASSERT_TRUE(fromIndefinite.unwrapASN1(i.get()));
  EXPECT_EQ(hex(definite), hex(encode(fromIndefinite)));
  Buffer tagged;
  fromDefinite.wrapASN1(0xA0, &tagged);
  Bytes t = bytesOf(tagged);
  EXPECT_EQ(0xA0, t[0]);
  t[0] = 0x31;
  EXPECT_EQ(hex(definite), hex(t));
  AttributeSet back;
  Bytes retagged = definite;
  retagged[0] = 0xA1;
  auto r = bufferOf(retagged);
  ASSERT_TRUE(back.unwrapASN1(0xA1, r.get()));
  EXPECT_EQ(3, back.getCount());
  auto wrongTag = bufferOf(definite);
  EXPECT_FALSE(AttributeSet().unwrapASN1(0xA0, wrongTag.get()));

  EXPECT_FALSE(fromDefinite.delAttribute(5));
  EXPECT_EQ(3, fromDefinite.getCount());
  EXPECT_TRUE(fromDefinite.delAttribute(0));
  ASSERT_EQ(2, fromDefinite.getCount());
  EXPECT_TRUE(fromDefinite.isEqual(0, "1.2.3.5"));
  OID six("1.2.3.6");
  EXPECT_TRUE(fromDefinite.isEqual(1, &six));

  // Lists are SEQUENCE OF, definite only; elements keep the order they were added in.
  AttributeList list;
  Attribute a;
  a.setType("1.2.3.6");
  list.addAttribute(&a);
  a.setType("1.2.3.4");
  list.addAttribute(&a);
  EXPECT_TRUE(list.isEqual(0, "1.2.3.6")) << "the list holds its own copy";
  EXPECT_EQ("30 12 30 07 06 03 2A 03 06 31 00 30 07 06 03 2A 03 04 31 00", hex(encode(list)));
  Buffer lb;
  list.wrapASN1(0xA3, &lb);
  AttributeList listBack;
  auto l = bufferOf(bytesOf(lb));
  ASSERT_TRUE(listBack.unwrapASN1(0xA3, l.get()));
  EXPECT_EQ(2, listBack.getCount());
  auto indefiniteList = bufferOf(unhex("30 80 30 07 06 03 2A 03 06 31 00 00 00"));
  EXPECT_FALSE(AttributeList().unwrapASN1(indefiniteList.get()));
  // Unlike the underscored getters, getAttribute gives an object the caller must delete. Past the
  // end it gives null.
  std::unique_ptr<Attribute> got(list.getAttribute(1));
  EXPECT_EQ("1.2.3.4", str(got->getType()));
  EXPECT_EQ(nullptr, list.getAttribute(2));
}

TEST(Attribute, BadInputFails) {
  // kept counts the attributes still in the set after the failure: those read completely before
  // the error are not rolled back. The set without end-of-contents therefore keeps 1.
  struct Case { const char* der; int kept; };
  // The length 84 7F FF FF FF is 2147483647, the largest signed 32-bit value, so adding even a
  // header size to it no longer fits an int. In the last case the third value, 02 05, announces
  // five bytes where none follow.
  const Case cases[] = {
      {"", 0},
      {"31 05 30 03 06 01", 0},                                      // truncated
      {"31 0C 30 0A 06 03 2A 03 04 31 03 04 05 41", 0},              // value overruns the input
      {"31 80 30 0A 06 03 2A 03 04 31 03 02 01 01", 1},              // no end-of-contents
      {"31 0E 30 0C 06 03 2A 03 04 31 05 24 80 04 01 41", 0},        // indefinite value never closed
      {"31 10 30 0E 06 03 2A 03 04 31 07 24 80 04 01 41 00 01", 0},  // a zero that is not an EOC pair
      {"31 09 30 07 04 03 2A 03 04 31 00", 0},                       // type is not an OID
      {"31 07 30 05 06 03 2A 03 04", 0},                             // no value set
      {"31 84 7F FF FF FF 30 00", 0},
      {"31 0B 30 09 06 03 2A 03 04 31 84 7F FF FF FF", 0},
      {"31 0B 30 09 06 03 2A 03 04 31 02 04 84 7F FF FF FF", 0},
      // the third attribute is malformed: the first two stay
      {"31 1D 30 07 06 03 2A 03 04 31 00 30 07 06 03 2A 03 05 31 00 30 09 06 03 2A 03 06 31 02 02 05", 2},
  };
  for (const Case& c : cases) {
    // A fresh set for each case keeps attributes left by an earlier failure out of the count.
    AttributeSet set;
    auto in = bufferOf(unhex(c.der));
    EXPECT_FALSE(set.unwrapASN1(in.get())) << c.der;
    EXPECT_EQ(c.kept, set.getCount()) << c.der;
  }
}
