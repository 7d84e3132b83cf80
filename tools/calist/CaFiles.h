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

// Reads a PEM or DER file; false with the reason in *why when it holds no
// certificate or cannot be read.
bool readOffered(const std::string& path, OfferedFile* out, std::string* why);

// Checks every certificate of the files; trusted(der) tells whether the CA list
// already holds an issuer that verifies the certificate. False with the reason
// (file, subject) in *why at the first certificate that does not verify.
bool checkOffered(const std::vector<OfferedFile>& files, const std::function<bool(const std::string&)>& trusted,
                  std::string* why);

}  // namespace calist
