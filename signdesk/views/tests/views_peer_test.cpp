// The verification views over real reports: envelopes and time stamps made here
// with openssl from the test PKI (and back-dated ones under faketime) or by the
// card library on a SoftHSM2 token, verified in this process by the verification
// library through the main window's run, read into rows and shown as tables.
#include <gtest/gtest.h>
#include <CadesT.h>
#include <HttpsClient.h>
#include <kvcrypto.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTableWidget>
#include <QThread>
#include <QTimeEdit>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "CardSession.h"
#include "CounterSigning.h"
#include "DialogRunner.h"
#include "Exception.h"
#include "Globals.h"
#include "PeerProcess.h"
#include "ProxyDialog.h"
#include "RevocationCheck.h"
#include "QtWidgetsApp.h"
#include "ResultTables.h"
#include "Services.h"
#include "Signdesk.h"
#include "TempFolder.h"
#include "TokenCard.h"
#include "CadesAddSign.h"
#include "KvTestSupport.h"
#include "TestSupport.h"
#include "VerificationViews.h"
#include "VerifyAtDate.h"
#include "tsa_peers.h"

namespace {

const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_views_peer_test"));

std::string s(const QString& q) { return q.toStdString(); }

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString pki(const char* name) { return QString::fromStdString(orvotest::pki(name)); }

class PromptsDouble : public signdesk::Prompts {
 public:
  void message(QWidget*, Kind kind, const QString& title, const QString& text) override {
    boxes << QString::number(kind) + "|" + title + "|" + text;
  }
  QString openFileName(QWidget*, const QString&, const QString&) override { return QString(); }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return saveAs; }
  QStringList boxes;
  QString saveAs;
};

// The test CAs as the verification library's CA list in the install folder, and
// a window whose temporary folder lies in a scratch folder.
class ViewsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    over = std::make_unique<sdtest::TmpDirOverride>(tmpBase.path());
    QFile::remove(ini());
    signdesk::setPrompts(&prompts);
    signdesk::setVerificationViews(nullptr);
    const QString bundle = files.write("cas.pem", readAll(pki("root.pem")) + readAll(pki("ca.pem")));
    std::string share = SIGNDESK_SHARE_DIR, log = files.file("proVer.log").toStdString();
    std::string b = QFile::encodeName(bundle).toStdString();
    ASSERT_NE(pvInit_1(&share[0], &share[0], &log[0], 2), 0);
    ASSERT_NE(pvImportCACertsList(&b[0]), 0);
    window = std::make_unique<Signdesk>();
  }
  void TearDown() override {
    window.reset();
    signdesk::setPrompts(nullptr);
    QFile::remove(ini());
    QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/caCertsList"));
    QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/LOGproVer.log"));
    QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/crlCache"));
    over.reset();
  }
  static QString ini() { return QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini"); }
  // The verifier fixtures' back-dated CAs beside the test PKI's in the library's
  // CA list.
  void importBackDatedCas() {
    const QString bd = QStringLiteral(SD_SIGNER_FIXTURES "/bd/");
    const QString bundle = files.write("cas-bd.pem", readAll(pki("root.pem")) + readAll(pki("ca.pem")) +
                                                         readAll(bd + "root.pem") + readAll(bd + "ca.pem"));
    std::string b = QFile::encodeName(bundle).toStdString();
    ASSERT_NE(pvImportCACertsList(&b[0]), 0);
  }

  // openssl with arguments; the test fails when it does not succeed.
  void openssl(const std::string& args) {
    const orvotest::CommandResult r = orvotest::run("openssl " + args, true);
    ASSERT_EQ(r.status, 0) << args << "\n" << r.output;
  }
  QString sign(const QString& name, const std::string& options) {
    const QString out = files.file(name);
    openssl("cms -sign -binary -nodetach -outform DER -in " + orvotest::pki("data.txt") + " " + options + " -out " +
            out.toStdString());
    return out;
  }
  std::string signer(const char* who) {
    return " -signer " + orvotest::pki(std::string(who) + ".pem") + " -inkey " +
           orvotest::pki(std::string(who) + ".key");
  }

  // A time-stamp reply over a file from the test PKI's TSA (serial file of this
  // test).
  std::string stamp(const QString& file, const char* name) {
    if (!QFile::exists(files.file("tsa.cnf"))) {
      QByteArray cnf = readAll(pki("tsa.cnf"));
      cnf.replace("serial = $dir/tsaserial", ("serial = " + files.file("tsaserial")).toUtf8());
      files.write("tsaserial", "1A2A\n");  // openssl counts on before it stamps
      files.write("tsa.cnf", cnf);
    }
    const std::string query = files.file("q.tsq").toStdString(), reply = files.file(name).toStdString();
    openssl("ts -query -data " + file.toStdString() + " -sha256 -cert -out " + query);
    openssl("ts -reply -config " + files.file("tsa.cnf").toStdString() + " -queryfile " + query + " -out " + reply);
    return reply;
  }

  int verify(const QString& file, QString& out, const QString& second = QString()) {
    curFile = file;
    return window->doverify(file, out, second);
  }

  sdtest::TempFolder tmpBase, files;
  std::unique_ptr<sdtest::TmpDirOverride> over;
  PromptsDouble prompts;
  std::unique_ptr<Signdesk> window;
};

// The first line of `openssl x509 -noout OPTION` of a PKI certificate, after
// "=".
std::string x509(const char* who, const char* option) {
  const orvotest::CommandResult r =
      orvotest::run("openssl x509 -noout " + std::string(option) + " -in " + orvotest::pki(std::string(who) + ".pem"));
  const size_t eq = r.output.find('=');
  std::string v = eq == std::string::npos ? r.output : r.output.substr(eq + 1);
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

// "Dec 26 23:52:56 2026 GMT" as the table shows it: "26/12/2026  23.52.56\n(UTC
// Time)".
std::string tableDate(const std::string& openssl) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char mon[4] = {0}, time[9] = {0};
  int day = 0, year = 0;
  if (sscanf(openssl.c_str(), "%3s %d %8s %d", mon, &day, time, &year) != 4) return "?";
  int m = 0;
  while (m < 12 && std::string(months[m]) != mon) ++m;
  char out[64];
  std::string t(time);
  for (char& c : t)
    if (c == ':') c = '.';
  snprintf(out, sizeof out, "%02d/%02d/%04d  %s\n(UTC Time)", day, m + 1, year, t.c_str());
  return out;
}

std::string cell(const QTableWidget* t, int r, int c) {
  const QTableWidgetItem* i = t ? t->item(r, c) : nullptr;
  return i ? s(i->text()) : std::string("<none>");
}

TEST_F(ViewsPeerTest, EnvelopesGiveTheirRowsAndVerdicts) {
  const std::string certs = " -certfile " + orvotest::pki("ca.pem");
  struct Case {
    const char* what;
    const char* file;
    std::string options;
    int result;
    int rows;
    const char* verdict;  // start of the column-0 text of `matching` rows
    Qt::GlobalColor colour;
    int matching;
  };
  const Case cases[] = {
      {"CAdES, one signer", "one.p7m", "-cades" + signer("signer") + certs, 0, 1,
       "Firma CADES OK\nData di verifica: ", Qt::darkGreen, 1},
      // The signers' order is that of their DER encodings (a SET OF), which
      // changes with the signing time: rows are counted, not placed. The
      // authentication certificate has no nonRepudiation.
      {"CAdES, three signers, key identifiers", "three.p7m",
       "-cades -keyid" + signer("signer") + signer("revoked") + signer("auth") + certs, 0, 3, "Firma CADES OK",
       Qt::darkGreen, 2},
      {"plain PKCS#7 after the cut-off", "plain.p7m", signer("signer") + certs, 0, 1,
       "Busta crittografica non conforme alla normativa vigente\n", Qt::red, 1},
      {"no certificates", "nocerts.p7m", "-cades -nocerts" + signer("signer"), 0, 1,
       "Certificato del Firmatario non trovato\n", Qt::red, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString env = sign(c.file, c.options);
    QString out;
    prompts.boxes.clear();
    const int result = verify(env, out);
    EXPECT_EQ(result, c.result) << s(out);
    // The library verified the file (its signatures may still be KO): no box,
    // the table.
    EXPECT_TRUE(prompts.boxes.isEmpty()) << s(prompts.boxes.join("\n"));
    ASSERT_NE(tableWidget, nullptr);
    const QByteArray report = readAll(window->reportFile);
    EXPECT_EQ(report.count("<signer"), c.rows);
    ASSERT_EQ(tableWidget->rowCount(), c.rows) << report.constData();
    int matching = 0;
    std::string verdicts;
    for (int r = 0; r < c.rows; ++r) {
      const std::string verdict = cell(tableWidget, r, 0);
      verdicts += verdict + "\n";
      if (verdict.compare(0, strlen(c.verdict), c.verdict) == 0 &&
          tableWidget->item(r, 0)->foreground().color() == QColor(c.colour))
        ++matching;
    }
    EXPECT_EQ(matching, c.matching) << verdicts;
    if (c.rows == 3) {
      EXPECT_NE(verdicts.find("Chiave non abilitata alla firma"), std::string::npos) << verdicts;
    }
  }
}

TEST_F(ViewsPeerTest, SignerCellsEqualTheCertificate) {
  const QString env = sign("one.p7m", "-cades" + signer("signer") + " -certfile " + orvotest::pki("ca.pem"));
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  ASSERT_EQ(tableWidget->rowCount(), 1);
  EXPECT_EQ(cell(tableWidget, 0, 3), "MARIO ROSSI");
  EXPECT_EQ(cell(tableWidget, 0, 4), x509("ca", "-subject -nameopt multiline").empty() ? "" : "Orvo Test Qualified CA");
  EXPECT_EQ(cell(tableWidget, 0, 5), "TINIT-RSSMRA80A01H501U");
  EXPECT_EQ(cell(tableWidget, 0, 6), "IT");
  EXPECT_EQ(cell(tableWidget, 0, 7), "Orvo Test");
  EXPECT_EQ(cell(tableWidget, 0, 9), "20261221001");
  EXPECT_EQ(cell(tableWidget, 0, 2), "SHA-256");
  EXPECT_EQ(cell(tableWidget, 0, 10), tableDate(x509("signer", "-startdate")));
  EXPECT_EQ(cell(tableWidget, 0, 11), tableDate(x509("signer", "-enddate")));
  EXPECT_EQ(cell(tableWidget, 0, 13), "Certificato Qualificato conforme alla normativa");
  EXPECT_EQ(cell(tableWidget, 0, 23), x509("signer", "-serial"));
  EXPECT_EQ(cell(tableWidget, 0, 17), s(QString::fromLatin1(readAll(pki("signer.pem"))).trimmed()));
  EXPECT_EQ(s(tableWidget->item(0, 16)->data(signdesk::kIconPathRole).toString()), signdesk::kIconRosette);
  // Columns without content in every row are hidden.
  for (int c : {8, 14, 15, 18, 19, 20}) EXPECT_TRUE(tableWidget->isColumnHidden(c)) << c;
  for (int c : {0, 1, 2, 3, 4, 5, 12, 13, 16}) EXPECT_FALSE(tableWidget->isColumnHidden(c)) << c;
}

TEST_F(ViewsPeerTest, DetachedTimeStampGivesATimeStampRow) {
  const QString doc = files.write("doc.txt", readAll(pki("data.txt")));
  const std::string reply = stamp(doc, "r.tsr");
  QString out;
  ASSERT_EQ(verify(QString::fromStdString(reply), out, doc), 0) << s(out);
  ASSERT_EQ(window->timeStampRows.size(), 1u) << s(out);
  ASSERT_NE(tableWidgetTS, nullptr);
  ASSERT_EQ(tableWidgetTS->rowCount(), 1);
  EXPECT_EQ(cell(tableWidgetTS, 0, 0), "Verifica Marca OK");
  EXPECT_EQ(tableWidgetTS->item(0, 0)->foreground().color(), QColor(Qt::darkGreen));
  EXPECT_EQ(cell(tableWidgetTS, 0, 1), "Orvo Test TSA");
  EXPECT_EQ(cell(tableWidgetTS, 0, 4), "1A2B");
  const orvotest::CommandResult text = orvotest::run("openssl ts -reply -in " + reply + " -text");
  EXPECT_NE(text.output.find("Serial number: 0x1A2B"), std::string::npos) << text.output;
  EXPECT_EQ(cell(tableWidgetTS, 0, 5), tableDate(x509("tsa", "-startdate")).replace(20, 11, ""));
  EXPECT_NE(cell(tableWidgetTS, 0, 3).find(" (UTC Time)"), std::string::npos);
  // The stamp without its document: the library's answer for it, never a crash.
  QString alone;
  verify(QString::fromStdString(reply), alone);
}

// Files without signature: the XML one fails without box, the PDF one is
// verified with the marker in the report. Files shorter than the library's
// 128-byte head count as unreadable ("Non e' possibile leggere il file").
TEST_F(ViewsPeerTest, FilesWithoutSignature) {
  const QString xml =
      files.write("plain.xml", "<?xml version=\"1.0\"?>\n<documento>" + QByteArray(200, 'x') + "</documento>\n");
  QString out;
  EXPECT_EQ(verify(xml, out), -1);
  EXPECT_TRUE(out.contains("Il file non contiene nessuna XML Signature")) << s(out);
  EXPECT_TRUE(prompts.boxes.isEmpty()) << s(prompts.boxes.join("\n"));

  const QString pdf = files.file("plain.pdf");
  const orvotest::CommandResult made = orvotest::run("qpdf --empty " + pdf.toStdString(), true);
  ASSERT_EQ(made.status, 0) << made.output;
  QString pdfOut;
  EXPECT_EQ(verify(pdf, pdfOut), 0);
  EXPECT_TRUE(pdfOut.contains("Il file non contiene nessuna PDF Signature")) << s(pdfOut);

  const QString tiny = files.write("tiny.xml", "<a/>\n");
  QString tinyOut;
  prompts.boxes.clear();
  EXPECT_EQ(verify(tiny, tinyOut), -1);
  EXPECT_TRUE(tinyOut.contains("Non e' possibile leggere il file")) << s(tinyOut);
  EXPECT_EQ(prompts.boxes.size(), 1);
}

TEST_F(ViewsPeerTest, ReportRootAfterTheSetUp) {
  const QString env = sign("one.p7m", "-cades" + signer("signer"));
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  const QStringList lines = out.split('\n');
  ASSERT_GT(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith("<proVer ")) << s(lines[1]);
  for (const char* attribute : {"controlloCACRL=\"disabilitato\"", "controlloCRLPKCS7=\"disabilitato\"",
                                "controlloCRLTS=\"disabilitato\"", "controlloValidita=\"abilitato\""})
    EXPECT_TRUE(lines[1].contains(attribute)) << attribute << "\n" << s(lines[1]);
}

TEST_F(ViewsPeerTest, ReportThatCannotBeReadAfterAVerifiedRun) {
  const QString env = sign("one.p7m", "-cades" + signer("signer"));
  QString out;
  ASSERT_EQ(verify(env, out), 0);
  ASSERT_NE(tableWidget, nullptr);
  // The report path made a folder: verified, but nothing to read.
  QFile::remove(window->reportFile);
  ASSERT_TRUE(QDir().mkpath(window->reportFile));
  QString second;
  EXPECT_EQ(verify(env, second), 0);
  EXPECT_TRUE(second.contains("error code:  ")) << s(second);
  // The earlier tables do not stay under this file: an empty outline.
  EXPECT_EQ(window->centralWidget(), window->outlineView);
  QDir(window->reportFile).removeRecursively();
}

// All the entries of an outline view, one a line, indented by depth.
QString outlineEntries(const QAbstractItemModel& m, const QModelIndex& parent = QModelIndex(), int depth = 0) {
  QString out;
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    out += QString(2 * depth, ' ') + m.data(i, Qt::DisplayRole).toString() + "\n" + outlineEntries(m, i, depth + 1);
  }
  return out;
}

TEST_F(ViewsPeerTest, OutlineOfARealReport) {
  const QString env = sign(
      "three.p7m", "-cades -keyid" + signer("signer") + signer("revoked") + " -certfile " + orvotest::pki("ca.pem"));
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  const QByteArray report = readAll(window->reportFile);
  QPushButton* toggle = window->viewSintButton;
  ASSERT_EQ(s(toggle->text()), "Visualizzazione ad albero");
  window->viewSint();  // to the outline
  ASSERT_NE(window->outlineView, nullptr);
  EXPECT_EQ(window->centralWidget(), window->outlineView);
  const QAbstractItemModel* model = window->outlineView->model();
  ASSERT_NE(model, nullptr);
  QAbstractItemModelTester tester(const_cast<QAbstractItemModel*>(model),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  const QString first = outlineEntries(*model);
  EXPECT_EQ(first.count("Esito: "), report.count("<status>")) << s(first);
  EXPECT_EQ(first.count("Esito: Verifica Corretta"), report.count("<status>OK</status>")) << s(first);
  EXPECT_FALSE(first.contains('<')) << s(first);
  EXPECT_FALSE(first.contains("&amp;")) << s(first);
  EXPECT_FALSE(first.contains("BEGIN CERTIFICATE")) << s(first);
  EXPECT_TRUE(first.contains("Nome comune: ROSSI MARIO")) << s(first);
  EXPECT_TRUE(first.contains("Cognome: BIANCHI")) << s(first);
  // The report is never rewritten, so table and outline read it the same way
  // again.
  EXPECT_EQ(readAll(window->reportFile), report);
  window->viewSint();  // to the table
  ASSERT_EQ(tableWidget->rowCount(), 2);
  window->viewSint();  // to the outline again
  EXPECT_EQ(outlineEntries(*window->outlineView->model()), first);
  EXPECT_EQ(readAll(window->reportFile), report);
}

// tests/peers/http_server.py on 127.0.0.1, serving a folder (also as a proxy
// for http://127.0.0.1/file/NAME), stopped with the object.
class HttpPeer {
 public:
  explicit HttpPeer(const QString& folder) {
    const std::string f = folder.toStdString(), portFile = f + "/port";
    log_ = f + "/requests.log";
    process_ = std::make_unique<orvotest::Process>(
        std::vector<std::string>{"python3", orvotest::sourceDir() + "/tests/peers/http_server.py", portFile, log_, f},
        f + "/server.out");
    for (int i = 0; i < 250 && port_ == 0; ++i) {
      port_ = readAll(QString::fromStdString(portFile)).trimmed().toInt();
      if (!port_) QThread::msleep(20);
    }
    if (port_) orvotest::waitForPort(port_, "http_server.py");
  }
  int port() const { return port_; }
  QByteArray requests() const { return readAll(QString::fromStdString(log_)); }

 private:
  std::unique_ptr<orvotest::Process> process_;
  std::string log_;
  int port_ = 0;
};

TEST_F(ViewsPeerTest, RevocationReCheckFetchesTheCrl) {
  sdtest::TempFolder served;
  ASSERT_TRUE(QFile::copy(pki("trust/ca.crl"), served.file("ca.crl")));
  ASSERT_TRUE(QFile::copy(pki("ca.der"), served.file("ca.der")));
  HttpPeer http(served.path());
  ASSERT_NE(http.port(), 0);
  // The library reaches the CRL point http://127.0.0.1/file/ca.crl through the
  // server as its proxy; the window has a proxy, so no question is asked.
  std::string host = "127.0.0.1", none;
  pvSetHTTPProxy(&host[0], http.port(), &none[0], &none[0]);
  window->nameProxy = "127.0.0.1";
  const QString env =
      sign("revoked.p7m", "-cades -signer " + orvotest::pki("trust/signer-revoked.pem") + " -inkey " +
                              orvotest::pki("trust/signer-revoked.key") + " -certfile " + orvotest::pki("ca.pem"));
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  EXPECT_EQ(cell(tableWidget, 0, 0).substr(0, 14), "Firma CADES OK");
  EXPECT_FALSE(http.requests().contains("ca.crl"));

  window->checkCRL();
  EXPECT_TRUE(http.requests().contains("ca.crl")) << http.requests().constData();
  const std::string verdict = cell(tableWidget, 0, 0);
  // The revocation date as openssl prints it from the CRL.
  const orvotest::CommandResult crl =
      orvotest::run("openssl crl -inform DER -noout -text -in " + orvotest::pki("trust/ca.crl"));
  const size_t at = crl.output.find("Revocation Date: ");
  ASSERT_NE(at, std::string::npos) << crl.output;
  const std::string revoked = tableDate(crl.output.substr(at + 17, 24));
  EXPECT_EQ(verdict.substr(0, verdict.find("\nData di verifica: ")),
            "Certificato del Firmatario revocato\nData Revoca: " + revoked.substr(0, 20) + " (UTC Time)")
      << verdict;
  EXPECT_EQ(tableWidget->item(0, 0)->foreground().color(), QColor(Qt::red));
  EXPECT_FALSE(window->crlStatusLabel->isHidden());
  // CRL checks are off again: a later run is OK.
  QString later;
  ASSERT_EQ(verify(env, later), 0);
  EXPECT_EQ(cell(tableWidget, 0, 0).substr(0, 14), "Firma CADES OK");
  EXPECT_TRUE(later.contains("controlloCRLPKCS7=\"disabilitato\""));
  QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/crlCache"));
  std::string off;
  pvSetHTTPProxy(nullptr, 0, &off[0], &off[0]);
}

// A back-dated leaf (2003-2040) of the verifier fixtures' back-dated CA, its
// CRL point the given URL (bd.crl in the folder), revoked under faketime on
// 2015-06-01 with the CRL made now: openssl ca in a folder of its own.
class BackDatedRevoked {
 public:
  BackDatedRevoked(const sdtest::TempFolder& dir, const QString& crlUrl = "http://127.0.0.1/file/bd.crl")
      : dir_(dir), crlUrl_(crlUrl) {}
  // Empty when every step succeeded, else the failing command and its output.
  std::string make() {
    const QString bd = QStringLiteral(SD_SIGNER_FIXTURES "/bd/");
    dir_.write("index.txt", "");
    dir_.write("serial", "5000\n");
    dir_.write("crlnumber", "01\n");
    const std::string d = dir_.path().toStdString();
    dir_.write("ca.cnf", QString("[ ca ]\ndefault_ca = bd\n[ bd ]\ndatabase = %1/index.txt\nnew_certs_dir = %1\n"
                                 "certificate = %2ca.pem\nprivate_key = %2ca.key\nserial = %1/serial\n"
                                 "crlnumber = %1/crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n"
                                 "policy = anything\nunique_subject = no\ncopy_extensions = none\n"
                                 "[ anything ]\ncountryName = optional\norganizationName = optional\n"
                                 "commonName = supplied\n[ req ]\ndistinguished_name = dn\nprompt = no\n"
                                 "[ dn ]\nCN = unused\n[ leaf ]\nbasicConstraints = critical,CA:false\n"
                                 "keyUsage = critical,nonRepudiation\nsubjectKeyIdentifier = hash\n"
                                 "authorityKeyIdentifier = keyid:always\n"
                                 "crlDistributionPoints = URI:%3\n")
                             .arg(dir_.path(), bd, crlUrl_)
                             .toUtf8());
    const std::string cnf = " -config " + d + "/ca.cnf";
    for (const std::string& c : {
             "openssl genrsa -out " + d + "/leaf.key 2048",
             "openssl req -new" + cnf + " -key " + d + "/leaf.key -subj '/C=IT/O=Orvo Test/CN=REVOCATO PASSATO' -out " +
                 d + "/leaf.csr",
             "openssl ca -batch" + cnf + " -extensions leaf -startdate 20030101000000Z -enddate 20400101000000Z -in " +
                 d + "/leaf.csr -out " + d + "/leaf.pem -notext",
             // The clock stands still at the revocation time (-f), however long openssl takes.
             "TZ=UTC faketime -f '2015-06-01 12:00:00' openssl ca" + cnf + " -revoke " + d + "/leaf.pem",
             "openssl ca -gencrl" + cnf + " -out " + d + "/bd.crl.pem",
             "openssl crl -in " + d + "/bd.crl.pem -outform DER -out " + d + "/bd.crl",
         }) {
      const orvotest::CommandResult r = orvotest::run(c, true);
      if (r.status != 0) return c + "\n" + r.output;
    }
    return std::string();
  }
  QString file(const char* name) const { return dir_.file(name); }

 private:
  const sdtest::TempFolder& dir_;
  QString crlUrl_;
};

// The re-check with the system's proxy source (the registry-named INI file in
// the working folder) naming a proxy and none in the application: the proxy
// question, answered, stores the four keys with the password enciphered, and
// the CRL comes through tinyproxy with Basic authentication from the test
// server.
TEST_F(ViewsPeerTest, RevocationReCheckThroughAnAuthenticatingProxy) {
  ASSERT_EQ(orvotest::run("command -v tinyproxy").status, 0) << "tinyproxy is missing (scripts/setup.sh installs it)";
  sdtest::TempFolder served, work, caDir;
  ASSERT_TRUE(QFile::copy(pki("ca.der"), served.file("ca.der")));
  HttpPeer http(served.path());
  ASSERT_NE(http.port(), 0);
  // The leaf's CRL point names the server's port: the proxy fetches it there.
  BackDatedRevoked ca(caDir, QString("http://127.0.0.1:%1/file/bd.crl").arg(http.port()));
  ASSERT_EQ(ca.make(), "");
  ASSERT_TRUE(QFile::copy(ca.file("bd.crl"), served.file("bd.crl")));
  importBackDatedCas();
  const int proxyPort = orvotest::freePort();
  work.write("tinyproxy.conf", QString("Port %1\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                                       "BasicAuth verifica s3gr3ta\nLogLevel Info\nMaxClients 8\n")
                                   .arg(proxyPort)
                                   .toUtf8());
  orvotest::Process proxy({"tinyproxy", "-d", "-c", work.file("tinyproxy.conf").toStdString()},
                          work.file("tinyproxy.log").toStdString());
  orvotest::waitForPort(proxyPort, "tinyproxy");

  const QString env =
      sign("revoked.p7m", "-cades -signer " + ca.file("leaf.pem").toStdString() + " -inkey " +
                              ca.file("leaf.key").toStdString() + " -certfile " + SD_SIGNER_FIXTURES "/bd/ca.pem");
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  ASSERT_EQ(cell(tableWidget, 0, 0).substr(0, 14), "Firma CADES OK");

  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  struct Back {
    QString cwd;
    ~Back() {
      QDir::setCurrent(cwd);
      std::string off;
      pvSetHTTPProxy(nullptr, 0, &off[0], &off[0]);
      signdesk::setDialogRunner(nullptr);
    }
  } back{cwd};
  {
    QSettings system(QString::fromLatin1(signdesk::kSystemProxySource), QSettings::NativeFormat);
    system.setValue("ProxyServer", QString("127.0.0.1:%1").arg(proxyPort));
  }
  window->nameProxy.clear();

  // Cancelled: nothing runs.
  int asked = 0;
  signdesk::setDialogRunner([&](QDialog&) {
    ++asked;
    return 0;
  });
  window->checkCRL();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(http.requests().contains("bd.crl"));
  EXPECT_TRUE(window->crlStatusLabel->isHidden());
  EXPECT_FALSE(QSettings(ini(), QSettings::IniFormat).contains("Settings/nameProxy"));

  // Answered through the dialog's fields.
  signdesk::setDialogRunner([&](QDialog& d) {
    auto* p = dynamic_cast<signdesk::SetProxyParam*>(&d);
    if (!p) return 0;
    p->lineEdit_proxyname->setText("127.0.0.1");
    p->lineEdit_proxyport->setText(QString::number(proxyPort));
    p->lineEdit_proxyuser->setText("verifica");
    p->lineEdit_proxypassword->setText("s3gr3ta");
    p->accepted();
    return p->result();
  });
  QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/crlCache"));
  window->checkCRL();
  {
    QSettings st(ini(), QSettings::IniFormat);
    EXPECT_EQ(s(st.value("Settings/nameProxy").toString()), "127.0.0.1");
    EXPECT_EQ(st.value("Settings/portProxy").toString().toInt(), proxyPort);
    EXPECT_EQ(s(st.value("Settings/userProxy").toString()), "verifica");
    const QString stored = st.value("Settings/pwdProxy").toString();
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("s3gr3ta")) << s(stored);
    QString clear;
    EXPECT_EQ(kvDecryptPwd(stored, clear), 0);
    EXPECT_EQ(s(clear), "s3gr3ta");
  }
  EXPECT_FALSE(readAll(ini()).contains("s3gr3ta"));
  const QByteArray proxied = readAll(work.file("tinyproxy.log"));
  EXPECT_TRUE(proxied.contains(QString("Request (file descriptor").toUtf8()) &&
              proxied.contains(QString("GET http://127.0.0.1:%1/file/bd.crl").arg(http.port()).toUtf8()))
      << proxied.constData();
  EXPECT_TRUE(http.requests().contains("GET /file/bd.crl")) << http.requests().constData() << proxied.constData();
  const std::string verdict = cell(tableWidget, 0, 0);
  EXPECT_EQ(verdict.substr(0, verdict.find("\nData di verifica: ")),
            "Certificato del Firmatario revocato\nData Revoca: 01/06/2015  12.00.00 (UTC Time)")
      << verdict << http.requests().constData() << proxied.constData();
  EXPECT_EQ(tableWidget->item(0, 0)->foreground().color(), QColor(Qt::red));
  EXPECT_FALSE(window->crlStatusLabel->isHidden());

  // A wrong password, cache empty: the proxy refuses, the CRL does not come,
  // and the revoked signer is never shown as good after the re-check.
  QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/crlCache"));
  const int before = http.requests().count("bd.crl");
  std::string h = "127.0.0.1", u = "verifica", wrong = "sbagliata";
  pvSetHTTPProxy(&h[0], proxyPort, &u[0], &wrong[0]);
  window->checkCRL();
  EXPECT_EQ(http.requests().count("bd.crl"), before);
  EXPECT_NE(cell(tableWidget, 0, 0).substr(0, 14), "Firma CADES OK") << cell(tableWidget, 0, 0);
  QFile::remove(work.file(QString::fromLatin1(signdesk::kSystemProxySource)));
}

TEST_F(ViewsPeerTest, Pkcs7NoteOnAPlainEnvelope) {
  pvSetCheckJuly2011Constraint(0);  // the library lets a plain PKCS#7 signature pass
  const QString env = sign("plain.p7m", signer("signer") + " -certfile " + orvotest::pki("ca.pem"));
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  pvSetCheckJuly2011Constraint(2);
  ASSERT_EQ(tableWidget->rowCount(), 1);
  EXPECT_EQ(cell(tableWidget, 0, 0), "Firma PKCS7\nClicca per dettagli... ");
  EXPECT_EQ(s(tableWidget->item(0, 0)->data(signdesk::kIconPathRole).toString()), signdesk::kIconWarning);
  prompts.boxes.clear();
  window->esitopkcs7(0, 1);  // another column: nothing
  EXPECT_TRUE(prompts.boxes.isEmpty());
  window->esitopkcs7(0, 0);
  // The test PKI's signer became valid after 30 June 2011.
  ASSERT_EQ(prompts.boxes.size(), 1);
  EXPECT_EQ(s(prompts.boxes[0]),
            "1|Verifica Firma PKCS7|FIRMA PKCS#7 KO.\nFirma non valida in "
            "quanto apposta dopo il 30 giugno 2011");
}

TEST_F(ViewsPeerTest, VerificationAtADate) {
  // The signer's CRL point, http://127.0.0.1/ca.crl, through the server as
  // proxy.
  sdtest::TempFolder served;
  ASSERT_TRUE(QFile::copy(pki("ca.crl.der"), served.file("ca.crl")));
  ASSERT_TRUE(QFile::copy(pki("ca.der"), served.file("ca.der")));
  HttpPeer http(served.path());
  ASSERT_NE(http.port(), 0);
  std::string host = "127.0.0.1", none;
  pvSetHTTPProxy(&host[0], http.port(), &none[0], &none[0]);
  const QString env = sign("one.p7m", "-cades" + signer("signer") + " -certfile " + orvotest::pki("ca.pem"));
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  // A minute ago, or the certificate's start when that is later.
  QDateTime when = QDateTime::currentDateTime().addSecs(-60);
  char start[256] = {0}, end[256] = {0};
  QByteArray pem = readAll(pki("signer.pem"));
  ASSERT_EQ(kvGetCertDate(reinterpret_cast<unsigned char*>(pem.data()), pem.size(), start, end), 0);
  QDateTime certStart = QDateTime::fromString(QString::fromLatin1(start), "yyyyMMddhhmmss");
  certStart.setTimeSpec(Qt::UTC);
  if (when < certStart) when = certStart.toLocalTime().addSecs(1);
  if (when.date() > dataVerifica) GTEST_SKIP() << "the certificate starts after the program's start date";
  signdesk::setDialogRunner([&](QDialog& d) {
    auto* dialog = dynamic_cast<signdesk::DataOra*>(&d);
    if (!dialog) return 0;
    dialog->dateEdit->setDate(when.date());
    dialog->timeEdit->setTime(when.time());
    dialog->okClicked();
    return dialog->result();
  });
  prompts.boxes.clear();
  window->verificaAllaData(0, 1);
  signdesk::setDialogRunner(nullptr);
  const QByteArray report = readAll(window->reportFile);
  const QByteArray expected = when.toUTC().toString("yyMMddhhmmss").toLatin1() + "Z";
  EXPECT_TRUE(report.contains("<verificationTime>" + expected + "</verificationTime>")) << report.constData();
  EXPECT_TRUE(report.contains("controlloCRLPKCS7=\"abilitato\"")) << report.left(400).constData();
  ASSERT_FALSE(prompts.boxes.isEmpty());
  EXPECT_EQ(s(prompts.boxes.last()), "0|Verifica alla data|Verifica in data " +
                                         when.toUTC().toString("dd/MM/yyyy").toStdString() + " completata.");
  QString next;
  ASSERT_EQ(verify(env, next), 0);
  EXPECT_TRUE(next.contains("controlloCRLPKCS7=\"disabilitato\""));
  EXPECT_TRUE(next.contains("controlloSHA1Luglio2011=\"forte\""));
  EXPECT_TRUE(http.requests().contains("ca.crl")) << http.requests().constData();
  std::string off;
  pvSetHTTPProxy(nullptr, 0, &off[0], &off[0]);
}

// The verification at a chosen moment of a signature whose back-dated signer
// was revoked on 2015-06-01, with the CRL fetched from the test server, in
// Rome's time zone.
TEST_F(ViewsPeerTest, VerificationAtADateOfABackDatedRevokedSigner) {
  ASSERT_EQ(orvotest::run("command -v faketime").status, 0) << "faketime is missing (scripts/setup.sh installs it)";
  const QByteArray oldTz = qgetenv("TZ");
  const bool hadTz = qEnvironmentVariableIsSet("TZ");
  qputenv("TZ", "Europe/Rome");
  tzset();
  struct RestoreTz {
    QByteArray tz;
    bool had;
    ~RestoreTz() {
      if (had)
        qputenv("TZ", tz);
      else
        qunsetenv("TZ");
      tzset();
    }
  } restoreTz{oldTz, hadTz};

  sdtest::TempFolder caDir, served;
  BackDatedRevoked ca(caDir);
  const std::string failed = ca.make();
  ASSERT_EQ(failed, "");
  const QString bd = QStringLiteral(SD_SIGNER_FIXTURES "/bd/");
  importBackDatedCas();
  ASSERT_TRUE(QFile::copy(ca.file("bd.crl"), served.file("bd.crl")));
  ASSERT_TRUE(QFile::copy(pki("ca.der"), served.file("ca.der")));
  HttpPeer http(served.path());
  ASSERT_NE(http.port(), 0);
  std::string host = "127.0.0.1", none;
  pvSetHTTPProxy(&host[0], http.port(), &none[0], &none[0]);
  struct ProxyOff {
    ~ProxyOff() {
      std::string off;
      pvSetHTTPProxy(nullptr, 0, &off[0], &off[0]);
    }
  } proxyOff;

  const QString env = sign("bd-revoked.p7m", "-cades -signer " + ca.file("leaf.pem").toStdString() + " -inkey " +
                                                 ca.file("leaf.key").toStdString() + " -certfile " +
                                                 (bd + "ca.pem").toStdString());
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  ASSERT_EQ(cell(tableWidget, 0, 0).substr(0, 14), "Firma CADES OK") << s(out);

  // The revocation date as openssl prints it from the CRL.
  const orvotest::CommandResult crlText =
      orvotest::run("openssl crl -inform DER -noout -text -in " + ca.file("bd.crl").toStdString());
  const size_t at = crlText.output.find("Revocation Date: ");
  ASSERT_NE(at, std::string::npos) << crlText.output;
  EXPECT_EQ(crlText.output.substr(at + 17, 20), "Jun  1 12:00:00 2015");
  const std::string revoked = tableDate(crlText.output.substr(at + 17, 24));

  auto at_ = [&](const QDate& date, const QTime& time, int row = 0) {
    signdesk::setDialogRunner([&](QDialog& d) {
      auto* dialog = dynamic_cast<signdesk::DataOra*>(&d);
      if (!dialog) return 0;
      dialog->dateEdit->setDate(date);
      dialog->timeEdit->setTime(time);
      dialog->okClicked();
      return dialog->result();
    });
    prompts.boxes.clear();
    window->verificaAllaData(row, 1);
    signdesk::setDialogRunner(nullptr);
    return readAll(window->reportFile);
  };
  struct Case {
    QDate date;
    const char* verificationTime;  // the chosen local moment in UTC
    const char* verdict;           // start of the column-0 text
    Qt::GlobalColor colour;
    const char* july2011;
  };
  const Case cases[] = {
      {QDate(2014, 3, 15), "140315090000Z", "Firma CADES OK", Qt::darkGreen, "forte"},
      {QDate(2016, 3, 15), "160315090000Z", "Certificato del Firmatario revocato\nData Revoca: ", Qt::red, "forte"},
      {QDate(2010, 3, 15), "100315090000Z", "Firma CADES OK", Qt::darkGreen, "debole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(s(c.date.toString(Qt::ISODate)));
    const QByteArray report = at_(c.date, QTime(10, 0, 0));
    const QByteArray root = report.left(report.indexOf('>', report.indexOf("<proVer")));
    EXPECT_TRUE(report.contains(QByteArray("<verificationTime>") + c.verificationTime + "</verificationTime>"))
        << report.constData();
    for (const char* check : {"controlloCRLPKCS7=\"abilitato\"", "controlloCRLTS=\"abilitato\""})
      EXPECT_TRUE(root.contains(check)) << check << "\n" << root.constData();
    EXPECT_TRUE(root.contains(QByteArray("controlloSHA1Luglio2011=\"") + c.july2011 + "\"")) << root.constData();
    ASSERT_EQ(tableWidget->rowCount(), 1);
    const std::string verdict = cell(tableWidget, 0, 0);
    EXPECT_EQ(verdict.substr(0, strlen(c.verdict)), c.verdict) << verdict;
    if (c.colour == Qt::red) {
      EXPECT_EQ(verdict.substr(0, verdict.find("\nData di verifica: ")),
                "Certificato del Firmatario revocato\nData Revoca: " + revoked.substr(0, 20) + " (UTC Time)")
          << verdict;
    }
    EXPECT_EQ(tableWidget->item(0, 0)->foreground().color(), QColor(c.colour)) << verdict;
    ASSERT_FALSE(prompts.boxes.isEmpty());
    EXPECT_EQ(s(prompts.boxes.last()),
              "0|Verifica alla data|Verifica in data " + s(c.date.toString("dd/MM/yyyy")) + " completata.");
  }
  EXPECT_TRUE(http.requests().contains("bd.crl")) << http.requests().constData();
  // The next ordinary run: every setting back.
  QString next;
  ASSERT_EQ(verify(env, next), 0);
  EXPECT_FALSE(next.contains("<verificationTime>1")) << s(next);
  EXPECT_TRUE(next.contains("controlloCRLPKCS7=\"disabilitato\""));
  EXPECT_TRUE(next.contains("controlloSHA1Luglio2011=\"forte\""));
  EXPECT_EQ(cell(tableWidget, 0, 0).substr(0, 14), "Firma CADES OK");

  // A CAdES-T of the same signer whose signature value the back-dated TSA
  // stamped on 2010-03-15 09:00:00 UTC, verified at 20/03/2010.
  std::string py;
  for (const char* candidate : {"python3", "/usr/bin/python3"})
    if (py.empty() && orvotest::run(std::string(candidate) + " -c 'import asn1crypto' 2>/dev/null").status == 0)
      py = candidate;
  ASSERT_FALSE(py.empty()) << "no Python with asn1crypto for the CAdES-T (scripts/setup.sh installs python3-asn1crypto)";
  const QString script = files.write("sigstamp.py",
                                     "import sys\nfrom asn1crypto import cms\n"
                                     "mode = sys.argv[1]\n"
                                     "envelope = cms.ContentInfo.load(open(sys.argv[2], 'rb').read())\n"
                                     "signer = envelope['content']['signer_infos'][0]\n"
                                     "if mode == 'value':\n"
                                     "    open(sys.argv[3], 'wb').write(signer['signature'].native)\n"
                                     "else:\n"
                                     "    token = cms.ContentInfo.load(open(sys.argv[3], 'rb').read())\n"
                                     "    signer['unsigned_attrs'] = cms.CMSAttributes([cms.CMSAttribute("
                                     "{'type': 'signature_time_stamp_token', 'values': [token]})])\n"
                                     "    open(sys.argv[4], 'wb').write(envelope.dump())\n");
  QByteArray tsaCnf = readAll(pki("tsa.cnf"));
  const QByteArray tsaDir = QFile::encodeName(bd);
  tsaCnf.replace("serial = $dir/tsaserial", ("serial = " + files.file("bdtsaserial")).toUtf8());
  tsaCnf.replace("signer_cert = $dir/tsa.pem", "signer_cert = " + tsaDir + "tsa.pem");
  tsaCnf.replace("signer_key = $dir/tsa.key", "signer_key = " + tsaDir + "tsa.key");
  tsaCnf.replace("certs = $dir/chain.pem", "certs = " + tsaDir + "chain.pem");
  files.write("bdtsaserial", "0100\n");
  const std::string cnfPath = files.write("bdtsa.cnf", tsaCnf).toStdString();
  const std::string f = files.path().toStdString(), cadesT = f + "/bd-cades-t.p7m";
  for (const std::string& c : {
           py + " " + script.toStdString() + " value " + env.toStdString() + " " + f + "/sig.bin",
           "openssl ts -query -data " + f + "/sig.bin -sha256 -cert -out " + f + "/sig.tsq",
           "TZ=UTC faketime -f '@2010-03-15 09:00:00' openssl ts -reply -config " + cnfPath + " -queryfile " + f +
               "/sig.tsq -token_out -out " + f + "/sig.tst",
           py + " " + script.toStdString() + " insert " + env.toStdString() + " " + f + "/sig.tst " + cadesT,
       }) {
    const orvotest::CommandResult r = orvotest::run(c, true);
    ASSERT_EQ(r.status, 0) << c << "\n" << r.output;
  }
  QString stamped;
  ASSERT_EQ(verify(QString::fromStdString(cadesT), stamped), 0) << s(stamped);
  ASSERT_EQ(tableWidget->rowCount(), 2) << s(stamped);
  // The stamp's row comes first and takes no click; the signer's row does.
  prompts.boxes.clear();
  window->verificaAllaData(0, 1);
  EXPECT_TRUE(prompts.boxes.isEmpty()) << s(prompts.boxes.join("\n"));
  const QByteArray report = at_(QDate(2010, 3, 20), QTime(10, 0, 0), 1);
  // The stamp's moment governs: the CRL was read (revoked later) and the
  // signature holds.
  EXPECT_TRUE(report.contains("controlloCRLPKCS7=\"abilitato\"")) << report.left(400).constData();
  EXPECT_TRUE(report.contains("<crlRevocationDate>150601120000Z</crlRevocationDate>")) << report.constData();
  ASSERT_EQ(tableWidget->rowCount(), 2) << report.constData();
  EXPECT_EQ(cell(tableWidget, 0, 0).substr(0, 20), "Marca sulla Firma OK") << report.constData();
  EXPECT_NE(cell(tableWidget, 0, 0).find("15/03/2010"), std::string::npos) << cell(tableWidget, 0, 0);
  EXPECT_EQ(cell(tableWidget, 1, 0).substr(0, 14), "Firma CADES OK") << report.constData();
  ASSERT_FALSE(prompts.boxes.isEmpty()) << report.constData();
  EXPECT_EQ(s(prompts.boxes.last()), "0|Verifica alla data|Verifica in data 20/03/2010 completata.");
}

// A path over 255 bytes with accented letters goes to the library whole.
TEST_F(ViewsPeerTest, LongPathWithAccents) {
  const QString folder = files.file(QString(120, QChar(0xE8)));  // è: two bytes each in UTF-8
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString env = sign("one.p7m", "-cades" + signer("signer"));
  const QString moved = folder + "/" + QString(20, QChar(0xE0)) + ".p7m";
  ASSERT_TRUE(QFile::rename(env, moved));
  ASSERT_GT(QFile::encodeName(moved).size(), 300);
  QString out;
  EXPECT_EQ(verify(moved, out), 0) << s(out);
  ASSERT_NE(tableWidget, nullptr);
  EXPECT_EQ(tableWidget->rowCount(), 1);
  EXPECT_EQ(cell(tableWidget, 0, 0).substr(0, 14), "Firma CADES OK");
}

// An envelope and its time stamp in one MIME file: the signer row and the stamp
// row.
TEST_F(ViewsPeerTest, M7mGivesASignerAndATimeStamp) {
  const QString env = sign("doc.txt.p7m", "-cades" + signer("signer") + " -certfile " + orvotest::pki("ca.pem"));
  const std::string reply = stamp(env, "doc.txt.tsr");
  const std::string m7m = files.file("doc.m7m").toStdString();
  const QString script = files.write("m7m.py",
                                     "import sys\nfrom email.mime.multipart import MIMEMultipart\nfrom "
                                     "email.mime.application import MIMEApplication\n"
                                     "msg = MIMEMultipart()\n"
                                     "for path, sub, name in ((sys.argv[1], 'pkcs7-mime', 'doc.txt.p7m'), "
                                     "(sys.argv[2], 'timestamp-reply', "
                                     "'doc.txt.tsr')):\n"
                                     "    p = MIMEApplication(open(path, 'rb').read(), sub)\n"
                                     "    p.add_header('Content-Disposition', 'attachment', filename=name)\n"
                                     "    msg.attach(p)\n"
                                     "open(sys.argv[3], 'wb').write(msg.as_bytes())\n");
  const std::string py = "python3 " + script.toStdString() + " " + env.toStdString() + " " + reply + " " + m7m;
  const orvotest::CommandResult made = orvotest::run(py, true);
  ASSERT_EQ(made.status, 0) << made.output;
  QString out;
  ASSERT_EQ(verify(QString::fromStdString(m7m), out), 0) << s(out);
  ASSERT_EQ(tableWidget->rowCount(), 1) << s(out);
  EXPECT_EQ(cell(tableWidget, 0, 0).substr(0, 14), "Firma CADES OK");
  ASSERT_EQ(tableWidgetTS->rowCount(), 1) << s(out);
  EXPECT_EQ(cell(tableWidgetTS, 0, 0), "Verifica Marca OK");
  EXPECT_EQ(cell(tableWidgetTS, 0, 4), "1A2B");
}

// Countersigned and signature-stamped envelopes of the verifier's fixture script:
// one row per signer, first-level countersigner and signature time stamp, a
// stamp before the signature it stamps and a countersigner after its signer,
// the countersigners grey.
TEST_F(ViewsPeerTest, CounterSignaturesAndSignatureStamps) {
  struct Case {
    const char* file;
    std::vector<std::string> kinds;  // S signer, C countersigner, T signature time stamp
  };
  const Case cases[] = {
      {"countersigned.p7m", {"S", "C"}},
      {"countersigned2.p7m", {"S", "C"}},  // the countersignature's own countersignature gives no row
      {"sigstamp.p7m", {"T", "S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString file = files.file(c.file);
    ASSERT_TRUE(QFile::copy(QStringLiteral(SD_SIGNER_FIXTURES "/") + c.file, file));
    QString out;
    ASSERT_EQ(verify(file, out), 0) << s(out);
    const QByteArray report = readAll(window->reportFile);
    ASSERT_EQ(tableWidget->rowCount(), static_cast<int>(c.kinds.size())) << report.constData();
    std::vector<std::string> kinds;
    for (const signdesk::verifyRow& r : window->signatureRows)
      kinds.push_back(r.isSignatureTimeStamp ? "T" : r.isCounterSigner ? "C" : "S");
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(report.count("<signatureTimeStamp"), std::count(c.kinds.begin(), c.kinds.end(), "T"));
    for (int r = 0; r < tableWidget->rowCount(); ++r) {
      const std::string kind = c.kinds[static_cast<size_t>(r)];
      SCOPED_TRACE(kind + " " + cell(tableWidget, r, 0));
      if (kind == "C") {
        EXPECT_EQ(cell(tableWidget, r, 19), "MARIO ROSSI");
        EXPECT_EQ(tableWidget->item(r, 5)->background().color(), lightgray);
        // The fixtures countersign a plain PKCS#7 signature, which the library
        // refuses after 30 June 2011: the refusal, in red, on a grey row.
        EXPECT_EQ(cell(tableWidget, r, 0), "Busta crittografica non conforme alla normativa vigente\n");
        EXPECT_EQ(tableWidget->item(r, 0)->foreground().color(), QColor(Qt::red));
      }
      if (kind == "T") {
        EXPECT_EQ(cell(tableWidget, r, 0).substr(0, 20), "Marca sulla Firma OK");
        EXPECT_EQ(cell(tableWidget, r, 20), "MARIO ROSSI");
        EXPECT_EQ(cell(tableWidget, r, 1), "");
      }
    }
    const bool counter = std::count(c.kinds.begin(), c.kinds.end(), "C") > 0;
    const bool stamped = std::count(c.kinds.begin(), c.kinds.end(), "T") > 0;
    EXPECT_EQ(tableWidget->isColumnHidden(19), !counter);
    EXPECT_EQ(tableWidget->isColumnHidden(20), !stamped);
  }
}

// Envelopes of the card library on a SoftHSM2 token: a CAdES-T of kvSignFile_T
// (time stamp of the project's time-stamping service over the signature value),
// then countersigned by kvAddCounterSignLite through the countersigning
// workflow. Read through the views: a row per stamp, signer and countersigner,
// in that order, names and serials from openssl.
TEST_F(ViewsPeerTest, CardLibraryEnvelopesThroughTheViews) {
  kvtest::SoftHsmToken token("TestCard", "signer:414243 auth:4142");
  sdtest::TempFolder work;
  tsapeer::TsaService tsa(work.file("tsa").toStdString());
  ASSERT_GT(tsa.port(), 0) << tsa.log();
  kvSetHttpsTrustAnchors(orvotest::pki("chain.pem").c_str());
  const signdesk::CardSettings card = sdtest::tokenCard(token, work.file("card.ini"));
  const QByteArray signerPem = readAll(pki("signer.pem"));

  const QString doc = work.write("doc.txt", "Documento firmato sulla carta\n");
  const QString env = files.file("doc.txt.p7m");
  std::string reply(16384, '\0');
  {
    signdesk::CardSession session(card, {});
    QString message;
    ASSERT_EQ(session.run(kvtest::kPin, signerPem, [&] {
      return kvSignFile_T(QFile::encodeName(doc).constData(), QFile::encodeName(env).constData(), "ABC", "SHA256",
                          tsa.url().c_str(), "withcerts", "secret", "", "", "", "", &reply[0],
                          static_cast<long>(reply.size()));
    }, message), 0) << s(message) << tsa.log();
  }
  QString out;
  ASSERT_EQ(verify(env, out), 0) << s(out);
  QByteArray report = readAll(window->reportFile);
  ASSERT_EQ(tableWidget->rowCount(), 2) << report.constData();
  EXPECT_EQ(report.count("<signatureTimeStamp"), 1) << report.constData();
  EXPECT_EQ(cell(tableWidget, 0, 0).substr(0, 20), "Marca sulla Firma OK") << report.constData();
  EXPECT_EQ(cell(tableWidget, 0, 20), "MARIO ROSSI");
  EXPECT_EQ(cell(tableWidget, 1, 0).substr(0, 14), "Firma CADES OK") << report.constData();
  EXPECT_EQ(cell(tableWidget, 1, 23), x509("signer", "-serial"));
  EXPECT_EQ(tableWidget->item(1, 0)->foreground().color(), QColor(Qt::darkGreen));

  // The same signer countersigns its signature.
  const QVector<signdesk::EnvelopeSigner> signers = signdesk::envelopeSigners(env);
  ASSERT_EQ(signers.size(), 1);
  const signdesk::CounterSignOutcome counter =
      signdesk::counterSignDoc(card, env, kvtest::kPin, signerPem, "ABC", signers[0], {});
  ASSERT_EQ(counter.result, 0) << s(counter.message);
  QString second;
  ASSERT_EQ(verify(env, second), 0) << s(second);
  report = readAll(window->reportFile);
  ASSERT_EQ(tableWidget->rowCount(), 3) << report.constData();
  std::vector<std::string> kinds;
  for (const signdesk::verifyRow& r : window->signatureRows)
    kinds.push_back(r.isSignatureTimeStamp ? "T" : r.isCounterSigner ? "C" : "S");
  EXPECT_EQ(kinds, (std::vector<std::string>{"T", "S", "C"}));
  EXPECT_EQ(report.count("<countersigner"), 1) << report.constData();
  EXPECT_EQ(cell(tableWidget, 2, 19), "MARIO ROSSI");
  EXPECT_EQ(cell(tableWidget, 2, 23), x509("signer", "-serial"));
  EXPECT_EQ(tableWidget->item(2, 5)->background().color(), lightgray);
  EXPECT_EQ(cell(tableWidget, 1, 0).substr(0, 14), "Firma CADES OK") << report.constData();
  EXPECT_FALSE(tableWidget->isColumnHidden(19));
  EXPECT_FALSE(tableWidget->isColumnHidden(20));
  EXPECT_EQ(cell(tableWidget, 2, 0).substr(0, 20), "ControFirma CADES OK") << report.constData();
  EXPECT_EQ(cell(tableWidget, 0, 0).substr(0, 20), "Marca sulla Firma OK") << report.constData();

  // A second signer, then the outline of the whole report.
  {
    signdesk::CardSession session(card, {});
    QString message;
    ASSERT_EQ(session.run(kvtest::kPin, signerPem,
                          [&] { return kvAddSignLite("ABC", QFile::encodeName(env).constData()); }, message),
              0)
        << s(message);
  }
  QString third;
  ASSERT_EQ(verify(env, third), 0) << s(third);
  ASSERT_EQ(tableWidget->rowCount(), 4) << readAll(window->reportFile).constData();
  window->viewSint();
  ASSERT_NE(window->outlineView, nullptr);
  // The outline against the committed one, its moments and the stamp's imprint
  // (over a signature value that holds the signing time) masked. To write it
  // anew: ORVO_WRITE_GOLDEN=1 signdesk_views_peer_test
  // --gtest_filter='*CardLibraryEnvelopes*'.
  QString outline = outlineEntries(*window->outlineView->model());
  outline.replace(QRegularExpression("\\d\\d/\\d\\d/\\d{4}  \\d\\d\\.\\d\\d\\.\\d\\d"), "DD/MM/YYYY  hh.mm.ss");
  outline.replace(QRegularExpression("TimeStamp Imprint: \\S+"), "TimeStamp Imprint: (imprint)");
  const QString golden = QString::fromStdString(orvotest::sourceDir() + "/signdesk/tests/data/card-outline.txt");
  if (!qEnvironmentVariableIsEmpty("ORVO_WRITE_GOLDEN")) {
    QFile f(golden);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(outline.toUtf8());
  }
  EXPECT_EQ(s(outline), s(QString::fromUtf8(readAll(golden))));

  // Both signers hold one certificate: the one not yet countersigned is chosen
  // by its place, and the result rows then show a countersigner for each
  // signer (a countersigner row comes right after the row of the signer it
  // countersigns), not two for the first.
  const QVector<signdesk::EnvelopeSigner> both = signdesk::envelopeSigners(env);
  ASSERT_EQ(both.size(), 2);
  ASSERT_EQ(both[0].certificate, both[1].certificate);
  const QByteArray printed = QByteArray::fromStdString(
      orvotest::run("openssl cms -cmsout -print -inform DER -in '" + env.toStdString() + "' 2>&1", true).output);
  // The signer without a countersignature: its SignerInfo has no unsigned
  // attribute of that kind, as openssl prints them in order.
  const int plain = printed.indexOf("countersignature") > printed.lastIndexOf("\n        version: ") ? 0 : 1;
  const signdesk::CounterSignOutcome again =
      signdesk::counterSignDoc(card, env, kvtest::kPin, signerPem, "ABC", both[plain], {});
  ASSERT_EQ(again.result, 0) << s(again.message);
  QString fourth;
  ASSERT_EQ(verify(env, fourth), 0) << s(fourth);
  std::vector<std::string> order;
  for (const signdesk::verifyRow& r : window->signatureRows)
    order.push_back(r.isSignatureTimeStamp ? "T" : r.isCounterSigner ? "C" : "S");
  ASSERT_EQ(order.size(), 5u) << readAll(window->reportFile).constData();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] != "S") continue;
    EXPECT_TRUE(i + 1 < order.size() && order[i + 1] == "C") << "signer row " << i << " has no countersigner";
  }
  EXPECT_EQ(readAll(window->reportFile).count("<countersigner"), 2);
}

}  // namespace
