// The verification report: its root element, the refusal pair every check
// writes, the safe forms of values taken from files, and printing the
// document whole (the desktop reads the file the library leaves behind, so a
// report that cannot be written whole leaves no file under the name).
#pragma once

#include <string>

class XMLFile;

namespace report {

extern const char* const RELEASE;       // "3.3.15"
extern const char* const RELEASE_DATE;  // "22/10/2013"

// The option values of the API layer the root's attributes are made from.
struct RootOptions {
  unsigned char checkCACRL = 0xFF;
  unsigned char checkCRLPKCS7 = 0xFF;
  unsigned char checkCRLTS = 0xFF;
  unsigned char skipCertificateCheck = 0;
  unsigned char skipSigningCertificateCheck = 0xFF;
  unsigned char skipAugust2010Check = 0;
  unsigned char checkJuly2011Constraint = 2;
  unsigned char checkEncapsulatedSigs = 1;
  unsigned char standAlone = 0xFF;
  unsigned char downloadCRL = 0;
};

// Opens the root `proVer` with its attributes and the two comments, and leaves
// the cursor on it. In remote mode the server's attributes are added later
// (setServerAttributes).
void openRoot(XMLFile* x, const RootOptions& o);
// The text of a CRL download mode (1..5), or null for other modes.
const char* downloadModeText(unsigned int mode);
// Remote mode: `serverRelease` and the server's download mode.
void setServerAttributes(XMLFile* x, const char* serverRelease, int serverDownloadMode,
                         const RootOptions& o);

// `errorMessage` with the text, then `status` "KO", under the current element.
void refuse(XMLFile* x, const char* text);
// The same with the text of a result code.
void refuseCode(XMLFile* x, unsigned long code);
void statusOK(XMLFile* x);

// Values taken from files (paths, names, certificate fields) may hold bytes an
// XML document cannot carry. Text element values are UTF-8: invalid sequences
// and control characters become U+FFFD. Attribute values are single-byte text
// that the document stores as UTF-8: control bytes become "?" there (the
// single-byte form has no U+FFFD; bytes 0x80..0xFF are XML characters).
std::string safeText(const char* utf8);
std::string safeAttribute(const char* latin1);
void insertText(XMLFile* x, const char* name, const char* utf8);
void setAttribute(XMLFile* x, const char* name, const char* latin1);

// Writes the document text and a line feed to standard output (empty path) or
// to the file: written beside it and renamed over it, so the file holds a
// whole report or, on failure, no report at all (an earlier one is removed).
bool print(XMLFile* x, unsigned char flat, const char* path);

}  // namespace report
