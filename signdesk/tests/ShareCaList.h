// The test CAs as the verification library's CA list of the install folder, for
// the life of the object (the window's set-up reads that folder).
#pragma once

#include "TempFolder.h"

#include <QFile>

#include <kvcrypto.h>

#include "TestSupport.h"

#include <string>

namespace sdtest {

class ShareCaList {
 public:
  ShareCaList() {
    const auto readAll = [](const std::string& path) {
      QFile f(QString::fromStdString(path));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    std::string share = SIGNDESK_SHARE_DIR;
    std::string log = dir_.file("proVer.log").toStdString();
    const QString bundle = dir_.write("cas.pem", readAll(orvotest::pki("root.pem")) + readAll(orvotest::pki("ca.pem")));
    std::string b = QFile::encodeName(bundle).toStdString();
    ready_ = pvInit_1(&share[0], &share[0], &log[0], 2) != 0 && pvImportCACertsList(&b[0]) != 0;
  }
  ~ShareCaList() {
    QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/caCertsList"));
    QFile::remove(QStringLiteral(SIGNDESK_SHARE_DIR "/LOGproVer.log"));
  }
  bool ready() const { return ready_; }

 private:
  TempFolder dir_;
  bool ready_ = false;
};

}  // namespace sdtest
