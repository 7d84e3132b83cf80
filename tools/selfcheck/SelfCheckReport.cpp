/*
 * Builds the diagnostic text by appending to one byte array. checkTQ opens the library by module
 * path or through a reader, then asks for the device information and last for the certificates; a
 * step that fails adds its error line and ends the report. kvGettokenHID leaves the library open
 * when it succeeds, because getCertificate still needs it and closes it.
 */
#include "SelfCheckReport.h"

#include <QFile>

#include <cstring>
#include <vector>

#include "ToolFrame.h"
#include "kvcrypto.h"

namespace tools {

namespace {

constexpr int kInfoSize = 8192;

// kvGetInfo into its 8192-byte buffer; 0 or -1.
int kvGettokenHID(QByteArray& report) {
  std::vector<char> info(kInfoSize, 0);
  if (kvGetInfo(info.data()) != 0) {
    report += "Errore nel rilevamento del Dispositivo di Firma HID";
    kvFinalize();
    return -1;
  }
  // Ends the text inside the buffer even if it was filled completely, since the append below reads
  // up to the first zero.
  info[kInfoSize - 1] = 0;
  report += "Dispositivo rilevato: ";
  report += info.data();
  report += "\n";
  return 0;
}

// The certificate summary. The library writes whole blocks only, as many as fit:
// the buffer grows until a larger one holds no further block, so a token with
// several long certificates keeps every block.
int getCertificate(QByteArray& report) {
  long size = kInfoSize;
  std::vector<char> text;
  int count = -1;
  for (;;) {
    std::vector<char> buffer(size, 0);
    long length = size;
    const int n = kvFindCertsInfo(buffer.data(), &length);
    // The text of the previous pass is kept when this one brings nothing new: with 2, 3 and 3
    // blocks at 8192, 16384 and 32768 bytes, the 16384 pass is reported. A first result of 0 is
    // accepted, then ends the loop and becomes the error below.
    if (n < 0 || (count >= 0 && n <= count)) break;
    count = n;
    text.assign(buffer.begin(), buffer.begin() + qBound<long>(0, length, size - 1));
    // Nine doublings of 8192 reach this limit of 4 MiB, which bounds the loop.
    if (size >= (1L << 22)) break;
    size *= 2;
  }
  if (count <= 0) {
    kvFinalize();
    report += "Errore nella lettura dei certificati dal Dispositivo di Firma";
    return -1;
  }
  report += QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  report += "\n";
  kvFinalize();
  return 0;
}

}  // namespace

QByteArray checkTQ(const ToolSettings& settings, const QString& atrTable) {
  const QByteArray stars(49, '*');
  QByteArray report = stars + "\n*   Analisi del Dispositivo di Firma collegato\n" + stars + "\n\n";

  // A configured reader name wins over the token setting.
  const bool tokenMode = settings.tokenUsb() && settings.readerName().isEmpty();
  // Stays -1 when the module path is empty or too long, so that case ends in the error line
  // without a library call.
  int rv = -1;
  if (tokenMode) {
    const QByteArray module = settings.modulePath().toLocal8Bit();
    if (!module.isEmpty() && module.size() <= kMaxModulePath)
      rv = kvOpenSessionLite(module.constData(), static_cast<int>(settings.slot()));
  } else {
    QByteArray reader = settings.readerName();
    QByteArray table = QFile::encodeName(atrTable);
    rv = kvInitializeFromATRLite(reader.data(), table.data());
  }
  if (rv != 0) {
    report += "Errore nel rilevamento del Dispositivo di Firma";
    return report;
  }
  if (kvGettokenHID(report) != 0) return report;
  getCertificate(report);
  return report;
}

}  // namespace tools
