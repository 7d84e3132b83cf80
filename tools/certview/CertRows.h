// certView without its window: the token's signing certificates as rows (name,
// trusted flag, PEM text), and the file a pressed row is opened from.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "ToolSettings.h"

namespace tools {

struct CertRow {
  QByteArray pem;
  QString name;  // subject common name, or the subject DN when it has none
  bool trusted = false;
};

// Reads the rows by the opening rule (token mode when settings/p11lib is set,
// else the module for the card's ATR). Throws Exception 10 (verification library),
// 3 (no module for the card, or a module path too long), 9 (reading failed) or
// 12 (no signing certificate). shareDir: where the verification library's CA list lies.
std::vector<CertRow> readCertRows(const ToolSettings& settings, const QString& atrTable, const QString& shareDir);

// The row's name: the subject common name, else the subject DN.
QString rowName(const QByteArray& pem);

// Writes the row's PEM as "cert.cer" into the per-user temporary folder and
// returns that path; empty when the file cannot be written. Throws Exception 17
// when the folder is refused.
QString writeRowFile(const CertRow& row);

}  // namespace tools
