// The free-function API in its calling order: init and its paths, options,
// one report over several verifications, the refusals of a library whose
// checks are not in place yet (never "OK"), the remote-server refusal, the CA
// list functions' guards and version information.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "ProVer.h"
#include "ResultCodes.h"
#include "SharedFolders.h"
#include "verifier_test_support.h"

using namespace vtest;
using orvotest::TempDir;

namespace {

using vtest::c;


// Verifies into a report file of the scratch folder and gives its text.
std::string verifyToFile(const TempDir& dir, const std::string& input, const char* second = nullptr,
                         unsigned char* result = nullptr) {
  std::string report = dir.file("pvlog.xml");
  setOutput(c(report));
  setFlatOutput(0);
  unsigned char r = verifyDocument(c(input), const_cast<char*>(second), false);
  if (result) *result = r;
  return readText(report);
}

}  // namespace

TEST(Api, VersionBeforeInit) {
  EXPECT_STREQ(getVersion(), "3.3.15");
  testing::internal::CaptureStdout();
  int n = printVersion();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\tproVer Release 3.3.15\n");
  EXPECT_EQ(n, 24);
}

TEST(Api, InitNamesTheListFilesAndResetsTheOutput) {
  struct Case {
    const char* ca;
    const char* crl;
    const char* caList;
    const char* crlCache;
  } cases[] = {
      {nullptr, nullptr, "./caCertsList", "./crlCache"},
      {"/etc/ca", nullptr, "/etc/ca/caCertsList", "/etc/ca/crlCache"},
      {"/etc/ca", "/var/crl", "/etc/ca/caCertsList", "/var/crl/crlCache"},
  };
  for (const Case& k : cases) {
    setOutput(c("/tmp/chosen-before-init.xml"));
    ASSERT_TRUE(init(const_cast<char*>(k.ca), const_cast<char*>(k.crl), nullptr, 2));
    EXPECT_STREQ(caCertsListName, k.caList);
    EXPECT_STREQ(crlCacheName, k.crlCache);
    EXPECT_STREQ(reportFilename, "") << "init keeps a report file chosen before it";
    EXPECT_EQ(downloadCRL, 2);
    EXPECT_EQ(loadedCACertList, 0);
  }
}

TEST(Api, OptionsReachTheVariablesAndTheRoot) {
  TempDir dir;
  ASSERT_TRUE(init(c(dir.path()), nullptr, 0, 0, 4, 4));
  EXPECT_EQ(downloadCRL, 4);
  EXPECT_EQ(checkCRLPKCS7, 0);
  EXPECT_EQ(checkCRLTS, 0);
  EXPECT_EQ(logLevel, 0);
  setCheckJuly2011Constraint(2);
  skipJuly2011ConstraintCheck(false);
  EXPECT_EQ(checkJuly2011Constraint, 2);
  skipJuly2011ConstraintCheck(true);
  EXPECT_EQ(checkJuly2011Constraint, 0);
  setLogLevel(9);
  EXPECT_EQ(logLevel, 7);
  setLogLevel(255);
  setCheckCACRL(false);
  setCheckEncapsulatedSigs(2);
  std::string text = verifyToFile(dir, fixture("zero.bin"));
  EXPECT_NE(text.find("controlloSHA1Luglio2011=\"disabilitato\""), std::string::npos) << text;
  EXPECT_NE(text.find("controlloFirmeAnnidiate=\"annidato\""), std::string::npos) << text;
  EXPECT_EQ(text.find("downloadCRL="), std::string::npos) << "all revocation checks are off:\n" << text;
  setCheckCACRL(true);
  setCheckEncapsulatedSigs(1);
  setCheckJuly2011Constraint(2);
}

TEST(Api, OneReportOverSeveralVerifications) {
  TempDir dir;
  ASSERT_TRUE(init(c(dir.path()), nullptr, 2));
  std::string report = dir.file("pvlog.xml");
  setOutput(c(report));
  setFlatOutput(0);
  EXPECT_FALSE(verifyDocuments(c(fixture("short127.bin")), nullptr, false));
  EXPECT_FALSE(verifyDocuments(c(fixture("bad-b64.p7m")), nullptr, false));
  ASSERT_TRUE(printResults());
  EXPECT_FALSE(printResults()) << "a second print has no report to print";
  std::string text = readText(report);
  EXPECT_EQ(count(text, "<proVer "), 1u);
  EXPECT_EQ(count(text, "<signedData filename="), 2u) << text;
  EXPECT_EQ(schemaCheck(report), "");
  // deleteResults drops a report without printing it.
  remove(report.c_str());
  verifyDocuments(c(fixture("zero.bin")), nullptr, false);
  deleteResults();
  EXPECT_FALSE(printResults());
  struct stat st;
  EXPECT_NE(stat(report.c_str(), &st), 0);
}

// Files the library's empty CA list cannot vouch for, and files that hold no
// signature of their kind: each verdict "KO" with its text, never "OK".
TEST(Api, UntrustedOrUnsignedFilesAreRefused) {
  struct Case {
    const char* input;
    const char* document;
    bool result;
    unsigned long code;
    const char* text;
  } cases[] = {
      {"attached.p7m", nullptr, true, 5228, "Busta crittografica non conforme alla normativa vigente"},
      {"keyid.p7m", nullptr, true, 5228, "Busta crittografica non conforme alla normativa vigente"},
      {"doc.tsr", "doc.txt", false, 5130, "Certificato di CA non trovato"},
      {"attached.p7m", "attached.p7m.tsr", false, 5228, "Certificato di CA non trovato"},
      {"python.m7m", nullptr, false, 5228, "Certificato di CA non trovato"},
      {"signed.tsd", nullptr, false, 5228, "Certificato di CA non trovato"},
      // a header and "%%EOF" but no cross-reference section: not a readable PDF
      {"doc.pdf", nullptr, true, 5207, "File non conforme allo standard PDF 1.4"},
      {"plain.xml", nullptr, false, 5205, "Il file non contiene nessuna XML Signature"},
      {"zero.bin", nullptr, false, 5122, "Non e' possibile leggere il file"},
      {"bad-b64.p7m", nullptr, false, 5184, "File di input con formato non conosciuto"},
  };
  TempDir dir;
  ASSERT_TRUE(init(c(dir.path()), nullptr, 2));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    unsigned char r = 0;
    std::string doc = k.document ? fixture(k.document) : "";
    std::string text = verifyToFile(dir, fixture(k.input), k.document ? doc.c_str() : nullptr, &r);
    EXPECT_EQ(r != 0, k.result);
    EXPECT_EQ(getErrorCode(), k.code);
    EXPECT_NE(text.find(std::string("<errorMessage>") + k.text), std::string::npos) << text;
    EXPECT_EQ(text.find("<status>OK"), std::string::npos) << text;
    EXPECT_EQ(schemaCheck(dir.file("pvlog.xml")), "");
  }
}

TEST(Api, UnreachableServerEndsTheReportBeforeTheFile) {
  TempDir dir;
  ASSERT_TRUE(init(c(dir.path()), nullptr, 2));
  setServer(c("127.0.0.1"), 1);
  EXPECT_EQ(standAlone, 0);
  EXPECT_TRUE(addCACert(c(fixture("doc.txt")))) << "server mode adds nothing and says yes";
  unsigned char r = 1;
  std::string text = verifyToFile(dir, fixture("attached.p7m"), nullptr, &r);
  EXPECT_FALSE(r);
  EXPECT_EQ(count(text, "<errorMessage>proVerServer non e' raggiungibile</errorMessage>"), 2u) << text;
  EXPECT_EQ(text.find("<signedData"), std::string::npos) << text;
  EXPECT_EQ(schemaCheck(dir.file("pvlog.xml")), "");
  setServer(nullptr, 0);
  EXPECT_EQ(standAlone, 0xFF);
  EXPECT_FALSE(addCACert(c(fixture("doc.txt"))));
}

// An unsigned list that detection misses (a line feed before its root, no
// declaration) is never imported: only an XML file whose signature verified is.
TEST(Api, StatusListImportNeedsAVerifiedXMLSignature) {
  TempDir dir;
  ASSERT_TRUE(init(c(dir.path()), nullptr, 2));
  EXPECT_FALSE(importCACertsListTSL(c(fixture("doc.txt")), nullptr));
  std::string list = dir.file("tsl.xml");
  orvotest::writeFile(list, "\n<TrustServiceStatusList>" + std::string(200, ' ') + "</TrustServiceStatusList>\n");
  // A clean verification first leaves the code at "no error".
  init(c(dir.path()), nullptr, 2);
  ASSERT_EQ(getErrorCode(), resultcodes::NO_ERROR);
  EXPECT_FALSE(importCACertsListTSL(c(list), c(fixture("doc.txt"))));
  struct stat st;
  EXPECT_NE(stat(caCertsListName, &st), 0) << "a list was saved";
}

TEST(Api, PrintResultsFailsWhenTheReportCannotBeWritten) {
  TempDir dir;
  ASSERT_TRUE(init(c(dir.path()), nullptr, 2));
  std::string report = dir.file(std::string(250, 'p'));
  orvotest::writeFile(report, std::string("<earlier/>"));
  setOutput(c(report));
  verifyDocuments(c(fixture("zero.bin")), nullptr, false);
  EXPECT_FALSE(printResults());
  EXPECT_EQ(getErrorCode(), resultcodes::OUTPUT_FILE);
  struct stat st;
  EXPECT_NE(stat(report.c_str(), &st), 0) << "the earlier report stayed under the name";
  std::string tooLong = "/" + std::string(4100, 'x');
  setOutput(c(tooLong));
  verifyDocuments(c(fixture("zero.bin")), nullptr, false);
  EXPECT_FALSE(printResults());
  EXPECT_EQ(getErrorCode(), resultcodes::OUTPUT_FILE);
}

// The report given a device, a FIFO, the way /dev/stdout leads (a name under
// /proc), a link of another user or a folder: written in place where a Unix
// tool writes, the device and FIFO still what they were, a planted link's
// target untouched, a folder refused with its reason and code in the log.
TEST(Api, ReportGoesToDevicesFifosAndLinksAsUnixToolsWrite) {
  TempDir dir;
  std::string logFile = dir.file("LOGproVer.log");
  ASSERT_TRUE(init(c(dir.path()), c(logFile), 2));
  setLogLevel(6);
  auto report = [&](const std::string& to) {
    setOutput(c(to));
    verifyDocuments(c(fixture("zero.bin")), nullptr, false);
    return printResults() != 0;
  };
  const std::string device = dir.file("null");
  if (orvotest::makeNullDevice(device)) {
    EXPECT_TRUE(report(device));
    EXPECT_TRUE(orvotest::isCharDevice(device));
  }
  const std::string fifo = dir.file("fifo"), got = dir.file("got");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t reader = orvotest::startFifoReader(fifo, got);
  EXPECT_TRUE(report(fifo));
  EXPECT_TRUE(orvotest::waitFifoReader(reader));
  EXPECT_NE(readText(got).find("<proVer"), std::string::npos);
  EXPECT_TRUE(orvotest::isFifo(fifo));

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const std::string stdoutLink = dir.file("stdout");
  ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(pipeFds[1])).c_str(), stdoutLink.c_str()), 0);
  EXPECT_TRUE(report(stdoutLink));
  close(pipeFds[1]);
  std::string piped;
  char block[4096];
  for (ssize_t n; (n = read(pipeFds[0], block, sizeof block)) > 0;) piped.append(block, static_cast<size_t>(n));
  close(pipeFds[0]);
  EXPECT_NE(piped.find("<proVer"), std::string::npos);
  EXPECT_TRUE(orvotest::isLink(stdoutLink));

  if (orvotest::plantingUnavailable().empty()) {
    orvotest::SharedFolders places;
    const std::string victim = places.file("victim"), planted = places.shared("pvlog.xml");
    orvotest::writeFile(victim, std::string("keep"));
    ASSERT_TRUE(orvotest::plantLink(victim, planted));
    EXPECT_TRUE(report(planted));
    EXPECT_EQ(readText(victim), "keep");
    EXPECT_TRUE(orvotest::isRegular(planted));
  }

  const std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(report(folder));
  const std::string log = readText(logFile);
  EXPECT_NE(log.find("\"" + folder + "\": è una cartella, non un file (errno 21)"), std::string::npos) << log;
  setLogLevel(255);
}

// A report or an extracted content that cannot be written is the caller's to
// see: the result stays that of the verification (the file was read and its
// signature verified), the code becomes the output file's and the log line names
// the file and why. The names are tried by a user who is not root, for whom
// they are refused (root writes in any folder and replaces any link).
TEST(Api, UnwrittenOutputsAreTheCallersToSee) {
  orvotest::SharedFolders places;
  const bool asRoot = geteuid() == 0;
  const unsigned user = orvotest::kOtherUid + 1;
  const std::string input = places.shared("contratto.txt.p7m");
  orvotest::writeFile(input, orvotest::readFile(orvotest::pki("signed-cades.p7m")));
  chmod(input.c_str(), 0644);

  const std::string folder = places.file("cartella");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string socketName = places.file("report.sock");
  const int socketFd = orvotest::bindSocket(socketName);
  ASSERT_GE(socketFd, 0);
  // Root's folder, which the user may read but not write.
  const std::string readOnly = places.file("sola-lettura");
  ASSERT_EQ(mkdir(readOnly.c_str(), 0755), 0);
  if (!asRoot) chmod(readOnly.c_str(), 0555);
  const std::string planted = places.shared("pvlog.xml");
  const bool planting = asRoot && orvotest::plantingUnavailable().empty();
  if (planting) {
    ASSERT_TRUE(orvotest::plantLink(places.file("victim"), planted));
  }
  // The content folder of the extraction, the user's, with a folder at the content's name.
  const std::string out = places.shared("estratti");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out + "/contratto.txt").c_str(), 0755), 0);
  if (asRoot) {
    ASSERT_EQ(chown(out.c_str(), user, user), 0);
  }

  struct Case {
    const char* what;
    std::string report, second, refused, why;
  } cases[] = {
      {"the report's name a folder", folder, "", folder, "è una cartella, non un file (errno 21)"},
      {"the report's name a socket", socketName, "", socketName, "è un socket, non un file (errno 6)"},
      {"the report's name another user's link in a sticky folder", planted, "", planted,
       "è un collegamento simbolico di un altro utente in una cartella condivisa e non può essere sostituito "
       "(errno 1)"},
      {"the report's name in a read-only folder", readOnly + "/pvlog.xml", "", readOnly + "/pvlog.xml",
       std::string(strerror(EACCES)) + " (errno 13)"},
      {"the content's name a folder", places.shared("report.xml"), out, out + "/contratto.txt",
       "è una cartella, non un file (errno 21)"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.report == planted && !planting) {
      std::cout << "not tried: " << k.what << " (" << orvotest::plantingUnavailable() << ")\n";
      continue;
    }
    const std::string log = places.shared("proVer-" + std::to_string(++n) + ".log");
    const std::string seen = places.shared("seen-" + std::to_string(n));
    auto verifyAsUser = [&]() -> int {
      if (!init(c(places.sticky()), c(log), 2)) return 1;
      setLogLevel(6);
      addCACert(c(orvotest::pki("root.pem")));
      addCACert(c(orvotest::pki("ca.pem")));
      setCheckCRL(false);
      setCheckCRLTS(false);
      setCheckCACRL(false);
      setOutput(c(k.report));
      const unsigned char r = verifyDocument(c(input), k.second.empty() ? nullptr : c(k.second), true);
      orvotest::writeFile(seen, std::to_string(r) + " " + std::to_string(getErrorCode()));
      setLogLevel(255);
      return 0;
    };
    ASSERT_EQ(asRoot ? orvotest::runAs(user, verifyAsUser) : verifyAsUser(), 0);
    EXPECT_EQ(readText(seen), "1 5139") << "result and code";
    const std::string line = "Non e' possibile aprire il file di output: \"" + k.refused + "\": " + k.why;
    EXPECT_NE(readText(log).find(line), std::string::npos) << "wanted: " << line << "\nlog:\n" << readText(log);
  }
  close(socketFd);
}

TEST(Api, VerificationTimeInTheFutureMeansNow) {
  Device d;
  DocVerifier v(&d.device, nullptr);
  X500Time future;
  future.setUTCValue("491231235959Z");
  v.setVerificationTime(&future);
  EXPECT_EQ(v._getVerificationTime(), nullptr);
  EXPECT_EQ(v.getErrCode(), 5226u);
  X500Time past;
  past.setUTCValue("200101120000Z");
  v.setVerificationTime(&past);
  ASSERT_NE(v._getVerificationTime(), nullptr);
  EXPECT_EQ(v._getVerificationTime()->getClockValue(), past.getClockValue());
  TempDir dir;
  ASSERT_TRUE(init(c(dir.path()), nullptr, 2));
  setVerificationTime(c("not a time"));
  setVerificationTime(c("2001011200Z"));
  setVerificationTime(nullptr);
}

TEST(Api, RefusalsReachTheLogOnlyWhileLoggingIsOn) {
  TempDir dir;
  std::string logFile = dir.file("LOGproVer.log");
  ASSERT_TRUE(init(c(dir.path()), c(logFile), 2));
  verifyToFile(dir, fixture("zero.bin"));
  struct stat st;
  EXPECT_NE(stat(logFile.c_str(), &st), 0) << "a line was logged before setLogLevel";
  setLogLevel(6);
  verifyToFile(dir, fixture("zero.bin"));
  std::string log = readText(logFile);
  EXPECT_NE(log.find("ProVer["), std::string::npos) << log;
  EXPECT_NE(log.find("Input File: " + fixture("zero.bin")), std::string::npos) << log;
  EXPECT_NE(log.find("Non e' possibile leggere il file"), std::string::npos) << log;
  setLogLevel(255);
}

// The system's list joins the user's own in memory; the user's file holds what
// the user imported alone, and the system's file is never written.
TEST(Api, SystemCAListJoinsTheUsersOwnAndStaysUnwritten) {
  TempDir sys, user, fresh;
  ASSERT_TRUE(init(c(sys.path()), nullptr, 3));
  ASSERT_TRUE(importCACertsListPEM(c(orvotest::pki("root.pem"))));
  const std::string systemList = sys.file("caCertsList");
  const orvotest::Bytes before = orvotest::readFile(systemList);
  const orvotest::Bytes intermediate = orvotest::readFile(orvotest::pki("ca.der"));
  orvotest::Bytes leaf = orvotest::readFile(orvotest::pki("signer.der"));

  // A user with no list of their own trusts the system's CAs, and gets no file.
  ASSERT_TRUE(init(c(fresh.path()), nullptr, 3));
  setSystemCAList(c(systemList));
  orvotest::Bytes der = intermediate;
  EXPECT_TRUE(trustedCA(der.data(), der.size())) << "the root of the system list";
  EXPECT_EQ(getCACertsCount(), 1);
  struct stat st;
  EXPECT_NE(stat(fresh.file("caCertsList").c_str(), &st), 0);

  // The user imports the intermediate CA: both lists count, the file holds one.
  ASSERT_TRUE(init(c(user.path()), nullptr, 3));
  setSystemCAList(c(systemList));
  ASSERT_TRUE(importCACertsListPEM(c(orvotest::pki("ca.pem"))));
  EXPECT_EQ(getCACertsCount(), 2);
  EXPECT_TRUE(trustedCA(der.data(), der.size()));
  EXPECT_TRUE(trustedCA(leaf.data(), leaf.size())) << "issued by the user's CA";
  ASSERT_TRUE(init(c(user.path()), nullptr, 3));
  setSystemCAList(nullptr);
  EXPECT_EQ(getCACertsCount(), 1) << "the user's file holds the import alone";
  EXPECT_FALSE(trustedCA(der.data(), der.size())) << "the root is the system's only";
  // A certificate both lists hold is counted once.
  ASSERT_TRUE(init(c(fresh.path()), nullptr, 3));
  setSystemCAList(c(systemList));
  ASSERT_TRUE(importCACertsListPEM(c(orvotest::pki("root.pem"))));
  EXPECT_EQ(getCACertsCount(), 1);
  EXPECT_EQ(getCACertsCertCount(0), 1);
  EXPECT_EQ(orvotest::readFile(systemList), before);
}
