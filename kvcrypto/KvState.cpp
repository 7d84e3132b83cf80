// Library state, the log file and the small text helpers of Part-wide use.
#include "KvState.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cctype>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <orvo/InstallPaths.h>

#include "AtomicFile.h"
#include "kvcrypto.h"

KvState& kvState() {
  static KvState state;
  return state;
}

QString kvHex(uint64_t value) { return QString::number(static_cast<qulonglong>(value), 16); }

QString kvRvText(const char* call, CK_RV rv) {
  return QString::fromLatin1(call) + QStringLiteral(", retcode: 0x0") + kvHex(rv);
}

QString kvRcText(const char* call, uint64_t rc) {
  return QString::fromLatin1(call) + QStringLiteral(", retcode:0x") + kvHex(rc);
}

QString kvLogPath() { return QFile::decodeName(orvo::userLogFile("kvcrypto.log").c_str()); }

void logit(const QString& operation, const QString& text) {
  QString path = kvLogPath();
  // The appending form of the output writer: a planted link at the log's name is
  // replaced, never followed.
  AtomicFile file(QFile::encodeName(path).toStdString());
  if (!file.openAppend()) {
    std::printf("Errore nell'apertura del file %s\n", QFile::encodeName(path).constData());
    return;
  }
  QDateTime now = QDateTime::currentDateTime();
  // One write per line, so that several processes can append to the same file.
  const QByteArray line = (now.toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char(' ') +
                           now.toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" : ") + operation +
                           QLatin1Char(' ') + text + QLatin1Char('\n'))
                              .toUtf8();
  file.write(line.constData(), static_cast<size_t>(line.size()));
  file.commit();
}

void log(char* operation, char* text) {
  logit(QString::fromLatin1(operation ? operation : ""), QString::fromLatin1(text ? text : ""));
}

void setCKAID(char* id) {
  KvState& s = kvState();
  // The field holds 31 characters and the terminator. A longer identifier is refused
  // rather than copied past the field; the field is cleared so that no later
  // signature is made with the previous key.
  size_t n = id ? strnlen(id, sizeof s.ckaid) : 0;
  if (!id || n >= sizeof s.ckaid) {
    std::memset(s.ckaid, 0, sizeof s.ckaid);
    kvSetErr(KVE_BAD_ARGUMENT);
    logit(QStringLiteral("setCKAID"), QStringLiteral("identificativo della chiave mancante o troppo lungo"));
    return;
  }
  std::memcpy(s.ckaid, id, n + 1);
}

char* getCKAID() { return kvState().ckaid; }

void kvSetPKCS7SigningTime(bool on) { kvState().PKCS7SigningTime = on; }
void kvSetPKCS7SigningTime(int on) { kvState().PKCS7SigningTime = on != 0; }

void kvSetPKCS7SigningTimeValue(char* utcTime) {
  KvState& s = kvState();
  std::memset(s.signingTime, 0, sizeof s.signingTime);
  if (!utcTime) return;
  // At most 15 characters, so that the field always ends with a zero byte.
  std::memcpy(s.signingTime, utcTime, strnlen(utcTime, sizeof s.signingTime - 1));
}

void kvSetPkcs7SigningTimeValue(char* utcTime) { kvSetPKCS7SigningTimeValue(utcTime); }

QString splitme(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); i += 72) {
    out += text.mid(i, 72);
    out += QLatin1Char('\n');
  }
  return out;
}

void make_upper_case(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

long kvShellExecute(char* commandLine) {
  QString line = QString::fromLocal8Bit(commandLine ? commandLine : "");
  logit(QStringLiteral("kvShellExecute"), line);
  QStringList args = QProcess::splitCommand(line);
  if (args.isEmpty()) return 0;
  QString program = args.takeFirst();
  QProcess::execute(program, args);
  return 0;
}

void kvCryptoStartup() {
  std::signal(SIGPIPE, SIG_IGN);
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                      nullptr);
  setup_ui_method();
}

void kvCryptoShutdown() {
  // OpenSSL 3 frees its global tables at exit; only the per-operation pieces go here.
  destroy_ui_method();
  ERR_clear_error();
}
