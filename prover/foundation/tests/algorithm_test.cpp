// Algorithm identifiers and their parameter objects: identifiers from real
// certificates and openssl's PKCS#8 encryption, the parameter class chosen by
// OID, absent and NULL parameters kept apart, and the encodings of each class.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "Attribute.h"
#include "Buffer.h"
#include "OID.h"
#include "values_support.h"

using namespace valuestest;

namespace {

// The parameter class an identifier is expected to hold, as a value that the case tables can name.
enum class Param { None, DES, PBE, RSA, PBM, PSS };

// None stands both for no parameter object and for one of a class not listed here.
Param kindOf(const AlgorithmParameter* p) {
  if (!p) return Param::None;
  if (dynamic_cast<const DESParameter*>(p)) return Param::DES;
  if (dynamic_cast<const PBEParameter*>(p)) return Param::PBE;
  if (dynamic_cast<const RSAParameter*>(p)) return Param::RSA;
  if (dynamic_cast<const PBMParameter*>(p)) return Param::PBM;
  if (dynamic_cast<const RSASSAPSSParameter*>(p)) return Param::PSS;
  return Param::None;
}

// Cuts one whole element, header included, out of the bytes, so that it can be compared with a
// re-encoding. It works on a buffer of its own and leaves the caller's read position alone.
Bytes elementAt(const Bytes& all, unsigned int from) {
  auto b = bufferOf(all);
  b->setReadPos(from);
  unsigned int size = 0;
  EXPECT_TRUE(AttributeValue::peekElementSize(b.get(), &size));
  return Bytes(all.begin() + b->getReadPos(), all.begin() + b->getReadPos() + size);
}

// Only the OID element, to be wrapped by seq with or without parameters; the two constants below
// are complete identifiers without parameters.
const char* SHA256 = "06 09 60 86 48 01 65 03 04 02 01";
const char* SHA1_ALG = "30 07 06 05 2B 0E 03 02 1A";
const char* HMAC_SHA1_ALG = "30 0A 06 08 2B 06 01 05 05 08 01 02";

// Wraps content given as hex text in a SEQUENCE and returns hex text, so calls can be nested. The
// length is written as one byte, so content has to stay below 128 bytes.
std::string seq(const std::string& content) {
  Bytes c = unhex(content);
  Bytes out = {0x30, static_cast<unsigned char>(c.size())};
  out.insert(out.end(), c.begin(), c.end());
  return hex(out);
}

}  // namespace

// Each row gives an encoding, whether it must be read, the parameter flag expected afterwards (0
// when the field is absent, 0xFF when it is present) and the class of the parameter object.
TEST(AlgorithmIdentifier, ChoosesTheParameterClassByOid) {
  struct Case { std::string der; bool ok; unsigned char use; Param kind; };
  const std::string iv = "04 08 01 02 03 04 05 06 07 08";
  // An eight-byte salt and the iteration count 08 00, which is 2048.
  const std::string pbe = seq("04 08 11 22 33 44 55 66 77 88 02 02 08 00");
  const std::string PSS = "06 09 2A 86 48 86 F7 0D 01 01 0A ";
  // Refused rows state the flag and class too, since a failed read leaves its mark on the object:
  // a PSS identifier with bad parameters already holds the PSS class, while an OID outside the
  // table holds none. In the row 30 05 02 01 20 the inner length claims 5 bytes where 3 follow.
  const Case cases[] = {
      {seq(SHA256), true, 0, Param::None},
      {seq(std::string(SHA256) + " 05 00"), true, 0xFF, Param::None},
      {seq("06 08 2A 86 48 86 F7 0D 03 07 " + seq(iv)), true, 0xFF, Param::DES},  // DES-EDE3-CBC
      {seq("06 05 2B 0E 03 02 07 " + seq(iv)), true, 0xFF, Param::DES},           // DES-CBC
      {seq("06 09 2A 86 48 86 F7 0D 01 05 03 " + pbe), true, 0xFF, Param::PBE},    // pbeWithMD5AndDES-CBC
      {seq("06 0A 2A 86 48 86 F7 0D 01 0C 01 01 " + pbe), true, 0xFF, Param::PBE},  // PKCS#12 schemes 1..6
      {seq("06 0A 2A 86 48 86 F7 0D 01 0C 01 06 " + pbe), true, 0xFF, Param::PBE},
      {seq("06 0A 2A 86 48 86 F7 0D 01 0C 01 07 " + pbe), false, 0xFF, Param::None},
      {seq("06 04 55 08 01 01 02 02 04 00"), true, 0xFF, Param::RSA},             // X.500 RSA, 1024 bits
      {seq("06 09 2A 86 48 86 F6 7D 07 42 0D " +
           seq("04 04 AA BB CC DD " + std::string(SHA1_ALG) + " 02 02 03 E8 " + HMAC_SHA1_ALG)),
       true, 0xFF, Param::PBM},
      {seq("06 03 2A 03 04 04 02 AA BB"), false, 0xFF, Param::None},              // outside the table
      // RSASSA-PSS as openssl writes it (SHA-256, MGF1 with SHA-256, salt 32):
      // kept as read; anything but one SEQUENCE there fails.
      {seq(PSS + seq("A0 0F 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 "
                     "A1 1C 30 1A 06 09 2A 86 48 86 F7 0D 01 01 08 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 "
                     "A2 03 02 01 20")),
       true, 0xFF, Param::PSS},
      {seq(PSS + "30 00"), true, 0xFF, Param::PSS},  // every field at its default
      {seq(PSS + "04 02 AA BB"), false, 0xFF, Param::PSS},
      {seq(PSS + "30 05 02 01 20"), false, 0xFF, Param::PSS},  // a length past the identifier
      {seq(PSS + "30 80 00 00"), false, 0xFF, Param::PSS},
      {seq("06 08 2A 86 48 86 F7 0D 03 07 " + iv), true, 0xFF, Param::DES},       // bare IV (RFC 3370)
  };
  for (const Case& c : cases) {
    Bytes der = unhex(c.der);
    AlgorithmIdentifier a;
    auto in = bufferOf(der);
    // An assertion rather than an expectation: when the outcome is not the expected one, the
    // checks below say nothing useful.
    ASSERT_EQ(c.ok, a.unwrapASN1(in.get()) != 0) << c.der;
    EXPECT_EQ(c.use, a.getUseParameters()) << c.der;
    EXPECT_EQ(c.kind, kindOf(a._getParameters())) << c.der;
    // A refused identifier has no defined encoding to compare, so only the flag and the class are
    // checked for it.
    if (!c.ok) continue;
    // The output must equal the input byte for byte. This is what requires a bare IV to be written
    // back bare and an absent field to stay absent instead of becoming NULL.
    EXPECT_EQ(hex(der), hex(encode(a))) << "re-encoded";
    std::unique_ptr<AlgorithmIdentifier> copy(a.clone());
    EXPECT_EQ(hex(der), hex(encode(*copy))) << "clone";
    EXPECT_TRUE(copy->isEqual(&a));
  }
}

TEST(AlgorithmIdentifier, IdentifiersOfRealPeers) {
  // signature and key algorithms of a certificate made by openssl
  Bytes cert = orvotest::readFile(orvotest::pki("signer.der"));
  auto b = bufferOf(cert);
  unsigned int len = 0;
  // Enters the outer SEQUENCE of the certificate. The read position is then at the first inner
  // element, the part that is signed, and the signature algorithm is the element after it.
  ASSERT_TRUE(b->readASN1Sequence(&len));
  unsigned int tbsStart = b->getReadPos();
  Bytes tbs = elementAt(cert, tbsStart);
  // The size returned by elementAt includes the header, so adding it to the start lands on the
  // next element.
  b->setReadPos(tbsStart + static_cast<unsigned int>(tbs.size()));
  Bytes sigAlg = elementAt(cert, b->getReadPos());
  AlgorithmIdentifier sig;
  auto s = bufferOf(sigAlg);
  ASSERT_TRUE(sig.unwrapASN1(s.get()));
  EXPECT_EQ("1.2.840.113549.1.1.11", str(sig.getAlgorithm()));
  EXPECT_EQ(0xFF, sig.getUseParameters());
  // Compares with the bytes of the certificate itself, so an encoding that is only equivalent
  // would not pass.
  EXPECT_EQ(hex(sigAlg), hex(encode(sig)));

  // PKCS#12 triple-DES and two-key triple-DES password-based encryption
  for (const char* scheme : {"PBE-SHA1-3DES", "PBE-SHA1-2DES"}) {
    orvotest::TempDir dir;
    // The iteration count 3000 differs from the values used elsewhere in these tests, so a reader
    // that returned a default instead of the encoded count would be noticed.
    ASSERT_EQ(0, orvotest::run("openssl pkcs8 -topk8 -v1 " + std::string(scheme) + " -iter 3000 -in '" +
                               orvotest::pki("signer.key") + "' -passout pass:x -outform DER -out '" +
                               dir.file("k.der") + "'").status) << scheme;
    Bytes p8 = orvotest::readFile(dir.file("k.der"));
    auto in = bufferOf(p8);
    // After the outer header the buffer stands at the algorithm identifier. elementAt copies it
    // without moving this buffer, and unwrapASN1 then reads it from the same place.
    ASSERT_TRUE(in->readASN1Sequence(&len));
    Bytes algDer = elementAt(p8, in->getReadPos());
    AlgorithmIdentifier alg;
    ASSERT_TRUE(alg.unwrapASN1(in.get())) << scheme;
    const PBEParameter* p = dynamic_cast<const PBEParameter*>(alg._getParameters());
    // Stops here if the class is wrong, as the lines below dereference the pointer.
    ASSERT_NE(nullptr, p) << scheme;
    EXPECT_EQ(3000, p->getCount());
    EXPECT_EQ(8u, p->getSaltLen());
    EXPECT_EQ(hex(algDer), hex(encode(alg))) << scheme;
    // The expected salt comes from openssl's own listing of the file. The salt is the first OCTET
    // STRING, ahead of the encrypted key, hence grep stops at one match.
    std::string parsed = orvotest::run("openssl asn1parse -inform DER -in '" + dir.file("k.der") +
                                       "' | grep -m1 'OCTET STRING'").output;
    EXPECT_NE(std::string::npos, parsed.find(orvotest::hex(p->_getSalt(), 8, ""))) << parsed;
  }
}

TEST(AlgorithmIdentifier, AbsentAndNullParameters) {
  AlgorithmIdentifier a("1.2.840.113549.1.1.11");
  // An identifier built from an OID alone writes NULL parameters. Clearing the flag removes the
  // two bytes 05 00, and the length falls from 0D to 0B.
  EXPECT_EQ("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00", hex(encode(a)));
  a.setUseParameters(0);
  EXPECT_EQ("30 0B 06 09 2A 86 48 86 F7 0D 01 01 0B", hex(encode(a)));
  a.setAlgorithm("2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(0xFF, a.getUseParameters()) << "setAlgorithm writes the parameters field again";
  AlgorithmIdentifier noParams("2.16.840.1.101.3.4.2.1", 0);
  // A second constructor argument of 0 leaves the parameters out from the start.
  EXPECT_EQ(seq(SHA256), hex(encode(noParams)));
  OID oid("2.16.840.1.101.3.4.2.1");
  AlgorithmIdentifier fromOid(&oid);
  EXPECT_TRUE(fromOid.isEqual(&noParams));
  EXPECT_TRUE(fromOid.isEqual("2.16.840.1.101.3.4.2.1"));
  EXPECT_FALSE(fromOid.isEqual("2.16.840.1.101.3.4.2.2"));

  RSAParameter rsa(1024);
  fromOid.setParameters(&rsa);
  // Changed after being handed over: the encoding below must still show 04 00, which is 1024, and
  // not 08 00.
  rsa.setKeyLen(2048);
  EXPECT_EQ(seq(std::string(SHA256) + " 02 02 04 00"), hex(encode(fromOid))) << "the identifier keeps its own copy";
  EXPECT_TRUE(fromOid.isEqual(&noParams)) << "parameters play no part in the comparison";
  // getParameters returns an object that the caller must free, while the result of _getParameters,
  // used in the other tests, stays with the identifier.
  std::unique_ptr<AlgorithmParameter> got(fromOid.getParameters());
  EXPECT_EQ(1024, dynamic_cast<RSAParameter&>(*got).getKeyLen());
  // Null parameters do not mean an absent field: the flag stays at 0xFF and NULL is written.
  fromOid.setParameters(nullptr);
  EXPECT_EQ(seq(std::string(SHA256) + " 05 00"), hex(encode(fromOid)));
  std::unique_ptr<OID> back(fromOid.getAlgorithmOID());
  EXPECT_TRUE(back->isEqual(&oid));

  Buffer tagged;
  // Written under the tag 0xA1 in place of the usual one. Reading needs the same tag as an
  // argument; the plain form below looks for a SEQUENCE and fails.
  noParams.wrapASN1(0xA1, &tagged);
  AlgorithmIdentifier t;
  auto in = bufferOf(bytesOf(tagged));
  ASSERT_TRUE(t.unwrapASN1(0xA1, in.get()));
  EXPECT_TRUE(t.isEqual(&noParams));
  // A fresh buffer, because the successful read has moved the position of the first one.
  auto wrong = bufferOf(bytesOf(tagged));
  EXPECT_FALSE(AlgorithmIdentifier().unwrapASN1(wrong.get()));
}

TEST(AlgorithmIdentifier, BadInputFails) {
  // Rows without a remark: no input at all, a tag without a length, a SET where a SEQUENCE
  // belongs, an indefinite length, an OID under the OCTET STRING tag, an IV that claims 8 bytes
  // and has 3, and a second INTEGER after the RSA key length.
  const std::string cases[] = {
      "",
      "30",
      "31 0B " + std::string(SHA256),
      seq(std::string(SHA256) + " 05 01 00"),  // NULL with content
      "30 80 " + std::string(SHA256) + " 00 00",
      "30 0B 04 09 60 86 48 01 65 03 04 02 01",
      "30 0F " + std::string(SHA256) + " 05 00",  // longer than the input
      seq("06 08 2A 86 48 86 F7 0D 03 07 30 0A 04 08 01 02 03"),
      seq("06 04 55 08 01 01 02 08 01 02 03 04 05 06 07 08"),  // key length beyond 32 bits
      seq(std::string(SHA256) + " 05 00 05 00"),               // more than the parameters
      seq("06 04 55 08 01 01 02 02 04 00 02 01 00"),
  };
  for (const std::string& c : cases) {
    // A new object for each row, so that nothing left by one refused read can influence the next.
    AlgorithmIdentifier a;
    auto in = bufferOf(unhex(c));
    EXPECT_FALSE(a.unwrapASN1(in.get())) << c;
  }

  // Password-based MAC parameters nest identifiers: deep nesting is refused
  // instead of running the stack out.
  std::string inner = seq(SHA256);
  for (int i = 0; i < 40; ++i) {
    Bytes pbm = unhex("04 01 00 " + inner + " 02 01 01 " + inner);
    Bytes alg = unhex("06 09 2A 86 48 86 F6 7D 07 42 0D");
    Bytes param = {0x30, 0x82, static_cast<unsigned char>(pbm.size() >> 8), static_cast<unsigned char>(pbm.size())};
    param.insert(param.end(), pbm.begin(), pbm.end());
    alg.insert(alg.end(), param.begin(), param.end());
    Bytes id = {0x30, 0x83, static_cast<unsigned char>(alg.size() >> 16), static_cast<unsigned char>(alg.size() >> 8),
                static_cast<unsigned char>(alg.size())};
    id.insert(id.end(), alg.begin(), alg.end());
    inner = hex(id);
    if (id.size() > 60000) break;
  }
  AlgorithmIdentifier deep;
  auto in = bufferOf(unhex(inner));
  EXPECT_FALSE(deep.unwrapASN1(in.get()));
}

TEST(AlgorithmIdentifier, ListsAndSets) {
  // The three entries differ in their parameters: absent by the argument 0, NULL by default, and
  // absent again for the entry added from an OID object.
  AlgorithmIdentifierList list("2.16.840.1.101.3.4.2.1", 0);
  list.addAlgorithm("1.3.14.3.2.26");
  OID md5("1.2.840.113549.2.5");
  list.addAlgorithm(&md5, 0);
  ASSERT_EQ(3, list.getCount());
  Bytes der = encode(list);
  // The length 24 is 36 in decimal: 13 bytes for the first identifier, 11 for the second with its
  // NULL and 12 for the third.
  EXPECT_EQ("30 24 " + seq(SHA256) + " 30 09 06 05 2B 0E 03 02 1A 05 00 30 0A 06 08 2A 86 48 86 F7 0D 02 05",
            hex(der));
  AlgorithmIdentifierList back;
  auto in = bufferOf(der);
  ASSERT_TRUE(back.unwrapASN1(in.get()));
  EXPECT_EQ(hex(der), hex(encode(back)));
  std::unique_ptr<AlgorithmIdentifier> second(back.getAlgorithm(1));
  EXPECT_EQ("1.3.14.3.2.26", str(second->getAlgorithm()));
  // The list has three entries, so index 3 is the first one past the end and gives null rather
  // than a failure.
  EXPECT_EQ(nullptr, back.getAlgorithm(3));
  std::unique_ptr<AlgorithmIdentifierList> copy(back.clone());
  EXPECT_EQ(hex(der), hex(encode(*copy)));

  AlgorithmIdentifierSet set;
  for (int i = 0; i < list.getCount(); ++i) set.addAlgorithm(list._getAlgorithm(i));
  Bytes setDer = encode(set);
  Bytes expected = der;
  // A set holding the same entries differs from the list in its tag alone.
  expected[0] = 0x31;
  EXPECT_EQ(hex(expected), hex(setDer)) << "written in the order held";
  // The same content with an indefinite length: the two header bytes of the definite form are
  // dropped, 31 80 goes in front and two zero bytes close it.
  Bytes indefinite = {0x31, 0x80};
  indefinite.insert(indefinite.end(), der.begin() + 2, der.end());
  indefinite.insert(indefinite.end(), {0, 0});
  AlgorithmIdentifierSet fromIndefinite;
  auto i = bufferOf(indefinite);
  ASSERT_TRUE(fromIndefinite.unwrapASN1(i.get()));
  // Read in the indefinite form, yet written with a definite length.
  EXPECT_EQ(hex(setDer), hex(encode(fromIndefinite)));
  // The two closing zero bytes must be consumed as well; otherwise whatever follows the set would
  // be read from the wrong place.
  EXPECT_EQ(indefinite.size(), i->getReadPos());

  Bytes indefiniteList = indefinite;
  indefiniteList[0] = 0x30;
  auto l = bufferOf(indefiniteList);
  EXPECT_FALSE(AlgorithmIdentifierList().unwrapASN1(l.get())) << "lists take the definite form only";
  Bytes empty = unhex("30 00");
  auto e = bufferOf(empty);
  AlgorithmIdentifierList none;
  EXPECT_TRUE(none.unwrapASN1(e.get()));
  // Without entries a list still writes its header, so it can be read back as an empty list.
  EXPECT_EQ("30 00", hex(encode(none)));
}

TEST(AlgorithmParameter, Encodings) {
  const unsigned char iv[] = {1, 2, 3, 4, 5, 6, 7, 8};
  DESParameter des;
  // Without a length argument eight bytes are taken, the size of a DES block.
  des.setSalt(iv);
  EXPECT_EQ("30 0A 04 08 01 02 03 04 05 06 07 08", hex(encode(des)));
  DESParameter desBack;
  auto d = bufferOf(unhex("30 0A 04 08 01 02 03 04 05 06 07 08"));
  ASSERT_TRUE(desBack.unwrapASN1(d.get()));
  EXPECT_EQ("01 02 03 04 05 06 07 08", orvotest::hex(desBack._getSalt(), desBack.getSaltLen()));
  // The bare OCTET STRING of RFC 3370 (what openssl writes) is read and written back as read.
  auto bare = bufferOf(unhex("04 08 01 02 03 04 05 06 07 08"));
  DESParameter bareBack;
  ASSERT_TRUE(bareBack.unwrapASN1(bare.get()));
  EXPECT_EQ("04 08 01 02 03 04 05 06 07 08", hex(encode(bareBack)));
  // The null pointer with length 0 clears the IV set above.
  des.setSalt(nullptr, 0);
  EXPECT_EQ("30 02 05 00", hex(encode(des))) << "no IV is written as NULL";
  EXPECT_EQ(nullptr, des.getSalt());

  PBEParameter pbe;
  pbe.setSalt(reinterpret_cast<const unsigned char*>("saltsalt"));
  pbe.setCount(2048);
  EXPECT_EQ("30 0E 04 08 73 61 6C 74 73 61 6C 74 02 02 08 00", hex(encode(pbe)));
  std::unique_ptr<AlgorithmParameter> pbeCopy(pbe.clone());
  EXPECT_EQ(hex(encode(pbe)), hex(encode(*pbeCopy)));

  RSAParameter rsa;
  rsa.setKeyLen(1024);
  // This parameter is a bare INTEGER with no SEQUENCE around it.
  EXPECT_EQ("02 02 04 00", hex(encode(rsa)));

  PBMParameter pbm;
  // The salt length is given, as this one has four bytes.
  pbm.setSalt(reinterpret_cast<const unsigned char*>("\xAA\xBB\xCC\xDD"), 4);
  pbm.setOwf("1.3.14.3.2.26");
  pbm.setIterationCount(1000);
  AlgorithmIdentifier hmac("1.3.6.1.5.5.8.1.2", 0);
  pbm.setMac(&hmac);
  // Salt, one-way function, iteration count, MAC, in that order. The function set by its OID alone
  // carries NULL, while the MAC identifier was built without parameters and keeps that; 03 E8 is
  // 1000.
  std::string expected = seq("04 04 AA BB CC DD 30 09 06 05 2B 0E 03 02 1A 05 00 02 02 03 E8 " +
                             std::string(HMAC_SHA1_ALG));
  Bytes pbmDer = encode(pbm);
  EXPECT_EQ(expected, hex(pbmDer));
  PBMParameter pbmBack;
  auto p = bufferOf(pbmDer);
  ASSERT_TRUE(pbmBack.unwrapASN1(p.get()));
  EXPECT_EQ(1000, pbmBack.getIterationCount());
  // Both getters return objects that the test has to free.
  std::unique_ptr<AlgorithmIdentifier> owf(pbmBack.getOwf());
  std::unique_ptr<AlgorithmIdentifier> mac(pbmBack.getMac());
  EXPECT_TRUE(owf->isEqual("1.3.14.3.2.26"));
  EXPECT_TRUE(mac->isEqual("1.3.6.1.5.5.8.1.2"));
  std::unique_ptr<AlgorithmParameter> pbmCopy(pbmBack.clone());
  EXPECT_EQ(expected, hex(encode(*pbmCopy)));

  // The length bytes 82 01 00 give 256. One byte of content is enough here, since peekLen reports
  // what the header says without requiring the content to be there, and it leaves the position at
  // 0.
  auto peek = bufferOf(unhex("30 82 01 00 04"));
  EXPECT_EQ(256u, PBMParameter::peekLen(peek.get()));
  EXPECT_EQ(0u, peek->getReadPos());

  // The base class has no encoding of its own: it cannot be cloned, refuses to read, and writes
  // nothing with a length of 0.
  AlgorithmParameter base;
  EXPECT_EQ(nullptr, base.clone());
  EXPECT_FALSE(base.unwrapASN1(peek.get()));
  Buffer nothing;
  base.wrapASN1(&nothing);
  EXPECT_EQ(0u, nothing.getWritePos());
  EXPECT_EQ(0u, base.getWrapLength(&nothing));
}
