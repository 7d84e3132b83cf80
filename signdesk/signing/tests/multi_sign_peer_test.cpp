// Co-signing, countersigning and multiple signing on a SoftHSM2 token holding two
// keys (the test signer under CKA_ID "ABC", the authentication certificate under
// "AB"), checked with openssl: every envelope verifies against the test chain with
// its content, and a countersignature sits in the chosen signer only.
#include "CardSession.h"
#include "CounterSigning.h"
#include "CountingLibrary.h"
#include "MultiSigning.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <CadesAddSign.h>
#include <CadesSign.h>
#include <kvcrypto.h>

#include "KvTestSupport.h"

#include <string>
#include <vector>

using signdesk::CardSession;
using signdesk::CardSettings;

namespace {

// Returns an empty array for a file that cannot be opened as well as for an empty one, so a test
// that needs content must check for it.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using sdtest::CountingLibrary;

// Gives each test its own token, work folder and settings. The envelopes are made through the card
// code, then judged with openssl as an independent reader.
class MultiSignPeerTest : public ::testing::Test {
 protected:
  // The key identifiers are written in hex: 414243 is the bytes of "ABC" and 4142 those of "AB",
  // the names the tests pass when signing.
  MultiSignPeerTest() : token_("TestCard", "signer:414243 auth:4142") {
    ini_ = work_.file("signdesk.ini");
    // Turns off the notice about a certificate near its end, which would otherwise wait for a user
    // in the middle of a run.
    QSettings(ini_, QSettings::IniFormat).setValue("notifyExpiryCert", "0");
    settings_.tokenMode = true;
    settings_.module = kvtest::kSoftHsm;
    // The slot number comes from the token just created, since SoftHSM2 assigns it when the token
    // is initialised.
    settings_.slot = static_cast<unsigned int>(token_.slot());
    settings_.settingsPath = ini_;
  }
  static QByteArray pem(const char* name) { return readAll(QString::fromStdString(orvotest::pki(name))); }
  // Returns the text of the command, with errors mixed in, and not its status. Callers judge by
  // that text or by the file the command leaves.
  static std::string cms(const QString& args) {
    return orvotest::run("openssl cms " + args.toStdString() + " 2>&1", true).output;
  }
  // openssl's verification against the test chain; the content it extracts.
  QByteArray verified(const QString& envelope) {
    const QString out = work_.file("verified.out");
    // Without this, a failed verification could return the content extracted by an earlier call.
    QFile::remove(out);
    // -purpose any keeps openssl from applying its S/MIME purpose check to the signers'
    // certificates, and -binary keeps the content free of line-end conversion.
    const orvotest::CommandResult r = orvotest::run(
        "openssl cms -verify -binary -inform DER -in '" + envelope.toStdString() + "' -CAfile '" +
            orvotest::pki("chain.pem") + "' -purpose any -out '" + out.toStdString() + "' 2>&1",
        true);
    EXPECT_EQ(r.status, 0) << envelope.toStdString() << ": " << r.output;
    return readAll(out);
  }
  // Counts the label that openssl prints once for each signer. The step ++at moves past the match
  // just found, or the search would find it again for ever.
  int signerInfos(const QString& envelope) {
    const std::string print = cms("-cmsout -print -inform DER -in '" + envelope + "'");
    int n = 0;
    for (size_t at = 0; (at = print.find("signatureAlgorithm:", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  // doc signed into env by "ABC", then co-signed by secondKeyId after pauseMs.
  void signTwice(const QString& doc, const QString& env, const char* secondKeyId, unsigned long pauseMs) {
    QString message;
    CardSession s(settings_, {});
    // A fatal assertion here leaves only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(s.run(kvtest::kPin, pem("signer.pem"), [&] {
      return kvSignFileLite("ABC", doc.toLocal8Bit().constData(), env.toLocal8Bit().constData());
    }, message), 0) << message.toStdString();
    // The signing time counts whole seconds, so a pause of 1100 ms is enough to make the second
    // one later.
    if (pauseMs) QThread::msleep(pauseMs);
    // kvAddSignLite changes env in place. The certificate given to run() is the test signer's in
    // both steps, even when secondKeyId names the other key.
    ASSERT_EQ(s.run(kvtest::kPin, pem("signer.pem"),
                    [&] { return kvAddSignLite(secondKeyId, env.toLocal8Bit().constData()); }, message),
              0)
        << message.toStdString();
  }

  // Declared first, so the token is built before the constructor body asks for its slot and is
  // destroyed last.
  kvtest::SoftHsmToken token_;
  sdtest::TempFolder work_;
  QString ini_;
  CardSettings settings_;
};

TEST_F(MultiSignPeerTest, CoSignedEnvelopeGetsTheCountersignatureInTheChosenSignerOnly) {
  const QByteArray body("documento da firmare due volte\n");
  const QString doc = work_.write("doc.txt", body);
  const QString env = work_.file("doc.txt.p7m");
  ASSERT_NO_FATAL_FAILURE(signTwice(doc, env, "AB", 0));
  EXPECT_EQ(signerInfos(env), 2);
  EXPECT_EQ(verified(env), body);

  const QVector<signdesk::EnvelopeSigner> signers = signdesk::envelopeSigners(env);
  ASSERT_EQ(signers.size(), 2);
  // Two keys with two certificates, so the holders' names differ.
  EXPECT_NE(signers[0].name, signers[1].name);
  EXPECT_TRUE(signers[1].certificate.endsWith('\n'));

  // The test signer countersigns the second signer.
  const signdesk::CounterSignOutcome out = signdesk::counterSignDoc(
      settings_, env, kvtest::kPin, pem("signer.pem"), "ABC", signers[1], {});
  ASSERT_EQ(out.result, 0) << out.message.toStdString();
  EXPECT_EQ(verified(env), body);
  EXPECT_EQ(signdesk::envelopeSigners(env).size(), 2) << "a countersigner is not offered";

  const std::string print = cms("-cmsout -print -inform DER -in '" + env + "'");
  // Searches from one character past the first match to reach the label of the second signer. The
  // attributes of a signer are printed after its signatureAlgorithm, so a countersignature beyond
  // this point belongs to the second.
  const size_t second = print.find("signatureAlgorithm:", print.find("signatureAlgorithm:") + 1);
  const size_t counter = print.find("countersignature");
  ASSERT_NE(counter, std::string::npos) << print;
  EXPECT_EQ(print.find("countersignature", counter + 1), std::string::npos) << "one countersignature: " << print;
  EXPECT_GT(counter, second) << "in the second signer's unsigned attributes: " << print;

  // A wrong PIN changes nothing.
  const QByteArray before = readAll(env);
  const signdesk::CounterSignOutcome wrong = signdesk::counterSignDoc(
      settings_, env, "87654321", pem("signer.pem"), "ABC", signers[0], {});
  EXPECT_EQ(wrong.result, -1);
  EXPECT_TRUE(wrong.message.startsWith("Il PIN digitato è errato")) << wrong.message.toStdString();
  EXPECT_EQ(readAll(env), before);
}

// Two signers made with one certificate (one holder signing a file twice, the
// usual co-signed file): each is countersigned in turn, and each
// countersignature lands on the signer chosen, its messageDigest that of the
// chosen signer's signature value, as openssl prints the envelope.
TEST_F(MultiSignPeerTest, SignersOfOneCertificateCountersignedEachInTurn) {
  const QByteArray body("documento firmato due volte dallo stesso titolare\n");
  const QString doc = work_.write("same.txt", body);
  const QString env = work_.file("same.txt.p7m");
  // A later signing time: RSA signatures over equal attributes would be equal.
  ASSERT_NO_FATAL_FAILURE(signTwice(doc, env, "ABC", 1100));
  const QVector<signdesk::EnvelopeSigner> signers = signdesk::envelopeSigners(env);
  ASSERT_EQ(signers.size(), 2);
  // With equal certificates only the position and the signature value tell the two signers apart.
  EXPECT_EQ(signers[0].certificate, signers[1].certificate);
  EXPECT_EQ(signers[0].position, 0);
  EXPECT_EQ(signers[1].position, 1);
  EXPECT_NE(signers[0].signature, signers[1].signature);

  // Per signer, as openssl prints the envelope: the SHA-256 of its signature
  // value and the messageDigest values of its countersignatures (upper-case hex).
  struct Printed {
    std::string signatureDigest;
    std::vector<std::string> counterDigests;
  };
  // Reads the envelope anew on each call and splits openssl's print into one block for each
  // signer, in the order of the envelope.
  const auto printed = [&]() {
    const std::string print = cms("-cmsout -print -inform DER -in '" + env + "'");
    std::vector<Printed> out;
    // The line break and the eight blanks are part of the mark, so a version field at another
    // depth does not match. The search starts at signerInfos, beyond the certificates.
    const std::string mark = "\n        version: ";
    size_t at = print.find(mark, print.find("signerInfos:"));
    while (at != std::string::npos) {
      const size_t next = print.find(mark, at + 1);
      const std::string block = print.substr(at, next == std::string::npos ? std::string::npos : next - at);
      // Moves on before the continue below, which would otherwise repeat the same block without
      // end.
      at = next;
      Printed p;
      const size_t sig = block.find("\n        signature: \n");
      const size_t unsignedAt = block.find("\n        unsignedAttrs:", sig);
      // A block without one of the two labels is left out. A signer with no countersignature still
      // has its unsignedAttrs label, followed by <ABSENT>, so it is listed with no digests.
      if (sig == std::string::npos || unsignedAt == std::string::npos) continue;
      QByteArray value;
      // Rebuilds the signature value from the dump. The first two pieces of the split are the
      // empty one before the line break and the label itself, so mid(2) starts at the first row of
      // bytes.
      for (const QString& line :
           QString::fromStdString(block.substr(sig, unsignedAt - sig)).split('\n').mid(2)) {
        const qsizetype dash = line.indexOf(" - ");
        if (dash < 0) continue;
        // The 45 characters after the offset hold 15 two-digit bytes, each with its separator, and
        // leave out the text column to the right. The dash in the middle of a row becomes a blank,
        // so it separates bytes like the others.
        for (const QString& t : line.mid(dash + 3, 45).replace('-', ' ').split(' ', Qt::SkipEmptyParts))
          if (t.size() == 2) value += QByteArray::fromHex(t.toLatin1());
      }
      // Upper case, because openssl prints the digest it is compared with that way.
      p.signatureDigest =
          QCryptographicHash::hash(value, QCryptographicHash::Sha256).toHex().toUpper().toStdString();
      const std::string attrs = block.substr(unsignedAt);
      const std::string digestKey = ":messageDigest";
      const std::string hexKey = "[HEX DUMP]:";
      for (size_t d = attrs.find(digestKey); d != std::string::npos; d = attrs.find(digestKey, d + 1)) {
        const size_t h = attrs.find(hexKey, d);
        // 64 hex digits are the 32 bytes of a SHA-256 digest.
        if (h != std::string::npos) p.counterDigests.push_back(attrs.substr(h + hexKey.size(), 64));
      }
      out.push_back(p);
    }
    return out;
  };

  // The later signer first, then the earlier one.
  const signdesk::CounterSignOutcome later = signdesk::counterSignDoc(
      settings_, env, kvtest::kPin, pem("signer.pem"), "ABC", signdesk::envelopeSigners(env)[1], {});
  ASSERT_EQ(later.result, 0) << later.message.toStdString();
  std::vector<Printed> p = printed();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_TRUE(p[0].counterDigests.empty()) << "the earlier signer was not chosen";
  // Exactly one countersignature, made over this signer's own signature value.
  EXPECT_EQ(p[1].counterDigests, std::vector<std::string>{p[1].signatureDigest});

  // The signers are listed again, because the first countersignature changed the file.
  const signdesk::CounterSignOutcome earlier = signdesk::counterSignDoc(
      settings_, env, kvtest::kPin, pem("signer.pem"), "ABC", signdesk::envelopeSigners(env)[0], {});
  ASSERT_EQ(earlier.result, 0) << earlier.message.toStdString();
  p = printed();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].counterDigests, std::vector<std::string>{p[0].signatureDigest});
  // Countersigning the earlier signer leaves the countersignature of the later one in place.
  EXPECT_EQ(p[1].counterDigests, std::vector<std::string>{p[1].signatureDigest});
  EXPECT_NE(p[0].signatureDigest, p[1].signatureDigest);
  EXPECT_EQ(verified(env), body);

  // A signer listed before the envelope changed (its place now holds another
  // signature value) is refused with the library's signer error, file unchanged.
  signdesk::EnvelopeSigner stale = signdesk::envelopeSigners(env)[0];
  // Position 0 now comes with the signature value of position 1, so the place and the value
  // contradict each other.
  stale.signature = signdesk::envelopeSigners(env)[1].signature;
  const QByteArray before = readAll(env);
  const signdesk::CounterSignOutcome refused =
      signdesk::counterSignDoc(settings_, env, kvtest::kPin, pem("signer.pem"), "ABC", stale, {});
  EXPECT_NE(refused.result, 0);
  EXPECT_TRUE(refused.message.startsWith("Errore nella lettura del firmatario")) << refused.message.toStdString();
  EXPECT_EQ(readAll(env), before);
}

TEST_F(MultiSignPeerTest, NonEnvelopesListNoSigners) {
  EXPECT_TRUE(signdesk::envelopeSigners(work_.write("plain.p7m", "not a CMS")).isEmpty());
  EXPECT_TRUE(signdesk::envelopeSigners(work_.file("missing.p7m")).isEmpty());
  // Base64 is read as well.
  const QString doc = work_.write("b.txt", "x");
  const QString der = work_.file("b.der");
  // Signed by openssl with the key file, so this envelope does not depend on the token.
  cms("-sign -binary -nodetach -md sha256 -outform DER -in '" + doc + "' -signer '" +
      QString::fromStdString(orvotest::pki("signer.pem")) + "' -inkey '" +
      QString::fromStdString(orvotest::pki("signer.key")) + "' -out '" + der + "'");
  // Bare Base64 without PEM header lines.
  const QString b64 = work_.write("b.p7m", readAll(der).toBase64());
  EXPECT_EQ(signdesk::envelopeSigners(b64).size(), 1);
}

TEST_F(MultiSignPeerTest, FolderRunSignsWithOneLogin) {
  const QString src = work_.file("src"), dst = work_.file("dst");
  ASSERT_TRUE(QDir().mkpath(src + "/sub") && QDir().mkpath(dst));
  sdtest::TempFolder scratch;
  const QByteArray a("contenuto a\n"), hidden("nascosto\n");
  QFile(scratch.write("a.txt", a)).copy(src + "/a.txt");
  QFile(scratch.write(".hidden", hidden)).copy(src + "/.hidden");
  QFile(scratch.write("in-sub.txt", "sub")).copy(src + "/sub/in-sub.txt");
  // A link to a file that is itself in the folder: following it would sign the same content twice.
  ASSERT_TRUE(QFile::link(src + "/a.txt", src + "/link.txt"));
  // An envelope with one signer, and an output that exists and is kept.
  const QString envIn = src + "/env.p7m";
  cms("-sign -binary -nodetach -md sha256 -outform DER -in '" + src + "/a.txt' -signer '" +
      QString::fromStdString(orvotest::pki("signer.pem")) + "' -inkey '" +
      QString::fromStdString(orvotest::pki("signer.key")) + "' -out '" + envIn + "'");
  const QByteArray envBefore = readAll(envIn);
  // Makes sure openssl produced the envelope. Otherwise the last comparison of this test could
  // hold between two empty arrays.
  ASSERT_FALSE(envBefore.isEmpty());
  QFile(scratch.write("old", "old output")).copy(dst + "/a.txt.p7m");

  // The listing is sorted, includes the hidden file, and leaves out both the subfolder and the
  // link.
  EXPECT_EQ(signdesk::folderListing(src),
            QStringList({src + "/.hidden", src + "/a.txt", src + "/env.p7m"}));

  CountingLibrary lib;
  // Records each output path the signer asks about; the answer false means the existing file is
  // not replaced.
  QStringList asked;
  QList<int> progress;
  signdesk::MultiSigner signer("ABC", [&](const QString& path) { asked << path; return false; },
                               [&](int p) { progress << p; });
  {
    // The session lives only in this block, so it has ended before the library calls are counted.
    CardSession session(settings_, {}, lib);
    QString message;
    ASSERT_EQ(session.open(kvtest::kPin, pem("signer.pem"), message), 0) << message.toStdString();
    signer.signFolder(src, dst + "/");
  }
  // Three files are handled, one of them refused, and the PIN is still presented once.
  EXPECT_EQ(lib.logins, 1);
  EXPECT_EQ(lib.finalizes, 1);
  // Whole percentages for three files: 100/3 gives 33 and 200/3 gives 66. The refused file moves
  // the progress on like the others.
  EXPECT_EQ(progress, QList<int>({33, 66, 100}));
  EXPECT_EQ(asked, QStringList({dst + "/a.txt.p7m"}));
  EXPECT_EQ(signer.signedList(), QStringList({dst + "/.hidden.p7m", dst + "/env.p7m"}));
  EXPECT_EQ(signer.failedList(), QStringList({dst + "/a.txt.p7m : sovrascrittura rifiutata"}));
  EXPECT_EQ(readAll(dst + "/a.txt.p7m"), QByteArray("old output"));
  EXPECT_FALSE(QFile::exists(dst + "/link.txt.p7m"));
  EXPECT_FALSE(QFile::exists(dst + "/in-sub.txt.p7m"));
  EXPECT_EQ(verified(dst + "/.hidden.p7m"), hidden);
  // An input that is already an envelope is co-signed into a copy, which keeps its name instead of
  // gaining a second .p7m.
  EXPECT_EQ(signerInfos(dst + "/env.p7m"), 2);
  // The content is still that of a.txt, not the first envelope wrapped in another.
  EXPECT_EQ(verified(dst + "/env.p7m"), a);
  EXPECT_EQ(readAll(envIn), envBefore) << "the input envelope stays as it was";
}

TEST_F(MultiSignPeerTest, ListRunCoSignsInPlaceAndReportsLibraryFailures) {
  const QString doc = work_.write("l.txt", "lista\n");
  // Never created, so that signing it fails inside the library.
  const QString missing = work_.file("gone.txt");
  CountingLibrary lib;
  signdesk::MultiSigner signer("ABC", [](const QString&) { return true; });
  {
    CardSession session(settings_, {}, lib);
    QString message;
    ASSERT_EQ(session.open(kvtest::kPin, pem("signer.pem"), message), 0) << message.toStdString();
    // The same file twice: the second time its output exists and the answer Yes replaces it.
    signer.signList({doc, missing, doc, doc + ".p7m"});
  }
  EXPECT_EQ(lib.logins, 1);
  // Three successes with one output path: the first signature, its replacement, and the
  // co-signature of the envelope itself. The missing file between them does not stop the run.
  EXPECT_EQ(signer.signedList(), QStringList({doc + ".p7m", doc + ".p7m", doc + ".p7m"}));
  ASSERT_EQ(signer.failedList().size(), 1);
  // A failure is reported under the output path, followed by the library's message.
  EXPECT_TRUE(signer.failedList()[0].startsWith(missing + ".p7m : ")) << signer.failedList()[0].toStdString();
  EXPECT_TRUE(signer.failedList()[0].contains("error code:  ")) << signer.failedList()[0].toStdString();
  // The second pass over the document replaced the envelope, so it had one signer again before the
  // last entry added another. Adding instead of replacing would have given three.
  EXPECT_EQ(signerInfos(doc + ".p7m"), 2);
  EXPECT_EQ(verified(doc + ".p7m"), QByteArray("lista\n"));
}

}  // namespace
