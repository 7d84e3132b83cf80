/*
 * Reads certificate files into DER strings and checks that each certificate is a CA whose
 * signature verifies. readOffered takes its bytes from readRegularFile and fills an OfferedFile;
 * checkOffered then parses those DER strings again and looks for an issuer among all of them
 * before it asks the caller's trusted test. Failures return false with an Italian message in *why.
 * Cert owns a parsed X509, while toDer, subjectOf and signedBy only borrow one.
 */
#include "CaFiles.h"

#include "AtomicFile.h"
#include "FileRead.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace calist {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert fromDer(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  Cert c(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past the bytes it parsed, so even one extra byte after the certificate leaves
  // p short of the end and the result is null.
  if (c && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) c.reset();
  return c;
}

std::string toDer(X509* x) {
  unsigned char* out = nullptr;
  // With out null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after the copy. A
  // failed encoding gives an empty string, which fromDer turns into null.
  const int n = i2d_X509(x, &out);
  if (n <= 0) return std::string();
  std::string der(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

std::string subjectOf(X509* x) {
  char* s = X509_NAME_oneline(X509_get_subject_name(x), nullptr, 0);
  std::string out = s ? s : "";
  OPENSSL_free(s);
  return out;
}

bool signedBy(X509* cert, X509* issuer) {
  // Compares names and extensions but not the signature, so X509_verify below is still needed to
  // prove the issue.
  if (X509_check_issued(issuer, cert) != X509_V_OK) return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  return key && X509_verify(cert, key) == 1;
}

}  // namespace

bool readRegularFile(const std::string& path, size_t limit, std::string* bytes, std::string* why) {
  // Opened without waiting: a FIFO or a device at the name is refused at once.
  const int fd = fileread::openRegular(path.c_str());
  if (fd < 0) {
    *why = path + (errno == EISDIR || errno == EINVAL ? ": non è un file" : ": impossibile leggere il file");
    return false;
  }
  bytes->clear();
  bool tooLarge = false;
  const bool read = fileread::readPieces(fd, 65536, [&](const unsigned char* p, size_t n) {
    // Tested before the append, so *bytes never grows past limit: with 4 MiB, 64 pieces of 65536
    // bytes fit exactly and one more byte is refused.
    if (bytes->size() + n > limit) {
      tooLarge = true;
      return false;
    }
    bytes->append(reinterpret_cast<const char*>(p), n);
    return true;
  });
  ::close(fd);
  if (tooLarge)
    *why = path + ": file troppo grande per un certificato (più di " + std::to_string(limit >> 20) + " MiB)";
  else if (!read)
    *why = path + ": impossibile leggere il file";
  return read;
}

bool checkListFile(const std::string& path, std::string* why) {
  // A name the list's writer would write in place is no list, whatever it leads to.
  if (AtomicFile::writesInPlace(path)) {
    *why = path + ": non è un file";
    return false;
  }
  // Nothing there yet (or a folder that cannot be reached, which the reading
  // and the writing of the list then tell of).
  struct stat st {};
  // stat follows links, so a link to a regular file passes and a link to a folder does not.
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  *why = path + ": non è un file";
  return false;
}

bool readOffered(const std::string& path, OfferedFile* out, std::string* why) {
  std::string bytes;
  if (!readRegularFile(path, kMaxCertificateFile, &bytes, why)) return false;
  out->path = path;
  out->der.clear();
  out->pem = bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
  if (out->pem) {
    // The BIO reads straight from bytes without copying, so bytes must outlive it; being declared
    // first, it is destroyed last.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                  BIO_free);
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      Cert c(x);
      out->der.push_back(toDer(c.get()));
    }
  } else if (Cert c = fromDer(bytes)) {
    out->der.push_back(toDer(c.get()));
  }
  if (out->der.empty()) {
    *why = path + ": nessun certificato leggibile (PEM o DER)";
    return false;
  }
  return true;
}

bool checkOffered(const std::vector<OfferedFile>& files, const std::function<bool(const std::string&)>& trusted,
                  std::string* why) {
  // Everything is parsed before the checks, so an issuer may come after the certificate it signed,
  // or in another file. Null results are kept too, so that k below stays in step with the same two
  // loops.
  std::vector<Cert> all;
  for (const OfferedFile& f : files)
    for (const std::string& der : f.der) all.push_back(fromDer(der));
  size_t k = 0;
  for (const OfferedFile& f : files) {
    for (const std::string& der : f.der) {
      X509* c = all[k++].get();
      if (!c) {
        *why = f.path + ": certificato non leggibile";
        return false;
      }
      const std::string who = f.path + ": " + subjectOf(c);
      // X509_check_ca gives 0 for a certificate that is no CA and different positive numbers for
      // CAs, such as 3 for a self-signed version 1 root, so a test for exactly 1 would refuse
      // some.
      if (X509_check_ca(c) < 1) {
        *why = who + ": non è un certificato di CA";
        return false;
      }
      bool ok = false;
      // A self-issued certificate must verify with its own key; neither the other offered
      // certificates nor the trusted test can make up for a failure here.
      if (X509_check_issued(c, c) == X509_V_OK) {
        ok = signedBy(c, c);
      } else {
        for (const Cert& other : all) ok = ok || (other.get() != c && signedBy(c, other.get()));
        ok = ok || trusted(der);
      }
      if (!ok) {
        *why = who + ": la firma del certificato non è verificata";
        return false;
      }
    }
  }
  return true;
}

}  // namespace calist
