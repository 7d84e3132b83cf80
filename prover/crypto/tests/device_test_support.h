// Shared by the device tests that work on a real token: a SoftHSM2 token in a
// scratch folder (the signer's key and certificate stored with CKA_ID 01) and the
// test PKI's signer key as a KeyInfo.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "Buffer.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "KeyInfo.h"
#include "TestSupport.h"

namespace devicetest {

const char* const SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so";
const char* const SOFTHSM_LABEL = "DeviceTest";
const char* const SOFTHSM_PIN = "12345678";

inline std::string blankPadded(const unsigned char* field, size_t n) {
  std::string s(reinterpret_cast<const char*>(field), n);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// A SoftHSM2 token made for one test, reached through CryptoKi by path.
class SoftHSMToken {
 public:
  SoftHSMToken() {
    std::string cmd = orvotest::sourceDir() + "/tests/peers/softhsm-token.sh '" + dir.path() + "' " + SOFTHSM_LABEL +
                      " 87654321 " + SOFTHSM_PIN + " signer:01";
    orvotest::CommandResult r = orvotest::run(cmd, true);
    if (r.status != 0) throw std::runtime_error("softhsm-token.sh failed: " + r.output);
    setenv("SOFTHSM2_CONF", dir.file("softhsm2.conf").c_str(), 1);
    ki.reset(new CryptoKi(SOFTHSM_MODULE));
    // The path form does not initialise the module.
    initRV = ki->init();
  }
  // The slot index of the test token in the device's slot list, or -1.
  int slotIndex(CryptoDevice& d) {
    for (unsigned i = 0; i < d.getSlotNum(); ++i) {
      std::unique_ptr<CK_TOKEN_INFO> info(d.getTokenInfo(i));
      if (info && blankPadded(info->label, sizeof info->label) == SOFTHSM_LABEL) return static_cast<int>(i);
    }
    return -1;
  }
  orvotest::TempDir dir;
  std::unique_ptr<CryptoKi> ki;
  CK_RV initRV = 0;
};

// The public key of a PEM private key of the test PKI as a KeyInfo.
inline std::unique_ptr<KeyInfo> publicKeyOf(const std::string& keyPem, const orvotest::TempDir& dir) {
  std::string der = dir.file("pub.der");
  orvotest::CommandResult r =
      orvotest::run("openssl pkey -in '" + keyPem + "' -pubout -outform DER -out '" + der + "'", true);
  if (r.status != 0) throw std::runtime_error("openssl pkey: " + r.output);
  orvotest::Bytes bytes = orvotest::readFile(der);
  Buffer b;
  b.fromByteArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
  std::unique_ptr<KeyInfo> ki(new KeyInfo);
  if (!ki->unwrapASN1(&b)) throw std::runtime_error("KeyInfo did not decode " + der);
  return ki;
}

inline std::string take(char* text) {
  std::string s = text ? text : "(null)";
  delete[] text;
  return s;
}

}  // namespace devicetest
