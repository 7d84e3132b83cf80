// The CA list without the network: imports, the trusted-CA test (which must
// find a CA certificate whose key verifies the certificate), lookups, the
// caCertsList file (its layout under `openssl asn1parse`, a byte-identical
// round trip, mode 0644, a save that fails on a full file system leaving the
// previous file whole, a loader beside a saver), bad files, and HTTP dates.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "Name.h"
#include "OID.h"
#include "ProVer.h"
#include "X500Time.h"
#include "trust/CertVerifier.h"
#include "trust_test_support.h"

using namespace ttest;
using orvotest::readFile;
using orvotest::run;
using orvotest::TempDir;

namespace {

// Tests a list of CA certificates that is held class-wide, so objects of the cache share it and
// each fixture test is bracketed by a reset. A test fills the list from certificate files, a PEM
// chain, a saved list or a status list, then asks it about raw certificate bytes or counts its
// entries. Saving and loading are checked by emptying memory in between or by working from a
// second process. The tests at the end cover the library calls, date and serial parsing, and key
// usages. Imports must come before the questions that rely on them.
class TrustStore : public ::testing::Test {
 protected:
  void SetUp() override { CACache::init(); }
  void TearDown() override { CACache::init(); }
  // Declared before the cache because the cache is built with a pointer to this device; members
  // are constructed in this order and destroyed in reverse.
  Device d;
  CACache cache{&d.device};
};

std::vector<unsigned char> fileBytes(const std::string& p) { return readFile(p); }

// Builds a name from text by way of one relative name and a list around it. The caller owns the
// result and here keeps it alive until the certificate carrying it has been added.
std::unique_ptr<Name> nameOf(const std::string& text) {
  RelativeDistinguishedName r;
  r.addRDN(text.c_str());
  RelativeDistinguishedNameList l(&r);
  std::unique_ptr<Name> n(new Name());
  n->setRDNSequence(&l);
  return n;
}

TEST_F(TrustStore, TrustedCARequiresTheIssuersSignature) {
  TempDir tmp;
  // A CA of the same name as the test intermediate, with a key of its own.
  std::string forged = tmp.file("forged");
  // Makes a self-signed CA, then a request with another key, then signs that request with the CA's
  // key. The result names the test intermediate as its issuer, but its signature verifies only
  // under the new key, so a match by name alone would wrongly accept it.
  orvotest::CommandResult r = run(
      "cd '" + tmp.path() + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout fca.key -subj "
      "'/C=IT/O=Orvo Test/OU=Certification/CN=Orvo Test Qualified CA' -days 30 -out fca.pem 2>/dev/null && "
      "openssl req -new -newkey rsa:2048 -nodes -keyout f.key -subj '/CN=FALSO' -out f.csr 2>/dev/null && "
      "openssl x509 -req -in f.csr -CA fca.pem -CAkey fca.key -set_serial 7 -days 30 -outform DER -out forged 2>/dev/null",
      true);
  ASSERT_EQ(0, r.status) << r.output;
  ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
  // Only chain.pem is loaded at this point. The forged row fails on the key although its issuer
  // name is in the list; the last row fails because nothing from root2 has been added.
  struct Row {
    std::string file;
    bool trusted;
  } rows[] = {{pki("signer.der"), true},   {pki("tsa.der"), true}, {pki("ca.der"), true},
              {forged, false},             {trustPki("signer-root2.der"), false}};
  for (const Row& row : rows) {
    std::vector<unsigned char> b = fileBytes(row.file);
    EXPECT_EQ(row.trusted, cache.trustedCA(b.data(), b.size())) << row.file;
  }
  // PEM text is no DER certificate.
  std::vector<unsigned char> pem = fileBytes(pki("signer.pem"));
  // The bytes are handed over as they are, without the PEM fallback that adding a file has.
  EXPECT_FALSE(cache.trustedCA(pem.data(), pem.size()));
}

TEST_F(TrustStore, EntriesGroupBySubjectAndLookupsFindTheIssuer) {
  // The root opens entry 0 and the intermediate opens entry 1. The third call finds the subject
  // already present and adds to entry 1, so three additions give two entries, the second holding
  // two certificates.
  ASSERT_TRUE(cache.addCACert(pki("root.der").c_str()));
  ASSERT_TRUE(cache.addCACert(pki("ca.pem").c_str()));  // PEM accepted
  ASSERT_TRUE(cache.addCACert(pki("ca.der").c_str()));  // the same certificate twice: held twice
  EXPECT_EQ(2, CACache::getCACertListMax());
  EXPECT_EQ(2, cache.getCACertCount(1));
  EXPECT_STREQ("C=IT,O=Orvo Test,OU=Certification,CN=Orvo Test Qualified CA", cache._getCASubject(1));
  std::unique_ptr<Certificate> signer = loadCert(pki("signer.der"));
  ASSERT_TRUE(signer);
  // Letter case does not matter when a name is matched against the list.
  std::unique_ptr<Name> issuer(signer->_getCertInfo()->getIssuer());
  // The result is the entry's number, not a count: 1 is the intermediate's entry, the same number
  // used for the count and the subject above.
  EXPECT_EQ(1, cache.getCACerts(issuer.get()));
  EXPECT_EQ(0, cache.getCAIndex(signer.get(), 1, nullptr));
  // A readable file that holds no certificate and a path that does not exist both give false.
  EXPECT_FALSE(cache.addCACert(pki("data.txt").c_str()));
  EXPECT_FALSE(cache.addCACert("/nonexistent/file"));
}

TEST_F(TrustStore, CAListFileRoundTripIsByteIdenticalWithMode0644) {
  TempDir tmp;
  ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
  // The chain gives two entries and this certificate a third, the count expected again after the
  // reload.
  ASSERT_TRUE(cache.addCACert(trustPki("root2.der").c_str()));
  std::string a = tmp.file("caCertsList"), b = tmp.file("again");
  ASSERT_TRUE(cache.saveCACertList(a.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(a.c_str(), &st));
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(0644u, st.st_mode & 0777);
  // Emptying the class-wide list first proves that the three entries counted below come from the
  // file and not from memory.
  CACache::init();
  EXPECT_EQ(0, CACache::getCACertListMax());
  ASSERT_TRUE(cache.loadCACertList(a.c_str()));
  EXPECT_EQ(3, CACache::getCACertListMax());
  std::vector<unsigned char> s = fileBytes(pki("signer.der"));
  EXPECT_TRUE(cache.trustedCA(s.data(), s.size()));
  ASSERT_TRUE(cache.saveCACertList(b.c_str()));
  // Equal bytes require that loading keeps the order of entries and certificates, and that saving
  // encodes them the same way each time.
  EXPECT_EQ(readFile(a), readFile(b));
  // SET { SEQUENCE { NULL (no URI), OCTET STRING subject, SEQUENCE { certificates } } ... }
  orvotest::CommandResult p = run("openssl asn1parse -inform DER -in '" + a + "'", true);
  ASSERT_EQ(0, p.status) << p.output;
  // A four-byte header is the tag, 0x82 and two length bytes, so the content of the outer SET is
  // between 256 and 65535 bytes long.
  EXPECT_NE(std::string::npos, p.output.find("d=0  hl=4 l="));
  EXPECT_NE(std::string::npos, p.output.find("cons: SET"));
  EXPECT_NE(std::string::npos, p.output.find("d=2  hl=2 l=   0 prim: NULL"));
  // The subject text has 59 characters: 5 for the country, 12 for the organisation, 17 for the
  // unit, each with its comma, and 25 for the common name. Below 128 the length fits one byte,
  // hence the two-byte header.
  EXPECT_NE(std::string::npos,
            p.output.find("d=2  hl=2 l=  59 prim: OCTET STRING      :C=IT,O=Orvo Test,OU=Certification,CN=Orvo Test Qualified CA"));
}

TEST_F(TrustStore, BadListFilesLeaveTheListAndNeverCrash) {
  TempDir tmp;
  ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
  std::string good = tmp.file("good");
  ASSERT_TRUE(cache.saveCACertList(good.c_str()));
  std::vector<unsigned char> bytes = readFile(good);
  // Each row breaks the file differently. The garbage row is a SET that declares 0x7fffffff
  // content bytes and is followed by a single one, so a loader that trusted the length would read
  // far past the end.
  struct Row {
    const char* what;
    std::vector<unsigned char> content;
  } rows[] = {
      {"truncated", std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
      {"garbage", {0x31, 0x84, 0x7f, 0xff, 0xff, 0xff, 0x30}},
      {"empty", {}},
      {"trailing entry cut", [&] {
         // Works on a copy, since the other rows are cut from the same bytes. With three bytes
         // gone the headers are intact but promise more than the file holds, so the damage shows
         // only at the very end.
         std::vector<unsigned char> v = bytes;
         v.resize(v.size() - 3);
         return v;
       }()},
  };
  for (const Row& row : rows) {
    // The list is rebuilt for each row, so a row that damaged it could not affect the next one.
    CACache::init();
    ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
    std::string f = tmp.file(row.what);
    orvotest::writeFile(f, row.content);
    // The return value is not compared; what counts is that the two entries from the chain are
    // still there afterwards.
    cache.loadCACertList(f.c_str());
    EXPECT_EQ(2, CACache::getCACertListMax()) << row.what;
  }
  EXPECT_FALSE(cache.loadCACertList(tmp.file("missing").c_str()));
}

// One entry holds at most MAX_CA_CERTS certificates, added one by one or
// read from a list file (whose fuller entry is refused before any certificate
// is decoded, the list left as it was).
TEST_F(TrustStore, CertificatesOfOneEntryAtMost) {
  std::unique_ptr<Certificate> root = loadCert(pki("root.der"));
  ASSERT_TRUE(root);
  // Duplicates are kept, so one certificate added repeatedly fills a single entry up to its limit.
  for (int i = 0; i < CACache::MAX_CA_CERTS; ++i) ASSERT_TRUE(cache.addCACert(root.get())) << i;
  EXPECT_FALSE(cache.addCACert(root.get()));
  EXPECT_EQ(CACache::MAX_CA_CERTS, cache.getCACertCount(0));

  // Writes a tag, a length and the body. Lengths below 128 take one byte; longer ones take 0x84
  // and four bytes, high byte first, even where fewer would do: 300 becomes 84 00 00 01 2C. The
  // loader has to accept this longer form too.
  auto tlv = [](unsigned char tag, const std::vector<unsigned char>& body) {
    std::vector<unsigned char> out{tag};
    size_t n = body.size();
    if (n < 0x80) {
      out.push_back(static_cast<unsigned char>(n));
    } else {
      out.push_back(0x84);
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(n >> shift));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  std::vector<unsigned char> der = fileBytes(pki("root.der"));
  const std::string subject = "C=IT,O=Orvo Test,CN=Orvo Test Root CA";
  TempDir tmp;
  // Tries both sides of the limit: a full entry must load, and one certificate more must be
  // refused.
  for (int n : {CACache::MAX_CA_CERTS, CACache::MAX_CA_CERTS + 1}) {
    // The entry starts with an encoded NULL, which stands for no URI; the subject text and the
    // certificate sequence follow in that order.
    std::vector<unsigned char> certs, entry{0x05, 0x00};
    for (int i = 0; i < n; ++i) certs.insert(certs.end(), der.begin(), der.end());
    std::vector<unsigned char> text = tlv(0x04, std::vector<unsigned char>(subject.begin(), subject.end())),
                               list = tlv(0x30, certs);
    entry.insert(entry.end(), text.begin(), text.end());
    entry.insert(entry.end(), list.begin(), list.end());
    std::string f = tmp.file("list" + std::to_string(n));
    orvotest::writeFile(f, tlv(0x31, tlv(0x30, entry)));
    CACache::init();
    // Starting from two entries makes the outcomes distinct: a successful load replaces them with
    // one, a refused load leaves two.
    ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
    cache.loadCACertList(f.c_str());
    if (n <= CACache::MAX_CA_CERTS) {
      ASSERT_EQ(1, CACache::getCACertListMax()) << n;
      EXPECT_EQ(n, cache.getCACertCount(0));
    } else {
      EXPECT_EQ(2, CACache::getCACertListMax()) << n << ": the list before the load stays";
    }
  }
}

// A hand-made trust-service status list of two providers (namespace prefixes as
// the lists carry them): every service certificate is imported.
TEST_F(TrustStore, TrustServiceListOfTwoProviders) {
  TempDir tmp;
  auto b64 = [](const std::string& pem) {
    // Drops the BEGIN and END lines and joins the rest into one base64 string. The double hyphen
    // keeps grep from taking the pattern for an option.
    std::string t = orvotest::run("grep -v -- '-----' '" + pem + "' | tr -d '\\n'").output;
    return t;
  };
  auto service = [&](const std::string& pem) {
    return "<tsl:TSPService><tsl:ServiceInformation><tsl:ServiceTypeIdentifier>x</tsl:ServiceTypeIdentifier>"
           "<tsl:ServiceDigitalIdentity><tsl:DigitalId><tsl:X509Certificate>" +
           b64(pem) + "</tsl:X509Certificate></tsl:DigitalId></tsl:ServiceDigitalIdentity>"
           "</tsl:ServiceInformation></tsl:TSPService>";
  };
  std::string head = "<?xml version=\"1.0\"?><tsl:TrustServiceStatusList xmlns:tsl=\"http://uri.etsi.org/02231/v2#\">"
                     "<tsl:SchemeInformation><tsl:TSLVersionIdentifier>3</tsl:TSLVersionIdentifier></tsl:SchemeInformation>"
                     "<tsl:TrustServiceProviderList>";
  // Two services under one provider and one under the next give three certificates with different
  // subjects, so a reader that stopped at the first service or the first provider would fall short
  // of three.
  std::string first = "<tsl:TrustServiceProvider><tsl:TSPInformation/><tsl:TSPServices>" + service(pki("root.pem")) +
                      service(pki("ca.pem")) + "</tsl:TSPServices></tsl:TrustServiceProvider>";
  std::string second = "<tsl:TrustServiceProvider><tsl:TSPServices>" + service(trustPki("root2.pem")) +
                       "</tsl:TSPServices></tsl:TrustServiceProvider>";
  std::string broken = "<tsl:TrustServiceProvider><tsl:TSPInformation/></tsl:TrustServiceProvider>";
  std::string tail = "</tsl:TrustServiceProviderList></tsl:TrustServiceStatusList>";
  orvotest::writeFile(tmp.file("tsl.xml"), head + first + second + tail);
  orvotest::writeFile(tmp.file("bad.xml"), head + first + broken + tail);
  ASSERT_TRUE(cache.initCACertListTSL(tmp.file("tsl.xml").c_str()));
  EXPECT_EQ(3, CACache::getCACertListMax());
  std::vector<unsigned char> s = fileBytes(pki("signer.der"));
  EXPECT_TRUE(cache.trustedCA(s.data(), s.size()));
  // A provider without services fails the list, also after complete ones.
  EXPECT_FALSE(cache.initCACertListTSL(tmp.file("bad.xml").c_str()));
  EXPECT_FALSE(cache.addCACertListTSL(tmp.file("missing.xml").c_str()));
}

// The 513th distinct name is refused; a further certificate of a known name is not.
TEST_F(TrustStore, FiveHundredTwelveNamesAtMost) {
  std::unique_ptr<Certificate> base = loadCert(pki("root.der"));
  ASSERT_TRUE(base);
  for (int i = 0; i < CACache::MAX_CA; ++i) {
    std::unique_ptr<Certificate> c(base->clone());
    // The certificate information is an object the caller owns, separate from the certificate, so
    // the new subject takes effect only once it is set back.
    std::unique_ptr<CertificateInfo> info(c->getCertInfo());
    std::unique_ptr<Name> n = nameOf("o=Orvo,cn=CA " + std::to_string(i));
    info->setSubject(n.get());
    c->setCertInfo(info.get());
    ASSERT_TRUE(cache.addCACert(c.get())) << i;
  }
  std::unique_ptr<Certificate> extra(loadCert(pki("ca.der")));
  // All entries are taken by the generated names, so this certificate's subject would need one
  // more and is refused; the count stays at the limit.
  EXPECT_FALSE(cache.addCACert(extra.get()));
  EXPECT_EQ(CACache::MAX_CA, CACache::getCACertListMax());
  std::unique_ptr<Certificate> again(base->clone());
  std::unique_ptr<CertificateInfo> info(again->getCertInfo());
  // The loop already made this name when i was 7, so the certificate joins an existing entry and
  // needs no new one.
  std::unique_ptr<Name> n = nameOf("o=Orvo,cn=CA 7");
  info->setSubject(n.get());
  again->setCertInfo(info.get());
  EXPECT_TRUE(cache.addCACert(again.get()));
}

TEST_F(TrustStore, SaveOnAFullFileSystemKeepsThePreviousFile) {
  TempDir tmp;
  std::string mnt = tmp.file("small");
  mkdir(mnt.c_str(), 0700);
  // Mounting needs privileges that a test run may lack, so the same promise is checked in one of
  // two ways.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    // No mount allowed: a file size limit makes the disk "full" for a child.
    ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
    std::string f = tmp.file("caCertsList");
    ASSERT_TRUE(cache.saveCACertList(f.c_str()));
    std::vector<unsigned char> before = readFile(f);
    // The size limit and the ignored signal would stay with the process, so they are confined to a
    // child.
    pid_t child = fork();
    if (child == 0) {
      // By default this signal kills a process that writes past the limit. Ignored, it lets the
      // write fail with an error that the save can report.
      signal(SIGXFSZ, SIG_IGN);
      rlimit l{1024, 1024};
      setrlimit(RLIMIT_FSIZE, &l);
      cache.addCACert(trustPki("root2.der").c_str());
      // The exit code is turned round: 0 means the save failed as wanted. Leaving by _exit skips
      // destructors, so the child does not remove the scratch folder the parent still uses.
      _exit(cache.saveCACertList(f.c_str()) ? 1 : 0);
    }
    // The starting value does not count as a normal exit, so a fork or wait that fails also fails
    // the check below.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail";
    EXPECT_EQ(before, readFile(f));
    return;
  }
  // A failed assertion returns early, so the unmount sits in a destructor. Being declared after
  // the scratch folder, it runs first and the folder can then be removed.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
  std::string f = mnt + "/caCertsList";
  ASSERT_TRUE(cache.saveCACertList(f.c_str()));
  std::vector<unsigned char> before = readFile(f);
  // Asks for 64 blocks of 4 KiB, 256 KiB in all, on a 64 KiB file system. The command is meant to
  // run out of space, so its result is ignored.
  run("dd if=/dev/zero of='" + mnt + "/fill' bs=4k count=64 2>/dev/null");
  // Changes the list, so a save that did get through would leave bytes different from those kept
  // above.
  ASSERT_TRUE(cache.addCACert(trustPki("root2.der").c_str()));
  EXPECT_FALSE(cache.saveCACertList(f.c_str()));
  EXPECT_EQ(before, readFile(f));
  orvotest::CommandResult ls = run("ls '" + mnt + "'");
  EXPECT_EQ("caCertsList\nfill\n", ls.output);  // no work file left behind
}

TEST_F(TrustStore, AUserWhoCannotWriteGetsFalse) {
  TempDir tmp;
  ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
  // The parent folders do not exist, so the save fails even for a user who may write everywhere.
  EXPECT_FALSE(cache.saveCACertList(tmp.file("no/such/folder/caCertsList").c_str()));
  EXPECT_FALSE(cache.saveCRLCache(tmp.file("no/such/folder/crlCache").c_str()));
}

// A loader never sees half a file while another process saves over it.
TEST_F(TrustStore, LoaderBesideASaverSeesWholeFiles) {
  TempDir tmp;
  std::string f = tmp.file("caCertsList");
  ASSERT_TRUE(cache.initCACertListPEM(pki("chain.pem").c_str()));
  ASSERT_TRUE(cache.saveCACertList(f.c_str()));
  // After the fork each process has its own copy of the class-wide list. The child's resets do not
  // reach the parent; the two meet only in the file.
  pid_t child = fork();
  if (child == 0) {
    CACache saver(&d.device);
    for (int i = 0; i < 200; ++i) {
      CACache::init();
      saver.initCACertListPEM(pki("chain.pem").c_str());
      // Even rounds save two entries and odd rounds three, so the file keeps changing and the
      // loader may rightly see either count.
      if (i % 2) saver.addCACert(trustPki("root2.der").c_str());
      saver.saveCACertList(f.c_str());
    }
    _exit(0);
  }
  int bad = 0;
  for (int i = 0; i < 200; ++i) {
    CACache::init();
    ASSERT_TRUE(cache.loadCACertList(f.c_str()));
    int n = CACache::getCACertListMax();
    if (n != 2 && n != 3) ++bad;
  }
  int status = 0;
  // Waits until the saver has finished before the scratch folder goes, since the child is still
  // writing there.
  waitpid(child, &status, 0);
  EXPECT_EQ(0, bad);
}

// Through the library API: an import saves the list (0644) and a later start
// reads it; a list that cannot be saved reports false and verification goes on.
TEST(TrustAPI, ImportSavesAndTrustedCAReadsTheFile) {
  TempDir tmp;
  std::string folder = tmp.path();
  std::string log = tmp.file("log");
  // The calls take writable character pointers, hence the address of the first character instead
  // of c_str().
  ASSERT_TRUE(init(&folder[0], nullptr, &log[0], 2));
  std::string chain = pki("chain.pem");
  EXPECT_EQ(1, importCACertsListPEM(&chain[0]));
  struct stat st;
  ASSERT_EQ(0, stat(tmp.file("caCertsList").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  std::vector<unsigned char> signer = readFile(pki("signer.der"));
  // Starts the library again on the same folder, so the answers below rest on the list saved
  // there.
  ASSERT_TRUE(init(&folder[0], nullptr, &log[0], 2));
  EXPECT_EQ(1, trustedCA(signer.data(), signer.size()));
  std::vector<unsigned char> other = readFile(trustPki("signer-root2.der"));
  EXPECT_EQ(0, trustedCA(other.data(), other.size()));
  std::string missing = tmp.file("no/such/folder");
  ASSERT_TRUE(init(&missing[0], nullptr, &log[0], 2));
  EXPECT_EQ(0, importCACertsListPEM(&chain[0]));  // not saved (5153) ...
  // The folder does not exist, so there is no file to read the list from: this answer comes from
  // the list in memory.
  EXPECT_EQ(1, trustedCA(signer.data(), signer.size()));  // ... but in use
  EXPECT_EQ(1, updateCRLCache());
  // This test has no fixture to clean up after it, so it empties the shared list itself.
  CACache::init();
}

TEST(HTTPDate, TheThreeFormsAndBadTexts) {
  // The expected text is a two-digit year, month, day, hour, minute, second and Z. For example, 22
  // Oct 2013 10:15:00 becomes 131022101500Z.
  struct Row {
    const char* text;
    const char* utc;  // null: no date
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "941106084937Z"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "941106084937Z"},
      {"Sun Nov  6 08:49:37 1994", "941106084937Z"},
      {"Tue, 22 Oct 2013 10:15:00 GMT", "131022101500Z"},
      {"thu, 01 jan 1970 00:00:01 gmt", "700101000001Z"},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", nullptr},
      {"", nullptr},
      {"GMT", nullptr},
      {"Sun, 06 Nov 1994 08:49 GMT", nullptr},
      {",,,,,,,", nullptr},
  };
  for (const Row& row : rows) {
    // The caller owns the returned time; a null pointer means the text held no usable date.
    std::unique_ptr<X500Time> t(CACache::readHTTPDate(row.text));
    if (!row.utc) {
      EXPECT_FALSE(t) << row.text;
      continue;
    }
    ASSERT_TRUE(t) << row.text;
    EXPECT_STREQ(row.utc, t->_getValue()) << row.text;
  }
  EXPECT_FALSE(CACache::readHTTPDate(nullptr));
}

TEST(SerialText, MagnitudeBytesOfTheHexForm) {
  std::string b;
  EXPECT_TRUE(trust::serialBytes("0F", &b));
  EXPECT_EQ(std::string("\x0f", 1), b);
  // The string still holds the byte from the call before, so finding it empty shows that the
  // output is replaced, not appended to. Zero has no magnitude bytes.
  EXPECT_TRUE(trust::serialBytes("0", &b));
  EXPECT_TRUE(b.empty());
  // The form is strict: whole pairs of upper-case digits, no sign and no leading zero byte. Each
  // number thus has one spelling, and 000F is refused because 0F already stands for it.
  EXPECT_FALSE(trust::serialBytes("F", &b));
  EXPECT_FALSE(trust::serialBytes("0f", &b));
  EXPECT_FALSE(trust::serialBytes("-0F", &b));
  EXPECT_FALSE(trust::serialBytes("000F", &b));
}

// The key usages a signer's certificate needs: nonRepudiation, and an extended
// key usage (when the certificate has one) that allows signing documents
// (RFC 5280 4.2.1.12); a time-stamp authority needs its own purpose.
TEST_F(TrustStore, ExtendedKeyUsageThatExcludesSigningRefusesTheSigner) {
  const char* const TIME_STAMPING = "1.3.6.1.5.5.7.3.8";
  struct Row {
    std::vector<const char*> usages;  // the extension's list; none: no extension
    // Separates a certificate without the extension, which is accepted, from one whose extension
    // is an empty list, which is refused.
    bool extension;
    // Key usage bits count from the top of the byte: 0x80 is digitalSignature, asked of the
    // time-stamp rows, and 0x40 is nonRepudiation, asked of signers.
    unsigned char mask;
    // Null applies the rule for document signers, with its several accepted usages; otherwise this
    // one usage must be in the list. The two refusals carry different codes, 5129 and 5187.
    const char* purpose;
    bool ok;
    unsigned long code;
  } rows[] = {
      {{}, false, 0x40, nullptr, true, CertVerifier::NO_ERROR},
      {{"1.3.6.1.5.5.7.3.4"}, true, 0x40, nullptr, true, CertVerifier::NO_ERROR},       // e-mail protection
      {{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.36"}, true, 0x40, nullptr, true, CertVerifier::NO_ERROR},  // documentSigning
      {{"2.5.29.37.0"}, true, 0x40, nullptr, true, CertVerifier::NO_ERROR},             // any purpose
      {{"1.3.6.1.4.1.311.10.3.12"}, true, 0x40, nullptr, true, CertVerifier::NO_ERROR}, // Microsoft document signing
      {{TIME_STAMPING}, true, 0x40, nullptr, false, 5129},
      {{"1.3.6.1.5.5.7.3.9"}, true, 0x40, nullptr, false, 5129},  // OCSP signing
      {{}, true, 0x40, nullptr, false, 5129},                     // an empty list allows nothing
      {{TIME_STAMPING}, true, 0x80, TIME_STAMPING, true, CertVerifier::NO_ERROR},
      {{"1.3.6.1.5.5.7.3.4"}, true, 0x80, TIME_STAMPING, false, 5187},
  };
  // Both bits are set, so either mask is satisfied (0xC0 & 0x40 is 0x40) and each row's result
  // depends on the extended usages alone.
  const unsigned char keyUsage[] = {0xC0};  // digitalSignature, nonRepudiation
  for (const Row& r : rows) {
    OIDList list;
    for (const char* u : r.usages) list.addOID(u);
    // A new verifier for each row keeps an error code from an earlier row out of the comparison.
    CertVerifier verifier(&d.device, &cache);
    EXPECT_EQ(verifier.checkKeyUsages(keyUsage, r.mask, r.extension ? &list : nullptr, r.purpose), r.ok)
        << (r.usages.empty() ? "-" : r.usages[0]);
    if (!r.ok) {
      EXPECT_EQ(verifier.getErrCode(), r.code) << (r.usages.empty() ? "-" : r.usages[0]);
    }
  }
}

}  // namespace
