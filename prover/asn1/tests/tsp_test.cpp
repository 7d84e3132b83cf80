// RFC 3161 requests, responses and tokens against openssl ts: decoding of its
// queries and replies (ESS certificate identifiers in SHA-1 and SHA-256, with
// and without certificates, token only), byte-identical re-encoding, the token
// signature checked with OpenSSL exactly when `openssl ts -verify` accepts it,
// requests built here answered by `openssl ts -reply`, and the edge cases of
// the status, accuracy and TSTInfo layouts.
#include <gtest/gtest.h>

#include <memory>

#include "AlgorithmIdentifier.h"
#include "Attribute.h"
#include "Certificate.h"
#include "CertificatePolicies.h"
#include "CertificateSet.h"
#include "GeneralName.h"
#include "OID.h"
#include "SignedData.h"
#include "TSTInfo.h"
#include "TimeStampReq.h"
#include "TimeStampResp.h"
#include "X500Time.h"
#include "cms_test_support.h"
#include "test_x509_device.h"

using namespace cmstest;
using orvotest::hex;
using orvotest::unhex;

namespace {

// What one query fixture must decode to. `certReq` is the BOOLEAN's octet, 0xFF or 0, and a null
// `policy` means that the request must have none.
struct Query {
  const char* file;
  const char* hashOid;
  bool nonce;
  unsigned char certReq;
  const char* policy;
};

// The rows cover nonce with certReq, policy alone, and nonce alone. The second file is expected to
// hold no nonce, despite its name.
const Query QUERIES[] = {
    {"tsq-sha256.tsq", "2.16.840.1.101.3.4.2.1", true, 0xFF, nullptr},
    {"tsq-sha1-nonce.tsq", "1.3.14.3.2.26", false, 0, "1.3.6.1.4.1.99999.2.2"},
    {"tsq-nocert.tsq", "1.3.14.3.2.26", true, 0, nullptr},
};

// Returns the rest of the line after `name`, or an empty string when `name` is absent. For "Nonce:
// 0x1F" and "Nonce: 0x", `at` is 0 and `end` is 11, so 11 - 0 - 9 = 2 characters, "1F", are taken.
// If no newline follows, the count is huge and `substr` stops at the end of the text.
std::string field(const std::string& text, const std::string& name) {
  size_t at = text.find(name);
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at);
  return text.substr(at + name.size(), end - at - name.size());
}

// The TSTInfo of a token, read the way the verifier reads it: draft 09 first,
// then the RFC layout from the same start.
std::unique_ptr<TSTInfo> tstInfoOf(const ContentInfo* token) {
  // Null is returned when the token is not signed data or holds no encapsulated content, so
  // callers must test the result before using it.
  const CMSSignedData* sd = dynamic_cast<const CMSSignedData*>(token->_getContent());
  if (!sd || !sd->_getEncapContentInfo()) return nullptr;
  const EncapsulatedContentInfo* eci = sd->_getEncapContentInfo();
  Bytes der(eci->_getEContent(), eci->_getEContent() + eci->getEContentLength());
  InputBuffer in(der);
  TSTInfoDraft09 draft;
  EXPECT_EQ(draft.unwrapASN1(in.get()), 0) << "the draft reader refuses the RFC policy OID";
  // The refused draft attempt may have moved the read position, and the second reader must start
  // at the first byte again.
  in->setReadPos(0);
  std::unique_ptr<TSTInfo> info(new TSTInfo);
  if (!info->unwrapASN1(in.get())) return nullptr;
  EXPECT_EQ(hex(encode(*info)), hex(der)) << "TSTInfo re-encoding";
  return info;
}

// The token's signature over its signed attributes, checked by OpenSSL with
// the TSA certificate.
bool tokenSignatureVerifies(const ContentInfo* token) {
  // In CMS, a signature with signed attributes covers their encoding rather than the content
  // itself. This check therefore says nothing about whether the attributes match the TSTInfo. A
  // token must have exactly one signer, and missing attributes give false before OpenSSL is
  // called.
  const CMSSignedData* sd = dynamic_cast<const CMSSignedData*>(token->_getContent());
  if (!sd || !sd->_getSignerInfos() || sd->_getSignerInfos()->getCount() != 1) return false;
  const SignerInfo* si = sd->_getSignerInfos()->_getSignerInfo(0);
  unsigned int len = 0;
  std::unique_ptr<unsigned char[]> attrs(si->getSignedAttrsEncoding(&len));
  std::unique_ptr<char[]> digestOid(si->_getDigestAlgorithm()->getAlgorithm());
  Bytes tsa = orvotest::readFile(orvotest::pki("tsa.der"));
  return attrs && opensslVerify(tsa, digestOid.get(), attrs.get(), len, si->_getSignatureValue(),
                                si->getSignatureValueLen());
}

// The same check through the crypto device with the TSA certificate's key.
bool tokenSignatureVerifiesOnDevice(CryptoDevice* device, const ContentInfo* token) {
  const CMSSignedData* sd = dynamic_cast<const CMSSignedData*>(token->_getContent());
  if (!sd || !sd->_getSignerInfos() || sd->_getSignerInfos()->getCount() != 1) return false;
  // The key comes from the TSA's certificate file and not from the token, so tokens sent without
  // certificates can be checked too.
  std::unique_ptr<KeyInfo> key = devicex509::keyOf(orvotest::readFile(orvotest::pki("tsa.der")));
  return sd->_getSignerInfos()->_getSignerInfo(0)->checkSignature(device, key.get()) != 0;
}

}  // namespace

TEST(TspRequests, OpensslQueriesDecodeAndReencode) {
  Bytes stamped = readFixture("stamped.txt");
  for (const Query& q : QUERIES) {
    SCOPED_TRACE(q.file);
    Bytes input = readFixture(q.file);
    InputBuffer in(input);
    // `peekLen` gives the length of the content; the 2 is one tag byte and one length byte, which
    // holds while the content is under 128 bytes. Peeking must not consume anything, since the
    // decoding below starts from the same position.
    EXPECT_EQ(TimeStampReq::peekLen(in.get()) + 2, input.size());
    TimeStampReq req;
    ASSERT_EQ(req.unwrapASN1(in.get()), 1);
    EXPECT_EQ(req.getVersion(), 1);
    std::unique_ptr<MessageImprint> mi(req.getMessageImprint());
    std::unique_ptr<char[]> alg(mi->_getHashAlgorithm()->getAlgorithm());
    EXPECT_STREQ(alg.get(), q.hashOid);
    // The digest is computed afresh from the stamped text, so the imprint is compared with a value
    // that does not come from the decoder.
    Bytes expected = digest(mdOf(q.hashOid), stamped);
    EXPECT_EQ(hex(mi->_getHashedMessage(), mi->getHashedMessageLen()), hex(expected));
    EXPECT_EQ(req.hasNonce() != 0, q.nonce);
    EXPECT_EQ(req.getCertReq(), q.certReq);
    std::unique_ptr<OID> policy(req.getReqPolicy());
    if (q.policy) {
      ASSERT_NE(policy, nullptr);
      EXPECT_TRUE(policy->isEqual(q.policy));
    } else {
      EXPECT_EQ(policy, nullptr);
    }
    // openssl's own text output supplies the expected nonce, so the digits, their case and any
    // leading zero of `printNonce(16)` must agree with it.
    if (q.nonce) {
      std::unique_ptr<char[]> nonce(req.printNonce(16));
      std::string text = runOk("openssl ts -query -in " + fixture(q.file) + " -text");
      std::string expectedNonce = field(text, "Nonce: 0x");
      EXPECT_EQ(std::string(nonce.get()), expectedNonce);
    }
    EXPECT_EQ(hex(encode(req)), hex(input));
  }
}

TEST(TspRequests, BuiltHereAnsweredByOpenssl) {
  orvotest::TempDir tmp;
  Bytes stamped = readFixture("stamped.txt");
  // openssl ts reads the next serial number from a file and writes the following one back.
  // Pointing the configuration at a temporary file keeps the fixture unchanged and gives each run
  // the same start.
  runOk("sed -e 's|^serial = .*|serial = " + tmp.file("serial") + "|' " + fixture("tsa-sha256.cnf") + " > " +
        tmp.file("tsa.cnf"));
  orvotest::writeFile(tmp.file("serial"), std::string("10\n"));
  MessageImprint mi;
  AlgorithmIdentifier sha256("2.16.840.1.101.3.4.2.1", 0);
  mi.setHashAlgorithm(&sha256);
  Bytes h = digest(EVP_sha256(), stamped);
  mi.setHashedMessage(h.data(), static_cast<unsigned int>(h.size()));
  TimeStampReq req;
  req.setMessageImprint(&mi);
  // This value needs 37 bits, so a nonce cut to 32 bits would fail the comparisons below.
  req.setNonce(0x1234567890L);
  req.setCertReq(0xFF);
  orvotest::writeFile(tmp.file("q.tsq"), encode(req));
  std::string text = runOk("openssl ts -query -in " + tmp.file("q.tsq") + " -text");
  EXPECT_NE(text.find("Nonce: 0x1234567890"), std::string::npos) << text;
  EXPECT_NE(text.find("Certificate required: yes"), std::string::npos) << text;
  runOk("openssl ts -reply -config " + tmp.file("tsa.cnf") + " -queryfile " + tmp.file("q.tsq") + " -out " +
        tmp.file("r.tsr"));
  Bytes reply = orvotest::readFile(tmp.file("r.tsr"));
  InputBuffer in(reply);
  TimeStampResp resp;
  ASSERT_EQ(resp.unwrapASN1(in.get()), 1);
  EXPECT_EQ(resp._getStatus()->getStatus(), 0);
  ASSERT_NE(resp._getTimeStampToken(), nullptr);
  std::unique_ptr<TSTInfo> info = tstInfoOf(resp._getTimeStampToken());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(hex(info->_getMessageImprint()->_getHashedMessage(), info->_getMessageImprint()->getHashedMessageLen()),
            hex(h));
  EXPECT_TRUE(info->hasNonce());
  std::unique_ptr<char[]> nonce(info->printNonce(16));
  EXPECT_STREQ(nonce.get(), "1234567890");
  // Passing the query makes openssl compare the reply with the request, imprint and nonce
  // included. The signer's certificate is not given separately, because certReq asked the TSA to
  // put it in the token.
  std::string verify = orvotest::run("openssl ts -verify -in " + tmp.file("r.tsr") + " -queryfile " +
                                         tmp.file("q.tsq") + " -CAfile " + orvotest::pki("chain.pem"),
                                     true)
                           .output;
  EXPECT_NE(verify.find("Verification: OK"), std::string::npos) << verify;
  EXPECT_TRUE(tokenSignatureVerifies(resp._getTimeStampToken()));
}

TEST(TspResponses, OpensslRepliesDecodeReencodeAndVerifyAsOpensslSays) {
  // `tokenOnly` marks a file that is a bare token without the response around it, and
  // `certificates` tells whether the signed data must carry any.
  struct Reply {
    const char* file;
    const char* query;
    bool tokenOnly;
    bool certificates;
    const char* hashOid;
  } replies[] = {
      {"tsr-sha256.tsr", "tsq-sha256.tsq", false, true, "2.16.840.1.101.3.4.2.1"},
      {"tsr-sha1.tsr", "tsq-nocert.tsq", false, false, "1.3.14.3.2.26"},
      {"tst-sha256.tst", "tsq-sha256.tsq", true, true, "2.16.840.1.101.3.4.2.1"},
  };
  devicex509::OwnDevice device;
  Bytes stamped = readFixture("stamped.txt");
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.file);
    Bytes input = readFixture(r.file);
    InputBuffer in(input);
    std::unique_ptr<ContentInfo> token;
    TimeStampResp resp;
    if (r.tokenOnly) {
      token.reset(new TimeStampToken);
      // The zero-copy decoder may leave the token pointing into `in`, which is declared earlier
      // and therefore outlives it.
      ASSERT_EQ(token->_unwrapASN1(in.get()), 1);
      EXPECT_EQ(hex(encode(*token)), hex(input));
    } else {
      ASSERT_EQ(resp.unwrapASN1(in.get()), 1);
      EXPECT_EQ(hex(encode(resp)), hex(input));
      EXPECT_EQ(resp._getStatus()->getStatus(), 0);
      // The response keeps its own token and this one belongs to the test; both must encode to the
      // same bytes.
      token.reset(resp.getTimeStampToken());
      ASSERT_NE(token, nullptr);
      EXPECT_EQ(hex(encode(*token)), hex(encode(*resp._getTimeStampToken())));
    }
    EXPECT_TRUE(token->isEqual(ContentInfo::SIGNED_DATA));
    CMSSignedData* sd = dynamic_cast<CMSSignedData*>(token->_getContent());
    ASSERT_NE(sd, nullptr);
    // CMS requires version 3 here because the encapsulated content type is not plain data.
    EXPECT_EQ(sd->getVersion(), 3);
    EXPECT_TRUE(sd->_getEncapContentInfo()->isEqual(ContentInfo::TST_INFO));
    EXPECT_EQ(sd->_getCertificates() != nullptr, r.certificates);
    std::unique_ptr<TSTInfo> info = tstInfoOf(token.get());
    ASSERT_NE(info, nullptr);
    std::unique_ptr<char[]> policy(info->getPolicy());
    EXPECT_STREQ(policy.get(), "1.3.6.1.4.1.99999.2.1");
    std::unique_ptr<Accuracy> acc(info->getAccuracy());
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->getSeconds(), 1);
    EXPECT_EQ(acc->getMillis(), 0);
    EXPECT_EQ(info->getOrdering(), 0xFF);
    EXPECT_NE(std::unique_ptr<GeneralName>(info->getTSA()), nullptr);
    std::string text = runOk("openssl ts -reply -in " + fixture(r.file) + (r.tokenOnly ? " -token_in" : "") +
                             " -text");
    std::unique_ptr<char[]> serial(info->printSerial(16));
    std::string expectedSerial = field(text, "Serial number: 0x");
    // `printSerial` writes whole bytes while openssl may drop a leading zero, so an odd number of
    // digits is padded: "ABC" becomes "0ABC".
    if (expectedSerial.size() % 2) expectedSerial = "0" + expectedSerial;
    EXPECT_EQ(std::string(serial.get()), expectedSerial);
    std::unique_ptr<X500Time> gen(info->getGenTime());
    ASSERT_NE(gen, nullptr);
    Bytes expectedImprint = digest(mdOf(r.hashOid), stamped);
    EXPECT_EQ(hex(info->_getMessageImprint()->_getHashedMessage(), info->_getMessageImprint()->getHashedMessageLen()),
              hex(expectedImprint));
    // The signer's certificate is passed with -untrusted because the SHA-1 reply carries none;
    // openssl could not find the signer otherwise.
    std::string cmd = "openssl ts -verify -in " + fixture(r.file) + (r.tokenOnly ? " -token_in" : "") +
                      " -queryfile " + fixture(r.query) + " -CAfile " + orvotest::pki("chain.pem") +
                      " -untrusted " + orvotest::pki("tsa.pem");
    // The verdict is taken from the printed text. It must be positive, and both signature checks
    // of this file must then agree with it.
    bool accepted = orvotest::run(cmd, true).output.find("Verification: OK") != std::string::npos;
    EXPECT_TRUE(accepted) << cmd;
    EXPECT_EQ(tokenSignatureVerifies(token.get()), accepted);
    EXPECT_EQ(tokenSignatureVerifiesOnDevice(device.get(), token.get()), accepted)
        << devicex509::lastError(device.get());
    // A flipped byte of the token's signature fails the device's check.
    std::unique_ptr<ContentInfo> bad(token->clone());
    CMSSignedData* badSd = dynamic_cast<CMSSignedData*>(bad->_getContent());
    ASSERT_NE(badSd, nullptr);
    // The signer set and the signer taken from it belong to the test, so changing them does not
    // alter `bad`. The changed signer has to be put into a new set and stored back, and the
    // fetched set deleted.
    SignerInfoSet* signers = badSd->getSignerInfos();
    std::unique_ptr<SignerInfo> si(signers->getSignerInfo(0));
    std::unique_ptr<unsigned char[]> value(si->getSignatureValue());
    // Flips the lowest bit of the middle byte, for example byte 128 of a 256-byte signature. The
    // length stays the same, so the failure must come from the value.
    value[si->getSignatureLen() / 2] ^= 0x01;
    si->setSignatureValue(value.get(), si->getSignatureLen());
    SignerInfoSet one;
    one.addSignerInfo(si.get());
    badSd->setSignerInfos(&one);
    delete signers;
    EXPECT_FALSE(tokenSignatureVerifiesOnDevice(device.get(), bad.get()));
  }
}

TEST(TspResponses, RejectionAndStatusInfo) {
  Bytes input = readFixture("tsr-rejected.tsr");
  InputBuffer in(input);
  TimeStampResp resp;
  ASSERT_EQ(resp.unwrapASN1(in.get()), 1);
  // Status 2 is a rejection in RFC 3161, and such a response must come without a token.
  EXPECT_EQ(resp._getStatus()->getStatus(), 2);
  EXPECT_EQ(resp.getTimeStampToken(), nullptr);
  std::unique_ptr<PKIFreeText> text(resp._getStatus()->getStatusString());
  ASSERT_NE(text, nullptr);
  std::unique_ptr<char[]> t0(text->getUTF8String(0));
  EXPECT_STREQ(t0.get(), "Message digest algorithm is not supported.");
  // An index past the last string gives null, which also shows that there was just one string.
  EXPECT_EQ(text->getUTF8String(1), nullptr);
  EXPECT_EQ(resp._getStatus()->getFailInfoLen(), 1u);
  EXPECT_EQ(hex(encode(resp)), hex(input));

  PKIStatusInfo si;
  si.setStatus(2);
  PKIFreeText two("first");
  two.addUTF8String("second");
  si.setStatusString(&two);
  // 0x20 is 0010 0000, so its five low zero bits are unused. The BIT STRING is therefore 03 02 05
  // 20: two content bytes, the count 5, then the value. It is the last field, which is why the
  // final 4 bytes are compared.
  unsigned char bad = 0x20;
  si.setFailInfo(&bad, 1);
  Bytes der = encode(si);
  EXPECT_EQ(hex(Bytes(der.end() - 4, der.end()), ""), "03020520") << "unused bits 5";
  InputBuffer back(der);
  PKIStatusInfo read;
  ASSERT_EQ(read.unwrapASN1(back.get()), 1);
  EXPECT_EQ(read.getStatus(), 2);
  std::unique_ptr<PKIFreeText> texts(read.getStatusString());
  std::unique_ptr<char[]> second(texts->getUTF8String(1));
  EXPECT_STREQ(second.get(), "second");
  std::unique_ptr<unsigned char[]> fail(read.getFailInfo());
  EXPECT_EQ(fail[0], 0x20);
}

// Optional request fields must come in the order policy, nonce, certReq. In the DER below, 06 02
// 29 01 is a policy, 02 01 05 a nonce, 01 01 FF certReq, and 0C 01 41 a string that has no place
// in a request. The imprint may start with a full algorithm SEQUENCE (30 0B 06 09 ...) or directly
// with the OID (06 09 ...).
TEST(TspLayouts, RequestFieldOrderAndBareImprintOid) {
  struct Case {
    const char* what;
    const char* der;
    unsigned char result;
  } cases[] = {
      {"nonce and certReq, no policy", "301B0201013010300B06096086480165030402010401AB0201050101FF", 1},
      {"bare OID imprint", "3016020101300E06096086480165030402010401AB0101FF", 1},
      {"nonce before policy", "301D020101300E06096086480165030402010401AB020105060229010101FF", 0},
      {"policy, nonce, certReq", "301D020101300E06096086480165030402010401AB060229010201050101FF", 1},
      {"unknown field", "3016020101300E06096086480165030402010401AB0C0141", 0},
  };
  for (const Case& c : cases) {
    Bytes der = unhex(c.der);
    InputBuffer in(der);
    TimeStampReq req;
    EXPECT_EQ(req.unwrapASN1(in.get()), c.result) << c.what << ": " << c.der;
  }
  InputBuffer bare(unhex("3016020101300E06096086480165030402010401AB0101FF"));
  TimeStampReq req;
  ASSERT_EQ(req.unwrapASN1(bare.get()), 1);
  EXPECT_EQ(req.getCertReq(), 0xFF);
  // This layout does not come back byte for byte: the bare OID gains the header 30 0D and the NULL
  // 05 00, so the imprint grows by 4 bytes.
  Bytes rewritten = encode(req);
  EXPECT_NE(hex(rewritten, "").find("300D06096086480165030402010500"), std::string::npos)
      << "the imprint algorithm is written as a full AlgorithmIdentifier: " << hex(rewritten, "");
  TimeStampReq zero;
  MessageImprint mi;
  mi.setHashAlgorithm("1.3.14.3.2.26");
  zero.setMessageImprint(&mi);
  // Setting a nonce marks it as present even when it is 0. The version is written as 020101, so
  // the match for 020100 cannot come from there.
  zero.setNonce(0L);
  EXPECT_NE(hex(encode(zero), "").find("020100"), std::string::npos) << "the flag decides, not the value";
}

TEST(TspLayouts, AccuracyAndDraftLayout) {
  // Every part of an Accuracy is optional, so an empty SEQUENCE is valid. An absent part reads as
  // -1, which keeps it distinct from an explicit 0: setting seconds to 0 adds 02 01 00.
  InputBuffer empty(unhex("3000"));
  Accuracy a;
  ASSERT_EQ(a.unwrapASN1(empty.get()), 1);
  EXPECT_EQ(a.getSeconds(), -1);
  EXPECT_EQ(hex(encode(a), ""), "3000");
  a.setSeconds(0);
  EXPECT_EQ(hex(encode(a), ""), "3003020100");
  a.setMillis(5);
  EXPECT_EQ(hex(encode(a), ""), "3006020100800105");
  // The draft layout differs in two ways: seconds are written as 0 although only the milliseconds
  // were set, and the milliseconds carry tag A0 where the RFC layout has 80.
  AccuracyDraft09 d;
  d.setMillis(0);
  EXPECT_EQ(hex(encode(d), ""), "3006020100A00100");

  // A draft-09 TSTInfo: policy as PolicyInformation, accuracy of seconds only,
  // then the ordering BOOLEAN.
  TSTInfoDraft09 draft;
  // The policy is what separates the two layouts: a SEQUENCE here, a bare OID in the RFC form.
  // Each reader refuses the other's form, so trying one after the other is unambiguous.
  PolicyInformation policy("1.3.6.1.4.1.99999.2.1");
  draft.setPolicy(&policy);
  MessageImprint mi;
  mi.setHashAlgorithm("2.16.840.1.101.3.4.2.1");
  Bytes h(32, 0x11);
  mi.setHashedMessage(h.data(), 32);
  draft.setMessageImprint(&mi);
  draft.setSerialNumber(static_cast<long>(0x0ABC));
  X500Time t;
  draft.setGenTime(&t);
  AccuracyDraft09 secs;
  secs.setSeconds(2);
  draft.setAccuracy(&secs);
  draft.setOrdering(0xFF);
  draft.setNonce(0L);
  Bytes der = encode(draft);
  InputBuffer in(der);
  TSTInfo rfc;
  EXPECT_EQ(rfc.unwrapASN1(in.get()), 0) << "the RFC reader refuses a policy SEQUENCE";
  in->setReadPos(0);
  TSTInfoDraft09 back;
  ASSERT_EQ(back.unwrapASN1(in.get()), 1);
  std::unique_ptr<AccuracyDraft09> acc(back.getAccuracy());
  EXPECT_EQ(acc->getSeconds(), 2);
  EXPECT_EQ(acc->getMillis(), -1);
  EXPECT_EQ(acc->getMicros(), -1);
  EXPECT_EQ(back.getOrdering(), 0xFF);
  std::unique_ptr<char[]> serial(back.printSerial(16));
  EXPECT_STREQ(serial.get(), "0ABC");
  EXPECT_EQ(hex(encode(back)), hex(der));
  // The search begins at hex digit 20, which is byte 10, so that the outer header and the version
  // INTEGER cannot produce a match.
  EXPECT_EQ(hex(der, "").find("020100", 20), std::string::npos) << "a zero draft nonce is not written";

  // The RFC layout treats a zero nonce the other way and writes it. No TSA name or extensions are
  // set, so the nonce is the last field and its 3 bytes end the encoding.
  TSTInfo withZero;
  withZero.setPolicy("1.2.3");
  withZero.setMessageImprint(&mi);
  withZero.setGenTime(&t);
  withZero.setNonce(0L);
  EXPECT_TRUE(withZero.hasNonce());
  Bytes z = encode(withZero);
  EXPECT_EQ(hex(Bytes(z.end() - 3, z.end()), ""), "020100");
}

// A clone loses the token type though it encodes to the same bytes. Code that needs
// `_getTSTInfoBytes` must therefore keep the original, because a cast of the clone gives null.
TEST(TspLayouts, TokenCloneIsPlainContentInfo) {
  Bytes input = readFixture("tst-sha256.tst");
  InputBuffer in(input);
  TimeStampToken token;
  ASSERT_EQ(token.unwrapASN1(in.get()), 1);
  std::unique_ptr<ContentInfo> copy(token.clone());
  EXPECT_EQ(dynamic_cast<TimeStampToken*>(copy.get()), nullptr);
  EXPECT_EQ(hex(encode(*copy)), hex(input));
  unsigned int len = 0;
  EXPECT_NE(token._getTSTInfoBytes(&len), nullptr);
  EXPECT_GT(len, 0u);
}

TEST(TspAttributeTypeAndValue, TextValuesOfEachStringType) {
  // Value type, text, and the DER of the value written for it.
  struct Case {
    // The universal tag number of the string type: 12 is UTF8String, 30 BMPString and 28
    // UniversalString.
    unsigned char type;
    const char* text;
    const wchar_t* wide;
    const char* valueDer;
  };
  // The same two letters take 2 bytes each as type 30, giving length 4, and 4 bytes each as type
  // 28, giving length 8, with the high byte first.
  const Case CASES[] = {
      {12, "abc", L"abc", "0C03616263"},
      {30, "ab", L"ab", "1E0400610062"},
      {28, "ab", L"ab", "1C080000006100000062"},
  };
  // Puts the OID 1.2.3 (06 02 2A 03) before the value and wraps both in a SEQUENCE. "0C03616263"
  // gives 30 09 06 02 2A 03 0C 03 61 62 63, as 4 + 5 = 9. The single length byte limits the inner
  // part to 127 bytes.
  auto expected = [](const std::string& valueDer) {
    Bytes inner = unhex("06022A03" + valueDer);
    Bytes der = {0x30, static_cast<unsigned char>(inner.size())};
    der.insert(der.end(), inner.begin(), inner.end());
    return hex(der);
  };
  for (const Case& c : CASES) {
    // Narrow and wide text must lead to identical bytes, so both passes share one expected value.
    for (int wide = 0; wide < 2; ++wide) {
      SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + (wide ? " from wide text" : " from text"));
      PKIAttributeTypeAndValue v;
      v.setType("1.2.3");
      if (wide)
        v.setValue(c.wide, c.type);
      else
        v.setValue(c.text, c.type);
      EXPECT_EQ(v.getValueType(), c.type);
      Bytes der = encode(v);
      EXPECT_EQ(hex(der), expected(c.valueDer));
      InputBuffer in(der);
      PKIAttributeTypeAndValue back;
      ASSERT_EQ(back.unwrapASN1(in.get()), 1) << hex(der);
      EXPECT_EQ(back.getValueType(), c.type);
      EXPECT_TRUE(back.isEqual(&v));
      std::unique_ptr<char[]> printable(back.getPrintable());
      EXPECT_STREQ(printable.get(), c.text);
    }
  }
  // The narrow text types take no wide text: the value stays unset.
  PKIAttributeTypeAndValue ia5;
  // Type 22 is IA5String, so "x" is written as 16 01 78.
  ia5.setType("1.2.3");
  ia5.setValue("x", 22);
  EXPECT_EQ(hex(encode(ia5)), expected("160178"));
  PKIAttributeTypeAndValue refused;
  refused.setType("1.2.3");
  refused.setValue(L"x", 22);
  EXPECT_EQ(refused.getValueType(), 0);
  // With no value set, just the OID is written: 30 04 06 02 2A 03.
  EXPECT_EQ(hex(encode(refused)), expected(""));
  // Tag 5 is NULL and not a string type, so this text is refused as well and the type remains 0.
  refused.setValue("x", 5);
  EXPECT_EQ(refused.getValueType(), 0);
}
