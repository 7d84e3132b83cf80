// The error object of the suite's programs: a code from a fixed list of 21 and an
// optional detail text. signdesk and every utility program but the
// self-diagnostics one throw it by value; main shows getMessage() and ends.
#pragma once

#include <QString>

class Exception {
 public:
  enum Code : int {  // stored as a 32-bit integer; any value may arrive
    OK = 0,
    Generic = 1,
    IniFileRead = 2,
    TokenConnection = 3,
    FirefoxConfig = 4,
    PasswordCipher = 5,
    TempFileOpen = 6,
    AtrRead = 7,
    Pkcs11Load = 8,
    TokenCertificates = 9,
    VerifierInit = 10,
    VerifyResultRead = 11,
    NoSigningCertificate = 12,
    SlotRead = 13,
    ClamWinIni = 14,
    ProgramRun = 15,
    InternetConnection = 16,
    TempFileAccess = 17,
    Base64Decode = 18,
    TokenSearch = 19,
    NoCipherCertificate = 20
  };

  // detail: a null QString when there is none; an empty, non-null one still adds
  // the line feed to the message.
  explicit Exception(Code code, const QString& detail = QString());
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception();

  Code getCode() const { return code_; }
  QString getMessage() const;

 private:
  Code code_;
  QString detail_;
};
