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
