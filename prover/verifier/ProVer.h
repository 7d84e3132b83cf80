// The free-function API of libproVer over process-global state: start-up,
// options, report output, verification, the trusted-CA test, the CA list and
// CRL cache functions, and version information. Results called boolean are one
// byte, non-zero on success; paths and texts are zero-terminated and copied
// when kept. Not thread-safe: one verification at a time.
//
// Calling order: init first; then the option setters, setServer and
// setOutput (init resets the report destination and a later init creates a
// verifier with default settings); then for each file verifyDocument, or
// several verifyDocuments followed by one printResults (or deleteResults).
#pragma once

class XMLFile;

// ---- option and state variables ----
extern unsigned char flat;
extern unsigned char checkCRLPKCS7;
extern unsigned char checkCRLTS;
extern unsigned char checkCACRL;
extern unsigned char skipCertificateCheck;
extern unsigned char skipSigningCertificateCheck;
extern unsigned char skipAugust2010Check;
extern unsigned char checkJuly2011Constraint;
extern unsigned char checkEncapsulatedSigs;
extern unsigned char errorOnExpiredCRL;
extern unsigned char standAlone;
extern unsigned char downloadCRL;
extern unsigned char outputFormat;
extern unsigned char logLevel;
extern unsigned char loadedCACertList;
extern unsigned char loadedCRLCache;
extern char reportFilename[4096];
extern char caCertsListName[4096];
extern char crlCacheName[4096];
// The system's read-only CA list, added in memory to the one at caCertsListName
// each time that is read and never written; init sets the installed one (none
// when the CA folder is the system's).
extern char systemCACertsListName[4096];

// ---- start-up ----
unsigned char init(char* caFolder, char* crlFolder, char* logFile, unsigned char downloadMode);
unsigned char init(char* caFolder, char* logFile, unsigned char downloadMode);
unsigned char init(char* caFolder, char* logFile, unsigned char level, unsigned char caCertMode,
                   unsigned char crlMode, unsigned char tsCrlMode);

// ---- options ----
void setCheckCRL(bool on);
void setCheckCRLMode(unsigned char mode);
void setCheckCRLTS(bool on);
void setCheckCRLTSTMode(unsigned char mode);
void setCheckCACRL(bool on);
void setCheckCACertMode(unsigned char mode);
void setUseOCSP(bool on);
void forceBase64(bool on);
void skipCertificateValidityCheck(bool skip);
void skipSigningCertificateAttrCheck(bool skip);
void skipAugust2010ConstraintCheck(bool skip);
void setErrorOnExpiredCRL(bool on);
void setCheckJuly2011Constraint(unsigned char level);
void skipJuly2011ConstraintCheck(bool skip);
void setCheckEncapsulatedSigs(unsigned char mode);
void setTCPTimeout(int seconds);
void setOCSPTimeout(int seconds);
void setTimeStampCheck(bool on);
void setHTTPProxy(char* host, int port, char* user, char* password);
void setSOCKSProxy(char* host, int port, char* user, char* password);
void setNoSOCKS(char** networks);
void setServer(char* name, int port);
void setVerificationTime(char* utcTime);
void setLogLevel(unsigned char level);

// ---- output ----
void setOutput(char* path);
void setXMLOutput(char* path);
void setHTMLOutput(char* path);
void setTDCOutput(char* path);
void setFlatOutput(unsigned char on);
// Writes the report document; false when it could not be written whole, and
// then getErrorCode gives 5139 and the log names the file and why.
unsigned char printOut(XMLFile* report, unsigned char format);

// ---- verification ----
unsigned char verifyDocuments(char* input, char* second, bool extract);
unsigned char printResults();
// The result is that of verifyDocuments, also when the report is not written
// (printOut tells that by the code).
unsigned char verifyDocument(char* input, char* second, bool extract);
void deleteResults();
unsigned long getErrorCode();
char* getContentFile(char* folder, char* input);

// ---- CA list and CRLs ----
unsigned char trustedCA(unsigned char* der, unsigned long length);
unsigned char importCACertsListPEM(char* pemFile);
unsigned char importCACertsList(char* pemFile);
unsigned char importCACertsCache(char* pemFile);
unsigned char importCACertsListTSL(char* statusList, char* caCertFile);
unsigned char addCACertsPEM(char* pemFile);
unsigned char addCACertsTSL(char* statusList);
unsigned char addCACert(char* certFile);
unsigned char updateCRLCache();
// Names the system CA list (none: null or empty); the list is read again on next need.
void setSystemCAList(char* path);
// Writes the list in memory (after additions) to caCertsListName; boolean. With a
// system list named, its entries are written too: name none first to keep a file
// of the additions alone.
unsigned char saveCACertsList();
// What the list holds (read on first need): the number of CA entries, the
// subject text of an entry (null past the end) and its number of certificates.
int getCACertsCount();
const char* getCACertsSubject(int index);
int getCACertsCertCount(int index);

// ---- version ----
const char* getVersion();
int printVersion();
