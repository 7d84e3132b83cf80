// Time stamps of signdesk against the test time-stamping service (and a
// tinyproxy with Basic auth, a SoftHSM2 token for the signatures): the account
// dialog and its stored form, the request layer, the time stamp of a file and of
// an envelope, sign and time-stamp, the multiple-signing stamp loop, association
// and separation, the credit query and the proxy dialog. Outputs are checked with
// openssl and Python's email package, not only with our own reader.
#include "Association.h"
#include "Globals.h"
#include "MultiSigning.h"
#include "MultiStamping.h"
#include "ProxyDialog.h"
#include "QtWidgetsApp.h"
#include "Services.h"
#include "SettingsFile.h"
#include "Signdesk.h"
#include "TempFolder.h"
#include "TimeStampAccount.h"
#include "TimeStampCredit.h"
#include "TimeStamping.h"
#include "VerificationViews.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <HttpsClient.h>
#include <kvcrypto.h>

#include <openssl/cms.h>

#include <deque>
#include <memory>

#include "KvTestSupport.h"
#include "tsa_peers.h"

using sdtest::TempFolder;

namespace {

// Registered while globals initialise, thus before the tests run; googletest takes ownership of
// the environment, so nothing here deletes it. The pointer exists to give the registration call a
// place at namespace scope.
const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_timestamp_test"));

// One settings file in the shared folder serves the whole program, so the fixture deletes it
// before and after a test. Two runs against the same folder at the same time would read each
// other's keys.
const QString kIni = QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini");

// A file that cannot be opened gives the same empty array as an empty file. Comparing two results
// therefore proves something only when one of them is known to hold bytes, which is why some tests
// add an isEmpty or exists check.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Quotes a path as one shell word. The path must not contain a single quote itself, since that
// would end the word early.
std::string q(const QString& path) { return "'" + path.toStdString() + "'"; }
// Returns what the command printed and drops its exit status, so callers search the text for a
// phrase such as "Verification: OK" instead of testing for success.
std::string sh(const std::string& command) { return orvotest::run(command, true).output; }
std::string pki(const char* file) { return "'" + orvotest::pki(file) + "'"; }

// The reply text of a detached stamp, decoded, verified over the document.
std::string verifyReply(const QString& replyText, const QString& document, const TempFolder& dir) {
  // The stamp is kept as base64 text, while openssl ts reads a DER response, so it is decoded
  // first. reply.der is overwritten by the next call that uses the same folder.
  sh("openssl base64 -d -in " + q(replyText) + " -out " + q(dir.file("reply.der")));
  // The -untrusted certificate lets openssl build the chain even when the token carries no
  // certificates of its own; trust still comes from chain.pem alone.
  return sh("openssl ts -verify -in " + q(dir.file("reply.der")) + " -data " + q(document) + " -CAfile " +
            pki("chain.pem") + " -untrusted " + pki("tsa.pem"));
}

// The content and the token of an RFC 5544 file, by walking its DER.
bool tsdParts(const QByteArray& der, QByteArray& content, QByteArray& token) {
  // p and left describe the part not yet read; tag, h and len describe the element that head
  // looked at last. The three lambdas below share them, so the order of calls matters.
  const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
  size_t left = static_cast<size_t>(der.size());
  unsigned char tag = 0;
  size_t h = 0, len = 0;
  // Reads one tag and length without moving p, so it can be called again on the same element. It
  // succeeds only when the whole element fits in the bytes left, which lets the other lambdas
  // advance without checks of their own.
  const auto head = [&]() {
    if (left < 2) return false;
    tag = p[0];
    size_t n = p[1];
    h = 2;
    // With the high bit set, the low seven bits count the length bytes that follow: 82 01 00 gives
    // k = 2, n = 256 and a header of h = 4 bytes. k = 0 is the indefinite form, which DER does not
    // use, and more than four length bytes are refused.
    if (n & 0x80) {
      const size_t k = n & 0x7f;
      if (k == 0 || k > 4 || left < 2 + k) return false;
      n = 0;
      for (size_t i = 0; i < k; ++i) n = (n << 8) | p[2 + i];
      h += k;
    }
    len = n;
    return h + len <= left;
  };
  // Steps into a constructed element and narrows left to its content. What follows that element is
  // then out of reach, which suits a walk that goes only downwards.
  const auto enter = [&](unsigned char want) {
    if (!head() || tag != want) return false;
    p += h;
    left = len;
    return true;
  };
  // Passes over an element with all it contains. The optional copy takes the content bytes without
  // tag and length, so for an OCTET STRING it is exactly the embedded file.
  const auto skip = [&](QByteArray* value) {
    if (!head()) return false;
    if (value) *value = QByteArray(reinterpret_cast<const char*>(p + h), static_cast<int>(len));
    p += h + len;
    left -= h + len;
    return true;
  };
  // The path goes through the outer SEQUENCE, past its type identifier, into the [0] wrapper and
  // the inner SEQUENCE, then past the version. The next line wants the OCTET STRING at once, so a
  // file with optional fields in between is refused.
  if (!enter(0x30) || !skip(nullptr) || !enter(0xA0) || !enter(0x30) || !skip(nullptr)) return false;
  // head runs first so that the tag can be tested before skip consumes the element; skip calls it
  // again with the same result.
  if (!head() || tag != 0x04 || !skip(&content)) return false;
  // Enters the evidence and its first entry, and stops in front of the token. Further entries are
  // not looked at.
  if (!enter(0xA0) || !enter(0x30) || !head()) return false;
  // Unlike the content, the token is copied with its header, h + len bytes, because openssl ts
  // -token_in needs a complete DER element.
  token = QByteArray(reinterpret_cast<const char*>(p), static_cast<int>(h + len));
  return true;
}

// Python's email package: the envelope part and the decoded reply of an .m7m.
bool splitM7m(const QString& m7m, const QString& envelope, const QString& replyDer, const TempFolder& dir,
              std::string* output) {
  // The script fails its assertion unless the message is multipart with exactly two parts: the
  // envelope first, the reply second. decode=True undoes the transfer encoding, so the files
  // written hold raw bytes that can be compared and verified.
  const QString script = dir.write("split.py",
                                   "import email,sys\n"
                                   "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
                                   "p=m.get_payload()\n"
                                   "assert m.is_multipart() and len(p)==2, len(p)\n"
                                   "open(sys.argv[2],'wb').write(p[0].get_payload(decode=True))\n"
                                   "open(sys.argv[3],'wb').write(p[1].get_payload(decode=True))\n");
  // The captured text is handed out before the status is judged, so a failing test can print it as
  // the reason.
  const orvotest::CommandResult r =
      orvotest::run("/usr/bin/python3 " + q(script) + " " + q(m7m) + " " + q(envelope) + " " + q(replyDer), true);
  *output = r.output;
  return r.status == 0;
}

// Answers the window's dialogs from queues that a test fills beforehand and records what was
// asked. No real dialog opens, so a test runs without a user and can check titles, texts and
// proposed names afterwards.
class PromptsDouble : public signdesk::Prompts {
 public:
  // Stored as "kind|title|text", for instance "2|Errore|Password non valorizzata". The tests
  // expect kind 0 for successes, 1 for a warning and 2 for errors.
  void message(QWidget*, Kind kind, const QString& title, const QString& text) override {
    boxes << QString::number(kind) + "|" + title + "|" + text;
  }
  QString openFileName(QWidget*, const QString&, const QString&) override { return next(openAnswers); }
  QString openFilteredFileName(QWidget*, const QString& title, const QString&, const QString& filter) override {
    opens << title + "|" + filter;
    return next(openAnswers);
  }
  QStringList opens;
  // Title, proposal and filter are kept together, so one string comparison covers the whole
  // request, and an empty list proves that no save dialog was opened.
  QString saveFileName(QWidget*, const QString& title, const QString& proposed, const QString& filter) override {
    saves << title + "|" + proposed + "|" + filter;
    return next(saveAnswers);
  }
  // Gives the test token's PIN and reports acceptance, so signing goes through to the token.
  int askPin(QString& pin) override {
    pin = QString::fromLatin1(kvtest::kPin);
    return 1;
  }
  // Takes the first certificate offered, or -1 when there is none to choose.
  int chooseCertificate(const QStringList& labels) override { return labels.isEmpty() ? -1 : 0; }
  bool selectMultiple(signdesk::MultiSelection& s) override {
    s = selection;
    return true;
  }
  // Agrees to any overwrite. The test of a refused overwrite passes its own callback to
  // MultiStamper instead.
  bool confirmOverwrite(const QString&) override { return true; }
  // The counter tells an empty result dialog from one that was not shown, which the two lists
  // alone could not do.
  void showSignResults(QWidget*, const QStringList& signedList, const QStringList& failedList) override {
    ++results;
    signedFiles = signedList;
    failedFiles = failedList;
  }
  signdesk::MultiSelection selection;
  int results = 0;
  QStringList signedFiles, failedFiles;
  // Uses up one answer per question. An exhausted queue gives an empty string, which counts as a
  // cancelled dialog; a test that sets no answer is therefore testing the cancel path.
  static QString next(std::deque<QString>& answers) {
    if (answers.empty()) return QString();
    QString a = answers.front();
    answers.pop_front();
    return a;
  }
  QStringList boxes, saves;
  std::deque<QString> openAnswers, saveAnswers;
};

// Takes the place of the verification window: it notes the file and its second argument, and
// reports success with no output. Tests can thus see that a new stamp was handed on for
// verification.
class ViewsDouble : public signdesk::VerificationViews {
 public:
  int doverify(Signdesk&, const QString& file, QString& output, const QString& second) override {
    calls << file + "|" + second;
    output.clear();
    return 0;
  }
  QStringList calls;
};

// The test CAs in the verification library's CA list of the install folder: the
// association check and the token's certificate list rely on them.
class ShareCaList {
 public:
  // The library calls take char pointers that are not const, hence the local std::string copies
  // whose first character is passed.
  ShareCaList() {
    std::string share = SIGNDESK_SHARE_DIR, log = dir_.file("proVer.log").toStdString();
    // Root and intermediate certificates are joined into one PEM bundle, so a single import covers
    // the chain.
    const QString bundle = dir_.write("cas.pem", readAll(QString::fromStdString(orvotest::pki("root.pem"))) +
                                                     readAll(QString::fromStdString(orvotest::pki("ca.pem"))));
    std::string b = QFile::encodeName(bundle).toStdString();
    // Both calls report success by a value other than 0. The initialisation must come first, and
    // when it fails the import is not attempted; SetUp then stops the test through ready().
    ready_ = pvInit_1(&share[0], &share[0], &log[0], 2) != 0 && pvImportCACertsList(&b[0]) != 0;
    std::string report = reportPath().toStdString();
    pvSetOutput(&report[0]);
    // Revocation checks are turned off for certificates and stamps alike, so a result depends on
    // the signature and the chain and not on a reachable revocation service.
    pvSetCheckCRL(false);
    pvSetCheckCRLTS(false);
    pvSetUseOCSP(false);
    pvSetCheckCACRL(false);
  }
  ~ShareCaList() {
    // The list and the log lie in the install folder and not in the temporary one, so they would
    // outlive the run if they were not removed here.
    QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/caCertsList"));
    QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/LOGproVer.log"));
  }
  bool ready() const { return ready_; }
  QString reportPath() const { return dir_.file("report.xml"); }

 private:
  TempFolder dir_;
  bool ready_ = false;
};

// Counts the card signing started from the window's action.
class Workflows : public signdesk::StampWorkflows {
 public:
  // Replaces just the card signing; the time-stamp operations stay those of StampWorkflows, so the
  // window's slots run the real code in these tests.
  void sign(Signdesk&) override { ++signs; }
  int signs = 0;
};

// Base of the tests that need the service. Service, folder and CA list are shared by a suite
// because starting them is slow work to repeat; window, doubles and work folder are new for each
// test. TokenStampTest inherits the static functions, so its suite builds its own set.
class StampTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the service is given a directory inside it. Teardown goes in
    // the opposite order for the same reason.
    dir_ = new TempFolder;
    tsa_ = new tsapeer::TsaService(dir_->file("tsa").toStdString());
    cas_ = new ShareCaList;
  }
  static void TearDownTestSuite() {
    delete cas_;
    delete tsa_;
    delete dir_;
  }
  void SetUp() override {
    // A failed ASSERT here ends SetUp, and googletest then skips the test body. TearDown still
    // runs, and resetting a window that was not created does no harm.
    ASSERT_GT(tsa_->port(), 0) << "the time-stamping service did not start:\n" << tsa_->log();
    ASSERT_TRUE(cas_->ready());
    // The service outlives a test, and one test changes its password. The timeout is put back two
    // lines below for the same reason, since two tests shorten it to 1500.
    tsa_->setPassword("secret");
    kvSetHttpsTrustAnchors(orvotest::pki("chain.pem").c_str());
    kvSetHttpsTimeout(0);
    // Deleted before the window is built, so that keys left by an earlier test cannot reach it.
    QFile::remove(kIni);
    // The doubles are in place before the window exists, so no real dialog can be opened by its
    // construction.
    signdesk::setPrompts(&prompts);
    signdesk::setVerificationViews(&views);
    signdesk::setWorkflows(&workflows);
    tmp = std::make_unique<sdtest::TmpDirOverride>(tmpBase.path());
    w = std::make_unique<Signdesk>();
    w->closeAfter = false;
    // Service address and account are set in memory only. With both user and password present, the
    // request layer does not ask for them; a test that wants the prompt clears one.
    w->marcaturaURL = url();
    w->user = "good";
    w->pwd = "secret";
  }
  void TearDown() override {
    // The window goes first, while the doubles it may use are still installed. The pointers are
    // cleared afterwards because the doubles are members and die with the fixture.
    w.reset();
    tmp.reset();
    signdesk::setPrompts(nullptr);
    signdesk::setVerificationViews(nullptr);
    signdesk::setWorkflows(nullptr);
    // A test's prompt captures local variables of its body by reference. Those are gone by now, so
    // the function must not stay installed.
    signdesk::setAccountPrompt({});
    QFile::remove(kIni);
  }
  static QString url() { return QString::fromStdString(tsa_->url("/cdie/DtsService")); }
  // Writes with the program's own settings class, while stored() reads the file back through plain
  // QSettings; a test thus compares what another reader of the file would see.
  void setting(const char* key, const QString& value) { orvo::SettingsFile(kIni).setValue(key, value); }
  QString stored(const char* key) { return QSettings(kIni, QSettings::IniFormat).value(key).toString(); }
  // A signed envelope of the test PKI (with the signer's chain).
  QString envelope(const QString& name) {
    // QFile::copy does not overwrite, so an earlier file of that name is removed first. The result
    // is a work copy, and the shared test PKI stays as it is.
    const QString path = work.file(name);
    QFile::remove(path);
    QFile::copy(QString::fromStdString(orvotest::pki("signed-cades.p7m")), path);
    return path;
  }
  // A detached stamp of file from the service, written as received.
  QString stampOf(const QString& file, const QString& name) {
    // EXPECT and not ASSERT, because an ASSERT can be used only in a function returning void.
    // After a failure the file is still written, with whatever the reply holds, and the caller
    // goes on.
    QByteArray reply;
    QString message;
    EXPECT_EQ(signdesk::markFile(*w, file, reply, message), 0) << message.toStdString();
    return work.write(name, reply);
  }

  static TempFolder* dir_;
  static tsapeer::TsaService* tsa_;
  static ShareCaList* cas_;
  // Both folders are new for each test, so a file found in work was made by that test itself.
  TempFolder tmpBase, work;
  std::unique_ptr<sdtest::TmpDirOverride> tmp;
  PromptsDouble prompts;
  ViewsDouble views;
  Workflows workflows;
  std::unique_ptr<Signdesk> w;
};

TempFolder* StampTest::dir_ = nullptr;
tsapeer::TsaService* StampTest::tsa_ = nullptr;
ShareCaList* StampTest::cas_ = nullptr;

const char kService[] = "Servizio di Marcatura Temporale";

}  // namespace

// ---- names ----

TEST(StampNames, ProposedOutputs) {
  using namespace signdesk;
  // Each row pairs a computed name with the expected one. For "/d/contract.pdf.p7m" as TSD, the
  // setting "1" replaces the last four characters and gives "contract.pdf.tsd", while "0" keeps
  // them and gives "contract.pdf.p7m.tsd". Envelope endings are recognised in either case, but
  // kinds are not: "cades-t" becomes M7M.
  struct Row {
    QString got, want;
  } rows[] = {
      {markOutputName("/d/contract.pdf.p7m", "TSD", "1"), "/d/contract.pdf.tsd"},
      {markOutputName("/d/contract.pdf.p7m", "TSD", "0"), "/d/contract.pdf.p7m.tsd"},
      {markOutputName("/d/contract.pdf.p7m", "M7M", "1"), "/d/contract.pdf.m7m"},
      {markOutputName("/d/A.P7M", "TSD", "1"), "/d/A.tsd"},
      {markOutputName("/d/x.m7m", "", ""), "/d/x.m7m"},  // its own name: refused by mark()
      {markBatchOutput("/out/", "/in/in.p7m"), "/out/in.m7m"},
      {markBatchOutput("/out/", "/in/IN.P7M"), "/out/IN.m7m"},
      {signAndMarkOutputName("/d/report.pdf", "CADES-T", ""), "/d/report.pdf.p7m"},
      {signAndMarkOutputName("/d/report.pdf", "M7M", ""), "/d/report.pdf.m7m"},
      {signAndMarkOutputName("/d/report.pdf", "TSD", "1"), "/d/report.pdf.tsd"},
      {signAndMarkOutputName("/d/report.pdf", "TSD", "0"), "/d/report.pdf.p7m.tsd"},
      {signAndMarkOutputName("/d/c.p7m", "CADES-T", ""), "/d/c.p7m"},
      {signAndMarkOutputName("/d/c.p7m", "M7M", ""), "/d/c.m7m"},
      {signAndMarkOutputName("/d/c.p7m", "TSD", "1"), "/d/c.tsd"},
      {signAndMarkOutputName("/d/c.p7m", "TSD", ""), "/d/c.p7m.tsd"},
      {signAndStampKind("cades-t"), "M7M"},
      {signAndStampKind("XYZ"), "M7M"},
      {signAndStampKind("TSD"), "TSD"},
      {multiStampTarget("/d/F.P7M", true, "M7M", ""), "/d/F.m7m"},
      {multiStampTarget("/d/f.txt", false, "TSD", "1"), "/d/f.txt.tsd"},
      {multiStampTarget("/d/f.txt", false, "TSD", ""), "/d/f.txt.p7m.tsd"},
      {associationProposal("/home/u/doc.pdf.p7m", "TSD", "0"), "/home/u/doc.pdf.p7m.tsd"},
      {associationProposal("/home/u/doc.pdf.p7m", "TSD", "1"), "/home/u/doc.pdf.tsd"},
      {associationProposal("/home/u/doc.pdf.p7m", "M7M", "1"), "/home/u/doc.pdf.m7m"},
      {associationProposal("/home/u/doc.pdf.p7m.tsr", "M7M", ""), "/home/u/doc.pdf.p7m.m7m"},
      {separationProposal("/d/doc.pdf.m7m", "").envelope + "|" + separationProposal("/d/doc.pdf.m7m", "").stamp,
       "/d/doc.pdf.p7m|/d/doc.pdf.tsr"},
      {separationProposal("/d/doc.pdf.p7m.tsd", "0").envelope + "|" +
           separationProposal("/d/doc.pdf.p7m.tsd", "0").stamp,
       "/d/doc.pdf.p7m|/d/doc.pdf.tst"},
      {separationProposal("/d/doc.pdf.tsd", "1").envelope + "|" + separationProposal("/d/doc.pdf.tsd", "1").stamp,
       "/d/doc.pdf.p7m|/d/doc.pdf.tst"},
      {separationProposal("/d/DOC.PDF.P7M.TSD", "").envelope + "|" +
           separationProposal("/d/DOC.PDF.P7M.TSD", "").stamp,
       "/d/DOC.PDF.P7M|/d/DOC.PDF.P7M"},
      {separationProposal("/d/doc.pdf", "").envelope, ""},
      {extractionBase("doc.pdf.m7m"), "doc.pdf"},
      {extractionBase("doc.pdf.p7m.tsd"), "doc.pdf"},
      {extractionBase("doc.pdf.P7M.TSD"), "doc.pdf"},
      {extractionBase("doc.pdf.tsd"), "doc.pdf"},
      {extractionBase("a.P7M.b.txt"), "a"},
  };
  // Converted to std::string so that a failure prints readable text.
  for (const Row& r : rows) EXPECT_EQ(r.got.toStdString(), r.want.toStdString());
}

TEST(StampReplies, ServiceDescriptionAndCredit) {
  // The description runs to the end of the reply, so the line break after it belongs to the
  // result. Code that shows the text has to expect it.
  EXPECT_EQ(signdesk::serviceDescription("ERRNO=1300\nDESCR=Credenziali errate\n").toStdString(),
            "Credenziali errate\n");
  EXPECT_TRUE(signdesk::serviceDescription("MIIabc").isEmpty());
  // The available count is the text after "disponibili" up to a later "consumate"; the used count
  // is everything after "consumate". In the reversed row there is no later "consumate", so
  // available is " 42" and used is " 8 disponibili 42". Both words are needed, in lower case.
  struct Row {
    QByteArray reply;
    bool found;
    const char *available, *used;
  } rows[] = {
      {"Marche disponibili 42 consumate 8", true, " 42 ", " 8"},
      {"disponibili: 42\nconsumate: 8\n", true, ": 42\n", ": 8\n"},
      {"consumate 8 disponibili 42", true, " 42", " 8 disponibili 42"},
      {"Disponibili 42 consumate 8", false, "", ""},
      {"disponibili 42", false, "", ""},
      {QByteArray("disponibili ") + QByteArray(280, '7') + " consumate 1", true, "", " 1"},
  };
  for (const Row& r : rows) {
    const signdesk::CreditCounts c = signdesk::parseCredit(r.reply);
    EXPECT_EQ(c.found, r.found) << r.reply.toStdString();
    if (!r.found) continue;
    // Picks out the last row, whose reply is 304 bytes long. Its 280 digits must come back uncut,
    // with the blank on either side.
    if (r.reply.size() > 255)
      EXPECT_EQ(c.available, " " + QString(280, '7') + " ");  // read whole
    else
      EXPECT_EQ(c.available.toStdString(), r.available);
    EXPECT_EQ(c.used.toStdString(), r.used);
  }
}

// ---- the account ----

TEST_F(StampTest, MarkSettingsLoadsAndWritesTheKinds) {
  // A nullptr leaves a key out of the file, which differs from storing an empty value. The
  // expected strings show that missing and unknown values both lead to CADES-T, TSD, TSD and 0.
  struct Row {
    const char *firmaMarca, *marca, *associa, *ridotta;  // stored; nullptr: missing
    const char* checked;                                  // radios ticked
    const char* written;                                  // the four keys after OK
  } rows[] = {
      {nullptr, nullptr, nullptr, nullptr, "1 4 7 6", "CADES-T TSD TSD 0"},
      {"TSD", "M7M", "M7M", "1", "2 5 8 9", "TSD M7M M7M 1"},
      {"M7M", "TSD", "TSD", "0", "3 4 7 6", "M7M TSD TSD 0"},
      {"cades-t", "tsd", "m7m", "2", "1 4 7 6", "CADES-T TSD TSD 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.checked);
    // OK writes all four keys, so without this the values of one row would be loaded in the next.
    // The dialog must be created after the settings are written, since its radios are examined
    // right after construction.
    QFile::remove(kIni);
    if (r.firmaMarca) setting("Settings/FirmaMarca", r.firmaMarca);
    if (r.marca) setting("Settings/Marca", r.marca);
    if (r.associa) setting("Settings/Associa", r.associa);
    if (r.ridotta) setting("Settings/extRidottaTSD", r.ridotta);
    signdesk::MarkSettings d;
    QStringList ticked;
    // The radios are found by object name, radio1 to radio9, so renaming one makes this lookup
    // return null.
    for (int i = 1; i <= 9; ++i)
      if (d.findChild<QRadioButton*>(QString("radio%1").arg(i))->isChecked()) ticked << QString::number(i);
    // Order of the groups: 1-3, 4-5, 7-8, 6/9.
    QStringList ordered;
    // Puts the ticks in the order of the groups rather than of their numbers. In the first row 1,
    // 4, 6 and 7 are ticked, which becomes "1 4 7 6" because the pair 6/9 comes last and matches
    // the order of the written keys.
    for (const char* g : {"123", "45", "78", "69"})
      for (const QString& t : ticked)
        if (QString(g).contains(t)) ordered << t;
    EXPECT_EQ(ordered.join(' ').toStdString(), r.checked);
    d.okClicked();
    EXPECT_EQ(d.result(), 1);
    EXPECT_EQ((QStringList{stored("Settings/FirmaMarca"), stored("Settings/Marca"), stored("Settings/Associa"),
                           stored("Settings/extRidottaTSD")})
                  .join(' ')
                  .toStdString(),
              r.written);
  }
  // The file may hold the account, so only its owner may read and write it. stat ends its output
  // with a line break, which is part of the expected text.
  EXPECT_EQ(sh("stat -c %a " + q(kIni)), "600\n") << "the settings file a program creates";
}

TEST_F(StampTest, MarkSettingsRefusesHalfAnAccountAndCancelWritesNothing) {
  struct Row {
    const char *id, *pwd, *box;
  } rows[] = {{"", "x", "Identificativo non valorizzato"}, {"u", "", "Password non valorizzata"}};
  // The whole file is compared, so a write to any key would show, not just one to the account.
  const QByteArray before = readAll(kIni);
  for (const Row& r : rows) {
    signdesk::MarkSettings d;
    d.setParamId(r.id);
    d.setParamPwd(r.pwd);
    d.okClicked();
    // takeLast empties the list again, so the box of one row cannot satisfy the check of the next.
    EXPECT_EQ(prompts.boxes.takeLast().toStdString(), std::string("2|Errore|") + r.box);
    EXPECT_EQ(readAll(kIni), before) << "nothing written";
  }
  signdesk::MarkSettings d;
  // Changes a choice before Cancel; otherwise unchanged settings would prove nothing.
  d.radio3->setChecked(true);
  d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
  EXPECT_EQ(d.result(), 0);
  EXPECT_EQ(readAll(kIni), before);
  EXPECT_EQ(d.pwdLineEdit->echoMode(), QLineEdit::Password);
  // Hiding the box leaves it ticked, so the account is stored without the user being asked.
  // isHidden is used because the dialog is not on screen, where isVisible would be false in any
  // case.
  d.setHidden(true);
  EXPECT_TRUE(d.saveCheckBox->isChecked());
  EXPECT_TRUE(d.saveCheckBox->isHidden());
}

TEST_F(StampTest, AccountIsAskedOnlyWhenMissingAndStoredEnciphered) {
  // The prompt captures answer by reference, so assigning a new one below changes what the next
  // call receives. The last field is the state of the save box in Qt's numbers: 0 unticked, 2
  // ticked.
  int asked = 0;
  signdesk::AccountAnswer answer;
  signdesk::setAccountPrompt([&](const QString& id, const QString& pwd, bool hidden) {
    ++asked;
    EXPECT_TRUE(id.isEmpty() && pwd.isEmpty()) << "the prompt starts empty";
    EXPECT_FALSE(hidden);
    return answer;
  });
  EXPECT_EQ(signdesk::getUserNamePwdMark(*w), 0);
  EXPECT_EQ(asked, 0);

  // One missing half is enough to ask for both. The user is still "good" here, yet the prompt is
  // expected to start with an empty name as well.
  w->pwd.clear();
  answer = {1, "mario", "a&b=c+d%", 0};  // save box unticked: memory only
  EXPECT_EQ(signdesk::getUserNamePwdMark(*w), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(w->user, "mario");
  // The password is kept exactly as typed. Characters such as & and % are a matter for the form
  // encoding of the request, not for storage.
  EXPECT_EQ(w->pwd, "a&b=c+d%");
  EXPECT_TRUE(stored("Settings/user").isEmpty());

  w->user.clear();
  answer = {1, "luigi", "Segreto!9", 2};  // ticked: stored, the password enciphered
  EXPECT_EQ(signdesk::getUserNamePwdMark(*w), 0);
  EXPECT_EQ(stored("Settings/user"), "luigi");
  // The cipher text is not compared with a fixed value; it must merely differ from the clear text
  // and lead back to it through kvDecryptPwd.
  const QString cipher = stored("Settings/pwd");
  EXPECT_FALSE(cipher.isEmpty());
  EXPECT_FALSE(readAll(kIni).contains("Segreto!9")) << "never in clear in the settings file";
  QString back;
  EXPECT_EQ(kvDecryptPwd(cipher, back), 0);
  EXPECT_EQ(back, "Segreto!9");

  w->pwd.clear();
  answer = {1, "", "", 2};  // both empty, ticked: the empty password cannot be enciphered
  EXPECT_EQ(signdesk::getUserNamePwdMark(*w), -1);
  EXPECT_EQ(prompts.boxes.takeLast().toStdString(),
            "2|Errore|Errore nell'operazione di cifratura/decifratura della password");
  // The user name was "luigi" and is now empty, while the password is unchanged: the name is
  // stored before the enciphering fails.
  EXPECT_EQ(stored("Settings/user"), "");
  EXPECT_EQ(stored("Settings/pwd"), cipher) << "the stored password stays";

  answer = {0, "x", "y", 2};  // cancelled
  EXPECT_EQ(signdesk::getUserNamePwdMark(*w), -1);
  QString message;
  // The password is still empty, so domark prompts too and meets the same cancelled answer. a.p7m
  // does not exist, so 255 also shows that the prompt comes before any work on the files.
  EXPECT_EQ(signdesk::domark(*w, "a.p7m", "a.m7m", message, signdesk::StampMode::TimeStamp), 255);
}

TEST_F(StampTest, MenuDialogAlwaysStores) {
  // Opened from the menu, the prompt starts with the current account and with the save box hidden,
  // unlike the prompt of a request.
  signdesk::setAccountPrompt([&](const QString& id, const QString& pwd, bool hidden) {
    EXPECT_EQ(id, "good");
    EXPECT_EQ(pwd, "secret");
    EXPECT_TRUE(hidden);
    return signdesk::AccountAnswer{1, "nuovo", "pw", 2};
  });
  signdesk::impTS(*w);
  EXPECT_EQ(stored("Settings/user"), "nuovo");
  EXPECT_NE(stored("Settings/pwd"), "pw");
  EXPECT_EQ(w->pwd, "pw");
  // An empty account is the way to remove the stored one. Here both keys become empty without an
  // error box, whereas getUserNamePwdMark reports a failure for the same answer.
  signdesk::setAccountPrompt([](const QString&, const QString&, bool) { return signdesk::AccountAnswer{1, "", "", 2}; });
  signdesk::impTS(*w);
  EXPECT_EQ(stored("Settings/user"), "");
  EXPECT_EQ(stored("Settings/pwd"), "");
  EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join("\n").toStdString();
}

// ---- time stamp of a file ----

TEST_F(StampTest, DetachedStampHoldsTheServiceReply) {
  // The explicit length keeps the bytes after the first NUL. A digest taken over a C string would
  // end too early, and the verification below would fail.
  const QString doc = work.write("report.pdf", QByteArray("%PDF-1.4 prova\n\0\x01", 18));
  const QString stamp = work.file("stamp.TST");
  curFile = doc;
  // The first answer has an ending that is not allowed, so the dialog must come back; the second,
  // in upper case, must be accepted.
  prompts.saveAnswers = {work.file("stamp.tsd"), stamp};
  w->mark();  // the window's slot, under its operation guard
  // Stops the test before the list is indexed, because an index out of range would end the whole
  // program.
  ASSERT_EQ(prompts.saves.size(), 2);
  EXPECT_EQ(prompts.saves[0].toStdString(),
            "Salva Marca Temporale|" + doc.toStdString() + ".tsr|Time Stamping Response Files (*.tsr; *.tst)");
  EXPECT_EQ(prompts.saves[1], prompts.saves[0]) << "the same proposal again";
  ASSERT_EQ(prompts.boxes.size(), 2) << prompts.boxes.join("\n").toStdString();
  EXPECT_EQ(prompts.boxes[0].toStdString(), std::string("2|") + kService +
                                                "|Il file contenente la Marcatura Temporale deve avere l'estensione "
                                                ".tsr oppure .tst");
  EXPECT_EQ(prompts.boxes[1].toStdString(), std::string("0|") + kService + "|File marcato correttamente");
  // A detached stamp does not contain the document, so its verification needs both names.
  EXPECT_EQ(views.calls.last(), stamp + "|" + doc) << "verified with its document";
  const std::string verify = verifyReply(stamp, doc, work);
  EXPECT_NE(verify.find("Verification: OK"), std::string::npos) << verify;
  // A DER SEQUENCE with a two-byte length starts with 30 82, and with a small third byte that
  // encodes to "MII". The file is thus still base64 text and has not been decoded on the way.
  EXPECT_TRUE(readAll(stamp).startsWith("MII")) << "the base64 text exactly as received";
}

TEST_F(StampTest, EnvelopeStampsIntoTsdAndM7m) {
  // Its bytes are kept so that the TSD content, the M7M part and the input itself can be compared
  // with them after the stamps.
  const QString p7m = envelope("contract.pdf.p7m");
  const QByteArray original = readAll(p7m);
  curFile = p7m;
  // TSD, short name proposed; the answer without extension gets it.
  setting("Settings/Marca", "TSD");
  setting("Settings/extRidottaTSD", "1");
  // The answer has no ending, so the result is looked for as out.tsd further down.
  prompts.saveAnswers = {work.file("out")};
  signdesk::mark(*w);
  EXPECT_EQ(prompts.saves.takeFirst().toStdString(),
            "Salva file marcato con nome|" + work.file("contract.pdf.tsd").toStdString() + "|*.tsd");
  EXPECT_EQ(prompts.boxes.takeLast().toStdString(),
            std::string("0|") + kService + "|Marcatura eseguita correttamente     ");
  const QString tsd = work.file("out.tsd");
  // openssl prints the type by number or by name, depending on whether its table knows it, so both
  // forms are accepted.
  const std::string parse = sh("openssl asn1parse -inform DER -in " + q(tsd));
  EXPECT_TRUE(parse.find("1.2.840.113549.1.9.16.1.31") != std::string::npos ||
              parse.find("timestampedData") != std::string::npos)
      << parse;
  QByteArray content, token;
  ASSERT_TRUE(tsdParts(readAll(tsd), content, token));
  EXPECT_EQ(content, original) << "the envelope's bytes as content";
  const QString tokenFile = work.write("token.der", token);
  // The container holds a bare token and not a full response, which is what -token_in says. In the
  // M7M case below the whole reply is stored, so that option is left out.
  std::string v = sh("openssl ts -verify -token_in -in " + q(tokenFile) + " -data " + q(p7m) + " -CAfile " +
                     pki("chain.pem") + " -untrusted " + pki("tsa.pem"));
  EXPECT_NE(v.find("Verification: OK"), std::string::npos) << v;

  // M7M: the identical envelope and a reply that verifies; SHA-256 asked.
  setting("Settings/Marca", "M7M");
  prompts.saveAnswers = {work.file("contract.pdf.m7m")};
  signdesk::mark(*w);
  EXPECT_EQ(prompts.boxes.takeLast().toStdString(),
            std::string("0|") + kService + "|Marcatura eseguita correttamente     ");
  const std::string body = tsa_->lastBody();
  // Six is the length of "fHASH=". The value must run for 64 characters up to the next &, which is
  // a SHA-256 digest of 32 bytes in hexadecimal.
  const size_t at = body.find("fHASH=") + 6;
  EXPECT_EQ(body.find('&', at) - at, 64u) << body;
  std::string out;
  ASSERT_TRUE(splitM7m(work.file("contract.pdf.m7m"), work.file("part.p7m"), work.file("part.der"), work, &out))
      << out;
  EXPECT_EQ(readAll(work.file("part.p7m")), original);
  v = sh("openssl ts -verify -in " + q(work.file("part.der")) + " -data " + q(p7m) + " -CAfile " + pki("chain.pem") +
         " -untrusted " + pki("tsa.pem"));
  EXPECT_NE(v.find("Verification: OK"), std::string::npos) << v;
  EXPECT_EQ(readAll(p7m), original) << "the input untouched";
}

TEST_F(StampTest, AnM7mIsNeverWrittenOverItself) {
  const QString m7m = work.write("x.m7m", "contenuto");
  curFile = m7m;
  setting("Settings/Marca", "M7M");
  // For an .m7m input the proposed name is the input itself, so simply accepting the proposal
  // leads here. The old content must survive, because opening the output for writing would destroy
  // the source.
  prompts.saveAnswers = {m7m};
  signdesk::mark(*w);
  EXPECT_EQ(readAll(m7m), "contenuto");
  EXPECT_EQ(prompts.boxes.takeLast().toStdString(), std::string("2|") + kService + "|Impossibile scrivere il file " +
                                                         m7m.toStdString());
}

TEST_F(StampTest, BatchMarcaWritesTheContainerUnderAnM7mName) {
  TempFolder out;
  const QString p7m = envelope("IN.P7M");
  curFile = p7m;
  // A filled output folder selects batch mode, where no save dialog appears. The closing slash is
  // needed, since the file name is appended directly.
  w->outDir = out.path() + "/";
  setting("Settings/Marca", "TSD");  // the name is .m7m, the container follows the setting
  signdesk::mark(*w);
  EXPECT_TRUE(prompts.saves.isEmpty());
  EXPECT_EQ(prompts.boxes.join("\n").toStdString(),
            std::string("0|") + kService + "|Marcatura eseguita correttamente     ");
  QByteArray content, token;
  // Read as a TSD although the name ends in .m7m: "IN.P7M" becomes "IN.m7m", while Settings/Marca
  // decides the format.
  ASSERT_TRUE(tsdParts(readAll(out.file("IN.m7m")), content, token));
  EXPECT_EQ(content, readAll(p7m));
}

TEST_F(StampTest, AssociationDialogProposesAndEnterCancels) {
  const QString p7m = envelope("doc.pdf.p7m");
  setting("Settings/Associa", "M7M");
  signdesk::AssociaMarca d;
  // Three answers for the three browse calls below, in that order. The stamp file does not exist,
  // so choosing it checks the name only.
  prompts.openAnswers = {p7m, work.file("doc.pdf.p7m.tsr"), work.file("wrong.txt")};
  d.browseP7M();
  EXPECT_EQ(d.envelopeEdit->text(), p7m);
  EXPECT_EQ(d.outputEdit->text(), work.file("doc.pdf.m7m"));
  d.browseTSR();
  EXPECT_EQ(d.stampEdit->text(), work.file("doc.pdf.p7m.tsr"));
  EXPECT_EQ(d.outputEdit->text(), work.file("doc.pdf.m7m")) << "the first choice fixes the proposal";
  d.browseTSR();
  EXPECT_EQ(prompts.boxes.takeLast().toStdString(),
            "1|Associa Marca a Documento|La marca temporale deve avere estensione .tsr (o .tst)");
  // The browse dialogs show only the files of their kind.
  EXPECT_EQ(prompts.opens, QStringList({"Selezione File Firmato .p7m|File Firmato (*.p7m)",
                                        "Selezione Marca Temporale (.tsr .tst)|Marca Temporale (*.tsr *.tst)",
                                        "Selezione Marca Temporale (.tsr .tst)|Marca Temporale (*.tsr *.tst)"}));
  // The refused third choice leaves the earlier stamp in the field.
  EXPECT_EQ(d.stampEdit->text(), work.file("doc.pdf.p7m.tsr"));
  d.show();
  // The key press needs a window that is really on screen, so the test waits for it first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QTest::keyClick(d.stampEdit, Qt::Key_Return);
  EXPECT_FALSE(d.isVisible()) << "Enter activates Annulla";
  EXPECT_EQ(d.result(), 0);
  EXPECT_FALSE(QFile::exists(work.file("doc.pdf.m7m")));

  // SeparaMarca takes the current file when it is built and fills in both proposals from its name;
  // the container itself need not exist for that.
  curFile = work.file("doc.pdf.m7m");
  signdesk::SeparaMarca s;
  EXPECT_EQ(s.envelopeEdit->text(), work.file("doc.pdf.p7m"));
  EXPECT_EQ(s.stampEdit->text(), work.file("doc.pdf.tsr"));
}

TEST_F(StampTest, BadRepliesWriteNothingAndKeepTheOldFile) {
  const QString doc = work.write("doc.txt", "documento");
  const QString p7m = envelope("env.p7m");
  // The user name selects how the test service misbehaves, and attached selects the path: an
  // envelope goes through domark, any other file through the detached stamp. "bad" occurs with
  // both because the two paths show different texts for it.
  struct Row {
    const char* user;
    bool attached;
    const char* shown;  // prefix of the box text; empty: any library text
  } rows[] = {
      {"bad", false, "Identificativo e/o Password errati        "},
      {"bad", true, "Errori nei parametri passati\n        "},
      {"notb64", false, ""},
      {"notb64", true, ""},
      {"reject", false, ""},
      {"reject", true, ""},
      {"http500", false, ""},
      {"http500", true, ""},
      {"wrongpw", false, "Identificativo e/o Password errati        "},
  };
  setting("Settings/Marca", "TSD");
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.user) + (r.attached ? " attached" : " detached"));
    w->user = r.user;
    w->pwd = std::string(r.user) == "wrongpw" ? "nope" : "secret";
    // An older file is placed at the output first, so a request that opened or replaced it before
    // having a valid reply would be noticed.
    const QString output = work.write(r.attached ? "env.p7m.tsd" : "doc.txt.tsr", "vecchio");
    curFile = r.attached ? p7m : doc;
    prompts.saveAnswers = {output};
    prompts.boxes.clear();
    signdesk::mark(*w);
    ASSERT_EQ(prompts.boxes.size(), 1);
    const QString box = prompts.boxes.first();
    EXPECT_TRUE(box.startsWith(QString("2|") + kService + "|")) << box.toStdString();
    // The search starts at index 2 to pass the bar after the kind, so it finds the one after the
    // title. Without a fixed text, the size check still demands some message: title, bars, kind
    // and eight blanks make 11 characters more than the title, and more than 12 are required.
    if (*r.shown)
      EXPECT_EQ(box.mid(box.indexOf('|', 2) + 1).toStdString(), r.shown);
    else
      EXPECT_TRUE(box.endsWith("        ") && box.size() > static_cast<int>(strlen(kService)) + 12)
          << box.toStdString();
    EXPECT_EQ(readAll(output), "vecchio") << "no earlier file lost";
  }
  // Counts the files whose names start with neither input name. grep ends with status 1 when the
  // count is 0, hence the "|| true".
  EXPECT_EQ(sh("ls " + q(work.path()) + " | grep -c -v -e '^doc.txt' -e '^env.p7m' -e '^doc.txt.tsr$' || true"),
            "0\n")
      << "no work files left";
}

TEST_F(StampTest, RepliesWithCertificatesAndFormValuesGoThroughWhole) {
  const QString doc = work.write("doc.txt", "documento");
  const QString p7m = envelope("env.p7m");
  w->user = "withcerts";
  QByteArray reply;
  QString message;
  ASSERT_EQ(signdesk::markFile(*w, doc, reply, message), 0) << message.toStdString();
  // Makes sure that the large case is really tested. The reply must exceed 4096 bytes and still
  // fit the request buffer of 16384.
  EXPECT_GT(reply.size(), 4096) << "a reply carrying certificates";
  setting("Settings/Marca", "TSD");
  message.clear();
  EXPECT_EQ(signdesk::domark(*w, p7m, work.file("wc.tsd"), message, signdesk::StampMode::TimeStamp), 0)
      << message.toStdString();

  // Each of &, = , + and % has a meaning of its own in a form body. The service accepts the
  // password only if they were escaped, so a result of 0 proves the encoding.
  tsa_->setPassword("a&b=c+d%");
  w->user = QString(300, 'u');
  w->pwd = "a&b=c+d%";
  message.clear();
  EXPECT_EQ(signdesk::markFile(*w, doc, reply, message), 0) << message.toStdString();
  // The closing & shows that the 300 characters arrived complete and that the next field follows
  // them.
  EXPECT_NE(tsa_->lastBody().find("fUSER=" + std::string(300, 'u') + "&"), std::string::npos);
}

TEST_F(StampTest, UnreachableServiceAndWrongCertificate) {
  TempFolder other;
  // A second service with its own self-signed certificate, which does not lead to the trust
  // anchors set by the fixture.
  tsapeer::TsaService selfSigned(other.file("tsa").toStdString(), true);
  ASSERT_GT(selfSigned.port(), 0) << selfSigned.log();
  const QString doc = work.write("doc.txt", "documento");
  curFile = doc;
  // The first address has no listener, the second a peer that fails the certificate check. In both
  // cases the user sees the library's error text and no output file appears.
  for (const QString& endpoint :
       {QString("https://127.0.0.1:%1/cdie/DtsService").arg(orvotest::freePort()),
        QString::fromStdString(selfSigned.url("/cdie/DtsService"))}) {
    SCOPED_TRACE(endpoint.toStdString());
    w->marcaturaURL = endpoint;
    prompts.boxes.clear();
    prompts.saveAnswers = {work.file("doc.txt.tsr")};
    signdesk::mark(*w);
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_TRUE(prompts.boxes[0].startsWith(QString("2|") + kService + "|")) << prompts.boxes[0].toStdString();
    EXPECT_TRUE(prompts.boxes[0].contains("error code:  ")) << prompts.boxes[0].toStdString();
    EXPECT_FALSE(QFile::exists(work.file("doc.txt.tsr")));
  }
  // The check must fail during the handshake, before the form with user and password is sent.
  EXPECT_TRUE(selfSigned.lastBody().empty()) << "nothing posted to a peer with a wrong certificate";
}

TEST_F(StampTest, StampOfABuffer) {
  // The length of 15 includes the NUL in the middle, so the stamp must cover the bytes behind it
  // too.
  const QByteArray data("byte\0da marcare", 15);
  QByteArray reply;
  QString message;
  ASSERT_EQ(signdesk::domarkHash(*w, data, reply, message), 0) << message.toStdString();
  const QString text = work.write("buffer.tsr", reply), bytes = work.write("buffer.bin", data);
  const std::string verify = verifyReply(text, bytes, work);
  EXPECT_NE(verify.find("Verification: OK"), std::string::npos) << verify;
  w->user = "bad";
  EXPECT_NE(signdesk::domarkHash(*w, data, reply, message), 0);
  EXPECT_EQ(message, "Identificativo e/o Password errati");
}

TEST_F(StampTest, PlainHttpEndpointStillSpeaksTls) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  QByteArray received;
  // The listener lives in the same thread as the request. Its signals arrive because the library
  // runs an event loop while it waits, so received fills during markFile.
  QObject::connect(&listener, &QTcpServer::newConnection, [&] {
    QTcpSocket* s = listener.nextPendingConnection();
    QObject::connect(s, &QTcpSocket::readyRead, [s, &received] { received += s->readAll(); });
  });
  // The listener does not reply, so the shortened timeout is what ends the request.
  kvSetHttpsTimeout(1500);
  w->marcaturaURL = QString("http://127.0.0.1:%1/cdie/DtsService").arg(listener.serverPort());
  const QString doc = work.write("doc.txt", "documento");
  QByteArray reply;
  QString message;
  EXPECT_NE(signdesk::markFile(*w, doc, reply, message), 0);
  ASSERT_GE(received.size(), 3);
  // Content type 0x16 opens a TLS handshake. The http scheme in the address therefore does not
  // switch the encryption off.
  EXPECT_EQ(received.at(0), 0x16) << "a TLS handshake record";
  EXPECT_FALSE(received.contains("fPSW=")) << "the password never in clear";
}

TEST_F(StampTest, StallRunsNoOtherOperation) {
  kvSetHttpsTimeout(1500);
  w->user = "stall";
  const QString doc = work.write("doc.txt", "documento");
  // Triggering a disabled action does nothing, so both are enabled first. Otherwise the test would
  // pass without the operation guard.
  w->signAct->setEnabled(true);
  w->markAct->setEnabled(true);
  // Both start as true, the value that fails the test, so it also fails if the timer does not fire
  // during the request.
  bool enabledDuring = true, dropsDuring = true;
  // Fires after 300 ms, well within the 1500 ms timeout, while markFile is still waiting. It runs
  // inside the library's event loop, exactly where a click of the user would arrive.
  QTimer::singleShot(300, [&] {
    enabledDuring = w->menuBar()->isEnabled();
    dropsDuring = w->acceptDrops();
    w->signAct->trigger();
    w->markAct->trigger();  // a second stamp does not enter the library either
  });
  QByteArray reply;
  QString message;
  EXPECT_NE(signdesk::markFile(*w, doc, reply, message), 0);
  EXPECT_FALSE(enabledDuring);
  EXPECT_FALSE(dropsDuring);
  // The guard must refuse the second operation and not merely delay it; the empty list of save
  // dialogs shows the same for the second stamp.
  EXPECT_EQ(workflows.signs, 0) << "\"Firma\" during the request starts nothing";
  EXPECT_TRUE(prompts.saves.isEmpty());
  EXPECT_TRUE(w->menuBar()->isEnabled()) << "the window comes back";
  EXPECT_TRUE(w->acceptDrops());
}

TEST_F(StampTest, ProxyWithBasicAuth) {
  TempFolder proxyDir;
  tsapeer::Tinyproxy proxy(proxyDir.path().toStdString(), tsa_->port(), "pu", "ppw");
  const QString doc = work.write("doc.txt", "documento");
  // The proxy is set in the window's fields alone, so these must be read for each request and not
  // just at start-up; the change of password below depends on it too.
  w->nameProxy = "127.0.0.1";
  w->portProxy = QString::number(proxy.port());
  w->userProxy = "pu";
  w->pwdProxy = "ppw";
  curFile = doc;
  prompts.saveAnswers = {work.file("via-proxy.tsr")};
  signdesk::mark(*w);
  EXPECT_EQ(prompts.boxes.takeLast().toStdString(), std::string("0|") + kService + "|File marcato correttamente");
  const std::string verify = verifyReply(work.file("via-proxy.tsr"), doc, work);
  EXPECT_NE(verify.find("Verification: OK"), std::string::npos) << verify;

  // A refusal by the proxy must end like one by the service: an error box and no file.
  w->pwdProxy = "wrong";
  prompts.saveAnswers = {work.file("refused.tsr")};
  signdesk::mark(*w);
  EXPECT_TRUE(prompts.boxes.takeLast().startsWith(QString("2|") + kService + "|"));
  EXPECT_FALSE(QFile::exists(work.file("refused.tsr")));
}

TEST_F(StampTest, CreditQuery) {
  w->dispTS();
  ASSERT_EQ(prompts.boxes.size(), 1);
  // The text is built from the counts as they are cut out of the reply, so the line break and the
  // word "Marche" before "consumate" belong to the first of them.
  EXPECT_EQ(prompts.boxes[0].toStdString(),
            "0|Disponibilità Marche Temporali    |" +
                signdesk::creditText({true, ": 42\nMarche ", ": 8\n"}).toStdString());
  // A failed query gives one fixed text instead of the service's own description.
  w->user = "bad";
  signdesk::dispTS(*w);
  EXPECT_EQ(prompts.boxes.last().toStdString(),
            "2|Disponibilità Marche Temporali|Impossibile determinare le Marche Temporali disponibili");
}

// ---- association and separation ----

TEST_F(StampTest, AssociateOnlyAMatchingStampAndSeparateBackIdentical) {
  const QString p7m = envelope("doc.pdf.p7m");
  w->user = "withcerts";  // the verifier finds the TSA's certificate in the token
  const QString tsr = stampOf(p7m, "doc.pdf.p7m.tsr");
  const QString other = stampOf(work.write("other.txt", "altro"), "other.tsr");
  // The first 200 bytes still begin like a stamp but cannot be decoded to a whole one.
  const QString corrupt = work.write("corrupt.tsr", readAll(tsr).left(200));
  const QString title = "Associa Marca a Documento";

  // A stamp of another document and a damaged one lead to the same message, and the container must
  // not exist afterwards.
  for (const QString& bad : {other, corrupt}) {
    const signdesk::Outcome o = signdesk::associate(bad, p7m, work.file("never.m7m"));
    EXPECT_EQ(o.kind, signdesk::Prompts::Critical);
    EXPECT_EQ(o.text, QString("La marca temporale: '%1'\n\nnon è relativa al file firmato: '%2'\n").arg(bad, p7m));
    EXPECT_FALSE(QFile::exists(work.file("never.m7m")));
  }
  // Each row spoils one field and leaves those checked before it in order, so the text shows which
  // check came first: stamp, envelope, then output, and for an input whether it is given, its
  // ending, then its existence. "none.TSR" and "none.P7M" get past the ending check in upper case.
  struct Check {
    QString stamp, env, out;
    const char* text;
  } checks[] = {
      {"  ", p7m, "x.m7m", "Marca Temporale non valorizzata"},
      {p7m, p7m, "x.m7m", "La Marca Temporale deve avere estensione .tsr (o .tst)"},
      {work.file("none.TSR"), p7m, "x.m7m", "Marca Temporale inesistente"},
      {tsr, "", "x.m7m", "File Firmato non valorizzato"},
      {tsr, tsr, "x.m7m", "Il File Firmato deve avere estensione .p7m"},
      {tsr, work.file("none.P7M"), "x.m7m", "File Firmato inesistente"},
      {tsr, p7m, " ", "File marcato risultante non valorizzato"},
      {tsr, p7m, "x.pdf", "Il file marcato risultante deve avere l'estensione .m7m"},
  };
  for (const Check& c : checks) {
    const signdesk::Outcome o = signdesk::associate(c.stamp, c.env, c.out);
    EXPECT_EQ(o.kind, signdesk::Prompts::Warning);
    EXPECT_EQ(o.title, title);
    EXPECT_EQ(o.text.toStdString(), c.text);
  }

  // M7M and back.
  const QString m7m = work.file("doc.pdf.m7m");
  // Blanks around a name are ignored. The output name is turned to upper case and the folder part
  // is then put back, which gives DOC.PDF.M7M in the same folder and tests the ending check.
  signdesk::Outcome o = signdesk::associate(" " + tsr + " ", p7m, m7m.toUpper().replace(work.path().toUpper(), work.path()));
  EXPECT_TRUE(o.done) << o.text.toStdString() << readAll(cas_->reportPath()).toStdString();
  const QString m7mWritten = work.file("DOC.PDF.M7M");
  ASSERT_TRUE(QFile::exists(m7mWritten));
  std::string out;
  ASSERT_TRUE(splitM7m(m7mWritten, work.file("py.p7m"), work.file("py.der"), work, &out)) << out;
  EXPECT_EQ(readAll(work.file("py.p7m")), readAll(p7m));
  TempFolder back;
  // Separation may replace an existing envelope, so an old file with other content waits at that
  // place.
  const QString previous = back.write("env.p7m", "vecchio");
  o = signdesk::separate(m7mWritten, previous, back.file("stamp.tsr"), userTmpDir);
  EXPECT_TRUE(o.done) << o.text.toStdString();
  EXPECT_EQ(o.title, "Separa Marca Temporale da documento");
  EXPECT_EQ(readAll(previous), readAll(p7m)) << "byte-identical envelope";
  // The verifier writes the same reply in its own base64 lines (CR LF): the
  // decoded replies are identical.
  EXPECT_EQ(QByteArray::fromBase64(readAll(back.file("stamp.tsr"))), QByteArray::fromBase64(readAll(tsr)));
  // Two undecodable files would both give an empty array and compare equal, so this line gives the
  // comparison above its meaning.
  EXPECT_FALSE(QByteArray::fromBase64(readAll(tsr)).isEmpty());

  // TSD and back: the .tst is the token openssl finds in the reply.
  const QString tsd = work.file("doc.pdf.p7m.tsd");
  // No setting is changed between the two associations; the ending of the output name decides the
  // container.
  o = signdesk::associate(tsr, p7m, tsd);
  EXPECT_TRUE(o.done) << o.text.toStdString();
  o = signdesk::separate(tsd, back.file("t.p7m"), back.file("t.tst"), userTmpDir);
  EXPECT_TRUE(o.done) << o.text.toStdString();
  EXPECT_EQ(readAll(back.file("t.p7m")), readAll(p7m));
  // The reply is decoded, its token is taken out by openssl, and the separated .tst is decoded as
  // well. Both results are then DER and can be compared byte by byte.
  sh("openssl base64 -d -in " + q(tsr) + " -out " + q(back.file("r.der")));
  sh("openssl ts -reply -in " + q(back.file("r.der")) + " -token_out -out " + q(back.file("token.der")));
  sh("openssl base64 -d -in " + q(back.file("t.tst")) + " -out " + q(back.file("tst.der")));
  EXPECT_EQ(readAll(back.file("tst.der")), readAll(back.file("token.der")));
  EXPECT_FALSE(readAll(back.file("token.der")).isEmpty());

  // A truncated container: the error, nothing written.
  const QString cut = work.write("cut.m7m", readAll(m7mWritten).left(300));
  o = signdesk::separate(cut, back.file("c.p7m"), back.file("c.tsr"), userTmpDir);
  EXPECT_FALSE(o.done);
  EXPECT_EQ(o.text, "Errore nella separazione della Marca Temporale");
  EXPECT_FALSE(QFile::exists(back.file("c.tsr")));
  // Neither output over the container itself.
  o = signdesk::separate(tsd, tsd, back.file("z.tst"), userTmpDir);
  EXPECT_FALSE(o.done);
  // The container is input and output in the refused call, so it must not have been emptied.
  EXPECT_FALSE(readAll(tsd).isEmpty());
}

// ---- sign and time-stamp on the token ----

namespace {

// Gives null when the file is absent or is not CMS. The caller owns the result and frees it.
CMS_ContentInfo* loadCms(const QString& path) {
  const QByteArray der = readAll(path);
  const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
  return d2i_CMS_ContentInfo(nullptr, &p, der.size());
}

// The last signer's signature value and its time-stamp tokens.
int lastSignerTokens(const QString& path, QByteArray& signature, QList<QByteArray>& tokens) {
  // Returns the number of signers, or -1 when the file cannot be read, and expects at least one
  // signer. Tokens are appended to the list, so a caller that reuses it has to clear it first.
  CMS_ContentInfo* cms = loadCms(path);
  if (!cms) return -1;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  const int n = sk_CMS_SignerInfo_num(signers);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, n - 1);
  // The value belongs to cms, so it is copied before the structure is freed at the end.
  ASN1_OCTET_STRING* v = CMS_SignerInfo_get0_signature(si);
  signature = QByteArray(reinterpret_cast<const char*>(v->data), v->length);
  // Each search continues after the index found last; -1 starts at the beginning, and a negative
  // result ends the loop. This way a second token on the same signer would be counted too.
  for (int i = -1; (i = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, i)) >= 0;) {
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, i), 0);
    // For a SEQUENCE, OpenSSL keeps the whole encoding with its header in the value, so the copy
    // can be written to a file and read as a token.
    if (value && value->type == V_ASN1_SEQUENCE)
      tokens << QByteArray(reinterpret_cast<const char*>(value->value.sequence->data), value->value.sequence->length);
  }
  CMS_ContentInfo_free(cms);
  return n;
}

}  // namespace

class TokenStampTest : public StampTest {
 protected:
  void SetUp() override {
    // The base must run first because it deletes the settings file; the token's library and slot
    // would be lost if they were written earlier.
    StampTest::SetUp();
    token = std::make_unique<kvtest::SoftHsmToken>();
    setting("settings/p11lib", kvtest::kSoftHsm);
    setting("settings/p11slot", QString::number(token->slot()));
    w->tokenUSB = true;
    w->reader.clear();
  }
  void TearDown() override {
    // The window is destroyed by the base before the token it works with is removed.
    StampTest::TearDown();
    token.reset();
  }
  // The stamp in a CAdES-T signature covers the signature value and not the document, so the
  // digest to check is taken from those bytes.
  std::string verifyTokenOver(const QByteArray& tokenDer, const QByteArray& signature) {
    const QString t = work.write("tok.der", tokenDer), s = work.write("sig.bin", signature);
    std::string digest = sh("openssl dgst -sha256 -r " + q(s) + " | cut -d' ' -f1");
    // Cuts off the line break that ends the output, which would otherwise split the openssl
    // command in two.
    digest.erase(digest.find_last_not_of('\n') + 1);
    return sh("openssl ts -verify -token_in -in " + q(t) + " -digest " + digest + " -CAfile " + pki("chain.pem") +
              " -untrusted " + pki("tsa.pem"));
  }
  std::unique_ptr<kvtest::SoftHsmToken> token;
};

TEST_F(TokenStampTest, CadesTOfAFileAndOfAnEnvelope) {
  setting("Settings/FirmaMarca", "CADES-T");
  const QString doc = work.write("report.pdf", QByteArray("contenuto\0firmato", 17));
  curFile = doc;
  // No save answer is queued, so the dialog counts as cancelled. The complete run that follows
  // would not get its session on the token if this one were left open.
  signdesk::signAndMark(*w);  // the save dialog cancelled: the session is closed again
  EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join("\n").toStdString();
  prompts.saves.clear();
  prompts.saveAnswers = {work.file("report.pdf.p7m")};
  w->signAndMark();
  ASSERT_EQ(prompts.boxes.size(), 1);
  EXPECT_EQ(prompts.boxes[0].toStdString(),
            "0|Servizio di Firma e Marca Temporale|Firma e Marca eseguita correttamente     ");
  EXPECT_EQ(prompts.saves.first().toStdString(),
            "Salva file marcato con nome|" + doc.toStdString() + ".p7m|*.p7m");
  const QString p7m = work.file("report.pdf.p7m");
  std::string print = sh("openssl cms -cmsout -print -inform DER -in " + q(p7m));
  EXPECT_NE(print.find("id-smime-aa-timeStampToken"), std::string::npos);
  // -binary keeps openssl from translating line ends, so the extracted content can be compared
  // with the document.
  std::string verify = sh("openssl cms -verify -binary -inform DER -in " + q(p7m) + " -CAfile " + pki("chain.pem") +
                          " -out " + q(work.file("content")));
  EXPECT_NE(verify.find("Verification successful"), std::string::npos) << verify;
  EXPECT_EQ(readAll(work.file("content")), readAll(doc));
  QByteArray signature;
  QList<QByteArray> tokens;
  // The count of signers must be exact here, because the second run below is recognised by its
  // rising to 2.
  ASSERT_EQ(lastSignerTokens(p7m, signature, tokens), 1);
  ASSERT_EQ(tokens.size(), 1);
  std::string v = verifyTokenOver(tokens[0], signature);
  EXPECT_NE(v.find("Verification: OK"), std::string::npos) << v;

  // The envelope again, in place, with the same certificate: a second stamped signer.
  curFile = p7m;
  prompts.boxes.clear();
  prompts.saves.clear();
  signdesk::signAndMark(*w);
  EXPECT_TRUE(prompts.saves.isEmpty()) << "no dialog for an envelope";
  EXPECT_EQ(prompts.boxes.join("\n").toStdString(),
            "0|Servizio di Firma e Marca Temporale|Firma e Marca eseguita correttamente     ");
  // lastSignerTokens appends, so the first signer's token has to go before the new signer's is
  // counted.
  tokens.clear();
  ASSERT_EQ(lastSignerTokens(p7m, signature, tokens), 2);
  ASSERT_EQ(tokens.size(), 1) << "success only with the new signer's token";
  v = verifyTokenOver(tokens[0], signature);
  EXPECT_NE(v.find("Verification: OK"), std::string::npos) << v;

  // A refused stamp is a failure with the service's text, never the success box.
  w->user = "bad";
  prompts.boxes.clear();
  signdesk::signAndMark(*w);
  // The failure arises at the stamp, after a signature was possible, and still no success box may
  // appear.
  EXPECT_EQ(prompts.boxes.join("\n").toStdString(),
            "2|Servizio di Firma e Marca Temporale|Errori nei parametri passati\n        ");
}

TEST_F(TokenStampTest, SignAndStampIntoTsdAndM7m) {
  const QString doc = work.write("report.pdf", "contenuto firmato");
  curFile = doc;
  setting("Settings/FirmaMarca", "TSD");
  // With "0" the long form is used, so the output is report.pdf.p7m.tsd.
  setting("Settings/extRidottaTSD", "0");
  prompts.saveAnswers = {work.file("report.pdf.p7m.tsd")};
  signdesk::signAndMark(*w);
  EXPECT_EQ(prompts.boxes.join("\n").toStdString(),
            "0|Servizio di Firma e Marca Temporale|Firma e Marca eseguita correttamente     ");
  QByteArray content, tokenDer;
  ASSERT_TRUE(tsdParts(readAll(work.file("report.pdf.p7m.tsd")), content, tokenDer));
  // The content of the container must itself be a complete signed envelope, so it is written out
  // and verified on its own.
  const QString inner = work.write("inner.p7m", content);
  std::string verify = sh("openssl cms -verify -binary -inform DER -in " + q(inner) + " -CAfile " + pki("chain.pem") +
                          " -out /dev/null");
  EXPECT_NE(verify.find("Verification successful"), std::string::npos) << verify;

  setting("Settings/FirmaMarca", "something else");  // requested and named as M7M
  prompts.boxes.clear();
  prompts.saveAnswers = {work.file("report.pdf.m7m")};
  signdesk::signAndMark(*w);
  // The unknown kind must give the same result in the proposed name, in the filter and in the
  // container written.
  EXPECT_EQ(prompts.saves.last().toStdString(),
            "Salva file marcato con nome|" + doc.toStdString() + ".m7m|*.m7m");
  std::string out;
  ASSERT_TRUE(splitM7m(work.file("report.pdf.m7m"), work.file("m.p7m"), work.file("m.der"), work, &out)) << out;
  verify = sh("openssl ts -verify -in " + q(work.file("m.der")) + " -data " + q(work.file("m.p7m")) + " -CAfile " +
              pki("chain.pem") + " -untrusted " + pki("tsa.pem"));
  EXPECT_NE(verify.find("Verification: OK"), std::string::npos) << verify;
}

TEST_F(TokenStampTest, MultipleSigningStampLoop) {
  const QString a = work.write("a.txt", "primo"), b = work.write("b.txt", "secondo");
  const QString env = envelope("c.p7m");
  // The signer's key identifier, as the certificate choice finds it; then the
  // run's one session.
  ASSERT_EQ(signdesk::getCertificate(*w), 1) << prompts.boxes.join("\n").toStdString();
  // An array and not a string literal, because it is passed where a pointer to changeable
  // characters is wanted. The session opened with it serves all the stampers below and is closed
  // at the end.
  char pin[] = "12345678";
  ASSERT_EQ(tsapeer::openTokenSession(kvtest::kSoftHsm, static_cast<int>(token->slot()), pin), "");
  // With CADES-T the envelope is signed in place, so its own name is expected. The M7M row then
  // starts from that envelope with the added signer, while a.txt and b.txt are unchanged.
  struct Row {
    const char* kind;
    QStringList expected;
  } rows[] = {
      {"CADES-T", {a + ".p7m", b + ".p7m", env}},
      {"M7M", {a + ".m7m", b + ".m7m", work.file("c.m7m")}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    QList<int> progress;
    signdesk::MultiStamper stamper(*w, r.kind, "", userTmpDir + "/tmpfiletosign.p7m",
                                   [](const QString&) { return true; }, [&](int v) { progress << v; });
    stamper.stampList({a, b, env});
    EXPECT_EQ(stamper.signedList(), r.expected) << stamper.failedList().join("\n").toStdString();
    // The percentage after each of three files, rounded down: 100/3 = 33, 200/3 = 66, 300/3 = 100.
    EXPECT_EQ(progress, (QList<int>{33, 66, 100}));
  }
  QByteArray signature;
  QList<QByteArray> tokens;
  EXPECT_EQ(lastSignerTokens(a + ".p7m", signature, tokens), 1);
  EXPECT_EQ(tokens.size(), 1);
  // A refused overwrite is listed under the input.
  signdesk::MultiStamper refusing(*w, "M7M", "", userTmpDir + "/tmpfiletosign.p7m",
                                  [](const QString&) { return false; });
  // a.txt.m7m exists from the row before, so the overwrite question is really asked and the
  // callback can refuse.
  refusing.stampList({a});
  EXPECT_EQ(refusing.failedList(), QStringList{a + " : sovrascrittura rifiutata"});
  tsapeer::closeTokenSession();
}

TEST_F(TokenStampTest, MultipleSigningRunAsksTheAccountOnce) {
  const QString a = work.write("a.txt", "primo"), b = work.write("b.txt", "secondo");
  setting("Settings/FirmaMarca", "TSD");
  // Without a password the run needs the prompt. Two files with one question show that the answer
  // is kept for the whole run.
  w->pwd.clear();
  int asked = 0;
  signdesk::setAccountPrompt([&](const QString&, const QString&, bool) {
    ++asked;
    return signdesk::AccountAnswer{1, "good", "secret", 0};
  });
  prompts.selection.fileList = {a, b};
  prompts.selection.addTimeStamp = true;
  signdesk::multiSignRun(*w);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(prompts.results, 1);
  // The setting for the short ending is absent, so the names keep ".p7m" before ".tsd".
  EXPECT_EQ(prompts.signedFiles, (QStringList{a + ".p7m.tsd", b + ".p7m.tsd"}))
      << prompts.failedFiles.join("\n").toStdString();
  QByteArray content, tokenDer;
  ASSERT_TRUE(tsdParts(readAll(a + ".p7m.tsd"), content, tokenDer));
  const QString inner = work.write("inner.p7m", content);
  const std::string verify = sh("openssl cms -verify -binary -inform DER -in " + q(inner) + " -CAfile " +
                                pki("chain.pem") + " -out /dev/null");
  EXPECT_NE(verify.find("Verification successful"), std::string::npos) << verify;

  // The prompt cancelled: no result dialog.
  w->pwd.clear();
  signdesk::setAccountPrompt([](const QString&, const QString&, bool) { return signdesk::AccountAnswer{}; });
  signdesk::multiSignRun(*w);
  // The counter still has its value from the first run, so the cancelled run ended without a
  // result dialog.
  EXPECT_EQ(prompts.results, 1);
}

// ---- proxy dialog ----

TEST(ProxyDialog, PortTable) {
  // An empty port is allowed, and the rest must be a number. No range is applied, so -1 and 70000
  // pass, while 99999999999 exceeds a 32-bit integer and is refused like text.
  struct Row {
    const char* port;
    bool accepted;
  } rows[] = {{"", true}, {"8080", true}, {"abc", false}, {"-1", true}, {"70000", true}, {"99999999999", false}};
  PromptsDouble prompts;
  // This test works without the fixture, so it installs its own double and must clear the pointer
  // before that local object goes out of scope.
  signdesk::setPrompts(&prompts);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.port);
    signdesk::SetProxyParam d;
    d.lineEdit_proxyname->setText("proxy.lan");
    d.lineEdit_proxyport->setText(r.port);
    d.checkBox->setChecked(true);  // checked whether or not the box is ticked
    EXPECT_FALSE(d.groupBox->isEnabled());
    d.buttonBox->button(QDialogButtonBox::Ok)->click();
    // After a refusal the dialog has no accepted result, and neither the name nor the flag below
    // has been taken over from the fields.
    EXPECT_EQ(d.result(), r.accepted ? 1 : 0);
    EXPECT_EQ(d.proxyName, r.accepted ? "proxy.lan" : "");
    if (!r.accepted) {
      EXPECT_EQ(prompts.boxes.takeLast(), "2|Errore|Il campo 'Porta' non è numerico");
    }
    EXPECT_EQ(d.noProxy, r.accepted);
  }
  signdesk::SetProxyParam d;
  EXPECT_EQ(d.buttonBox->button(QDialogButtonBox::Cancel)->text(), "Chiudi");
  // Ticks and unticks the box, because only a change of state reaches the code that enables the
  // group again.
  d.checkBox->setChecked(true);
  d.checkBox->setChecked(false);
  EXPECT_TRUE(d.groupBox->isEnabled());
  signdesk::setPrompts(nullptr);
}
