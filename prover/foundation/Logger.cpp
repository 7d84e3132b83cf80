/*
 * Formats diagnostic messages, drops those above the holder's threshold and sends the rest to a
 * log file or the system log, with a small SMTP client for mailing an operator. Both print forms
 * build the whole message first, then choose the destination by whether the process-wide fileName
 * is set. A file line gets its prefix in writeLine, which also echoes severe ones to the console.
 * The static fields are shared by all Logger objects, and init frees and replaces them without a
 * lock, so it has to run before other threads print. Mailer resolves its server when constructed
 * and opens a new connection for each message.
 */
#include "Logger.h"

#include "AtomicFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

char* Logger::ident = nullptr;
char* Logger::fileName = nullptr;
char* Logger::mailServ = nullptr;

namespace {

std::string consolePath = "/dev/console";

// Null stays null instead of becoming an empty string, because callers read null as a setting: no
// log file, or no mail server.
char* copyText(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s);
  char* c = new char[n + 1];
  memcpy(c, s, n + 1);
  return c;
}

void replaceText(char*& field, const char* value) {
  // The copy is made before the old text is freed, so value may point into the field itself, as
  // when init is given what getIdent returns.
  char* old = field;
  field = copyText(value);
  delete[] old;
}

std::string vformat(const char* format, va_list args) {
  if (!format) return std::string();
  char small[1024];
  // The first vsnprintf uses up args, so a second pass needs its own copy, and every path out has
  // to end that copy.
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return std::string();
  }
  // n leaves out the terminator. A message of 1023 characters fits in small; one of 1024 does not,
  // so it is formatted again into 1025 bytes and then resized to 1024 to drop the terminator.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<size_t>(n));
  }
  // Longer than the usual line: format it whole rather than cut it.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&big[0], big.size(), format, again);
  va_end(again);
  big.resize(static_cast<size_t>(n));
  return big;
}

// "%x %H:%M:%S" in local time, a blank and the zone name.
std::string localTimeText() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char text[128];
  size_t n = strftime(text, sizeof text, "%x %H:%M:%S", &tm);
  std::string s(text, n);
  s += ' ';
  s += tm.tm_zone ? tm.tm_zone : "";
  return s;
}

}  // namespace

// Level 6 lets 0 to 6 through and holds back 7 until enableLog raises it. The thread is recorded
// here, so prefix shows the thread that built the Logger, whichever one prints.
Logger::Logger() : level(6), subject(nullptr), operatorEmail(nullptr), thread(pthread_self()) {}
Logger::Logger(unsigned char l) : level(l), subject(nullptr), operatorEmail(nullptr), thread(pthread_self()) {}

Logger::~Logger() {
  delete[] subject;
  delete[] operatorEmail;
}

void Logger::init(char* id, int facility, char* file, char* mail) {
  replaceText(fileName, file);
  init(id, facility, mail);
}

void Logger::init(char* id, int facility, char* mail) {
  replaceText(ident, id);
  replaceText(mailServ, mail);
  closelog();
  // openlog may keep the pointer rather than the text, so it gets the copy held in ident, which
  // outlives the caller's string.
  openlog(ident, LOG_PID | LOG_CONS | LOG_NDELAY | LOG_NOWAIT, facility);
}

void Logger::setSubject(char* text) { replaceText(subject, text); }
void Logger::setOperatorEmail(char* text) { replaceText(operatorEmail, text); }
void Logger::setConsole(const char* path) { consolePath = path ? path : "/dev/console"; }

const char* Logger::severityWord(int l) {
  if (l <= 2) return "Cri";
  switch (l) {
    case 3: return "Maj";
    case 4: return "War";
    case 5: return "Nor";
    default: return "Min";  // 6, 7 and anything above
  }
}

std::string Logger::syslogText(int l, unsigned int code, const char* text) {
  char head[32];
  // Level 3 with code 0x1A2B gives "Maj 00001A2B ". The code is padded to eight hex digits, which
  // is also the widest a 32-bit value can be.
  snprintf(head, sizeof head, "%s %.8lX ", severityWord(l), static_cast<unsigned long>(code));
  return std::string(head) + (text ? text : "");
}

void Logger::sendSyslog(int l, unsigned int code, char* text) {
  std::string line = syslogText(l, code, text);
  syslog(l & LOG_PRIMASK, "%s", line.c_str());  // the text is data, never a format
}

// The prefix of every file line: "%s %s[%ul.%ul]: ". Each %u prints an unsigned
// 32-bit number and the 'l' after it stands as a letter, as the log readers expect.
std::string Logger::prefix() const {
  std::string t = localTimeText();
  char head[512];
  // A very long ident is cut at the end of head and costs the rest of the prefix, but the message
  // is untouched because writeLine joins it on afterwards.
  snprintf(head, sizeof head, "%s %s[%ul.%ul]: ", t.c_str(), ident ? ident : "",
           static_cast<unsigned>(getpid()),
           static_cast<unsigned>(static_cast<unsigned long>(thread)));
  return head;
}

void Logger::writeLine(int msgLevel, const std::string& message) const {
  std::string line = prefix() + message + "\n";
  // The appending form of the output writer: a planted link at the log's name is
  // replaced, never followed; a device or FIFO is written in place.
  AtomicFile log(fileName, 0644);
  if (log.openAppend()) {
    log.write(line.data(), line.size());  // one write: lines of several writers never mix
    log.commit();
  }
  // The console echo does not depend on the file: it is tried even when the log could not be
  // opened.
  if (msgLevel <= 2) {
    AtomicFile console(consolePath);
    if (console.openAppend()) {
      console.write(line.data(), line.size());
      console.commit();
    }
  }
}

void Logger::print(int l, const char* format, ...) {
  // The test comes before formatting, so a dropped message costs little. Level 0 passes even after
  // disableLog, since 0 is not above 0.
  if (l > level) return;
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  if (fileName) {
    writeLine(l, message);
  } else {
    syslog(l & LOG_PRIMASK, "%s", message.c_str());
    closelog();
  }
  // Mail goes out for level 2 alone, whichever destination was used, and the caller waits for the
  // whole SMTP exchange.
  if (l == 2 && mailServ) {
    Mailer mailer(mailServ);
    mailer.sendMail(operatorEmail, subject, const_cast<char*>(message.c_str()));
  }
}

void Logger::print(int l, unsigned int code, const char* format, ...) {
  if (l > level) return;
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  // The code appears only in the system log line; the file line carries the message alone.
  if (fileName)
    writeLine(l, message);
  else
    sendSyslog(l, code, const_cast<char*>(message.c_str()));
}

void Logger::rotate() {
  if (!fileName) return;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char date[16];
  strftime(date, sizeof date, "%Y%m%d", &tm);
  std::string target = std::string(fileName) + "." + date;
  // No reopening is needed afterwards, because writeLine opens the log by name for each line.
  rename(fileName, target.c_str());
}

// ---------------------------------------------------------------------------

Mailer::Mailer(char* server) : Mailer(server, 25) {}

Mailer::Mailer(char* server, unsigned short p) : address(0), port(p) {
  memset(hostName, 0, sizeof hostName);
  memset(userName, 0, sizeof userName);
  // One byte less than the array is offered, so the zeroed last byte ends the name even if it is
  // cut; userName is filled the same way.
  gethostname(hostName, 128);
  struct passwd* pw = getpwuid(geteuid());
  if (pw && pw->pw_name) strncpy(userName, pw->pw_name, 15);
  if (server) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Only IPv4 results are asked for, which the cast to sockaddr_in and the 32-bit address field
    // rely on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(server, nullptr, &hints, &res) == 0 && res) {
      address = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
      freeaddrinfo(res);
    }
  }
}

int Mailer::waitPrompt(int sock, char* buffer) {
  const size_t room = 1023;
  for (;;) {
    size_t n = 0;
    char c;
    for (;;) {
      // Reading single bytes takes nothing past the line feed, so no read-ahead has to be kept
      // between calls.
      ssize_t r = read(sock, &c, 1);
      if (r <= 0) {
        buffer[n] = 0;
        return -1;
      }
      if (c == '\n') break;
      if (n < room) buffer[n++] = c;  // an over-long line is cut, never overflows
    }
    buffer[n] = 0;
    // For "250-first" then "250 last" the dash at index 3 makes the loop read on, and 250 comes
    // from the second line, the only one left in buffer.
    if (n >= 4 && buffer[3] == '-') continue;  // continuation line
    // Too short to hold a code; 0 matches none of the replies sendMail expects, so the exchange
    // ends as failed.
    if (n < 3) return 0;
    char code[4] = {buffer[0], buffer[1], buffer[2], 0};
    return atoi(code);
  }
}

int Mailer::sendMail(char* to, char* subject, char* text) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return 1;
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  if (connect(sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    close(sock);
    return 0;
  }
  char reply[1024];
  auto sendText = [sock](const std::string& s) {
    ssize_t w = write(sock, s.data(), s.size());
    (void)w;
  };
  auto fail = [sock]() {
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return 0;
  };
  if (waitPrompt(sock, reply) != 220) return fail();
  bool esmtp = false;
  // A greeting that mentions ESMTP in any case selects EHLO, whose reply may run over several
  // lines; waitPrompt reads through to the last.
  for (const char* p = reply; *p && !esmtp; ++p)
    if ((*p == 'E' || *p == 'e') && strncasecmp(p, "ESMT", 4) == 0) esmtp = true;
  sendText(std::string(esmtp ? "EHLO " : "HELO ") + hostName + "\n");
  if (waitPrompt(sock, reply) != 250) return fail();
  sendText(std::string("mail from: ") + userName + "@" + hostName + "\n");
  if (waitPrompt(sock, reply) != 250) return fail();
  sendText(std::string("rcpt to: ") + (to ? to : "") + "\n");
  if (waitPrompt(sock, reply) != 250) return fail();
  sendText("data\n");
  if (waitPrompt(sock, reply) != 354) return fail();
  sendText(std::string("Subject:") + (subject ? subject : "") + "\n" + (text ? text : "") + "\n.\n");
  if (waitPrompt(sock, reply) != 250) return fail();
  // The 250 just read already confirms the message was accepted, so the reply to quit is not
  // awaited.
  sendText("quit\n");
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return 1;
}
