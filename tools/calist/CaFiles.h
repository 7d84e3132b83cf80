// The certificates an administrator or a user offers for the CA list, read and
// checked before anything is added: every certificate of a file must be a CA
// certificate (X509_check_ca: cA set, or a version 1 root) whose signature verifies, either
// with its own key (a root) or with the key of its issuer among the offered
// certificates or in the CA list already (the trusted test is passed in).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace calist {

struct OfferedFile {
  std::string path;
  bool pem = false;                 // PEM (one or more certificates), else one DER certificate
  std::vector<std::string> der;     // the certificates it holds
};

// The most a certificate file may hold (a PEM file of a few dozen CAs fits).
constexpr size_t kMaxCertificateFile = 4u << 20;

// The bytes of a regular file of at most limit bytes; false with the reason in
// *why for anything else (a folder, a FIFO, a device: "... non è un file").
bool readRegularFile(const std::string& path, size_t limit, std::string* bytes, std::string* why);

// Whether the CA list at path may be read and written: nothing there yet, or a
// regular file (through any links). False with the reason in *why ("... non è
// un file") for a FIFO, a device, a folder, a socket or a name under /proc
// (the user's link to /proc/self/fd/1), found without opening anything. A name
// that cannot be looked at passes: reading and writing the list tell why.
bool checkListFile(const std::string& path, std::string* why);

// Reads a PEM or DER file (at most kMaxCertificateFile bytes); false with the
// reason in *why when it holds no certificate, is not a regular file or cannot
// be read.
bool readOffered(const std::string& path, OfferedFile* out, std::string* why);

// Checks every certificate of the files; trusted(der) tells whether the CA list
// already holds an issuer that verifies the certificate. False with the reason
// (file, subject) in *why at the first certificate that does not verify.
bool checkOffered(const std::vector<OfferedFile>& files, const std::function<bool(const std::string&)>& trusted,
                  std::string* why);

}  // namespace calist
