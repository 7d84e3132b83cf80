// LDAPSession framing against a scripted loopback server inside the test: the
// server accepts one connection, reads what the client sends and answers with
// bytes of the test's choosing.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "Buffer.h"
#include "LDAPOperations.h"
#include "LDAPSession.h"
#include "LdapTestUtil.h"
#include "Logger.h"
#include "PeerProcess.h"
#include "Transport.h"

using namespace ldaptest;

namespace {

// The listener exists before the thread starts, so a client can connect as soon as the constructor
// returns. Until the thread is joined, received_ belongs to it alone; received() joins first and
// then reads, which is why no lock is needed.
class ScriptedServer {
 public:
  // reply: bytes written after the connection is accepted; expectRequest: bytes
  // read (and kept) before replying.
  ScriptedServer(Bytes reply, size_t expectRequest) {
    port_ = static_cast<unsigned short>(listener_.port());
    // reply is captured by value because the parameter is gone once the constructor returns, while
    // the thread may still be writing it.
    thread_ = std::thread([this, reply, expectRequest] {
      int c = listener_.acceptOne();
      if (c < 0) return;
      unsigned char chunk[4096];
      // With expectRequest 0 the loop is skipped and the reply goes out at once. The last read may
      // bring more than was asked for, and that surplus is kept too.
      while (received_.size() < expectRequest) {
        ssize_t r = read(c, chunk, sizeof chunk);
        if (r <= 0) break;
        received_.insert(received_.end(), chunk, chunk + r);
      }
      size_t off = 0;
      while (off < reply.size()) {
        // write may take only part of the reply, so off moves on by what was taken and the rest is
        // tried again.
        ssize_t w = write(c, reply.data() + off, reply.size() - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
      // The close gives a client that waits for more bytes an end of stream instead of a silent
      // connection; the cases with short replies depend on it.
      close(c);
    });
  }
  ~ScriptedServer() {
    // Wakes a thread still waiting in acceptOne when no client ever connected; otherwise the join
    // below could wait forever.
    shutdown(listener_.fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return port_; }
  // Blocks until the thread ends, which needs either expectRequest bytes or a client that has
  // closed. Close the session before calling it, or a short request would hang the test.
  Bytes received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  orvotest::Listener listener_;
  unsigned short port_ = 0;
  std::thread thread_;
  Bytes received_;
};

// A search result entry message of exactly total bytes (total >= 40).
Bytes entryMessage(size_t total) {
  // Starts with a value as long as the whole message, which is surely too long, and shortens it a
  // byte at a time. Where a length field also loses a byte the message shrinks by more than one,
  // so a total can be jumped over; the size then falls below it and the search stops.
  for (size_t value = total; value > 0; --value) {
    SearchResultEntry e;
    e.setObjectName("cn=x");
    PartialAttributeList l;
    std::string v(value, 'v');
    l.addPartialAttribute("description", v.c_str());
    e.setAttributes(&l);
    LDAPMessage m;
    m.setMessageId(2);
    m.setProtocolOp(&e);
    Bytes b = encode(m);
    if (b.size() == total) return b;
    if (b.size() < total) break;
  }
  ADD_FAILURE() << "no message of " << total << " bytes";
  return Bytes();
}

TEST(LdapSession, ReceiveGrowsTheBufferOnlyWhenNeeded) {
  // The buffer ends at the larger of 4096 and the message: 4096 bytes fit exactly and cause no
  // growth, 4100 give 4100 and not a rounded size.
  struct Case {
    size_t total;
    unsigned int sizeAfter;
  } cases[] = {{4100, 4100}, {4096, 4096}, {60, 4096}, {70000, 70000}};
  for (const Case& c : cases) {
    Bytes reply = entryMessage(c.total);
    ScriptedServer server(reply, 0);
    Buffer work(4096);
    LDAPSession s(&work, "127.0.0.1", server.port());
    s.setTimeout(10);
    ASSERT_TRUE(s.initSession());
    std::unique_ptr<LDAPMessage> m(s.receiveLDAPMessage());
    ASSERT_NE(nullptr, m) << c.total << " bytes";
    EXPECT_EQ(0x64, m->_getProtocolOp()->getType());
    EXPECT_EQ(c.sizeAfter, work.getMaxSize()) << c.total << " bytes";
    s.closeSession();
  }
}

// The header's length bounds the message; the buffer grows only with the
// bytes that come, so a peer announcing a large message and sending little
// leaves the work buffer small.
TEST(LdapSession, AnnouncedLengthDoesNotSizeTheBuffer) {
  // The limit lies at 64 MiB: 03 FF FF F0 is 16 below it, 04 00 00 01 one above. In the second
  // case the 18 bytes listed and 9982 more make the 10000.
  struct Case {
    const char* what;
    const char* reply;
    size_t more;  // bytes sent after the reply's
  } cases[] = {
      {"64 MiB less 16 announced, 12 bytes sent", "30 84 03 FF FF F0 02 01 02 64 84 03", 0},
      {"1 MiB announced, 10000 bytes sent", "30 84 00 10 00 00 02 01 02 64 84 00 0F FF F6 04 01 78", 9982},
      {"over the limit", "30 84 04 00 00 01 02 01 01 42", 0},
  };
  for (const Case& c : cases) {
    Bytes reply = unhex(c.reply);
    reply.resize(reply.size() + c.more, 0x04);
    ScriptedServer server(reply, 0);
    Buffer work(4096);
    LDAPSession s(&work, "127.0.0.1", server.port());
    s.setTimeout(10);
    ASSERT_TRUE(s.initSession());
    std::unique_ptr<LDAPMessage> m(s.receiveLDAPMessage());
    EXPECT_EQ(nullptr, m) << c.what;
    EXPECT_LE(work.getMaxSize(), 4096u + Transport::RECEIVE_STEP) << c.what;
    s.closeSession();
  }
}

TEST(LdapSession, TenByteMessageNeedsNoSecondTransfer) {
  // An abandon request with a three-byte message ID: exactly 10 bytes.
  ScriptedServer server(unhex("30 08 02 01 01 50 03 01 00 00"), 0);
  LDAPSession s("127.0.0.1", server.port());
  s.setTimeout(10);
  ASSERT_TRUE(s.initSession());
  std::unique_ptr<LDAPMessage> m(s.receiveLDAPMessage());
  ASSERT_NE(nullptr, m);
  // The ID is the big-endian content 01 00 00, so 0x10000. The cast is unchecked and rests on tag
  // 0x50 having produced an AbandonRequest.
  EXPECT_EQ(0x10000, static_cast<const AbandonRequest*>(m->_getProtocolOp())->getMessageID());
}

TEST(LdapSession, SendWritesTheEncodingAndGrowsTheBuffer) {
  SearchRequest sr;
  // 5000 bytes of base object push the encoding past the 4096 of the work buffer, so sending has
  // to enlarge it.
  sr.setBaseObject(std::string(5000, 'b').c_str());
  Filter f;
  f.setOper(Filter::PRESENT);
  f.setAttrDescription("objectclass");
  sr.setFilter(&f);
  LDAPMessage m;
  m.setMessageId(1);
  m.setProtocolOp(&sr);
  Bytes expected = encode(m);
  ScriptedServer server(Bytes(), expected.size());
  Buffer work(4096);
  LDAPSession s(&work, "127.0.0.1", server.port());
  s.setTimeout(10);
  ASSERT_TRUE(s.initSession());
  ASSERT_TRUE(s.sendLDAPMessage(&m));
  EXPECT_EQ(expected.size() + 10, work.getMaxSize());
  // Must come before received(), whose join would otherwise wait on the server's read if too few
  // bytes had been sent.
  s.closeSession();
  EXPECT_EQ(hex(expected), hex(server.received()));
}

TEST(LdapSession, FailuresGiveNullAndALogLine) {
  orvotest::TempDir tmp;
  std::string logFile = tmp.path() + "/ldap.log";
  std::vector<char> ident = {'t', 0};
  std::vector<char> file(logFile.begin(), logFile.end());
  file.push_back(0);
  Logger::init(ident.data(), 0, file.data(), nullptr);
  Logger logger(7);
  // A reply that is framed correctly but holds an unknown operation gives null without a log line;
  // failures of the transfer or of the length log one line. The first case announces 32 content
  // bytes and delivers 10.
  struct Case {
    const char* name;
    const char* reply;
    int logLines;
  } cases[] = {
      {"connection closes after 10 bytes", "30 20 02 01 01 64 1B 04 01 78 30 16", 1},
      {"unknown operation", "30 0C 02 01 01 79 07 0A 01 00 04 00 04 00", 0},
      {"length of four bytes near 4 GiB", "30 84 FF FF FF F0 02 01 01 42", 1},
      {"length above the limit", "30 84 04 00 00 01 02 01 01 42", 1},
      {"nothing at all", "", 1},
  };
  for (const Case& c : cases) {
    ScriptedServer server(unhex(c.reply), 0);
    LDAPSession s("127.0.0.1", server.port());
    s.setTimeout(10);
    s.useLogger(&logger);
    ASSERT_TRUE(s.initSession());
    // The log file may not exist until something is logged; readFile then throws and before stays
    // 0. Later cases skip what earlier ones wrote.
    size_t before = 0;
    try {
      before = orvotest::readFile(logFile).size();
    } catch (...) {
    }
    std::unique_ptr<LDAPMessage> m(s.receiveLDAPMessage());
    EXPECT_EQ(nullptr, m) << c.name;
    std::string log;
    try {
      Bytes all = orvotest::readFile(logFile);
      log.assign(all.begin() + static_cast<long>(before), all.end());
    } catch (...) {
    }
    EXPECT_EQ(c.logLines, static_cast<int>(std::count(log.begin(), log.end(), '\n'))) << c.name << ": " << log;
    if (c.logLines) {
      EXPECT_NE(std::string::npos, log.find("004 ")) << log;
      EXPECT_NE(std::string::npos, log.find("127.0.0.1")) << log;
    }
  }
  // Takes the shared logger setup off the temporary file before tmp goes out of scope.
  std::vector<char> none = {'t', 0};
  Logger::init(none.data(), 0, nullptr, nullptr);
}

}  // namespace
