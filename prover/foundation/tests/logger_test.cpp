// Logger lines in the log file, their levels, the console echo and the texts
// for the system log.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Logger.h"
#include "transport_peers.h"
#include "TestSupport.h"

namespace {
// Prints through Logger and checks the text that lands in files of a temporary directory, or the
// strings built for the system log. The log path, identifier and console are static state in
// Logger, shared by all its objects, so the fixture sets them before a test and clears them after
// it. The tests read the files back after printing and search them. The mail test instead runs a
// scripted server on a second thread and compares the lines it received with the expected
// dialogue.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}
}  // namespace

class LoggerFile : public ::testing::Test {
 protected:
  // Declared first because members are built in order and the two paths below call dir.file().
  orvotest::TempDir dir;
  std::string log = dir.file("prover.log");
  std::string console = dir.file("console");
  void SetUp() override {
    Logger::init(const_cast<char*>("ident"), 0, const_cast<char*>(log.c_str()), nullptr);
    Logger::setConsole(console.c_str());
  }
  void TearDown() override {
    Logger::setConsole(nullptr);
    // Drops the log path: it lies in this test's temporary directory, while Logger's static
    // settings outlive the fixture.
    Logger::init(const_cast<char*>("ident"), 0, nullptr, nullptr);
  }
};

TEST_F(LoggerFile, LevelThresholdAndLineFormat) {
  Logger l(3);
  for (int level = 0; level <= 7; ++level) l.print(level, "message %d", level);
  auto lines = linesOf(slurp(log));
  // Threshold 3 lets levels 0 to 3 through, so four of the eight messages reach the file.
  ASSERT_EQ(4u, lines.size()) << slurp(log);
  // The groups are the process id, the thread id and the message digit. That digit is the level,
  // so comparing it with the line index also checks the order.
  std::regex shape(R"(^.+ \d\d:\d\d:\d\d \S* ident\[(\d+)l\.(\d+)l\]: message (\d)$)");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(std::to_string(getpid()), m[1].str());
    EXPECT_EQ(std::to_string(i), m[3].str());
  }
  l.disableLog();
  l.print(1, "dropped");
  // Level 0 passes even a disabled logger, while the level 1 line before it is dropped.
  l.print(0, "emergency");
  EXPECT_NE(std::string::npos, slurp(log).find("emergency"));
  EXPECT_EQ(std::string::npos, slurp(log).find("dropped"));
  l.enableLog();
  // enableLog() sets level 7 and does not return to the 3 given to the constructor; a default
  // Logger has 6.
  EXPECT_EQ(7, l.getLevel());
  EXPECT_EQ(6, Logger().getLevel());
}

TEST_F(LoggerFile, CriticalLinesGoToTheConsoleToo) {
  Logger l;
  l.print(2, 0x10u, "critical %s", "line");
  l.print(3, "major line");
  std::string file = slurp(log), cons = slurp(console);
  EXPECT_NE(std::string::npos, file.find("critical line"));
  EXPECT_NE(std::string::npos, file.find("major line"));
  EXPECT_NE(std::string::npos, cons.find("critical line")) << cons;
  EXPECT_EQ(std::string::npos, cons.find("major line")) << cons;
  EXPECT_EQ(std::string::npos, file.find("00000010")) << "the code is not written to the file";
}

TEST_F(LoggerFile, ThreadsOfTheConstructorsAreTold) {
  // Both threads alive at once, so that their identifiers cannot be reused.
  Logger* a = nullptr;
  Logger* b = nullptr;
  std::mutex m;
  std::condition_variable cv;
  int made = 0;
  auto make = [&](Logger** out) {
    std::unique_lock<std::mutex> lock(m);
    *out = new Logger();
    ++made;
    cv.notify_all();
    // Waiting releases the mutex, so the other thread can build its Logger. The first thread
    // sleeps with made at 1, the second raises it to 2 and wakes it, and neither ends before that.
    cv.wait(lock, [&] { return made == 2; });
  };
  std::thread ta(make, &a), tb(make, &b);
  ta.join();
  tb.join();
  // Both prints run on the main thread, so different ids can only come from the threads that
  // constructed the objects.
  a->print(6, "from a");
  b->print(6, "from b");
  delete a;
  delete b;
  std::regex thread(R"(\.(\d+)l\]: from ([ab]))");
  std::string text = slurp(log);
  std::vector<std::string> ids;
  for (std::sregex_iterator it(text.begin(), text.end(), thread), end; it != end; ++it) ids.push_back((*it)[1]);
  ASSERT_EQ(2u, ids.size()) << text;
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(LoggerFile, LongMessagesAndPercentSigns) {
  Logger l;
  std::string big(5000, 'z');
  l.print(6, "%s", big.c_str());
  l.print(6, "%s", "100% sure");
  std::string text = slurp(log);
  EXPECT_NE(std::string::npos, text.find(big)) << "a message longer than 1024 bytes is kept whole";
  EXPECT_NE(std::string::npos, text.find("100% sure"));
}

TEST_F(LoggerFile, RotateRenamesWithTheDate) {
  Logger l;
  l.print(6, "before");
  Logger::rotate();
  l.print(6, "after");
  char date[16];
  time_t now = time(nullptr);
  strftime(date, sizeof date, "%Y%m%d", localtime(&now));
  // The old file gets the local date as suffix, and the next print starts a new one under the old
  // name.
  EXPECT_NE(std::string::npos, slurp(log + "." + date).find("before"));
  EXPECT_EQ(std::string::npos, slurp(log).find("before"));
  EXPECT_NE(std::string::npos, slurp(log).find("after"));
}

TEST(LoggerSyslog, TextsForTheSystemLog) {
  EXPECT_EQ("War 00001403 disk full", Logger::syslogText(4, 0x1403, "disk full"));
  // The code is padded to eight upper-case hex digits, and the percent sign in the text stays as
  // it is.
  EXPECT_EQ("Cri 0000FFFF 50% done", Logger::syslogText(0, 0xFFFF, "50% done"));
  struct {
    int level;
    const char* word;
  } words[] = {{0, "Cri"}, {1, "Cri"}, {2, "Cri"}, {3, "Maj"}, {4, "War"}, {5, "Nor"}, {6, "Min"}, {7, "Min"},
               {9, "Min"}};
  for (auto& w : words) EXPECT_STREQ(w.word, Logger::severityWord(w.level)) << "level " << w.level;
  // Without a file every form goes to the system log and never faults, even
  // with format characters in the text.
  Logger::init(const_cast<char*>("ident"), 0, nullptr, nullptr);
  Logger l;
  l.print(6, "%s", "%s %n %x");
  l.print(4, 0x1403u, "%s", "%s %n");
}

// A scripted SMTP server: the dialogue of one mail, continuation lines included.
TEST(MailerTest, SendsOneMailThroughTheDialogue) {
  orvotest::Listener l;
  std::string transcript;
  std::thread server([&] {
    int s = l.acceptOne();
    // Reads one byte at a time up to the line feed, which it drops, so nothing of the following
    // line is consumed.
    auto line = [&] {
      std::string t;
      char c;
      while (read(s, &c, 1) == 1 && c != '\n') t += c;
      transcript += t + "\n";
      return t;
    };
    peers::writeAll(s, "220 mail.example ESMTP ready\n");
    line();
    // The hyphen in "250-" announces another line. A client that took it for the whole reply would
    // be one answer behind from here on.
    peers::writeAll(s, "250-mail.example\n250 OK\n");
    line();
    peers::writeAll(s, "250 OK\n");
    line();
    peers::writeAll(s, "250 OK\n");
    line();
    peers::writeAll(s, "354 end with .\n");
    while (line() != ".") {
    }
    peers::writeAll(s, "250 queued\n");
    line();
    close(s);
  });
  Mailer m(const_cast<char*>("127.0.0.1"), static_cast<unsigned short>(l.port()));
  EXPECT_EQ(1, m.sendMail(const_cast<char*>("ops@example.org"), const_cast<char*>("Allarme"),
                          const_cast<char*>("CRL scaduta")));
  // Joining first makes the transcript complete and ends the other thread's writes to it.
  server.join();
  EXPECT_EQ(0u, transcript.find("EHLO ")) << transcript;
  EXPECT_NE(std::string::npos, transcript.find("\nmail from: ")) << transcript;
  // Matching one unbroken string checks the order and also the bare line feeds: line() would keep
  // a carriage return and the match would fail.
  EXPECT_NE(std::string::npos, transcript.find("\nrcpt to: ops@example.org\ndata\nSubject:Allarme\nCRL scaduta\n.\nquit\n"))
      << transcript;

  // A server that refuses the recipient: false, and the connection is closed.
  orvotest::Listener l2;
  std::thread refusing([&] {
    int s = l2.acceptOne();
    char buf[256];
    peers::writeAll(s, "220 plain SMTP\n");
    (void)!read(s, buf, sizeof buf);
    peers::writeAll(s, "250 OK\n");
    (void)!read(s, buf, sizeof buf);
    peers::writeAll(s, "250 OK\n");
    (void)!read(s, buf, sizeof buf);
    peers::writeAll(s, "550 no such user\n");
    // Keeps the socket open for 100 ms, so the client can read the refusal before the close.
    usleep(100000);
    close(s);
  });
  Mailer m2(const_cast<char*>("127.0.0.1"), static_cast<unsigned short>(l2.port()));
  EXPECT_EQ(0, m2.sendMail(const_cast<char*>("x@y"), const_cast<char*>("s"), const_cast<char*>("t")));
  refusing.join();
}
