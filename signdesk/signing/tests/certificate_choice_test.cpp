// The signer certificate choice over list files: which record each list yields,
// what the chooser is offered, and the lists that end in code 12.
#include "CertificateChoice.h"
#include "Exception.h"
#include "TempFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using signdesk::struct_cert;

namespace {

// Converts the named DER certificate of the test PKI to PEM by running openssl and returning what
// it prints. That text ends with a newline, so record() can append the identifier and have it
// start on its own line.
QByteArray pemOf(const char* name) {
  return QByteArray::fromStdString(
      orvotest::run("openssl x509 -inform DER -in '" + orvotest::pki(std::string(name) + ".der") + "'").output);
}

// A record of the list file: PEM, identifier, trusted flag, non-repudiation flag.
QByteArray record(const char* cert, const char* id, const char* trusted, const char* nonRep) {
  // An empty id still gets its newline, so the three lines after the PEM stay in step:
  // record("signer", "NR", "1", "1") ends with the lines NR, 1 and 1.
  return pemOf(cert) + id + "\n" + trusted + "\n" + nonRep + "\n";
}

struct ChoiceCase {
  const char* what;
  QByteArray list;
  // An index into the labels offered, not into the list: with Q4 and Q5 offered out of five
  // records, 1 means Q5.
  int pick;            // the chooser's answer
  const char* keyId;   // chosen, or "" for code 12
  int offered;         // labels the chooser saw (-1: not asked)
};

TEST(CertificateChoiceTest, Table) {
  const QByteArray signer = pemOf("signer");
  // Half of the PEM text: it has the opening line of a certificate but not the closing one.
  const QByteArray cut = signer.left(signer.size() / 2);
  // A record qualifies when both flags are 1. In the row with positions 4 and 5, A3 has
  // non-repudiation but is not trusted, so two labels remain. The chooser is asked only when more
  // than one record qualifies. The blank line and the cut certificate spoil the whole list,
  // although its first record alone would be chosen.
  const std::vector<ChoiceCase> cases = {
      {"one non-repudiation among authentication certificates",
       record("auth", "A1", "1", "0") + record("signer", "NR", "1", "1") + record("auth", "A2", "1", "0"), 0, "NR", -1},
      {"no non-repudiation: the first trusted",
       record("auth", "U0", "0", "0") + record("auth", "A1", "1", "0") + record("auth", "A2", "1", "0"), 0, "A1", -1},
      {"nothing trusted", record("signer", "N1", "0", "1") + record("auth", "N2", "0", "0"), 0, "", -1},
      {"qualifying at positions 4 and 5 are offered",
       record("auth", "A1", "1", "0") + record("auth", "A2", "1", "0") + record("auth", "A3", "0", "1") +
           record("signer", "Q4", "1", "1") + record("signer", "Q5", "1", "1"),
       1, "Q5", 2},
      {"positions 1 and 5", record("signer", "Q1", "1", "1") + record("auth", "A2", "1", "0") +
           record("auth", "A3", "1", "0") + record("auth", "A4", "1", "0") + record("signer", "Q5", "1", "1"),
       0, "Q1", 2},
      {"the chooser closed without a choice", record("signer", "Q1", "1", "1") + record("signer", "Q2", "1", "1"),
       -1, "", 2},
      {"a qualifying record without identifier is not offered",
       record("signer", "", "1", "1") + record("signer", "Q2", "1", "1") + record("signer", "Q3", "1", "1"), 0, "Q2", 2},
      {"trailing blank line", record("signer", "NR", "1", "1") + "\n", 0, "", -1},
      {"cut inside a certificate", record("signer", "NR", "1", "1") + cut, 0, "", -1},
      {"empty list", QByteArray(), 0, "", -1},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so nothing written while reading one list is there for the next.
    sdtest::TempFolder dir;
    QFile f(dir.file("certificatiFromToken.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.list);
    // Closing flushes the list to disk before readCertificateList opens it by name.
    f.close();
    // Stays -1 unless the chooser runs, which tells "not asked" from "asked with no labels".
    int offered = -1;
    QStringList labels;
    auto chooser = [&](const QStringList& l) {
      offered = l.size();
      labels = l;
      return c.pick;
    };
    QString chosen;
    int code = 0;
    try {
      // Reading and choosing share one try block, so code 12 may come from either. When one of
      // them throws, the assignment does not happen and chosen stays empty.
      chosen = QString::fromLatin1(
          signdesk::chooseCertificate(signdesk::readCertificateList(f.fileName(), dir.path()), chooser).keyId);
    } catch (const Exception& e) {
      code = e.getCode();
    }
    EXPECT_EQ(chosen.toStdString(), std::string(c.keyId));
    EXPECT_EQ(code, *c.keyId ? 0 : 12);
    EXPECT_EQ(offered, c.offered);
    // Has nothing to check when the chooser was not asked.
    for (const QString& l : labels) EXPECT_FALSE(l.isEmpty());
  }
}

TEST(CertificateChoiceTest, Cns0CopyAndLabels) {
  sdtest::TempFolder dir;
  QFile f(dir.file("list.txt"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // With the identifier CNS0, reading the list must also leave the certificate as a file in the
  // folder passed as second argument.
  f.write(record("signer", "CNS0", "1", "1"));
  f.close();
  const auto records = signdesk::readCertificateList(f.fileName(), dir.path());
  // Fatal, because records[0] is used below.
  ASSERT_EQ(records.size(), 1);
  QFile copy(dir.file("CNS0CERTIFICATE.cer"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), records[0].pem);
  EXPECT_EQ(records[0].pem, pemOf("signer"));
  EXPECT_FALSE(signdesk::certificateLabel(records[0].pem).isEmpty());
  EXPECT_TRUE(signdesk::certificateLabel("not a certificate").isEmpty());
}

// The holder's display name, one function for the chooser, the PDF signature
// and the signers offered for countersignature: the common name, else the
// pseudonym, else given name, surname and fiscal code; an unreadable certificate
// leaves the caller's name.
TEST(CertificateChoiceTest, GetCnFallsBackToPseudonymThenNameAndFiscalCode) {
  sdtest::TempFolder dir;
  struct Case {
    const char* what;
    const char* subject;  // openssl -subj; nullptr: not a certificate
    const char* name;
  };
  // The accented name goes in as two UTF-8 bytes and is expected back as the single Latin-1 byte
  // f2. The fiscal code loses its leading "TIN". With only a surname, the blanks that separate the
  // three parts remain around it.
  const Case cases[] = {
      {"common name", "/C=IT/GN=Mario/SN=Rossi/serialNumber=TINIT-RSSMRA80A01H501U/CN=Mario Rossi", "Mario Rossi"},
      {"accented common name", "/C=IT/CN=Nicol\xc3\xb2 Bianchi", "Nicol\xf2 Bianchi"},
      {"pseudonym", "/C=IT/pseudonym=Firmatario 7/serialNumber=TINIT-RSSMRA80A01H501U", "Firmatario 7"},
      {"given name, surname, fiscal code", "/C=IT/GN=Mario/SN=Rossi/serialNumber=TINIT-RSSMRA80A01H501U",
       "Mario Rossi IT-RSSMRA80A01H501U"},
      {"surname only", "/C=IT/SN=Rossi", " Rossi "},
      {"not a certificate", nullptr, "kept"},
  };
  // One key serves all the certificates, since only their subjects differ.
  const std::string key = dir.file("k.pem").toStdString();
  ASSERT_EQ(orvotest::run("openssl genrsa -out '" + key + "' 2048 2>/dev/null").status, 0);
  int n = 0;
  for (const Case& c : cases) {
    QByteArray cert = "not a certificate";
    if (c.subject) {
      const std::string out = dir.file(QString("c%1.pem").arg(n++)).toStdString();
      // Without -utf8 openssl would not read the two bytes of the accented letter as one
      // character.
      const orvotest::CommandResult made = orvotest::run(
          "openssl req -x509 -new -utf8 -key '" + key + "' -days 30 -subj '" + c.subject +
          "' -addext keyUsage=critical,nonRepudiation -out '" + out + "' 2>&1");
      ASSERT_EQ(made.status, 0) << c.what << ": " << made.output;
      QFile f(QString::fromStdString(out));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      cert = f.readAll();
    }
    // Set before the call, because getCN leaves the name alone when it cannot read the
    // certificate.
    QByteArray name = "kept";
    signdesk::getCN(cert, name);
    EXPECT_EQ(name.toStdString(), std::string(c.name)) << c.what;
    // For the same unreadable input certificateLabel returns an empty label, where getCN keeps the
    // caller's name.
    EXPECT_EQ(signdesk::certificateLabel(cert), c.subject ? QString::fromLatin1(c.name) : QString()) << c.what;
  }
}

}  // namespace
