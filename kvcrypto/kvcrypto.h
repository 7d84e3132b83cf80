// Exported functions of libkvcrypto, the card signing library. Every function keeps
// the process-wide card state of KvState.h; results are 0 on success and -1 on
// failure with the last error set (kvLastErrno / kvLastError), unless the
// function's comment says otherwise. The caller owns every buffer.
#pragma once

#include <string>
#include <vector>

#include <QString>

#include "Pkcs11Types.h"

#define KV_EXPORT __attribute__((visibility("default")))

// ---- library state, log and errors ----
KV_EXPORT long kvLastErrno();
KV_EXPORT long kvGetErrNum();
KV_EXPORT const char* kvGetErrDescr();
// Copies the current error text (at most 78 bytes and a zero) into buffer.
KV_EXPORT int kvLastError(char* buffer, int& length);
KV_EXPORT void logit(const QString& operation, const QString& text);
KV_EXPORT void log(char* operation, char* text);
// Key identifier of the signing key (CKA_ID as text, at most 31 characters).
KV_EXPORT void setCKAID(char* id);
KV_EXPORT char* getCKAID();
KV_EXPORT void kvSetPKCS7SigningTime(bool on);
KV_EXPORT void kvSetPKCS7SigningTime(int on);
KV_EXPORT void kvSetPKCS7SigningTimeValue(char* utcTime);
KV_EXPORT void kvSetPkcs7SigningTimeValue(char* utcTime);

struct pw_cb_data {
  const void* password;
  const char* prompt_info;
};
KV_EXPORT int setup_ui_method();
KV_EXPORT void destroy_ui_method();
KV_EXPORT int password_callback(char* buffer, int size, int verify, pw_cb_data* data);
KV_EXPORT QString splitme(const QString& text);
KV_EXPORT void make_upper_case(char* text);
KV_EXPORT long kvShellExecute(char* commandLine);

// ---- card readers and the ATR table ----
// Appends the reader names joined by "|" to out, which holds 255 bytes: 0, 255 when
// there is no reader, 1 on failure.
KV_EXPORT int kvGetReaderName(char* out, long* length);
KV_EXPORT int kvGetReaders(std::vector<std::string>& readers, bool withCardOnly);
KV_EXPORT int connectCard(long* card, char* reader);
KV_EXPORT int disconnectCard(long* card);
KV_EXPORT int scInserted(const std::string& reader, std::string& atr);
KV_EXPORT int atr2lib(const QString& iniPath, QString& atr, QString& module);
KV_EXPORT int kvGetPkcs11FromATR(const std::string& reader, const std::string& iniPath, std::string& module);
// moduleOut holds 255 bytes.
KV_EXPORT int kvGetPKCS11FromATRLite(char* reader, char* moduleOut, char* iniPath);
KV_EXPORT int kvIsCNSINCARD();

// ---- token session ----
KV_EXPORT int kvInitializeFromATRLite(char* reader, char* atrIniPath);
KV_EXPORT int getSlotSigndesk();
KV_EXPORT int kvOpenSessionLite(const char* modulePath, int slot);
KV_EXPORT int kvInitialize(const char* reader, const char* modulePath, int readOnly);
KV_EXPORT int kvCNSToBeActivated(long slot);
KV_EXPORT int kvLogin(char* pin);
KV_EXPORT int kvLogout();
KV_EXPORT int kvFinalize();
KV_EXPORT bool IsTokenPresent(unsigned long slot);

// ---- PIN and PUK ----
KV_EXPORT int kvLoginSO(char* puk, int length);
KV_EXPORT int kvSetPin(char* oldPin, int oldLength, char* newPin, int newLength);
KV_EXPORT int kvInitPin(char* newPin, int length);
KV_EXPORT int kvChangePIN(char* oldPin, char* newPin);
KV_EXPORT int kvGetTokenInfo(CK_TOKEN_INFO& info);
KV_EXPORT int kvGetSlot();

// ---- certificate fields (DER or PEM bytes) ----
KV_EXPORT int kvGetSubjectCN(unsigned char* cert, long length, char* out, long size);
KV_EXPORT int kvGetIssuerCN(unsigned char* cert, long length, char* out, long size);
KV_EXPORT int kvGetSubjectDN(unsigned char* cert, long length, char* out, long size);
KV_EXPORT int kvX509GetSerial(unsigned char* cert, long length, unsigned long* serial);
// notBefore and notAfter hold 15 bytes each.
KV_EXPORT int kvGetCertDate(unsigned char* cert, long length, char* notBefore, char* notAfter);
KV_EXPORT int kvIsNewCertificate(unsigned char* cert, long length);
KV_EXPORT int kvIsNonRepudiation(unsigned char* cert, long length);
KV_EXPORT int kvGetUsageMode(unsigned char* cert, long length, unsigned char& keyUsage);
KV_EXPORT int kvGetLastName(unsigned char* cert, long length, char* out, long size);
KV_EXPORT int kvGetFirstName(unsigned char* cert, long length, char* out, long size);
KV_EXPORT int kvGetCodFisc(unsigned char* cert, long length, char* out, long size);
KV_EXPORT int kvGetPseudonym(unsigned char* cert, long length, char* out, long size);
KV_EXPORT int kvDecodeFromUTF8(char* text, long* length);
KV_EXPORT int CheckCertDate(char* pem);
// out must hold the whole converted certificate.
KV_EXPORT int ConvertFormat(char* in, unsigned int inLength, char* out, unsigned int* outLength,
                            char* inFormat, char* outFormat);
KV_EXPORT int str2fmt(char* format);
KV_EXPORT int kvCheckSmartCard(char slotDescription[64], char manufacturer[32], char model[16],
                               char serialNumber[16]);

// ---- small utilities ----
KV_EXPORT int copyFile(const QString& source, const QString& destination);
KV_EXPORT long getFileSize(const char* path);
KV_EXPORT void makehash256frombuffer(const unsigned char* data, int length, unsigned char* out);
KV_EXPORT std::string& replaceAll(std::string& text, const std::string& from, const std::string& to);

// Byte source and sink of the one-character UTF-8 coder.
struct TidyInputSource {
  void* sourceData;
  unsigned int (*getByte)(void* sourceData);
  void (*ungetByte)(void* sourceData, unsigned char byte);
  bool (*eof)(void* sourceData);
};
struct TidyOutputSink {
  void* sinkData;
  void (*putByte)(void* sinkData, unsigned char byte);
};
constexpr unsigned int kvEndOfStream = 0xFFFFFFFFu;
KV_EXPORT int DecodeUTF8BytesToChar(unsigned int* codePoint, unsigned int firstByte, const unsigned char* following,
                                    TidyInputSource* source, int* count);
KV_EXPORT int EncodeCharToUTF8Bytes(unsigned int codePoint, unsigned char* buffer, TidyOutputSink* sink, int* count);

// ---- token certificates before any PIN ----
// The list readers load, initialise and finalise the module themselves on a
// read-only session of their own (refused with 0x90000066 while a session of
// the process is open); the module stays loaded. Listed are the certificates
// whose first key-usage byte has 0x80 or 0x40. The verification library must be
// initialised first (pvInit, pvInit_1, pvInit_2): the trusted-CA flag asks it.
// The list file holds, for each, the PEM text, the CKA_ID text, the trusted-CA
// flag and the non-repudiation flag, one a line.
KV_EXPORT int ReadCertLiteNew(char* modulePath, char* reader, char* listPath);
KV_EXPORT int ReadCertLiteHIDNew(char* modulePath, int slot, char* listPath);
// Three entries at most: PEM texts of 4096 bytes, identifiers of 64 bytes (zeros
// included; a certificate that does not fit fails with 0x9000003D); entries past
// the last listed certificate keep the caller's bytes.
KV_EXPORT int ReadCertLite(char* modulePath, char* reader, char* pems[3], char* ids[3], int trusted[3],
                           int nonRepudiation[3]);
KV_EXPORT int ReadCertLiteHID(char* modulePath, int slot, char* pems[3], char* ids[3], int trusted[3],
                              int nonRepudiation[3]);
// The DER in the first *length bytes of buffer, which holds 16384 bytes, is
// replaced by its PEM text (no terminator; *length its size); *keyUsage gets the
// first key-usage byte when there is one. 0, or -1.
KV_EXPORT int SCDERtoPEM(char* buffer, unsigned int* length, unsigned int* keyUsage);

// ---- token information reports (the open session's slot) ----
// The six raw fields, without terminators: 32, 32, 64, 32, 16 and 16 bytes.
KV_EXPORT int kvGetInfoHID(char* manufacturer, char* libraryDescription, char* slotDescription, char* label,
                           char* model, char* serialNumber);
// Appends the library, slot and token blocks to the text in report, which holds
// 8192 bytes (the text is never let past 8191 characters).
KV_EXPORT int kvGetInfo(char* report);
// The certificate list text into out, whose capacity *length gives: whole
// certificates only, as many as fit with the terminator; *length the text's
// length. Returns the number of certificates written, or -1. A key identifier
// is printed as text when it is printable text, else in hexadecimal.
KV_EXPORT int kvFindCertsInfo(char* out, long* length);
// A certificate's text dump replaced in place by its summary.
KV_EXPORT void parseCert(char* text);
// One certificate of the token, as ReadAllCerts gives it.
struct certData {
  unsigned char certificate[16384];  // the DER value (CKA_VALUE) as the token gives it
  int certificateLength;
  unsigned char keyIdentifier[64];   // CKA_ID, zero-filled after its length
  char commonName[512];              // the subject's commonName (kvGetSubjectCN), empty when unreadable
  int keyUsage;                      // the first key-usage byte, 0 without key usage
  int trusted;                       // the verification library's trusted-CA answer
};
// Appends a record for every certificate of the open session's token (in the
// token's order). 0, or -1: without a session (0x90000036), on a token error, or
// on a value that is not a DER certificate; the records before the failure stay.
// The verification library must be initialised (the trusted-CA answer).
KV_EXPORT int ReadAllCerts(std::vector<certData>& records);

// ---- settings passwords ----
// The stored form of a password (at most 254 characters) appended to stored as
// lower-case hexadecimal of its 3DES-CBC enciphering; -1 when stored stays empty
// or the password is too long.
KV_EXPORT int kvCryptPwd(const QString& password, QString& stored);
// The password of a stored text (whole 8-byte blocks, at most 512 digits); -1
// when the text does not fit or the result is empty.
KV_EXPORT int kvDecryptPwd(const QString& stored, QString& password);

// ---- verification pass-through (results as the verification library's:
// non-zero on success) ----
KV_EXPORT unsigned char pvInit(char* caFolder, char* logFile, unsigned char level, unsigned char caCertMode,
                               unsigned char crlMode);
KV_EXPORT unsigned char pvInit_1(char* caFolder, char* crlFolder, char* logFile, unsigned char downloadMode);
KV_EXPORT unsigned char pvInit_2(char* caFolder, char* logFile, unsigned char downloadMode);
// Copies the version text and its zero into buffer (at least 16 bytes).
KV_EXPORT char* pvGetVersion(char* buffer);
KV_EXPORT void pvPrintVersion();
KV_EXPORT void pvSetLogLevel(unsigned char level);
KV_EXPORT void pvSetTCPTimeout(int seconds);
KV_EXPORT void pvSetSOCKSProxy(char* host, long port, char* user, char* password);
KV_EXPORT void pvSetNoSOCKS(char** networks);
KV_EXPORT void pvSetHTTPProxy(char* host, long port, char* user, char* password);
KV_EXPORT unsigned char pvImportCACertsCache(char* file);
KV_EXPORT unsigned char pvImportCACertsList(char* file);
KV_EXPORT unsigned char pvAddCACert(char* file);
KV_EXPORT unsigned char pvUpdateCRLCache();
KV_EXPORT void pvSetServer(char* host, int port);
KV_EXPORT void pvSetCheckCRLMode(unsigned char mode);
KV_EXPORT void pvSetCheckCRL(bool on);
KV_EXPORT void pvSetCheckCRLTSTMode(unsigned char mode);
KV_EXPORT void pvSetCheckCRLTS(bool on);
KV_EXPORT void pvSetCheckCACRL(bool on);
KV_EXPORT void pvSetUseOCSP(bool on);
KV_EXPORT void pvSkipCertificateValidityCheck(bool skip);
KV_EXPORT void pvSetCheckJuly2011Constraint(unsigned char level);
KV_EXPORT void pvSkipSigningCertificateAttrCheck(bool skip);
KV_EXPORT void pvForceBase64(bool on);
KV_EXPORT void pvSetXMLOutput(char* path);
KV_EXPORT void pvSetHTMLOutput(char* path);
KV_EXPORT void pvSetTDCOutput(char* path);
KV_EXPORT void pvSetOutput(char* path);
KV_EXPORT void pvSetFlatOutput(bool on);
// An empty second path counts as none; pvVerifyDocument always extracts.
KV_EXPORT unsigned char pvVerifyDocument(char* input, char* second);
KV_EXPORT unsigned char pvVerifyDocument_1(char* input, char* second, bool extract);
KV_EXPORT unsigned char pvVerifyDocuments(char* input, char* second, bool extract);
KV_EXPORT unsigned char pvPrintResults();
KV_EXPORT void pvSetCheckCACertMode(unsigned char mode);
KV_EXPORT void pvSetVerificationTime(char* utcTime);
KV_EXPORT void pvSetTimeStampCheck(bool on);
// 1 when the PEM certificate was issued by a CA of the trusted list; 0 otherwise,
// also for a text that is not a PEM certificate or whose DER exceeds 8192 bytes.
KV_EXPORT int kvTrustedCA(char* pem, unsigned int* length);
