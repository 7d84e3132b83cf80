// The trust store against real peers: CRLs fetched from the scripted HTTP
// server (tests/peers/http_server.py) in the four download modes, read from its
// request log; the issuer match of a CRL; the crlCache file round trip;
// CertVerifier's verdicts against `openssl verify` case by case; and the OCSP
// checker against `openssl ocsp` (a live responder and stored answers).
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>

#include <map>

#include "BigInteger.h"
#include "HTTP.h"
#include "Name.h"
#include "X500Time.h"
#include "trust/CertVerifier.h"
#include "trust/OCSPChecker.h"
#include "trust_test_support.h"

using namespace ttest;
using orvotest::readFile;
using orvotest::run;
using orvotest::TempDir;

namespace {

// Gives the serial in base 16, the form searchCRL takes here and crlWithoutNextUpdate and
// BigInteger::fromString parse again. A certificate that does not load gives an empty string, so a
// wrong path shows up as a failed expectation in the caller.
std::string serialOf(const std::string& certFile) {
  std::unique_ptr<Certificate> c = loadCert(certFile);
  if (!c) return "";
  // printSerial hands over a heap array; it is copied into the string before the delete[] below.
  char* s = c->_getCertInfo()->printSerial(16);
  std::string out = s ? s : "";
  delete[] s;
  return out;
}

// Base fixture for the HTTP, path and OCSP tests. Part of the trust store's state is reached
// through static CACache calls (mode, time-out, init) and outlives the cache member, so SetUp and
// TearDown must set it on both sides of a test.
class TrustPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    CACache::init();
    CACache::setDownloadCRL(3);
    CACache::setTimeout(10);
    // The peer serves this directory, and ca.der is put there before the server starts.
    orvotest::writeFile(tmp.file("ca.der"), readFile(pki("ca.der")));
    peer.reset(new HttpPeer(tmp.path()));
    ASSERT_NE(0, peer->port());
    // The order fixes the CA indices: root.der is 0 and ca.der is 1. Tests that rebuild the list
    // after CACache::init() keep these two first, so caIndex stays valid for them.
    caList(cache, {pki("root.der"), pki("ca.der"), trustPki("root2.der"), trustPki("ca2.der")});
    std::unique_ptr<Certificate> ca = loadCert(pki("ca.der"));
    caIndex = cache.getCACerts(ca->_getCertInfo()->_getSubject());
    // Looks the CA up by its subject and pins the index to 1; if the list order changed, the
    // searches below would check their CRLs against the wrong issuer.
    ASSERT_EQ(1, caIndex);
  }
  // Proxy, download mode and time-out are process-wide, so a test that changed them would
  // otherwise pass its settings on to the next one.
  void TearDown() override {
    HTTP::setProxy(nullptr, 0, nullptr, nullptr);
    CACache::setDownloadCRL(2);
    CACache::setTimeout(60);
    CACache::init();
  }
  // A CRL of ca.pem made now with faketime at the given date (its nextUpdate 30 days on).
  std::string crlMadeAt(const std::string& date) {
    // This local string hides the fixture's Device of the same name. The index is copied because
    // openssl ca works on its database in place, and the shared one must stay as it is; the CRL
    // number restarts at 01 on each call.
    std::string d = tmp.file("old-ca");
    run("mkdir -p '" + d + "' && cp '" + trustPki("index.txt") + "' '" + d + "/index.txt' && echo 01 > '" + d +
        "/crlnumber'");
    // The smallest configuration openssl ca accepts for -gencrl here. With default_crl_days at 30,
    // a CRL made at 2020-01-01 has its nextUpdate at 2020-01-31, long past for the tests that use
    // it.
    orvotest::writeFile(d + "/c.cnf", "[ ca ]\ndefault_ca = x\n[ x ]\ndatabase = " + d + "/index.txt\ncrlnumber = " +
                                          d + "/crlnumber\ncertificate = " + pki("ca.pem") +
                                          "\nprivate_key = " + pki("ca.key") +
                                          "\ndefault_md = sha256\ndefault_crl_days = 30\n");
    // The signing runs under the faked clock, which sets thisUpdate and nextUpdate. The result is
    // PEM, so a second command turns it into the DER that the peer serves.
    orvotest::CommandResult r = run("faketime '" + date + "' openssl ca -config '" + d + "/c.cnf' -gencrl -out '" + d +
                                        "/old.pem' 2>&1 && openssl crl -in '" + d + "/old.pem' -outform DER -out '" +
                                        d + "/old.der'",
                                    true);
    EXPECT_EQ(0, r.status) << r.output;
    // The path is the same on each call within a test, so a second call replaces the first CRL.
    // The download mode rows call it twice with one date, where that makes no difference.
    return d + "/old.der";
  }
  // Declaration order matters: members are destroyed in reverse, so the peer goes before the
  // directory it serves, and the cache before the device it points to.
  TempDir tmp;
  std::unique_ptr<HttpPeer> peer;
  Device d;
  CACache cache{&d.device};
  int caIndex = -1;
};

// Runs one search per row and checks the result together with the error code, because false alone
// is ambiguous: with NO_ERROR it means a CRL was searched and the serial is absent, with 5137 or
// 5138 that no acceptable CRL was found.
TEST_F(TrustPeer, SearchGivesTheRevocationOnlyFromTheIssuersOwnCRL) {
  peer->serve(trustPki("ca.crl"), "ca.crl", "Tue, 22 Oct 2013 10:15:00 GMT");
  peer->serve(trustPki("root2.crl"), "root2.crl");
  peer->serve(pki("ca.der"), "notacrl.der");
  std::vector<unsigned char> broken = readFile(trustPki("ca.crl"));
  // The signature is the last element of a CRL, so a flipped bit five bytes from the end leaves
  // the structure readable and spoils just the signature. That is why this row expects 5138, while
  // bytes that are no CRL give 5137.
  broken[broken.size() - 5] ^= 0x40;  // inside the signature value
  orvotest::writeFile(tmp.file("broken.crl"), broken);
  struct Row {
    std::string url;
    std::string cert;
    bool listed;
    unsigned long code;
    // The CRLReason number from the entry: 1 is keyCompromise and 6 certificateHold; 0 is expected
    // where nothing is listed.
    unsigned char reason;
  } rows[] = {
      {peer->url("ca.crl"), trustPki("signer-revoked.pem"), true, CACache::NO_ERROR, 1},
      {peer->url("ca.crl"), trustPki("signer-hold.pem"), true, CACache::NO_ERROR, 6},
      {peer->url("ca.crl"), trustPki("signer-ok.pem"), false, CACache::NO_ERROR, 0},
      // Another trusted root's current CRL at this point must not clear the certificate.
      {peer->url("root2.crl"), trustPki("signer-revoked.pem"), false, 5137, 0},
      {peer->url("broken.crl"), trustPki("signer-revoked.pem"), false, 5138, 0},
      {peer->url("notacrl.der"), trustPki("signer-revoked.pem"), false, 5137, 0},
      {"http://127.0.0.1:1/ca.crl", trustPki("signer-revoked.pem"), false, 5137, 0},
      {"https://127.0.0.1/ca.crl", trustPki("signer-revoked.pem"), false, 5137, 0},
  };
  for (const Row& row : rows) {
    // One cache serves all the rows, so the report is reset to keep a code, reason or date from
    // the row before out of this one.
    cache.resetReport();
    std::unique_ptr<DistributionPointName> p = point({row.url});
    ASSERT_TRUE(p);
    EXPECT_EQ(row.listed, cache.searchCRL(p.get(), caIndex, serialOf(row.cert).c_str())) << row.url << " " << row.cert;
    EXPECT_EQ(row.code, cache.getErrCode()) << row.url;
    EXPECT_EQ(row.reason, cache.getReason()) << row.url;
    // The getter hands over ownership of the date. It must be present exactly when the serial was
    // listed, so a failed lookup may not leave one behind.
    std::unique_ptr<X500Time> rd(cache.getRevocationDate());
    EXPECT_EQ(row.listed, rd != nullptr) << row.url;
  }
}

// Searches three times per mode and counts the GETs in the peer's log, since the search results
// are the same in modes 1 to 3 and cannot tell the modes apart.
TEST_F(TrustPeer, DownloadModesAsTheRequestLogShowsThem) {
  std::string serial = serialOf(trustPki("signer-ok.pem"));
  struct Row {
    unsigned char mode;
    std::string crl;
    const char* lastModified;
    const char* laterModified;  // served before the third search, or null
    // In the third row the first search downloads (1), the second asks for the time stamp (2), and
    // the third asks again (3), finds Wednesday instead of Tuesday and downloads (4). Mode 3
    // downloads at each search, which gives 3.
    int requests;               // GETs of the CRL for three searches
  } rows[] = {
      {1, crlMadeAt("2020-01-01 00:00:00"), nullptr, nullptr, 1},  // a stale CRL kept for the session
      {2, crlMadeAt("2020-01-01 00:00:00"), nullptr, nullptr, 3},  // after its nextUpdate: fetched each use
      {2, trustPki("ca.crl"), "Tue, 22 Oct 2013 10:15:00 GMT", "Wed, 23 Oct 2013 10:15:00 GMT", 4},
      {3, trustPki("ca.crl"), nullptr, nullptr, 3},
  };
  int n = 0;
  for (const Row& row : rows) {
    // Starts the row with no CRL cached; without it a CRL from an earlier row could take up a
    // slot. The CA list goes too, so it is loaded again right after.
    CACache::init();
    caList(cache, {pki("root.der"), pki("ca.der")});
    CACache::setDownloadCRL(row.mode);
    // A name of its own per row (m0.crl, m1.crl and so on) keeps the request counts apart, because
    // the peer's log runs on through the whole test.
    std::string name = "m" + std::to_string(n++) + ".crl";
    peer->serve(row.crl, name, row.lastModified ? row.lastModified : "");
    std::unique_ptr<DistributionPointName> p = point({peer->url(name)});
    for (int i = 0; i < 3; ++i) {
      // The CRL's bytes stay the same and the header alone changes, so a fourth request can come
      // only from the time stamp comparison.
      if (i == 2 && row.laterModified) peer->serve(row.crl, name, row.laterModified);
      EXPECT_FALSE(cache.searchCRL(p.get(), caIndex, serial.c_str()));
      // Shows that the false above comes from a CRL that was obtained and searched; a failed
      // download would return false as well.
      EXPECT_EQ(CACache::NO_ERROR, cache.getErrCode()) << int(row.mode);
    }
    // Mode 2 with a current CRL: one download, a time-stamp GET per later use,
    // and a download again after the later Last-Modified.
    EXPECT_EQ(row.requests, peer->requests("/file/" + name)) << "mode " << int(row.mode);
  }
  // Mode 4 on an empty cache: 5137 and nothing sent.
  CACache::init();
  caList(cache, {pki("root.der"), pki("ca.der")});
  CACache::setDownloadCRL(4);
  // The rows above have already filled the log, so mode 4 is judged by the difference, which must
  // be zero.
  int before = peer->allRequests();
  std::unique_ptr<DistributionPointName> p = point({peer->url("never.crl")});
  EXPECT_FALSE(cache.searchCRL(p.get(), caIndex, serial.c_str()));
  EXPECT_EQ(5137u, cache.getErrCode());
  EXPECT_EQ(before, peer->allRequests());
}

// A CRL of ca.pem without nextUpdate, listing one serial, made with OpenSSL.
std::string crlWithoutNextUpdate(const std::string& out, const std::string& serialHex) {
  // The key signs the CRL and the certificate supplies the issuer name; both must belong to
  // ca.pem, or the search would reject the CRL by its issuer or its signature.
  FILE* kf = fopen(pki("ca.key").c_str(), "r");
  FILE* cf = fopen(pki("ca.pem").c_str(), "r");
  EVP_PKEY* key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
  X509* ca = cf ? PEM_read_X509(cf, nullptr, nullptr, nullptr) : nullptr;
  if (kf) fclose(kf);
  if (cf) fclose(cf);
  X509_CRL* crl = X509_CRL_new();
  // The encoded value 1 stands for version 2 of the CRL format.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
  // A minute in the past, so that the CRL is already in force when it is searched. The same time
  // also serves as the entry's revocation date.
  ASN1_TIME* t = ASN1_TIME_set(nullptr, time(nullptr) - 60);
  // The set1 call copies the time, so t stays with this function and is freed below.
  X509_CRL_set1_lastUpdate(crl, t);
  X509_REVOKED* r = X509_REVOKED_new();
  BIGNUM* bn = nullptr;
  // The text is read as hexadecimal, matching serialOf. Since bn starts as null, the call
  // allocates the number, which is freed below.
  BN_hex2bn(&bn, serialHex.c_str());
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
  X509_REVOKED_set_serialNumber(r, serial);
  X509_REVOKED_set_revocationDate(r, t);
  // The add0 call passes the entry to the CRL, so r is not freed here; X509_CRL_free releases it.
  X509_CRL_add0_revoked(crl, r);
  X509_CRL_sort(crl);
  // Signing comes after the issuer, the dates and the sorted entries are in place, because the
  // signature covers them all; a change made later would invalidate it.
  X509_CRL_sign(crl, key, EVP_sha256());
  FILE* o = fopen(out.c_str(), "wb");
  if (o) {
    i2d_X509_CRL_fp(o, crl);
    fclose(o);
  }
  ASN1_INTEGER_free(serial);
  BN_free(bn);
  ASN1_TIME_free(t);
  X509_CRL_free(crl);
  X509_free(ca);
  EVP_PKEY_free(key);
  return out;
}

// Without nextUpdate a CRL is always due: mode 2 fetches it at each use; it is
// searched, gives no nextUpdate, and survives the cache file.
TEST_F(TrustPeer, CRLWithoutNextUpdateIsFetchedAtEachUse) {
  std::string revoked = serialOf(trustPki("signer-revoked.pem"));
  peer->serve(crlWithoutNextUpdate(tmp.file("made.crl"), revoked), "nonext.crl");
  CACache::setDownloadCRL(2);
  std::unique_ptr<DistributionPointName> p = point({peer->url("nonext.crl")});
  // One unchanged CRL is searched three times. Having no nextUpdate it never counts as current, so
  // mode 2 makes the full three GETs here, where a current CRL is kept.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(cache.searchCRL(p.get(), caIndex, revoked.c_str()));
    std::unique_ptr<X500Time> next(cache.getNextUpdate()), thisUpdate(cache.getThisUpdate());
    EXPECT_FALSE(next);
    EXPECT_TRUE(thisUpdate);
  }
  EXPECT_EQ(3, peer->requests("/file/nonext.crl"));
  std::string f = tmp.file("crlCache");
  // Saved before init() empties the cache. The reload and mode 4 below then leave the file as the
  // sole source of the answer.
  ASSERT_TRUE(cache.saveCRLCache(f.c_str()));
  CACache::init();
  caList(cache, {pki("root.der"), pki("ca.der")});
  ASSERT_TRUE(cache.loadCRLCache(f.c_str()));
  CACache::setDownloadCRL(4);
  EXPECT_TRUE(cache.searchCRL(p.get(), caIndex, revoked.c_str()));
  // The absent date must come back from the file as absent, not as some default time.
  std::unique_ptr<X500Time> next(cache.getNextUpdate());
  EXPECT_FALSE(next);
}

// Two URIs of one point whose CRLs differ: the later thisUpdate is searched.
TEST_F(TrustPeer, TheNewerOfTwoCRLsOfAPointIsSearched) {
  // The old CRL is built from the same index that marks this certificate as revoked, so a hit by
  // itself does not tell which of the two CRLs was searched; thisUpdate does.
  peer->serve(crlMadeAt("2020-01-01 00:00:00"), "old.crl");
  peer->serve(trustPki("ca.crl"), "new.crl");
  std::unique_ptr<DistributionPointName> p = point({peer->url("old.crl"), peer->url("new.crl")});
  EXPECT_TRUE(cache.searchCRL(p.get(), caIndex, serialOf(trustPki("signer-revoked.pem")).c_str()));
  std::unique_ptr<X500Time> t(cache.getThisUpdate());
  ASSERT_TRUE(t);
  // The bound lies in November 2023, while the old CRL's thisUpdate is about 1577836800 (the start
  // of 2020), so the old one cannot pass.
  EXPECT_GT(t->getClockValue(), 1700000000L);
  // The two URIs of the point take a slot each, and the older CRL stays cached beside the newer
  // one.
  EXPECT_EQ(2, CACache::getCRLCacheMax());
}

TEST_F(TrustPeer, CRLCacheFileRoundTripAnswersTheSame) {
  peer->serve(trustPki("ca.crl"), "ca.crl", "Tue, 22 Oct 2013 10:15:00 GMT");
  peer->serve(trustPki("root.crl"), "root.crl");
  std::unique_ptr<DistributionPointName> p = point({peer->url("ca.crl")});
  std::unique_ptr<DistributionPointName> r = point({peer->url("root.crl")});
  std::string revoked = serialOf(trustPki("signer-revoked.pem"));
  ASSERT_TRUE(cache.searchCRL(p.get(), caIndex, revoked.c_str()));
  // Index 0 is the root, the issuer of this CRL. The call is here to fill a second slot, so that
  // the file holds more than one entry.
  ASSERT_FALSE(cache.searchCRL(r.get(), 0, serialOf(pki("ca.der")).c_str()));
  EXPECT_TRUE(CACache::isCRLCacheModified());
  std::string a = tmp.file("crlCache"), b = tmp.file("again");
  ASSERT_TRUE(cache.saveCRLCache(a.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(a.c_str(), &st));
  // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
  // else may read.
  EXPECT_EQ(0644u, st.st_mode & 0777);
  CACache::init();
  caList(cache, {pki("root.der"), pki("ca.der")});
  ASSERT_TRUE(cache.loadCRLCache(a.c_str()));
  EXPECT_EQ(2, CACache::getCRLCacheMax());
  CACache::setDownloadCRL(4);  // local only: the loaded CRL answers
  EXPECT_TRUE(cache.searchCRL(p.get(), caIndex, revoked.c_str()));
  EXPECT_EQ(1, cache.getReason());
  ASSERT_TRUE(cache.saveCRLCache(b.c_str()));
  // Saving what was just loaded must give the same bytes, which shows that loading loses nothing
  // and that the encoding is deterministic. The search in between must not alter the slots either.
  EXPECT_EQ(readFile(a), readFile(b));
  // An independent parser reads the file, so an encoder and decoder that share the same mistake
  // would still be noticed.
  orvotest::CommandResult parse = run("openssl asn1parse -inform DER -in '" + a + "'", true);
  EXPECT_EQ(0, parse.status) << parse.output;
  EXPECT_NE(std::string::npos, parse.output.find("cons: SET"));
  EXPECT_NE(std::string::npos, parse.output.find(":" + peer->url("ca.crl")));
  // Bad cache files: the cache stays, nothing breaks.
  std::vector<unsigned char> bytes = readFile(a);
  // The cuts fall inside the entries, one byte before the end, and inside the first few bytes. The
  // last value is written as size_t(3) because a braced list in a for loop needs one common type.
  for (size_t cut : {bytes.size() / 3, bytes.size() - 1, size_t(3)}) {
    orvotest::writeFile(tmp.file("cut"), std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut));
    // A truncated file still returns true, so the return value does not tell whether the contents
    // were taken; the slot count shows that the two old entries remain.
    EXPECT_TRUE(cache.loadCRLCache(tmp.file("cut").c_str()));
    EXPECT_EQ(2, CACache::getCRLCacheMax());
  }
}

// ---- certificate paths against openssl verify ----

struct VerdictRow {
  // One certificate with the verdict expected from this verifier (ok and code) and the one
  // expected from openssl. A row where they differ by design says why in onPurpose, which switches
  // off the comparison through OPENSSL_MAP.
  std::string cert;
  std::string untrusted;  // the intermediates given to openssl
  // The required key usage, with bits as in the first byte of the KeyUsage extension: 0x40 is
  // nonRepudiation, 0x80 digitalSignature.
  unsigned char mask;
  const char* purpose;
  // ok and code are separate answers. verify returns true for a revoked (5128) or an expired
  // (5127) certificate and reports the status in the code, so a caller has to read both.
  bool ok;
  unsigned long code;
  const char* opensslSays;  // the first error openssl reports, or "OK"
  const char* onPurpose;    // why the verdict differs from openssl's, or null
};

// openssl's verdict mapped to a result and code of this verifier.
struct Mapped {
  bool ok;
  unsigned long code;
};
// The keys are openssl's own error texts and must match them exactly. A text without an entry gets
// no cross-check, though the row's own expectations still apply.
const std::map<std::string, Mapped> OPENSSL_MAP = {
    {"OK", {true, CertVerifier::NO_ERROR}},
    {"certificate revoked", {true, 5128}},
    {"certificate has expired", {true, 5127}},
    {"certificate is not yet valid", {false, 5158}},
    {"unable to get local issuer certificate", {false, 5130}},
    {"path length constraint exceeded", {false, 5131}},
    {"invalid CA certificate", {false, 5131}},
    {"unsuitable certificate purpose", {false, 5187}},
};

TEST_F(TrustPeer, VerdictsAgreeWithOpensslVerify) {
  for (const char* crl : {"ca.crl", "root.crl", "root2.crl", "ca2.crl"}) peer->serve(trustPki(crl), crl);
  // The distribution points name http://127.0.0.1/file/NAME: the peer answers as the proxy.
  ASSERT_TRUE(HTTP::setProxy("127.0.0.1", peer->port(), nullptr, nullptr));
  CACache::init();
  // Replaces SetUp's list. root2 and ca2 are left out, which is why signer-root2 ends in 5130, and
  // the faulty CAs are added so that their paths get far enough to fail on the fault itself.
  caList(cache, {pki("root.der"), pki("ca.der"), trustPki("ca-revoked.der"), trustPki("ca-expired.der"),
                 trustPki("ca-nokcs.der"), trustPki("ca-false.der"), trustPki("ca-sub.der")});
  const std::string ts = "1.3.6.1.5.5.7.3.8";
  std::string subChain = tmp.file("sub-chain.pem");
  // This path has two intermediates and -untrusted is given one file per row, so both certificates
  // are joined into it.
  run("cat '" + pki("ca.pem") + "' '" + trustPki("ca-sub.pem") + "' > '" + subChain + "'");
  VerdictRow rows[] = {
      {trustPki("signer-ok.pem"), pki("ca.pem"), 0x40, nullptr, true, CertVerifier::NO_ERROR, "OK", nullptr},
      {trustPki("signer-revoked.pem"), pki("ca.pem"), 0x40, nullptr, true, 5128, "certificate revoked", nullptr},
      {trustPki("signer-hold.pem"), pki("ca.pem"), 0x40, nullptr, true, 5161, "certificate revoked",
       "certificateHold has a code of its own (suspended)"},
      {trustPki("signer-expired.pem"), pki("ca.pem"), 0x40, nullptr, true, 5127, "certificate has expired", nullptr},
      {trustPki("signer-notyet.pem"), pki("ca.pem"), 0x40, nullptr, false, 5158, "certificate is not yet valid",
       nullptr},
      {trustPki("signer-ca-revoked.pem"), trustPki("ca-revoked.pem"), 0x40, nullptr, true, 5134,
       "certificate revoked", "a revoked CA does not fail the path; the CA's revocation is kept apart (5134)"},
      {trustPki("signer-ca-expired.pem"), trustPki("ca-expired.pem"), 0x40, nullptr, true, CertVerifier::NO_ERROR,
       "certificate has expired", "an expired CA passes (its notAfter is kept)"},
      {trustPki("signer-ca-nokcs.pem"), trustPki("ca-nokcs.pem"), 0x40, nullptr, false, 5135,
       "invalid CA certificate", "a CA key without keyCertSign has its own code"},
      {trustPki("signer-ca-false.pem"), trustPki("ca-false.pem"), 0x40, nullptr, false, 5131,
       "invalid CA certificate", nullptr},
      {trustPki("signer-ca-sub.pem"), subChain, 0x40, nullptr, false, 5131, "path length constraint exceeded",
       nullptr},
      {trustPki("signer-root2.pem"), trustPki("ca2.pem"), 0x40, nullptr, false, 5130,
       "unable to get local issuer certificate", nullptr},
      {pki("tsa.pem"), pki("ca.pem"), 0x80, ts.c_str(), true, CertVerifier::NO_ERROR, "OK", nullptr},
      {trustPki("tsa-noeku.pem"), pki("ca.pem"), 0x80, ts.c_str(), false, 5187, "unsuitable certificate purpose",
       nullptr},
      {pki("auth.pem"), pki("ca.pem"), 0x40, nullptr, false, 5129, "OK",
       "signers need nonRepudiation (the 0x40 mask); openssl asks no key usage"},
  };
  // A single verifier takes all the rows, so a code left over from the row before would show up as
  // a wrong code in the next.
  CertVerifier verifier(&d.device, &cache);
  for (const VerdictRow& row : rows) {
    // openssl gets its CRLs as files, while the verifier fetches them through the peer. With
    // -crl_check_all the CAs are checked as well, hence the root's CRL beside those of the issuing
    // CAs.
    std::string crls = " -CRLfile '" + trustPki("ca.crl.pem") + "' -CRLfile '" + trustPki("root.crl.pem") + "'";
    for (const char* c : {"ca-revoked.crl.pem", "ca-expired.crl.pem"}) crls += " -CRLfile '" + trustPki(c) + "'";
    orvotest::CommandResult o =
        run("openssl verify -CAfile '" + pki("root.pem") + "' -untrusted '" + row.untrusted + "' -crl_check_all" +
                crls + (row.purpose ? " -purpose timestampsign '" : " '") + row.cert + "'",
            true);
    std::string said = o.status == 0 ? "OK" : "";
    size_t at = o.output.find("lookup: ");
    // Takes the text after "lookup: " (8 characters) up to the line end. For "error 23 at 0 depth
    // lookup: certificate revoked", at is 20, the text starts at 28 and the length is 47 - 20 - 8
    // = 19. find returns the first match, so the first reported error counts; with no match said
    // stays empty and the row fails.
    if (o.status != 0 && at != std::string::npos) said = o.output.substr(at + 8, o.output.find('\n', at) - at - 8);
    EXPECT_EQ(row.opensslSays, said) << row.cert << "\n" << o.output;
    std::unique_ptr<Certificate> c = loadCert(row.cert);
    ASSERT_TRUE(c) << row.cert;
    bool ok = verifier.verify(c.get(), row.mask, row.purpose);
    EXPECT_EQ(row.ok, ok) << row.cert;
    EXPECT_EQ(row.code, verifier.getErrCode()) << row.cert;
    auto m = OPENSSL_MAP.find(said);
    // Compares the two verdicts directly, so a row whose own expected values were wrong in the
    // same way as the verifier would still be caught.
    if (!row.onPurpose && m != OPENSSL_MAP.end()) {
      EXPECT_EQ(m->second.ok, ok) << row.cert << " (openssl: " << said << ")";
      EXPECT_EQ(m->second.code, verifier.getErrCode()) << row.cert << " (openssl: " << said << ")";
    }
  }
}

TEST_F(TrustPeer, RevokedCAKeptApartFromTheCertificatesOwnStatus) {
  for (const char* crl : {"ca.crl", "root.crl"}) peer->serve(trustPki(crl), crl);
  ASSERT_TRUE(HTTP::setProxy("127.0.0.1", peer->port(), nullptr, nullptr));
  CACache::init();
  caList(cache, {pki("root.der"), pki("ca.der"), trustPki("ca-revoked.der")});
  CertVerifier verifier(&d.device, &cache);
  std::unique_ptr<Certificate> c = loadCert(trustPki("signer-ca-revoked.pem"));
  EXPECT_TRUE(verifier.verify(c.get(), 0x40));
  EXPECT_EQ(5134u, verifier.getErrCode());
  // The CA's revocation and the certificate's own have separate getters, and just the CA's may
  // hold a date here.
  std::unique_ptr<X500Time> caDate(verifier.getCARevocationDate()), own(verifier.getRevocationDate());
  EXPECT_TRUE(caDate);
  EXPECT_FALSE(own);
  EXPECT_EQ(2, verifier.getCACRLReason());  // cACompromise
  // Source 1 means a CRL decided; an OCSP answer is reported as 2.
  EXPECT_EQ(1, verifier.getCARevocationSource());
  // The certificate's own revocation comes first.
  std::unique_ptr<Certificate> r = loadCert(trustPki("signer-revoked.pem"));
  EXPECT_TRUE(verifier.verify(r.get(), 0x40));
  EXPECT_EQ(5128u, verifier.getErrCode());
  // The same verifier found a revoked CA a moment ago, so this also shows that a new verify()
  // drops the earlier CA date.
  std::unique_ptr<X500Time> none(verifier.getCARevocationDate());
  EXPECT_FALSE(none);
}

// OCSP asked first: a responder that gives no answer leaves the decision to the CRLs.
TEST_F(TrustPeer, UnreachableOCSPFallsBackToTheCRL) {
  for (const char* crl : {"ca.crl", "root.crl"}) peer->serve(trustPki(crl), crl);
  ASSERT_TRUE(HTTP::setProxy("127.0.0.1", peer->port(), nullptr, nullptr));
  CACache::init();
  caList(cache, {pki("root.der"), pki("ca.der")});
  CertVerifier verifier(&d.device, &cache);
  // Turns the OCSP step on. No answer file named ocsp is stored in this test, so the query fails
  // and the CRL has to settle the status.
  verifier.setUseOCSP(0xFF);
  std::unique_ptr<Certificate> c = loadCert(pki("signer.der"));  // AIA OCSP http://127.0.0.1/ocsp: 404 here
  EXPECT_TRUE(verifier.verify(c.get(), 0x40));
  EXPECT_EQ(CertVerifier::NO_ERROR, verifier.getErrCode());
  EXPECT_EQ(1, verifier.getSource());
  // Requests sent through a proxy carry the full URL, so the log is searched by it, not by the
  // path as in the direct downloads. A count of 1 shows that OCSP was really tried, and tried
  // once.
  EXPECT_EQ(1, peer->requests("http://127.0.0.1/ocsp"));
  std::unique_ptr<X500Time> t(verifier.getThisUpdate());
  EXPECT_TRUE(t);
}

TEST_F(TrustPeer, ExemptionTableSkipsTheNamedIssuersCRL) {
  peer->serve(trustPki("ca.crl"), "ca.crl");
  peer->serve(trustPki("root.crl"), "root.crl");
  ASSERT_TRUE(HTTP::setProxy("127.0.0.1", peer->port(), nullptr, nullptr));
  CertVerifier verifier(&d.device, &cache);
  EXPECT_EQ(3u, verifier.getCRLExemptions().size());
  // Replaces the whole table, so the three default entries are out of force until they are set
  // again below.
  verifier.setCRLExemptions({{"CN=Orvo Test Qualified CA", true, true}});
  std::unique_ptr<Certificate> c = loadCert(trustPki("signer-revoked.pem"));
  EXPECT_TRUE(verifier.verify(c.get(), 0x40));
  EXPECT_EQ(CertVerifier::NO_ERROR, verifier.getErrCode());
  // The revoked certificate passed with NO_ERROR; that its CRL was never requested shows the check
  // was skipped, not answered wrongly.
  EXPECT_EQ(0, peer->requests("http://127.0.0.1/file/ca.crl"));
  // With the default table back, the same certificate gives 5128, so the exemption alone made the
  // difference.
  verifier.setCRLExemptions(CertVerifier::defaultCRLExemptions());
  EXPECT_TRUE(verifier.verify(c.get(), 0x40));
  EXPECT_EQ(5128u, verifier.getErrCode());
}

TEST_F(TrustPeer, CAsCertifyingEachOtherStopAtTheDepthBound) {
  std::string dir = tmp.file("loop");
  // The self-signed a0 and b0 just supply names and keys. Each key is then certified by the other
  // CA, giving A issued by B and B issued by A. The leaf is signed with a.key, so its signature
  // also verifies under a.der. The extension file makes both real CAs with keyCertSign, so that
  // neither is refused for that reason.
  orvotest::CommandResult r = run(
      "mkdir -p '" + dir + "' && cd '" + dir + "' && printf 'basicConstraints=critical,CA:true\\n"
      "keyUsage=critical,keyCertSign,cRLSign\\n' > ext && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout a.key -subj '/CN=Loop A' -out a0.pem 2>/dev/null && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout b.key -subj '/CN=Loop B' -out b0.pem 2>/dev/null && "
      "openssl x509 -x509toreq -in a0.pem -signkey a.key -out a.csr 2>/dev/null && "
      "openssl x509 -x509toreq -in b0.pem -signkey b.key -out b.csr 2>/dev/null && "
      "openssl x509 -req -in a.csr -CA b0.pem -CAkey b.key -set_serial 10 -extfile ext -outform DER -out a.der "
      "2>/dev/null && "
      "openssl x509 -req -in b.csr -CA a0.pem -CAkey a.key -set_serial 11 -extfile ext -outform DER -out b.der "
      "2>/dev/null && "
      "openssl req -new -newkey rsa:2048 -nodes -keyout l.key -subj '/CN=Loop Leaf' -out l.csr 2>/dev/null && "
      "openssl x509 -req -in l.csr -CA a0.pem -CAkey a.key -set_serial 12 -outform DER -out leaf.der 2>/dev/null",
      true);
  ASSERT_EQ(0, r.status) << r.output;
  CACache::init();
  // Neither certificate in the list is self-signed, so the walk from the leaf goes A, B, A, B
  // without reaching a root, and the depth bound has to end it with 5131.
  caList(cache, {dir + "/a.der", dir + "/b.der"});
  CertVerifier verifier(&d.device, &cache);
  // These CAs have no CRLs, so the CA revocation check is switched off to let the path itself
  // decide.
  verifier.setCheckCACRL(0);
  std::unique_ptr<Certificate> leaf = loadCert(dir + "/leaf.der");
  EXPECT_FALSE(verifier.verify(leaf.get()));
  EXPECT_EQ(5131u, verifier.getErrCode());
}

// ---- OCSP ----

class OCSPPeer : public TrustPeer {
 protected:
  // A request for the certificate and openssl's stored answer to it, signed by
  // the responder certificate given.
  std::string answer(const std::string& cert, const std::string& responder, const std::string& name,
                     const std::string& index = trustPki("index.txt")) {
    // The request is written to a file first, because the second openssl command answers from that
    // file without any server running. responder is a path without extension; .pem and .key are
    // added to it.
    std::string req = tmp.file(name + ".req");
    orvotest::CommandResult r = run("openssl ocsp -issuer '" + pki("ca.pem") + "' -cert '" + cert + "' -no_nonce -reqout '" +
                                        req + "' && openssl ocsp -index '" + index + "' -CA '" +
                                        pki("ca.pem") + "' -rsigner '" + responder + ".pem' -rkey '" + responder +
                                        ".key' -reqin '" + req + "' -respout '" + tmp.file(name) + "'",
                                    true);
    EXPECT_EQ(0, r.status) << r.output;
    // The answer lies in the directory the peer serves, so it can be fetched at /file/ plus its
    // name. Using a name again replaces the earlier answer.
    return "http://127.0.0.1:" + std::to_string(peer->port()) + "/file/" + name;
  }
};

TEST_F(OCSPPeer, LiveOpensslResponder) {
  int port = orvotest::freePort();
  // -nmin 5 gives the answers a nextUpdate five minutes ahead, and -ignore_err keeps the responder
  // running after a request it cannot handle.
  orvotest::Process responder({"openssl", "ocsp", "-index", trustPki("index.txt"), "-port", std::to_string(port),
                               "-rsigner", pki("ocsp.pem"), "-rkey", pki("ocsp.key"), "-CA", pki("ca.pem"),
                               "-nmin", "5", "-ignore_err"},
                              tmp.file("ocsp.log"));
  // Ready once it says so (a probe connection would hold its single-threaded loop).
  auto said = [&] {
    std::ifstream in(tmp.file("ocsp.log"));
    std::stringstream t;
    t << in.rdbuf();
    return t.str().find("waiting") != std::string::npos;
  };
  // Polls the log for up to 250 x 20 ms, or 5 seconds. Running out of time is not reported here;
  // the rows below would then fail.
  for (int i = 0; i < 250 && !said(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::unique_ptr<Certificate> ca = loadCert(pki("ca.pem"));
  OCSPChecker checker(&d.device);
  struct Row {
    std::string serial;
    bool revoked;
    unsigned long code;
    unsigned char reason;
  } rows[] = {
      {serialOf(trustPki("signer-ok.pem")), false, OCSPChecker::NO_ERROR, 0},
      {serialOf(trustPki("signer-revoked.pem")), true, OCSPChecker::NO_ERROR, 1},
      {serialOf(trustPki("signer-hold.pem")), true, OCSPChecker::NO_ERROR, 6},
      {"7777", false, 5214, 0},  // unknown
  };
  for (const Row& row : rows) {
    // The checker is shared by the rows, so the reason and times of the previous answer are
    // cleared first.
    checker.resetReport();
    BigInteger s;
    ASSERT_TRUE(s.fromString(row.serial.c_str(), 16));
    EXPECT_EQ(row.revoked, checker.check(url.c_str(), ca.get(), s)) << row.serial;
    // An "unknown" status gives 5214 like an unusable answer, so false with NO_ERROR is the single
    // combination that means good.
    EXPECT_EQ(row.code, checker.getErrCode()) << row.serial;
    EXPECT_EQ(row.reason, checker.getReason()) << row.serial;
    std::unique_ptr<X500Time> t(checker.getThisUpdate());
    EXPECT_TRUE(t) << row.serial;  // every row is a signed answer of the responder
  }
}

TEST_F(OCSPPeer, StoredAnswersAndBrokenResponders) {
  std::unique_ptr<Certificate> ca = loadCert(pki("ca.pem"));
  std::string revoked = serialOf(trustPki("signer-revoked.pem"));
  std::string ok = serialOf(trustPki("signer-ok.pem"));
  std::string base = "http://127.0.0.1:" + std::to_string(peer->port());
  // The first four bytes announce a DER SEQUENCE of 65535 bytes, but 8 bytes follow, so the
  // decoder must notice that the data ends early.
  orvotest::writeFile(tmp.file("garbage"), std::string("\x30\x82\xff\xff garbage", 12));
  // The initialisers run in order and before the first check, so g.der, made for the replay row,
  // already exists when the next row names it by URL. That pair shows the same signed answer is
  // accepted for its own serial and refused for another.
  struct Row {
    std::string what;
    std::string url;
    std::string serial;
    bool revoked;
    unsigned long code;
  } rows[] = {
      {"delegated responder", answer(trustPki("signer-revoked.pem"), pki("ocsp"), "r.der"), revoked, true,
       OCSPChecker::NO_ERROR},
      // A "good" answer about another certificate replayed for a revoked one.
      {"replayed answer", answer(trustPki("signer-ok.pem"), pki("ocsp"), "g.der"), revoked, false, 5214},
      {"the same answer for its own certificate", base + "/file/g.der", ok, false, OCSPChecker::NO_ERROR},
      {"expired responder", answer(trustPki("signer-ok.pem"), trustPki("ocsp-expired"), "e.der"), ok, false, 5214},
      {"responder without OCSPSigning", answer(trustPki("signer-ok.pem"), trustPki("ocsp-noeku"), "n.der"), ok, false,
       5214},
      {"responder of another root", answer(trustPki("signer-ok.pem"), trustPki("ocsp-other"), "o.der"), ok, false,
       5214},
      {"tryLater", base + "/ocsp-status/3", ok, false, 5214},
      {"HTTP 500", base + "/status/500", ok, false, 5214},
      {"garbage", base + "/file/garbage", ok, false, 5214},
      {"no responder", "http://127.0.0.1:1/", ok, false, 5214},
      {"https", "https://127.0.0.1/", ok, false, 5214},
  };
  OCSPChecker checker(&d.device);
  for (const Row& row : rows) {
    checker.resetReport();
    BigInteger s;
    ASSERT_TRUE(s.fromString(row.serial.c_str(), 16));
    EXPECT_EQ(row.revoked, checker.check(row.url.c_str(), ca.get(), s)) << row.what;
    EXPECT_EQ(row.code, checker.getErrCode()) << row.what;
  }
}

// The verifier asks OCSP first (the signer's AIA, http://127.0.0.1/ocsp, answered
// through the proxy with openssl's stored answer): the answer decides, source 2.
TEST_F(OCSPPeer, CertVerifierTakesTheOCSPAnswer) {
  for (const char* crl : {"ca.crl", "root.crl"}) peer->serve(trustPki(crl), crl);
  ASSERT_TRUE(HTTP::setProxy("127.0.0.1", peer->port(), nullptr, nullptr));
  CertVerifier verifier(&d.device, &cache);
  verifier.setUseOCSP(0xFF);
  struct Row {
    std::string cert;
    unsigned long code;
    unsigned char reason;
  } rows[] = {{pki("signer.pem"), CertVerifier::NO_ERROR, 0}, {pki("revoked.pem"), 5128, 1}};
  for (const Row& row : rows) {
    // Overwrites the stored answer before each certificate. The returned URL is ignored because
    // the verifier follows the address in the certificate, which the peer answers as the proxy.
    answer(row.cert, pki("ocsp"), "ocsp", pki("index.txt"));
    std::unique_ptr<Certificate> c = loadCert(row.cert);
    EXPECT_TRUE(verifier.verify(c.get(), 0x40)) << row.cert;
    EXPECT_EQ(row.code, verifier.getErrCode()) << row.cert;
    EXPECT_EQ(2, verifier.getSource()) << row.cert;
    EXPECT_EQ(row.reason, verifier.getCRLReason()) << row.cert;
    std::unique_ptr<X500Time> t(verifier.getThisUpdate()), rd(verifier.getRevocationDate());
    EXPECT_TRUE(t) << row.cert;
    // A revocation date must be there for the revoked certificate and absent for the good one, so
    // the second row's answer cannot be a leftover of the first.
    EXPECT_EQ(row.code == 5128, rd != nullptr) << row.cert;
  }
  EXPECT_EQ(0, peer->requests("http://127.0.0.1/ca.crl"));  // the CRL was not needed
}

TEST_F(OCSPPeer, StalledServersAreGivenUpInTime) {
  // A listener that never answers.
  orvotest::Listener silent;
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  std::unique_ptr<Certificate> ca = loadCert(pki("ca.pem"));
  // This time-out is static and TearDown does not touch it, so it is put back at the end of the
  // test. The checks in between are EXPECTs, which do not leave the function early; a failing
  // ASSERT would skip that line.
  OCSPChecker::setTimeout(1);
  OCSPChecker checker(&d.device);
  BigInteger s(5ul);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.check(url.c_str(), ca.get(), s));
  EXPECT_EQ(5214u, checker.getErrCode());
  CACache::setTimeout(1);
  std::unique_ptr<DistributionPointName> p = point({url + "x.crl"});
  // SetUp chose mode 3, so the search goes to the silent server. The serial does not matter, as no
  // CRL arrives to look it up in.
  EXPECT_FALSE(cache.searchCRL(p.get(), caIndex, "05"));
  EXPECT_EQ(5137u, cache.getErrCode());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Two waits of one second each are expected; the wide bound allows for a slow machine and still
  // catches a wait without end.
  EXPECT_LT(seconds, 20.0);
  OCSPChecker::setTimeout(15);
}

}  // namespace

// ---- LDAP ----

namespace {

// The directory server is started once for the suite and kept in static members, while cache and
// device are fresh for each test.
class LdapCRL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    orvotest::CommandResult r = run("bash '" + orvotest::sourceDir() + "/tests/peers/slapd-peer.sh' start '" +
                                        dir_->path() + "/slapd' '" + pki() + "'",
                                    true);
    // The script prints the port. Reading something that is no number leaves 0, the same value a
    // failed start gets, and SetUp then fails the test before its body runs.
    std::istringstream in(r.output);
    in >> port_;
    if (r.status != 0) port_ = 0;
  }
  static void TearDownTestSuite() {
    // The server is stopped before its directory object is deleted, since its data lives in there.
    run("bash '" + orvotest::sourceDir() + "/tests/peers/slapd-peer.sh' stop '" + dir_->path() + "/slapd'");
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(0, port_) << "slapd did not start";
    CACache::init();
    CACache::setDownloadCRL(3);
    CACache::setTimeout(10);
    // ca.der is again at index 1, which the searches in these tests pass as a literal.
    caList(cache, {pki("root.der"), pki("ca.der")});
  }
  void TearDown() override {
    CACache::setDownloadCRL(2);
    CACache::init();
  }
  std::string ldap(const std::string& rest) const { return "ldap://127.0.0.1:" + std::to_string(port_) + "/" + rest; }
  static TempDir* dir_;
  static int port_;
  Device d;
  CACache cache{&d.device};
};

TempDir* LdapCRL::dir_ = nullptr;
int LdapCRL::port_ = 0;

TEST_F(LdapCRL, AttributeScopeFilterAndALargeCRL) {
  // Spaces in the name are percent-encoded, as an LDAP URL requires. The parts after it are
  // attribute, scope and filter, separated by question marks.
  const std::string ca = "cn=Orvo%20Test%20Qualified%20CA,c=IT";
  std::string revoked = serialOf(pki("revoked.der"));
  struct Row {
    std::string url;
    std::string serial;
    bool listed;
    unsigned long code;
  } rows[] = {
      {ldap(ca + "?certificateRevocationList;binary"), revoked, true, CACache::NO_ERROR},
      {ldap(ca), revoked, true, CACache::NO_ERROR},  // default attribute, then retried with ;binary
      {ldap(ca + "?certificateRevocationList?base?objectclass=*"), revoked, true, CACache::NO_ERROR},
      {ldap(ca + "?certificateRevocationList"), serialOf(pki("signer.der")), false, CACache::NO_ERROR},
      // one level under c=IT with an equality filter: the CA whose CRL is over 4096 bytes
      {ldap("c=IT?certificateRevocationList;binary?one?cn=Big%20CRL%20CA"), "1000", true, CACache::NO_ERROR},
      {ldap("c=IT?certificateRevocationList;binary?one?cn=Big%20CRL%20CA"), "1190", false, CACache::NO_ERROR},
      {ldap("cn=Nobody,c=IT"), revoked, false, 5137},
      {ldap(ca + "?description"), revoked, false, 5137},
  };
  for (const Row& row : rows) {
    // An empty cache makes slot 0 belong to this row and stops a CRL found through an earlier URL
    // from counting here.
    CACache::init();
    caList(cache, {pki("root.der"), pki("ca.der")});
    std::unique_ptr<DistributionPointName> p = point({row.url});
    ASSERT_TRUE(p) << row.url;
    EXPECT_EQ(row.listed, cache.searchCRL(p.get(), 1, row.serial.c_str())) << row.url;
    EXPECT_EQ(row.code, cache.getErrCode()) << row.url;
    // The directory's modifyTimestamp is the slot's server time.
    if (row.code == CACache::NO_ERROR) {
      ASSERT_EQ(1, CACache::getCRLCacheMax());
      // A plain pointer into the cache's slot: the cache keeps ownership, unlike the dates that
      // are wrapped in unique_ptr elsewhere.
      const X500Time* st = cache._getCRLServerTime(0);
      ASSERT_TRUE(st);
      // The bound is in September 2020, so a zero or wrongly parsed time stamp does not pass.
      EXPECT_GT(st->getClockValue(), 1600000000L) << row.url;
    }
  }
}

TEST_F(LdapCRL, GarbageFromAPeerIsNoCRL) {
  // An HTTP server, which never answers LDAP bytes as LDAP: given up after the time-out.
  CACache::setTimeout(2);
  TempDir tmp;
  orvotest::writeFile(tmp.file("ca.der"), readFile(pki("ca.der")));
  HttpPeer http(tmp.path());
  std::unique_ptr<DistributionPointName> p =
      point({"ldap://127.0.0.1:" + std::to_string(http.port()) + "/cn=x,c=IT"});
  EXPECT_FALSE(cache.searchCRL(p.get(), 1, "1000"));
  EXPECT_EQ(5137u, cache.getErrCode());
}

}  // namespace
