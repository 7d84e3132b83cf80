// Shared pieces of the trust-store tests: the library's device, certificates
// of the test PKI, a CA list made from files, the scripted HTTP peer serving
// CRL files of a scratch folder, and a distribution point naming a URL.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Buffer.h"
#include "Certificate.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DistributionPoint.h"
#include "GeneralName.h"
#include "PeerProcess.h"
#include "TestSupport.h"
#include "trust/CACache.h"

namespace ttest {

using orvotest::pki;

struct Device {
  CryptoKi ki;
  CryptoDevice device{&ki};
  Device() { device.openToken(0, nullptr, 0); }
};

inline std::string trustPki(const std::string& name) { return pki("trust/" + name); }

// A DER or PEM certificate file, decoded with the digest of its signed part.
inline std::unique_ptr<Certificate> loadCert(const std::string& path) {
  Buffer b;
  std::unique_ptr<Certificate> c(new Certificate());
  if (!b.fromFile(path.c_str()) || !c->unwrapASN1AndDigest(&b)) {
    c.reset(new Certificate());
    if (!b.fromPEMFile(path.c_str(), nullptr) || !c->unwrapASN1AndDigest(&b)) return nullptr;
  }
  return c;
}

inline std::vector<unsigned char> der(const std::string& path) { return orvotest::readFile(path); }

// An empty CA list (class-wide) with the given certificate files added.
inline void caList(CACache& cache, const std::vector<std::string>& files) {
  CACache::init();
  for (const std::string& f : files) EXPECT_TRUE(cache.addCACert(f.c_str())) << f;
}

// A distribution point name with the URIs given.
inline std::unique_ptr<DistributionPointName> point(const std::vector<std::string>& uris) {
  // DistributionPointName ::= [0] fullName GeneralNames (each URI [6] IA5String).
  std::string names;
  for (const std::string& u : uris) {
    names += char(0x86);
    names += char(u.size());
    names += u;
  }
  std::string encoded;
  encoded += char(0xA0);
  encoded += char(names.size());
  encoded += names;
  Buffer b;
  b.fromByteArray(reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<unsigned int>(encoded.size()));
  std::unique_ptr<DistributionPointName> p(new DistributionPointName());
  if (!p->unwrapASN1(&b)) return nullptr;
  return p;
}

// The scripted HTTP server serving files of a folder under /file/NAME, with the
// request log; started on a free port, stopped when the object goes.
class HttpPeer {
 public:
  explicit HttpPeer(const std::string& folder) : folder_(folder) {
    std::string portFile = folder + "/port";
    log_ = folder + "/requests.log";
    std::string script = orvotest::sourceDir() + "/tests/peers/http_server.py";
    process_.reset(new orvotest::Process({"python3", script, portFile, log_, folder}, folder + "/server.out"));
    for (int i = 0; i < 250 && port_ == 0; ++i) {
      std::ifstream in(portFile);
      if (!(in >> port_)) port_ = 0;
      if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_) orvotest::waitForPort(port_, "http_server.py");
  }
  int port() const { return port_; }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/file/" + name;
  }
  // The requests logged so far that name the path.
  int requests(const std::string& path) const {
    std::ifstream in(log_);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      if (line.find(" " + path + " ") != std::string::npos || line.find(path + " auth") != std::string::npos) ++n;
    return n;
  }
  int allRequests() const {
    std::ifstream in(log_);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
  }
  // Copies a file of the test PKI into the served folder under a name, with a
  // Last-Modified text (none when empty).
  void serve(const std::string& from, const std::string& name, const std::string& lastModified = "") const {
    orvotest::writeFile(folder_ + "/" + name, orvotest::readFile(from));
    std::string lm = folder_ + "/" + name + ".lm";
    if (lastModified.empty())
      unlink(lm.c_str());
    else
      orvotest::writeFile(lm, lastModified);
  }

 private:
  std::string folder_;
  std::string log_;
  int port_ = 0;
  std::unique_ptr<orvotest::Process> process_;
};

}  // namespace ttest
