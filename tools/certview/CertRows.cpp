/*
 * Turns the certificates on a token or card into display rows and writes a chosen one to a file.
 * readCertRows starts the verification library, then reads into a set of fixed C buffers, either
 * through the configured module or through the one found for the card's reader, and copies the
 * filled entries into rows named by rowName. writeRowFile later takes one such row and saves its
 * PEM text. Failures in reading leave as exceptions, while a failed write comes back as an empty
 * path.
 */
#include "CertRows.h"

#include <QFile>

#include <cstring>
#include <memory>

#include "Exception.h"
#include "SafeCopy.h"
#include "ToolFrame.h"
#include "UserTmpDir.h"
#include "kvcrypto.h"

namespace tools {

namespace {
constexpr int kEntries = 5;
constexpr int kPemSize = 4096;
constexpr int kIdSize = 64;

// The five entries the library fills (three at most), zeroed when made and freed
// on every path.
struct CertBuffers {
  CertBuffers() {
    for (int i = 0; i < kEntries; ++i) {
      pemStore[i] = std::make_unique<char[]>(kPemSize);
      idStore[i] = std::make_unique<char[]>(kIdSize);
      std::memset(pemStore[i].get(), 0, kPemSize);
      std::memset(idStore[i].get(), 0, kIdSize);
      // The C interface takes arrays of plain pointers; these only point into pemStore and
      // idStore, which own the memory.
      pems[i] = pemStore[i].get();
      ids[i] = idStore[i].get();
    }
  }
  std::unique_ptr<char[]> pemStore[kEntries];
  std::unique_ptr<char[]> idStore[kEntries];
  char* pems[kEntries] = {};
  char* ids[kEntries] = {};
  int trusted[kEntries] = {};
  int nonRepudiation[kEntries] = {};
};
}  // namespace

QString rowName(const QByteArray& pem) {
  QByteArray text = pem;
  char name[128];
  std::memset(name, 0, sizeof name);
  // Success alone is not enough: an empty name also falls through to the DN.
  if (kvGetSubjectCN(reinterpret_cast<unsigned char*>(text.data()), text.size(), name, sizeof name) == 0 && name[0])
    return QString::fromLatin1(name, qstrnlen(name, sizeof name));
  char dn[1024];
  std::memset(dn, 0, sizeof dn);
  kvGetSubjectDN(reinterpret_cast<unsigned char*>(text.data()), text.size(), dn, sizeof dn);
  return QString::fromLatin1(dn, qstrnlen(dn, sizeof dn));
}

std::vector<CertRow> readCertRows(const ToolSettings& settings, const QString& atrTable, const QString& shareDir) {
  QByteArray ca = QFile::encodeName(shareDir);
  // pvInit signals failure with 0, the reverse of the reading calls below.
  if (pvInit(ca.data(), nullptr, 0, 0, 0) == 0) {
    QApplication::restoreOverrideCursor();
    throw Exception(Exception::VerifierInit);
  }
  CertBuffers b;
  const QByteArray module = settings.modulePath().toLocal8Bit();
  if (module.size() > kMaxModulePath) throw Exception(Exception::TokenConnection);
  if (!module.isEmpty()) {
    QByteArray m = module;
    if (ReadCertLiteHID(m.data(), static_cast<int>(settings.slot()), b.pems, b.ids, b.trusted, b.nonRepudiation) != 0) {
      QApplication::restoreOverrideCursor();
      throw Exception(Exception::TokenCertificates);
    }
  } else {
    char found[64];
    std::memset(found, 0, sizeof found);
    QByteArray reader = settings.readerName();
    QByteArray table = QFile::encodeName(atrTable);
    if (kvGetPKCS11FromATRLite(reader.data(), found, table.data()) != 0) throw Exception(Exception::TokenConnection);
    found[63] = 0;
    if (ReadCertLite(found, reader.data(), b.pems, b.ids, b.trusted, b.nonRepudiation) != 0)
      throw Exception(Exception::TokenCertificates);
  }
  // The first entry decides: when its id is empty, the later ones are not looked at.
  if (b.ids[0][0] == 0) {
    QApplication::restoreOverrideCursor();
    throw Exception(Exception::NoSigningCertificate);
  }
  std::vector<CertRow> rows;
  for (int i = 0; i < kEntries; ++i) {
    if (b.ids[i][0] == 0) continue;
    CertRow row;
    // The length is bounded, so a PEM that fills all 4096 bytes without a NUL is still read only
    // within its buffer.
    row.pem = QByteArray(b.pems[i], qstrnlen(b.pems[i], kPemSize));
    row.trusted = b.trusted[i] != 0;
    row.name = rowName(row.pem);
    rows.push_back(row);
  }
  return rows;
}

QString writeRowFile(const CertRow& row) {
  const QString path = orvo::makeUserTmpDir() + QStringLiteral("/cert.cer");
  return orvo::writeFileSafely(path, row.pem) ? path : QString();
}

}  // namespace tools
