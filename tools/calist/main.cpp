// orvo-calist: the CA list of the verification library.
//
//   orvo-calist [--system | --folder DIR] list
//   orvo-calist [--system | --folder DIR] add CERT...
//   orvo-calist [--system | --folder DIR] import-tsl LIST.xml SIGNER-CERT
//
// The list worked on is the user's own (caCertsList in the user's data folder),
// the system's with --system (root only; it lies in the install folder and every
// user's list adds to it), or the one in DIR. "add" takes PEM or DER CA
// certificates, all checked before any is added; "import-tsl" takes a trusted
// list whose XML signature verifies with the signer's certificate and puts its
// CAs in place of the list's. Exit status: 0 done, 1 wrong command line, 2 a file
// refused (unreadable or not verified, or a list that is not a regular file: a
// FIFO, a device, a link to /proc/self/fd/1), 3 the list could not be written.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <orvo/InstallPaths.h>

#include "CaFiles.h"
#include "ProVer.h"
#include "Usage.h"

namespace {

enum Exit { OK = 0, USAGE = 1, REFUSED = 2, UNWRITTEN = 3 };

// A trusted list of a whole country runs to a few MiB.
constexpr size_t kMaxTrustedList = 64u << 20;

char* c(const std::string& s) { return const_cast<char*>(s.c_str()); }

const char* const kUsage =
    "uso: orvo-calist [--system | --folder CARTELLA] list\n"
    "     orvo-calist [--system | --folder CARTELLA] add CERTIFICATO...\n"
    "     orvo-calist [--system | --folder CARTELLA] import-tsl LISTA.xml CERTIFICATO-FIRMATARIO\n"
    "     orvo-calist -h | --help\n";

// A wrong command line: the usage on standard error.
int usage() {
  std::fputs(kUsage, stderr);
  return USAGE;
}

// The library on one list alone (no system list added), no CRL download, no log.
void openList(const std::string& folder) {
  static char nul[] = "NUL";
  init(c(folder), nullptr, nul, 3);
  setSystemCAList(nullptr);
  setCheckCRL(false);
  setCheckCRLTS(false);
  setCheckCACRL(false);
  setUseOCSP(false);
}

// The list of the folder, checked before anything reads or writes it: a list
// that is not a regular file is refused at once (nothing opened that could wait).
bool listFileUsable(const std::string& folder) {
  std::string why;
  if (calist::checkListFile(folder + "/caCertsList", &why)) return true;
  std::fprintf(stderr, "orvo-calist: %s\n", why.c_str());
  return false;
}

// False when the list is refused.
bool show(const char* title, const std::string& folder) {
  const std::string file = folder + "/caCertsList";
  if (!listFileUsable(folder)) return false;
  if (access(file.c_str(), F_OK) != 0) {
    std::printf("%s: %s (nessuna lista)\n", title, file.c_str());
    return true;
  }
  openList(folder);
  const int n = getCACertsCount();
  std::printf("%s: %s (%d CA)\n", title, file.c_str(), n);
  for (int i = 0; i < n; ++i) {
    const char* subject = getCACertsSubject(i);
    std::printf("  %s (%d certificat%s)\n", subject ? subject : "", getCACertsCertCount(i),
                getCACertsCertCount(i) == 1 ? "o" : "i");
  }
  return true;
}

bool writable(const std::string& folder) {
  if (access(folder.c_str(), W_OK) == 0) return true;
  std::fprintf(stderr, "orvo-calist: impossibile scrivere in %s: %s\n", folder.c_str(), std::strerror(errno));
  return false;
}

int add(const std::string& folder, const std::vector<std::string>& paths) {
  if (!listFileUsable(folder)) return REFUSED;
  std::vector<calist::OfferedFile> files(paths.size());
  std::string why;
  for (size_t i = 0; i < paths.size(); ++i)
    if (!calist::readOffered(paths[i], &files[i], &why)) {
      std::fprintf(stderr, "orvo-calist: %s\n", why.c_str());
      return REFUSED;
    }
  // An intermediate CA may be issued by one the list (or the system's) holds.
  init(c(folder), nullptr, nullptr, 3);
  auto trusted = [](const std::string& der) {
    std::string copy = der;
    return trustedCA(reinterpret_cast<unsigned char*>(&copy[0]), copy.size()) != 0;
  };
  if (!calist::checkOffered(files, trusted, &why)) {
    std::fprintf(stderr, "orvo-calist: %s\n", why.c_str());
    return REFUSED;
  }
  if (!writable(folder)) return UNWRITTEN;
  openList(folder);
  for (const calist::OfferedFile& f : files)
    if (!(f.pem ? addCACertsPEM(c(f.path)) : addCACert(c(f.path)))) {
      std::fprintf(stderr, "orvo-calist: %s: impossibile aggiungere alla lista dei certificati\n", f.path.c_str());
      return REFUSED;
    }
  if (!saveCACertsList()) {
    std::fprintf(stderr, "orvo-calist: impossibile salvare %s/caCertsList\n", folder.c_str());
    return UNWRITTEN;
  }
  std::printf("%s/caCertsList: %d CA\n", folder.c_str(), getCACertsCount());
  return OK;
}

int importTsl(const std::string& folder, const std::string& list, const std::string& signer) {
  if (!listFileUsable(folder)) return REFUSED;
  calist::OfferedFile signerFile;
  std::string why;
  std::string listBytes;
  if (!calist::readOffered(signer, &signerFile, &why) ||
      !calist::readRegularFile(list, kMaxTrustedList, &listBytes, &why)) {
    std::fprintf(stderr, "orvo-calist: %s\n", why.c_str());
    return REFUSED;
  }
  if (!writable(folder)) return UNWRITTEN;
  openList(folder);
  if (!importCACertsListTSL(c(list), c(signer))) {
    std::fprintf(stderr,
                 "orvo-calist: %s: lista non importata (firma non verificata con %s, file non valido o lista non "
                 "salvata)\n",
                 list.c_str(), signer.c_str());
    return REFUSED;
  }
  std::printf("%s/caCertsList: %d CA\n", folder.c_str(), getCACertsCount());
  return OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (orvo::answerUsage(argc, argv, kUsage)) return OK;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string folder;
  bool system = false, chosen = false;
  while (!args.empty() && (args[0] == "--system" || args[0] == "--folder")) {
    if (chosen) return usage();
    chosen = true;
    if (args[0] == "--system") {
      system = true;
      folder = ORVO_SHARE_DIR;
      args.erase(args.begin());
    } else {
      if (args.size() < 2) return usage();
      folder = args[1];
      args.erase(args.begin(), args.begin() + 2);
    }
  }
  if (args.empty()) return usage();
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "list" && args.empty()) {
    bool shown;
    if (chosen) {
      shown = show(system ? "Lista di sistema" : "Lista", folder);
    } else {
      // A refused list does not hide the other.
      shown = show("Lista di sistema", ORVO_SHARE_DIR);
      const std::string own = orvo::userDir(orvo::UserDir::Data);
      if (own != ORVO_SHARE_DIR) shown = show("Lista dell'utente", own) && shown;
    }
    return shown ? OK : REFUSED;
  }
  if (command != "add" && command != "import-tsl") return usage();
  if ((command == "add" && args.empty()) || (command == "import-tsl" && args.size() != 2)) return usage();
  if (system && geteuid() != 0) {
    std::fprintf(stderr, "orvo-calist: la lista di sistema si modifica solo come root\n");
    return UNWRITTEN;
  }
  if (!chosen) {
    std::string why;
    folder = orvo::userFolder(orvo::UserDir::Data, &why);
    if (!why.empty()) {
      std::fprintf(stderr, "orvo-calist: %s\n", why.c_str());
      return UNWRITTEN;
    }
  }
  return command == "add" ? add(folder, args) : importTsl(folder, args[0], args[1]);
}
