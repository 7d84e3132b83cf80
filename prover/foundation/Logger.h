// Diagnostic lines of the library. Each user holds its own Logger with its own
// level threshold; the destination is process-wide: an append-only log file, or
// the system log when no file is set. Critical lines also go to the console and,
// when a mail server is set, to an operator through Mailer.
#pragma once

#include <pthread.h>

#include <string>

class Logger {
 public:
  Logger();
  explicit Logger(unsigned char level);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // ident, facility, log file (null: the system log), mail server (null: none)
  static void init(char* ident, int facility, char* fileName, char* mailServ);
  // ident, facility, mail server; the log file stays as it was
  static void init(char* ident, int facility, char* mailServ);

  void setLevel(unsigned char l) { level = l; }
  unsigned char getLevel() const { return level; }
  void enableLog() { level = 7; }
  void enableLog(char l) { level = static_cast<unsigned char>(l); }
  void disableLog() { level = 0; }

  void setSubject(char* text);
  void setOperatorEmail(char* text);

  void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void print(int level, unsigned int code, const char* format, ...) __attribute__((format(printf, 4, 5)));

  static void sendSyslog(int level, unsigned int code, char* text);
  static void rotate();

  // The line sendSyslog gives the system log: "%s %.8lX %s" with the severity word.
  static std::string syslogText(int level, unsigned int code, const char* text);
  static const char* severityWord(int level);
  // Where critical lines are echoed; /dev/console unless a test points it elsewhere.
  static void setConsole(const char* path);

  static const char* getIdent() { return ident; }
  static const char* getFileName() { return fileName; }

 private:
  unsigned char level;
  char* subject;
  char* operatorEmail;
  pthread_t thread;

  static char* ident;
  static char* fileName;
  static char* mailServ;

  std::string prefix() const;
  void writeLine(int msgLevel, const std::string& message) const;
};

// A minimal SMTP client (RFC 5321 subset); every line it sends ends with a line feed.
class Mailer {
 public:
  explicit Mailer(char* server);
  Mailer(char* server, unsigned short port);  // a server on another port than 25
  // recipient, subject, text: 1 on success, 0 on failure, 1 when no socket could be made
  int sendMail(char* to, char* subject, char* text);
  // Reads one reply (continuation lines included) into buffer (1024 bytes) and
  // returns its code; -1 when the connection ends first.
  int waitPrompt(int sock, char* buffer);

 private:
  char hostName[129];
  char userName[16];
  unsigned int address;  // network byte order
  unsigned short port;
};
