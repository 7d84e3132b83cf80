/*
 * Writes the frame of the verification report, makes outside text fit for XML and prints the
 * finished document. openRoot comes first, and in remote mode setServerAttributes follows while
 * the cursor is still on the root. The refusal and status helpers then add elements under whatever
 * element is current. safeText and safeAttribute clean values before they are stored, and print
 * turns the document into text as the last step.
 */
#include "report/Report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ISO10646.h"
#include "OutputFile.h"
#include "ResultCodes.h"
#include "XMLFile.h"

namespace report {

const char* const RELEASE = "3.3.15";
const char* const RELEASE_DATE = "22/10/2013";

namespace {

// Any non-zero value counts as on, which suits options that use 0xFF for true.
const char* enabled(unsigned char on) { return on ? "abilitato" : "disabilitato"; }

// U+FFFD in UTF-8.
const char REPLACEMENT[] = "\xEF\xBF\xBD";

// Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows. 0x7F
// is allowed there too, but is replaced all the same.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

// Length of the well-formed UTF-8 sequence at p (RFC 3629) that is an XML
// character, 0 when there is none.
size_t utf8Sequence(const unsigned char* p, size_t left) {
  const size_t n = UTF8::sequenceLength(p, left);
  // U+FFFE and U+FFFF are not XML characters.
  if (n == 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;
  return n;
}

}  // namespace

const char* downloadModeText(unsigned int mode) {
  switch (mode) {
    case 1: return "scarica una volta per sessione";
    case 2: return "scarica quando e' scaduta";
    case 3: return "scarica sempre dalla rete";
    case 4: return "usa solo quelle locali";
    case 5: return "Il controllo delLe CRL e' disabilitato";
    default: return nullptr;
  }
}

void openRoot(XMLFile* x, const RootOptions& o) {
  x->openTag("proVer");
  x->setTagAttribute("release", RELEASE);
  x->setTagAttribute("releaseDate", RELEASE_DATE);
  x->setTagAttribute("controlloCACRL", enabled(o.checkCACRL));
  x->setTagAttribute("controlloCRLPKCS7", enabled(o.checkCRLPKCS7));
  x->setTagAttribute("controlloCRLTS", enabled(o.checkCRLTS));
  // The skip options say what is left out, so they are negated: 0 is reported as "abilitato".
  x->setTagAttribute("controlloValidita", enabled(!o.skipCertificateCheck));
  x->setTagAttribute("controlloSigningCertificateAttr", enabled(!o.skipSigningCertificateCheck));
  x->setTagAttribute("controlloSHA1Agosto2010", enabled(!o.skipAugust2010Check));
  // 0 and 1 have their own words; 2 and any higher value read as the strictest setting.
  x->setTagAttribute("controlloSHA1Luglio2011", o.checkJuly2011Constraint == 0   ? "disabilitato"
                                                 : o.checkJuly2011Constraint == 1 ? "debole"
                                                                                  : "forte");
  x->setTagAttribute("controlloFirmeAnnidiate", o.checkEncapsulatedSigs == 0   ? "disabilitato"
                                                 : o.checkEncapsulatedSigs == 1 ? "appiattito"
                                                                                : "annidato");
  bool anyRevocation = o.checkCACRL || o.checkCRLPKCS7 || o.checkCRLTS;
  // Mode 5 is left out here although downloadModeText knows it, and so is 0. Without standAlone
  // the attribute is left to setServerAttributes, which does accept 5.
  if (o.standAlone && anyRevocation && o.downloadCRL >= 1 && o.downloadCRL <= 4)
    x->setTagAttribute("downloadCRL", downloadModeText(o.downloadCRL));
  // The desktop's line scan drops the lines that begin with these two words.
  x->insertComment("Copyright (C) orvoKV, verifica di firme digitali");
  x->insertComment("Author: orvoKV proVer");
}

void setServerAttributes(XMLFile* x, const char* serverRelease, int serverDownloadMode, const RootOptions& o) {
  if (serverRelease) x->setTagAttribute("serverRelease", safeAttribute(serverRelease).c_str());
  // Zero and negative modes are dropped before the cast, which would turn a negative one into a
  // large unsigned number; modes above 5 come back as null.
  const char* mode = serverDownloadMode >= 1 ? downloadModeText(static_cast<unsigned>(serverDownloadMode)) : nullptr;
  if ((o.checkCRLPKCS7 || o.checkCACRL) && mode) x->setTagAttribute("downloadCRL", mode);
}

// A null document makes this a no-op, so checks can refuse without asking whether a report is
// wanted.
void refuse(XMLFile* x, const char* text) {
  if (!x) return;
  x->insertTag("errorMessage", safeText(text).c_str());
  x->insertTag("status", "KO");
}

// A code without a text is reported with that of INTERNAL_ERROR; the number itself is not written.
void refuseCode(XMLFile* x, unsigned long code) {
  const char* t = resultcodes::text(code);
  refuse(x, t ? t : resultcodes::text(resultcodes::INTERNAL_ERROR));
}

void statusOK(XMLFile* x) {
  if (x) x->insertTag("status", "OK");
}

std::string safeText(const char* utf8) {
  std::string out;
  if (!utf8) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  size_t left = strlen(utf8);
  while (left > 0) {
    size_t n = utf8Sequence(p, left);
    if (n == 0 || (n == 1 && isControl(*p))) {
      out += REPLACEMENT;
      // Only one byte is skipped after bad input, so a valid character right behind it survives
      // and the loop still moves on. U+FFFE, the bytes EF BF BE, therefore becomes three
      // replacement characters.
      n = 1;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string safeAttribute(const char* latin1) {
  std::string out = latin1 ? latin1 : "";
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    // One byte replaces one byte, so the length is unchanged.
    if (isControl(u)) c = '?';
  }
  return out;
}

void insertText(XMLFile* x, const char* name, const char* utf8) {
  if (x) x->insertTag(name, safeText(utf8).c_str());
}

void setAttribute(XMLFile* x, const char* name, const char* latin1) {
  if (x) x->setTagAttribute(name, safeAttribute(latin1).c_str());
}

bool print(XMLFile* x, unsigned char flat, const char* path) {
  if (!x) return false;
  std::string text = x->getXML(flat);
  text += '\n';
  if (!path || !*path) {
    bool ok = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The flush runs even after a short write, and both must succeed: buffered output may fail
    // only when it is flushed.
    return fflush(stdout) == 0 && ok;
  }
  if (outputfile::write(path, text.data(), text.size()) == outputfile::OK) return true;
  // The desktop shows whatever report lies under the name: leave none. Only a
  // regular file is removed, never a device, a FIFO or a link.
  struct stat st;
  // lstat describes a link itself where stat would follow it, so a link to a regular file does not
  // pass the S_ISREG test.
  if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
  return false;
}

}  // namespace report
