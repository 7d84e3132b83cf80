// A stand-in for the settings-password cipher and the verification pass-through:
// "enc:" + hex is the stored form; verification calls are recorded and can leave a
// content file in the folder they are given.
#pragma once

#include "Services.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

namespace sdtest {

class CryptoDouble : public signdesk::CryptoServices {
 public:
  int cryptPwd(const QString& password, QString& output) override {
    if (password.isEmpty()) return -1;
    output += "enc:" + QString::fromLatin1(password.toLatin1().toHex());
    return 0;
  }
  int decryptPwd(const QString& stored, QString& output) override {
    ++decrypts;
    if (!stored.startsWith("enc:")) return -1;
    output = QString::fromLatin1(QByteArray::fromHex(stored.mid(4).toLatin1()));
    return 0;
  }
  void setVerificationTime(const char* utcTime) override { times << (utcTime ? utcTime : "null"); }
  int verifyDocument(const QByteArray& file, const QByteArray& second, bool extract) override {
    verified << QString::fromLocal8Bit(file) + "|" + QString::fromLocal8Bit(second) + "|" + (extract ? "1" : "0");
    if (onVerify) return onVerify(file, second, extract);
    return 1;
  }
  int decrypts = 0;
  QStringList times, verified;
  std::function<int(const QByteArray&, const QByteArray&, bool)> onVerify;
};

}  // namespace sdtest
