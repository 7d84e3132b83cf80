// The window's card workflows on a SoftHSM2 token (the test signer under CKA_ID
// "ABC", the authentication certificate under "AB"), with the real certificate
// choice, card session and verification set-up, and scripted answers to the
// dialogs: countersigning a chosen signer of the open envelope, multiple signing
// of a list and of a folder in one session, and the awareness step of signing.
// Every envelope is checked with openssl against the test chain.
#include "CardSession.h"
#include "CertificateChoice.h"
#include "Consapevolezza.h"
#include "CountingLibrary.h"
#include "Globals.h"
#include "ModalAnswer.h"
#include "MultiSigning.h"
#include "QtWidgetsApp.h"
#include "Services.h"
#include "ShareCaList.h"
#include "Signdesk.h"
#include "TempFolder.h"
#include "VerificationViews.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QProgressDialog>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <CadesAddSign.h>
#include <CadesSign.h>

#include "KvTestSupport.h"

#include <memory>
#include <string>

namespace {

// gtest takes ownership of the environment, so nothing here deletes it. The constant exists only
// so that the registration runs during static initialization, before the tests start. Several
// tests have a local called env, which hides this one.
const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_window_peer_test"));

// A file that can't be opened and an empty file both give an empty array, so a missing output
// shows up as a failed comparison with the expected bytes.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
QByteArray pem(const char* name) { return readAll(QString::fromStdString(orvotest::pki(name))); }

// Answers come from the public fields, which a test sets before it triggers the window; what the
// window asked or showed is kept in the lists and counters for checking afterwards.
class ScriptedPrompts : public signdesk::Prompts {
 public:
  void message(QWidget*, Kind kind, const QString& title, const QString& text) override {
    // The kind is stored as its enum number: a Critical box titled "Errore" becomes "2|Errore|"
    // and the text. The order of the list is the order in which boxes appeared, which the checks
    // on the last box rely on.
    boxes << QString::number(kind) + "|" + title + "|" + text;
  }
  QString openFileName(QWidget*, const QString&, const QString&) override { return QString(); }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return saveAnswer; }
  int askPin(QString& p) override {
    ++pins;
    // A PIN of its own each time, as the pad gives: the session wipes it.
    p = QString(pin.constData(), pin.size());
    return 1;
  }
  int chooseCertificate(const QStringList& labels) override {
    // Picks the row by the label that the production code itself builds for signer.pem, so the
    // order of the certificates on the token doesn't matter. If the label is not listed, indexOf
    // gives -1.
    return static_cast<int>(labels.indexOf(signdesk::certificateLabel(pem("signer.pem"))));
  }
  void expiryNotice(const QString&) override {}
  int awareness(QWidget* parent, const QString& document, const QString& tmpDir, const QString& label,
                const QString& declaration, const QString& settings) override {
    notices << document + "|" + tmpDir + "|" + label + "|" + declaration;
    if (!realNotice) return awarenessAnswer;
    // The real notice, answered as a user does: declaration ticked, OK.
    sdtest::onNextModal<Consapevolezza>([](Consapevolezza* d) {
      d->ui.checkBox->setChecked(true);
      QTest::mouseClick(d->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    return Prompts::awareness(parent, document, tmpDir, label, declaration, settings);
  }
  int chooseSigner(const QStringList& names) override {
    signerNames = names;
    return signerRow;
  }
  bool confirmOverwrite(const QString& path) override {
    asked << path;
    // Runs while the window is still stopped at the question, which lets a test look at the state
    // in the middle of a run.
    if (onOverwrite) onOverwrite();
    return overwrite;
  }
  bool selectMultiple(signdesk::MultiSelection& s) override {
    startDirs << s.startDir;
    // startDir is input from the window and the other fields are the answer. It is saved and put
    // back because assigning the whole selection would replace it.
    const QString start = s.startDir;
    s = selection;
    s.startDir = start;
    return true;
  }
  void showSignResults(QWidget*, const QStringList& s, const QStringList& f) override {
    // The count tells a run that reported two empty lists from a run that never reached its
    // result.
    ++results;
    signedList = s;
    failedList = f;
  }

  QStringList boxes, notices, signerNames, asked, startDirs, signedList, failedList;
  QString pin = kvtest::kPin, saveAnswer;
  // The defaults describe a willing user: notice accepted, first signer chosen. An awarenessAnswer
  // of 0 is a cancelled notice and a signerRow of -1 a cancelled chooser.
  int pins = 0, results = 0, awarenessAnswer = 1, signerRow = 0;
  // By default the notice is answered without a dialog, and replacing an existing file is refused.
  bool realNotice = false, overwrite = false;
  signdesk::MultiSelection selection;
  std::function<void()> onOverwrite;
};

// The library's set-up and verification, calls recorded.
class RecordingViews : public signdesk::LibraryViews {
 public:
  int doverify(Signdesk& w, const QString& file, QString& output, const QString& second) override {
    // Recorded before the failure branch, so scripted failures are counted as well as real
    // verifications.
    verified << file;
    if (!failText.isEmpty()) {
      // A verification that fails shows its own box, as the library's does.
      output = failText;
      // The box goes through the installed prompts and so lands in the same list as the window's
      // own boxes. That makes it possible to check which of the two came last.
      signdesk::prompts().message(&w, signdesk::Prompts::Critical, QStringLiteral("Errore"), failText);
      return -1;
    }
    return LibraryViews::doverify(w, file, output, second);
  }
  QStringList verified;
  QString failText;  // set: every verification fails with this text
};

using sdtest::CountingLibrary;

// Each test gets a fresh token, settings file, temporary base and window. The doubles are fixture
// members reached through global pointers, so they have to be installed before the window is built
// and removed before the fixture dies.
class WindowPeerTest : public ::testing::Test {
 protected:
  // The identifiers are hex: 41 42 43 are the ASCII codes of "ABC", the signer's key, and 41 42
  // those of "AB", the authentication key.
  WindowPeerTest() : token_("TestCard", "signer:414243 auth:4142") {}
  void SetUp() override {
    ASSERT_TRUE(cas_.ready());
    QFile::remove(ini());
    {
      // The inner block matters: the QSettings destructor writes the file to disk, so it exists
      // for the permission change and is complete when the window reads it.
      QSettings s(ini(), QSettings::IniFormat);
      s.setValue("Settings/TokenUSB", "true");
      s.setValue("settings/p11lib", kvtest::kSoftHsm);
      s.setValue("settings/p11slot", QString::number(token_.slot()));
      s.setValue("notifyExpiryCert", "0");
    }
    QFile(ini()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Has to precede the window, whose temporary folder is placed under this base.
    over_ = std::make_unique<sdtest::TmpDirOverride>(tmpBase_.path());
    signdesk::setPrompts(&prompts);
    signdesk::setVerificationViews(&views);
    signdesk::setCardLibrary(&library);
    window = std::make_unique<Signdesk>();
  }
  void TearDown() override {
    // The window goes first, while the prompts, views and library it may still call are installed.
    // Only then are the global pointers cleared, so that none is left pointing at a destroyed
    // member.
    window.reset();
    signdesk::setPrompts(nullptr);
    signdesk::setVerificationViews(nullptr);
    signdesk::setCardLibrary(nullptr);
    over_.reset();
    QFile::remove(ini());
  }
  // The path is fixed at compile time and doesn't change from test to test. Leftovers are
  // therefore removed both before and after, and two tests running at once would overwrite each
  // other's settings.
  static QString ini() { return QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini"); }
  static void setAwareness(const char* value) {
    // The temporary QSettings is destroyed at the end of the statement, which puts the value on
    // disk before the next line of the test runs.
    QSettings(ini(), QSettings::IniFormat).setValue("Settings/ShowAwareness", value);
  }

  // openssl's verification against the test chain; the content it extracts.
  QByteArray verified(const QString& envelope) {
    const QString out = work.file("verified.out");
    // Without this, a failing openssl could leave the content of an earlier call in place, and
    // that would be returned as if it belonged to this envelope.
    QFile::remove(out);
    // -binary keeps openssl from translating line ends, so the extracted bytes can be compared one
    // by one. -purpose any accepts the test certificates whatever use they declare.
    const orvotest::CommandResult r = orvotest::run(
        "openssl cms -verify -binary -inform DER -in '" + envelope.toStdString() + "' -CAfile '" +
            orvotest::pki("chain.pem") + "' -purpose any -out '" + out.toStdString() + "' 2>&1",
        true);
    // A non-fatal check, since gtest's ASSERT macros can't be used in a function that returns a
    // value. The caller's comparison of the content still runs.
    EXPECT_EQ(r.status, 0) << envelope.toStdString() << ": " << r.output;
    return readAll(out);
  }
  static std::string print(const QString& envelope) {
    return orvotest::run("openssl cms -cmsout -print -inform DER -in '" + envelope.toStdString() + "' 2>&1", true)
        .output;
  }
  static int signerInfos(const QString& envelope) {
    const std::string p = print(envelope);
    int n = 0;
    // Counts the signers by the field name openssl prints for each. The search resumes one
    // character past the last match; otherwise it would find the same one forever. A
    // countersignature doesn't raise the count, as the countersigning test checks.
    for (size_t at = 0; (at = p.find("signatureAlgorithm:", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // An envelope of the input made by openssl with the test signer's key on disk.
  QString opensslEnvelope(const QString& input, const QString& output) {
    // -nodetach puts the content inside the envelope, which the extraction and countersigning
    // tests need. The key comes from a file, so making the envelope adds nothing to the PIN and
    // login counters.
    orvotest::run("openssl cms -sign -binary -nodetach -md sha256 -outform DER -in '" + input.toStdString() +
                      "' -signer '" + orvotest::pki("signer.pem") + "' -inkey '" + orvotest::pki("signer.key") +
                      "' -out '" + output.toStdString() + "' 2>&1",
                  true);
    return output;
  }

  // Members are destroyed in reverse order, so the token outlives the library wrapper, the prompts
  // and the window that use it.
  kvtest::SoftHsmToken token_;
  sdtest::ShareCaList cas_;
  sdtest::TempFolder tmpBase_, work;
  std::unique_ptr<sdtest::TmpDirOverride> over_;
  ScriptedPrompts prompts;
  RecordingViews views;
  CountingLibrary library;
  std::unique_ptr<Signdesk> window;
};

TEST_F(WindowPeerTest, CountersignsTheChosenSignerOfTheOpenEnvelope) {
  // The length is explicit because the text contains a zero byte, at which a plain C string would
  // end. The literal has 34 written bytes; 35 takes in its closing zero too, so two zero bytes
  // must survive the round trip.
  const QByteArray body("contratto da controfirmare\n\0 fine\n", 35);
  const QString env = opensslEnvelope(work.write("c.txt", body), work.file("c.txt.p7m"));
  {
    // A second, parallel signer: the authentication key on the token.
    signdesk::CardSettings s = signdesk::cardSettings(true, QString(), ini(), ATRini);
    // Scoped to this block, so the session object is gone before the window opens one of its own.
    // The count of two signers below is the proof that the extra signature was written.
    signdesk::CardSession session(s, {});
    QString message;
    ASSERT_EQ(session.run(kvtest::kPin, pem("signer.pem"), [&] {
      return kvAddSignLite("AB", env.toLocal8Bit().constData());
    }, message), 0) << message.toStdString();
  }
  ASSERT_EQ(signerInfos(env), 2);
  Signdesk& w = *window;
  w.openFile(env);
  ASSERT_TRUE(w.counterSignAct->isEnabled());
  // Set after the window was built and the file opened: the setting has to be read when the
  // operation starts, not remembered from start-up.
  setAwareness("true");
  // Rows count from zero, so 1 is the second signer in the list shown.
  prompts.signerRow = 1;
  w.counterSignAct->trigger();

  ASSERT_EQ(prompts.signerNames.size(), 2) << prompts.boxes.join("\n").toStdString();
  // For a single document the label and declaration are passed empty, hence the two bare
  // separators at the end.
  EXPECT_EQ(prompts.notices, QStringList({env + "|" + userTmpDir + "||"}));
  EXPECT_EQ(prompts.pins, 1);
  EXPECT_EQ(prompts.boxes.last(), "0|Servizio di Controfirma|Controfirma eseguita correttamente     ")
      << prompts.boxes.join("\n").toStdString();
  EXPECT_EQ(verified(env), body);
  EXPECT_EQ(signerInfos(env), 2) << "a countersignature adds no parallel signer";
  const std::string p = print(env);
  // openssl prints the signers one after the other, each with its attributes behind its algorithm.
  // A countersignature found after the second "signatureAlgorithm:" therefore belongs to the
  // second signer; one hung on the first would appear before that position.
  const size_t second = p.find("signatureAlgorithm:", p.find("signatureAlgorithm:") + 1);
  const size_t counter = p.find("countersignature");
  ASSERT_NE(counter, std::string::npos) << p;
  // Searching again from one past the first match proves that there is only one countersignature,
  // so the other signer was left alone.
  EXPECT_EQ(p.find("countersignature", counter + 1), std::string::npos) << p;
  EXPECT_GT(counter, second) << p;
  EXPECT_GE(views.verified.count(env), 3) << "opened, listed, verified again";

  // Cancelling the chooser changes nothing.
  const QByteArray before = readAll(env);
  prompts.signerRow = -1;
  w.counterSign();
  // Still 1 from the first run: the chooser comes before the PIN, so cancelling it costs no PIN
  // request.
  EXPECT_EQ(prompts.pins, 1);
  EXPECT_EQ(readAll(env), before);
}

TEST_F(WindowPeerTest, CountersigningRefusedInBatchMode) {
  Signdesk& w = *window;
  const QString env = opensslEnvelope(work.write("b.txt", "b"), work.file("b.txt.p7m"));
  w.openFile(env);
  // A filled outDir is all it takes for the window to count as running in batch mode. It is set
  // after opening, so the envelope itself loads as usual.
  w.outDir = work.path() + "/";
  w.counterSign();
  EXPECT_EQ(prompts.boxes.last(), "2|Firma|Funzione non prevista in caso di applicazione attivata con riga comando");
  EXPECT_TRUE(prompts.signerNames.isEmpty());
}

TEST_F(WindowPeerTest, ListRunSignsEveryFileInOneSession) {
  Signdesk& w = *window;
  w.lastDir = work.path();
  const QByteArray a("primo file\n");
  const QString plain = work.write("a.txt", a);
  const QString env = opensslEnvelope(work.write("e.txt", "busta\n"), work.file("e.txt.p7m"));
  setAwareness("True");  // shown, but the menu entry is not ticked
  w.awarenessMenuUpdate();
  EXPECT_FALSE(w.awarenessAct->isChecked());
  // The real dialog is needed here because accepting it rewrites the stored "True" as "true",
  // which is what ticks the menu entry further down.
  prompts.realNotice = true;
  prompts.selection.fileList = QStringList{plain, env};
  w.multiSign();

  EXPECT_EQ(prompts.startDirs, QStringList({work.path()}));
  // One notice covers the whole list. Its document and folder fields are empty, so the record
  // starts with "||", and the text speaks of documents in the plural.
  ASSERT_EQ(prompts.notices.size(), 1);
  EXPECT_TRUE(prompts.notices[0].startsWith("||Si sta firmando con un certificato a validità legale.\nE' necessario "
                                            "esaminare i documenti prima di poter continuare|Dichiaro di aver preso "
                                            "visione dei documenti,\n"))
      << prompts.notices[0].toStdString();
  EXPECT_TRUE(w.awarenessAct->isChecked()) << "the accepted notice rewrote the setting as \"true\"";
  EXPECT_EQ(prompts.pins, 1);
  // Two files, but one PIN, one login and one finalize: the session is opened once around the loop
  // and not once per file.
  EXPECT_EQ(library.logins, 1);
  EXPECT_EQ(library.finalizes, 1);
  EXPECT_EQ(prompts.results, 1);
  // A plain file gets a new envelope beside it, with .p7m added. An existing envelope is signed in
  // place, so it is listed under its own name.
  EXPECT_EQ(prompts.signedList, QStringList({plain + ".p7m", env})) << prompts.failedList.join("\n").toStdString();
  EXPECT_TRUE(prompts.failedList.isEmpty());
  EXPECT_EQ(verified(plain + ".p7m"), a);
  // One signature from openssl plus one from this run.
  EXPECT_EQ(signerInfos(env), 2);
  EXPECT_EQ(verified(env), QByteArray("busta\n"));
  EXPECT_FALSE(QApplication::overrideCursor()) << "no wait cursor left behind";
  for (QAction* action : {w.openAct, w.multiSignAct}) EXPECT_TRUE(action->isEnabled());
}

TEST_F(WindowPeerTest, FolderRunAsksBeforeReplacingAndListsTheRefusal) {
  Signdesk& w = *window;
  const QString src = work.file("src"), dst = work.file("dst");
  ASSERT_TRUE(QDir().mkpath(src) && QDir().mkpath(dst));
  QFile::copy(work.write("x", "uno\n"), src + "/uno.txt");
  QFile::copy(work.write("y", "due\n"), src + "/due.txt");
  // Only due.txt has an envelope at the destination already, so just one of the two files should
  // raise the question.
  QFile::copy(work.write("z", "vecchio"), dst + "/due.txt.p7m");
  prompts.selection.sourceFolder = src;
  prompts.selection.destFolder = dst;
  // The question comes for the first file (due.txt): the progress dialog is up;
  // the user closes it, and the run goes on.
  QString progressSeen;
  prompts.onOverwrite = [&] {
    // The dialog is a child of the window, which is how it can be found during the run and shown
    // to be gone afterwards.
    QProgressDialog* progress = w.findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    // With two files the bar already reads 50 while the first is being handled.
    progressSeen = progress->windowTitle() + "|" + progress->labelText() + "|" + QString::number(progress->value()) +
                   "|" + QString::number(progress->windowModality());
    progress->close();
  };
  w.multiSign();
  EXPECT_EQ(progressSeen, "Firma Multipla|Firma dei file in corso...|50|" + QString::number(Qt::WindowModal));
  EXPECT_EQ(w.findChild<QProgressDialog*>(), nullptr) << "destroyed at the end of the run";
  EXPECT_TRUE(prompts.notices.isEmpty()) << "the notice is off";
  EXPECT_EQ(prompts.asked, QStringList({dst + "/due.txt.p7m"}));
  EXPECT_EQ(prompts.signedList, QStringList({dst + "/uno.txt.p7m"}));
  EXPECT_EQ(prompts.failedList, QStringList({dst + "/due.txt.p7m : sovrascrittura rifiutata"}));
  // A refusal must leave the old bytes in place, not merely list the file as failed.
  EXPECT_EQ(readAll(dst + "/due.txt.p7m"), QByteArray("vecchio"));
  EXPECT_EQ(verified(dst + "/uno.txt.p7m"), QByteArray("uno\n"));
  EXPECT_EQ(library.logins, 1);
}

TEST_F(WindowPeerTest, FolderWithoutFilesStillLogsInAndShowsTheResult) {
  const QString src = work.file("empty");
  // The source folder holds nothing but a subfolder, which must not be taken for a file to sign.
  ASSERT_TRUE(QDir().mkpath(src + "/sub"));
  prompts.selection.sourceFolder = src;
  prompts.selection.destFolder = src;
  window->multiSign();
  EXPECT_EQ(prompts.pins, 1);
  EXPECT_EQ(library.logins, 1);
  EXPECT_EQ(library.finalizes, 1);
  EXPECT_EQ(prompts.results, 1);
  EXPECT_TRUE(prompts.signedList.isEmpty());
  EXPECT_TRUE(prompts.failedList.isEmpty());
}

TEST_F(WindowPeerTest, RunStopsAtAWrongPinOrACancelledNotice) {
  Signdesk& w = *window;
  const QString plain = work.write("a.txt", "a");
  prompts.selection.fileList = QStringList{plain};
  prompts.pin = "87654321";
  w.multiSign();
  ASSERT_FALSE(prompts.boxes.isEmpty());
  EXPECT_TRUE(prompts.boxes.last().startsWith("2|Firma|Il PIN digitato è errato"))
      << prompts.boxes.last().toStdString();
  EXPECT_EQ(prompts.results, 0);
  // The session is closed even though the login failed, so the next run can start from a clean
  // state.
  EXPECT_EQ(library.finalizes, 1);
  EXPECT_FALSE(QFile::exists(plain + ".p7m"));

  setAwareness("true");
  prompts.awarenessAnswer = 0;
  // The right PIN again, so that the cancelled notice is the only thing left that can stop the
  // second run.
  prompts.pin = kvtest::kPin;
  const int pinsBefore = prompts.pins;
  w.multiSign();
  EXPECT_EQ(prompts.pins, pinsBefore) << "no PIN after a cancelled notice";
  // The one login is the failed attempt of the first run; the second run never reached the card.
  EXPECT_EQ(library.logins, 1);
  EXPECT_EQ(prompts.results, 0);
}

// The content of an envelope openssl made, through the window with the real
// verification pass-through: what "Visualizza documento" hands to the desktop's
// opener and what "Estrai Documento" saves are the signed bytes.
TEST_F(WindowPeerTest, EnvelopeContentRoundTripsThroughTheWindow) {
  sdtest::TempFolder bin;
  const QString opener = bin.write("xdg-open", "#!/bin/sh\ncp \"$1\" \"$(dirname \"$0\")/viewed\"\n");
  QFile(opener).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);

  static const char raw[] = "%PDF-1.4\n\0\x01\xe8 contenuto firmato\n";
  // sizeof counts the literal's closing zero, so one is taken off; the zero in the middle stays.
  // With the zero and the non-ASCII byte, any handling of the content as text would show.
  const QByteArray body(raw, sizeof raw - 1);
  const QString env = opensslEnvelope(work.write("contratto.pdf", body), work.file("contratto.pdf.p7m"));
  // With the original gone, the content can come only from inside the envelope.
  QFile::remove(work.file("contratto.pdf"));
  Signdesk& w = *window;
  w.openFile(env);
  ASSERT_TRUE(w.estraiDocOrigAct->isEnabled());
  w.view();
  // Read straight after view(), which means the opener has to be finished by the time view()
  // returns.
  EXPECT_EQ(readAll(bin.file("viewed")), body) << prompts.boxes.join("\n").toStdString();
  prompts.saveAnswer = work.file("estratto.pdf");
  w.estraiDocOrig();
  EXPECT_EQ(readAll(work.file("estratto.pdf")), body);
  EXPECT_EQ(prompts.boxes.last(),
            "0|Estrai Documento da File Firmato| File \"" + work.file("estratto.pdf") + "\" salvato correttamente");
  qputenv("PATH", oldPath);
}

TEST_F(WindowPeerTest, SigningShowsTheNoticeBeforeThePin) {
  Signdesk& w = *window;
  const QString doc = work.write("s.txt", "da firmare\n");
  w.openFile(doc);
  setAwareness("true");
  prompts.saveAnswer = doc + ".p7m";
  prompts.awarenessAnswer = 0;
  w.signAct->trigger();
  EXPECT_EQ(prompts.notices, QStringList({doc + "|" + userTmpDir + "||"}));
  EXPECT_EQ(prompts.pins, 0);
  EXPECT_TRUE(prompts.boxes.isEmpty()) << "a cancelled notice ends without a message";
  EXPECT_FALSE(QFile::exists(doc + ".p7m"));
  prompts.awarenessAnswer = 1;
  // The file isn't opened again: after a cancelled notice the same action must still work on the
  // same document.
  w.signAct->trigger();
  EXPECT_EQ(prompts.pins, 1);
  EXPECT_EQ(prompts.boxes.last(), "0|Firma|Firma eseguita correttamente") << prompts.boxes.join("\n").toStdString();
  EXPECT_EQ(verified(doc + ".p7m"), QByteArray("da firmare\n"));
}

// Two programs side by side: another run that signs and ends removes its own
// folder only; this window keeps its folder and signs after it as before.
TEST_F(WindowPeerTest, AnotherRunEndingLeavesThisWindowSigning) {
  Signdesk& w = *window;
  // Copied now, to be compared after the other program has come and gone.
  const QString mine = userTmpDir;
  ASSERT_TRUE(QFileInfo(mine).isDir());
  const QString other = work.write("altro.txt", "firmato da un'altra istanza\n");
  ASSERT_TRUE(QDir().mkpath(work.file("out")));
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();  // TMPDIR: the same base
  e.insert("SIGNDESK_TEST_PIN", kvtest::kPin);
  e.insert("SIGNDESK_PROMPT_LOG", work.file("prompts.log"));
  e.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(e);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // The arguments follow the batch form: document, output folder, result file. The PIN and the
  // prompt log reach the child through its environment.
  p.start(SIGNDESK_PROGRAM, {other, work.file("out"), work.file("r.txt")});
  ASSERT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(readAll(work.file("r.txt")).toStdString(), "0\nFirma completata con successo.\n")
      << p.readAll().toStdString();
  EXPECT_TRUE(QFileInfo(mine).isDir()) << "the other run removed this window's folder";
  // Lists the parent folder shared by both runs. Only this window's entry may remain: a second
  // name means the other run left its folder, a missing one that it removed too much.
  EXPECT_EQ(QDir(QFileInfo(mine).path()).entryList({"tqtmpdir*"}, QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList{QFileInfo(mine).fileName()})
      << "the other run's folder went with it";

  const QString doc = work.write("dopo.txt", "firmato dopo la chiusura dell'altra\n");
  w.openFile(doc);
  setAwareness("false");
  prompts.saveAnswer = doc + ".p7m";
  w.signAct->trigger();
  ASSERT_FALSE(prompts.boxes.isEmpty());
  EXPECT_EQ(prompts.boxes.last(), "0|Firma|Firma eseguita correttamente") << prompts.boxes.join("\n").toStdString();
  EXPECT_EQ(verified(doc + ".p7m"), QByteArray("firmato dopo la chiusura dell'altra\n"));
}

// A signing whose own output then fails its verification is no success: the
// verification's failure box is the last word, never the success box; for a new
// envelope, a parallel signature and a countersignature.
TEST_F(WindowPeerTest, OutputThatFailsItsVerificationIsNoSuccess) {
  Signdesk& w = *window;
  const QString doc = work.write("v.txt", "da firmare\n");
  const QString failure = QStringLiteral("Errore nella verifica del file\nDigest in authenticatedAttrs non corretto");
  const QString failureBox = "2|Errore|" + failure;

  w.openFile(doc);
  prompts.saveAnswer = doc + ".p7m";
  // Set only after opening, because opening a file verifies it as well. With the text set earlier,
  // the failure would come from the opening and not from the signing.
  views.failText = failure;
  w.signAct->trigger();
  EXPECT_EQ(prompts.boxes.last(), failureBox) << "new envelope: " << prompts.boxes.join("\n").toStdString();

  // Cleared so that the new envelope opens normally and its actions become available; the failure
  // is then switched on again for the next operation.
  views.failText.clear();
  w.openFile(doc + ".p7m");
  views.failText = failure;
  w.signAct->trigger();
  EXPECT_EQ(prompts.boxes.last(), failureBox) << "parallel signature: " << prompts.boxes.join("\n").toStdString();
  // The added signature is in the file, 1 + 1 = 2, although its verification was reported as
  // failed. What is withheld is the success message, not the output.
  EXPECT_EQ(signerInfos(doc + ".p7m"), 2);

  views.failText.clear();
  w.openFile(doc + ".p7m");
  ASSERT_TRUE(w.counterSignAct->isEnabled());
  views.failText = failure;
  prompts.signerRow = 0;
  w.counterSignAct->trigger();
  EXPECT_EQ(prompts.boxes.last(), failureBox) << "countersignature: " << prompts.boxes.join("\n").toStdString();
  // Success boxes are stored with kind 0, so no entry of the whole sequence, openings included,
  // may start with "0|".
  for (const QString& box : prompts.boxes) EXPECT_FALSE(box.startsWith("0|")) << box.toStdString();
}

}  // namespace
