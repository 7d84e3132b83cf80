// A stand-in for the settings-password cipher and the verification pass-through:
// "enc:" + hex is the stored form; verification calls are recorded (every pv call
// also as one line of `pv`, in order) and can leave a content file in the folder
// they are given.
#pragma once

#include "Services.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

namespace sdtest {

// Stands in for the crypto services in tests, keeping a log of what it was asked instead of doing
// cryptography. The verification calls go through note, which formats name and arguments into one
// entry of pv, so a test can compare the exact sequence. The password pair is a reversible hex
// coding that is not logged in pv; only decryptions are counted. A test sets initResult or
// onVerify beforehand to steer what the code under test sees.
class CryptoDouble : public signdesk::CryptoServices {
 public:
  int cryptPwd(const QString& password, QString& output) override {
    if (password.isEmpty()) return -1;
    // Appends to output, while decryptPwd replaces it, so a caller passes an empty string to get
    // just the stored form: "ab" becomes "enc:6162".
    output += "enc:" + QString::fromLatin1(password.toLatin1().toHex());
    return 0;
  }
  int decryptPwd(const QString& stored, QString& output) override {
    ++decrypts;
    // A text without the prefix is refused with output left as it was, though the attempt has
    // already been counted.
    if (!stored.startsWith("enc:")) return -1;
    output = QString::fromLatin1(QByteArray::fromHex(stored.mid(4).toLatin1()));
    return 0;
  }
  int initVerifier(const QByteArray& ca, const QByteArray& crl, const QByteArray& log, unsigned char mode) override {
    note("init", {ca, crl, log, QByteArray::number(mode)});
    return initResult;
  }
  void setUseOCSP(bool on) override { note("useOCSP", {flag(on)}); }
  void setCheckCRL(bool on) override { note("checkCRL", {flag(on)}); }
  void setCheckCRLTS(bool on) override { note("checkCRLTS", {flag(on)}); }
  void setCheckCACRL(bool on) override { note("checkCACRL", {flag(on)}); }
  void setOutput(const QByteArray& path) override { note("output", {path}); }
  void setFlatOutput(bool on) override { note("flat", {flag(on)}); }
  void setHTTPProxy(const QByteArray& host, long port, const QByteArray& user, const QByteArray& password) override {
    note("proxy", {host, QByteArray::number(static_cast<qlonglong>(port)), user, password});
  }
  void setServer(const QByteArray& host, int port) override {
    note("server", {host.isNull() ? QByteArray("null") : host, QByteArray::number(port)});
  }
  void skipCertificateValidityCheck(bool skip) override { note("skipValidity", {flag(skip)}); }
  void setVerificationTime(const char* utcTime) override {
    times << (utcTime ? utcTime : "null");
    note("time", {utcTime ? QByteArray(utcTime) : QByteArray("null")});
  }
  void setCheckJuly2011Constraint(unsigned char level) override { note("july2011", {QByteArray::number(level)}); }
  int verifyDocument(const QByteArray& file, const QByteArray& second, bool extract) override {
    // One entry per call, as file|second|extract: "/a.tsr", "/a.p7m" and true give
    // "/a.tsr|/a.p7m|1".
    verified << QString::fromLocal8Bit(file) + "|" + QString::fromLocal8Bit(second) + "|" + (extract ? "1" : "0");
    note("verify", {file, second, flag(extract)});
    // The hook runs after both records are made, so it can inspect them; without a hook each
    // document verifies with 1.
    if (onVerify) return onVerify(file, second, extract);
    return 1;
  }
  int decrypts = 0;
  int initResult = 1;
  QStringList times, verified;
  // "name(arg,arg)" per pv call.
  QStringList pv;
  std::function<int(const QByteArray&, const QByteArray&, bool)> onVerify;

 private:
  static QByteArray flag(bool on) { return on ? "1" : "0"; }
  void note(const char* name, const QList<QByteArray>& args) {
    QStringList texts;
    for (const QByteArray& a : args) texts << QString::fromLocal8Bit(a);
    pv << QString::fromLatin1(name) + "(" + texts.join(",") + ")";
  }
};

}  // namespace sdtest
