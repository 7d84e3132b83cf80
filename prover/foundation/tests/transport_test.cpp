// Locks, the socket transport against scripted peers in this process, and the
// client session.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "Buffer.h"
#include "BufferBytes.h"
#include "Mutex.h"
#include "Session.h"
#include "Transport.h"
#include "transport_fuzzer_common.h"
#include "transport_peers.h"

using orvotest::Bytes;
using orvotest::Listener;

// The refused trylock runs in a second thread because a recursive mutex would grant it to its
// owner.
TEST(Locks, TrylockOnMutexHeldByAnotherThreadIsBusy) {
  Mutex m;
  ASSERT_EQ(0, m.lock());
  // The start value -1 is neither 0 nor EBUSY, so the test passes only if the thread really called
  // trylock. The join before the comparison makes its write visible here.
  int result = -1;
  std::thread other([&] { result = m.trylock(); });
  other.join();
  EXPECT_EQ(EBUSY, result);
  EXPECT_EQ(0, m.unlock());
  EXPECT_EQ(0, m.trylock());
  EXPECT_EQ(0, m.unlock());
}

TEST(Locks, SemaphoreOfValueZeroRefusesTrywait) {
  Semaphore binary;  // value 1: one wait passes
  EXPECT_EQ(0, binary.trywait());
  // errno is cleared before the refused trywait, so EAGAIN must come from this very call and not
  // from an earlier failure.
  errno = 0;
  EXPECT_EQ(-1, binary.trywait());
  EXPECT_EQ(EAGAIN, errno);
  // The count is 0 here; post raises it to 1 and wait takes it back to 0. Without the post, wait
  // would block the test for good.
  EXPECT_EQ(0, binary.post());
  EXPECT_EQ(0, binary.wait());

  Semaphore zero(0, 0);
  errno = 0;
  EXPECT_EQ(-1, zero.trywait());
  EXPECT_EQ(EAGAIN, errno);
}

// detach() changes descriptors and the process group, so it runs in a forked child and leaves the
// test runner's own output alone. The child reports through its exit status, because a gtest
// failure recorded there would never reach the parent.
TEST(Locks, DetachedProcessWritesToDevNull) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    detach();
    // Descriptor 1 is now /dev/null: a write succeeds and goes nowhere.
    struct stat out, null;
    // st_rdev is the device a special file stands for, so this recognises the null device by its
    // number, whatever path was opened.
    bool same = fstat(1, &out) == 0 && stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev;
    ssize_t w = write(1, "x", 1);
    // _exit skips the exit handlers and does not flush stdio buffers copied from the parent, which
    // could otherwise print twice. The process group equals the pid when the child leads its own
    // group.
    _exit(same && w == 1 && getpgrp() == getpid() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(TransportBasics, DotNotation) {
  struct {
    const char* text;
    bool dotted;
  } cases[] = {{"", true}, {"127.0.0.1", true}, {"10.1.2.3", true}, {"1.2.3.x", false}, {"localhost", false}};
  for (auto& c : cases) EXPECT_EQ(c.dotted, Transport::isDotNotation(c.text)) << "'" << c.text << "'";
}

// A fresh transport holds no connection. 7 is stored as a plain "on", getPeer gives null, so there
// is nothing to delete, and both transfers return 1, which differs from the 110 of a time-out.
TEST(TransportBasics, DefaultsAndReuseFlag) {
  Transport t;
  EXPECT_EQ(120, t.getTimeout());
  EXPECT_FALSE(t.isConnected());
  EXPECT_FALSE(t.isListening());
  EXPECT_FALSE(t.getReuseAddr());
  EXPECT_EQ(1, t.setReuseAddr(7));
  EXPECT_TRUE(t.getReuseAddr());
  EXPECT_EQ(nullptr, t.getPeer());
  char buf[4];
  EXPECT_EQ(1, t.Send("abc", 3)) << "send when not connected";
  EXPECT_EQ(1, t.Receive(buf, 3)) << "receive when not connected";
}

// One connection runs through all the steps in order, so the time-out must leave it usable: the
// later receives and the send depend on it.
TEST(TransportTcp, ExactReceiveTimeoutAndPeerClose) {
  Listener l;
  Transport t;
  t.setTimeout(1);
  ASSERT_EQ(0, t.Connect("127.0.0.1", static_cast<unsigned short>(l.port())));
  int s = l.acceptOne();
  // getPeer hands out an array that the caller must release with delete[].
  char* peer = t.getPeer();
  EXPECT_STREQ("127.0.0.1", peer);
  delete[] peer;

  EXPECT_EQ(1, t.Connect("127.0.0.1", static_cast<unsigned short>(l.port()))) << "second Connect";
  EXPECT_TRUE(t.isConnected());

  // A peer that sends nothing within the time-out: 110.
  char buf[16];
  EXPECT_EQ(110, t.Receive(buf, 10));

  // Exact length across several writes.
  std::thread writer([s] {
    peers::writeAll(s, "abc");
    usleep(50000);
    peers::writeAll(s, "defghij");
  });
  // Three bytes come first and seven about 50 ms later, so Receive has to go on reading until it
  // has all 10; a single read could return after "abc".
  EXPECT_EQ(0, t.Receive(buf, 10));
  writer.join();
  EXPECT_EQ("abcdefghij", std::string(buf, 10));

  // Sends arrive whole.
  std::string big(5000, 'q');
  // Nobody reads while Send runs, as the peer end is read by this same thread on the next line.
  // The text must therefore stay small enough for the socket buffers.
  EXPECT_EQ(0, t.Send(big.data(), static_cast<unsigned>(big.size())));
  EXPECT_EQ(big, peers::readExactly(s, big.size()));

  // Four bytes and a close: 1.
  peers::writeAll(s, "wxyz");
  close(s);
  // The stream ends after 4 of the 10 bytes. The result is 1 and not 110: a closed peer is told
  // apart from a silent one.
  EXPECT_EQ(1, t.Receive(buf, 10));
  t.shutdownConnect();
  EXPECT_FALSE(t.isConnected());
}

TEST(TransportTcp, BufferFormsCheckRoomAndMovePositions) {
  Listener l;
  Transport t;
  t.setTimeout(2);
  ASSERT_EQ(0, t.Connect("127.0.0.1", static_cast<unsigned short>(l.port())));
  int s = l.acceptOne();

  Buffer small(8);
  small.writeBytes(reinterpret_cast<const unsigned char*>("ab"), 2);
  EXPECT_EQ(1, t.Receive(&small, 7)) << "write position 2 + 7 passes the size 8";
  // The refusal comes before any byte is taken, so the position is still 2. The next receive of 6
  // then fills the buffer to exactly 8, which is allowed.
  EXPECT_EQ(2u, small.getWritePos());

  peers::writeAll(s, "123456");
  EXPECT_EQ(0, t.Receive(&small, 6));
  EXPECT_EQ(8u, small.getWritePos());

  Buffer out(4);
  out.writeBytes(reinterpret_cast<const unsigned char*>("DATA"), 4);
  // The refused Send must put nothing on the wire and leave the read position at 0. Otherwise the
  // following Send of 4 would not end at 4, or the peer would not read "DATA" first.
  EXPECT_EQ(1, t.Send(&out, 5)) << "read position 0 + 5 passes the size 4";
  EXPECT_EQ(0, t.Send(&out, 4));
  EXPECT_EQ(4u, out.getReadPos());
  EXPECT_EQ("DATA", peers::readExactly(s, 4));
  close(s);
}

// A length announced by a peer: its bytes are appended as they come, into
// storage that follows them (twice what is held and one step at most), never
// sized by the length alone; on success a Buffer ends at the exact size.
TEST(TransportTcp, ReceiveGrowingFollowsTheBytesThatCome) {
  struct Case {
    const char* what;
    unsigned int held;  // bytes already in the buffer or text
    unsigned int announced;
    size_t sent;  // then the peer closes
    int result;
  } cases[] = {
      {"within the first step", 0, 10, 10, 0},
      {"several growth steps", 3, 300000, 300000, 0},
      {"nothing announced", 5, 0, 0, 0},
      {"100 MiB announced, 1000 bytes sent", 0, 100u << 20, 1000, 1},
      {"a total past 32 bits", 16, 0xFFFFFFF0u, 100, 1},
  };
  for (const Case& c : cases) {
    std::string held(c.held, 'h');
    std::string sent;
    // The text repeats every 23 letters, a to w. As 23 divides no power of two, a block of such a
    // size that is lost or put in the wrong place shows up in the comparison.
    for (size_t i = 0; i < c.sent; ++i) sent += static_cast<char>('a' + i % 23);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sent.data());
    // Storage may grow with the bytes that really came. For 100 MiB announced and 1000 bytes sent
    // the limit is 2 * 1000 plus one step, and for 3 held and 300000 sent it is 600006 plus one
    // step.
    const size_t bound = 2 * (c.held + c.sent) + Transport::RECEIVE_STEP;
    {
      // The writer thread of FedTransport reads straight from sent, which is declared outside this
      // block and so outlives it. The string form below needs its own FedTransport, since this
      // one's stream is used up.
      FedTransport fed(bytes, sent.size());
      Buffer b;
      b.writeBytes(reinterpret_cast<const unsigned char*>(held.data()), c.held);
      // In the last row 16 + 0xFFFFFFF0 is 2^32, which wraps to 0 in 32 bits. The call must return
      // 1 and not take the total for a small one.
      EXPECT_EQ(c.result, fed.t.receiveGrowing(&b, c.announced)) << c.what;
      EXPECT_LE(b.getMaxSize(), bound) << c.what;
      if (c.result == 0) {
        // This sum is computed in 32 bits, which is enough because the row that would wrap never
        // succeeds. For the second row it is 3 + 300000 = 300003.
        EXPECT_EQ(c.held + c.announced, b.getMaxSize()) << c.what;
        Bytes got = orvotest::bytesOf(b);
        EXPECT_TRUE(held + sent == std::string(got.begin(), got.end())) << c.what;
      }
    }
    {
      FedTransport fed(bytes, sent.size());
      std::string text = held;
      EXPECT_EQ(c.result, fed.t.receiveGrowing(&text, c.announced)) << c.what;
      // A string is held to the upper bound alone; its exact capacity after success is the
      // standard library's choice.
      EXPECT_LE(text.capacity(), bound) << c.what;
      if (c.result == 0) {
        EXPECT_TRUE(held + sent == text) << c.what;
      }
    }
  }
  Transport idle;
  Buffer b;
  std::string text;
  EXPECT_EQ(1, idle.receiveGrowing(&b, 10)) << "not connected";
  EXPECT_EQ(1, idle.receiveGrowing(&text, 10)) << "not connected";
}

// freePort supplies a port without a listener, so the connection is refused, and any nonzero
// result will do. Names under .invalid are reserved and never resolve.
TEST(TransportTcp, RefusedAndUnresolvable) {
  int port = orvotest::freePort();
  Transport t;
  t.setTimeout(2);
  EXPECT_NE(0, t.Connect("127.0.0.1", static_cast<unsigned short>(port)));
  EXPECT_FALSE(t.isConnected());
  EXPECT_EQ(1, t.Connect("no-such-host.invalid", 80));
  EXPECT_FALSE(t.isConnected());
}

// Everything runs in one thread: the kernel completes the handshake into the listen queue, so
// client.Connect returns before acceptConnection is called.
TEST(TransportTcp, ListenPollAcceptAndTakeOver) {
  Transport server;
  // The flag is set before enableListen because address reuse takes effect when the socket is
  // bound.
  server.setReuseAddr(1);
  int port = orvotest::freePort();
  ASSERT_EQ(0, server.enableListen(static_cast<unsigned short>(port)));
  EXPECT_TRUE(server.isListening());
  EXPECT_EQ(1, server.enableListen(static_cast<unsigned short>(port))) << "already listening";
  EXPECT_EQ(1, server.Connect("127.0.0.1", 1)) << "Connect while listening";

  Transport client;
  client.setTimeout(2);
  ASSERT_EQ(0, client.Connect("127.0.0.1", static_cast<unsigned short>(port)));
  // Poll is static and gets nothing but the wait, so it has to find the listening transport by
  // itself; it answers with the one that has a connection pending.
  EXPECT_EQ(&server, Transport::Poll(2));
  ASSERT_EQ(0, server.acceptConnection());
  char* peer = server.getPeer();
  EXPECT_STREQ("127.0.0.1", peer);
  delete[] peer;

  // After this the server has no connection but still listens, until closeListen. What the client
  // sends from here on is read by worker.
  Transport worker(&server);  // takes the accepted connection over
  EXPECT_FALSE(server.isConnected());
  EXPECT_TRUE(worker.isConnected());
  EXPECT_EQ(0, client.Send("ping", 4));
  char buf[4];
  worker.setTimeout(2);
  ASSERT_EQ(0, worker.Receive(buf, 4));
  EXPECT_EQ("ping", std::string(buf, 4));
  server.closeListen();
  EXPECT_FALSE(server.isListening());
}

TEST(TransportUnix, ConnectsAndMarksPeer) {
  orvotest::TempDir dir;
  std::string path = dir.file("s");
  Transport server;
  // The const char* overload listens on a Unix socket path, the unsigned short one on a TCP port.
  ASSERT_EQ(0, server.enableListen(path.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // Access is for the owner alone. The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  Transport client;
  ASSERT_EQ(0, client.Connect(path.c_str()));
  char* peer = client.getPeer();
  EXPECT_STREQ("unixSocket", peer);
  delete[] peer;
  ASSERT_EQ(0, server.acceptConnection());
  EXPECT_EQ(0, server.Send("hi", 2));
  char buf[2];
  ASSERT_EQ(0, client.Receive(buf, 2));
  EXPECT_EQ("hi", std::string(buf, 2));
  // The path field of a Unix socket address has 108 bytes on Linux with the closing zero, so 200
  // characters must be refused, not cut.
  std::string tooLong(200, 'p');
  Transport other;
  EXPECT_EQ(1, other.Connect(tooLong.c_str())) << "a path longer than 107 characters";
}

TEST(TransportUdp, DatagramBothWays) {
  Transport a, b;
  int pa = orvotest::freePort(), pb = orvotest::freePort();
  ASSERT_EQ(0, a.setUDPSocket(static_cast<unsigned short>(pa)));
  ASSERT_EQ(0, b.setUDPSocket(static_cast<unsigned short>(pb)));
  ASSERT_EQ(0, a.sendTo("127.0.0.1", static_cast<unsigned short>(pb),
                        reinterpret_cast<const unsigned char*>("datagram"), 8));
  Buffer in(64);
  // The datagram already waits in the socket of b, so no second thread is needed. The write
  // position then moves by the 8 bytes that came and not by the 64 allowed.
  ASSERT_EQ(0, b.recvFrom(&in, 64, 2));
  EXPECT_EQ(8u, in.getWritePos());
  unsigned char nothing[4];
  EXPECT_EQ(110, b.recvFrom(nothing, 4, 1)) << "no datagram within the wait";
}

// A SOCKS5 proxy that accepts without authentication and then answers the
// connect request with reply code 5 (connection refused).
TEST(TransportSocks, ProxyReplyCodeIsReturned) {
  Listener proxy;
  // Connect blocks until the proxy has answered, so the proxy needs its own thread.
  std::thread fake([&] {
    int s = proxy.acceptOne();
    std::string greeting = peers::readExactly(s, 3);
    // The explicit length keeps the zero byte, at which a string made from the bare literal would
    // end.
    peers::writeAll(s, std::string("\x05\x00", 2));
    std::string req = peers::readExactly(s, 10);  // 05 01 00 01 a a a a p p
    peers::writeAll(s, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    // The pause leaves the client time to read the reply before the connection goes away.
    usleep(100000);
    close(s);
  });
  // The proxy setting and the list of direct networks belong to the class and outlive t, so each
  // test here sets both at its start and resets the proxy at its end.
  ASSERT_TRUE(Transport::_setSOCKSServer("127.0.0.1", static_cast<unsigned short>(proxy.port()), nullptr, nullptr));
  Transport::_clearNoSOCKS();
  Transport t;
  t.setTimeout(2);
  // Nothing has to listen on port 9: the proxy is the one contacted, and the 5 is the second byte
  // of its reply.
  EXPECT_EQ(5, t.Connect("127.0.0.1", 9));
  EXPECT_FALSE(t.isConnected());
  fake.join();
  Transport::_setSOCKSServer("", 0, nullptr, nullptr);
}

// UDP through a SOCKS5 relay: UDP ASSOCIATE on the control connection, the
// datagram with its relay header, and the header removed from the answer.
TEST(TransportSocks, UdpThroughARelay) {
  Listener proxy;
  int relay = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in ra{};
  ra.sin_family = AF_INET;
  ra.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(relay, reinterpret_cast<sockaddr*>(&ra), sizeof ra));
  socklen_t rl = sizeof ra;
  // The port was left 0 for bind, so the kernel chose one. It is read back here, before the thread
  // starts, because the proxy's reply must announce it.
  getsockname(relay, reinterpret_cast<sockaddr*>(&ra), &rl);
  std::string request, datagram;
  std::thread fake([&] {
    int s = proxy.acceptOne();
    peers::readExactly(s, 3);
    peers::writeAll(s, std::string("\x05\x00", 2));
    request = peers::readExactly(s, 10);
    std::string reply("\x05\x00\x00\x01\x7f\x00\x00\x01", 8);
    // sin_port is already in network byte order, so its two bytes go into the reply as they are.
    reply.append(reinterpret_cast<const char*>(&ra.sin_port), 2);
    peers::writeAll(s, reply);
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(relay, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n > 0) datagram.assign(buf, static_cast<size_t>(n));
    std::string answer("\x00\x00\x00\x01\x0a\x09\x08\x07\x14\xe9pong", 14);
    sendto(relay, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    // A SOCKS5 UDP association lasts as long as its control connection, so that stays open while
    // the client reads the answer.
    usleep(300000);
    close(s);
  });
  ASSERT_TRUE(Transport::_setSOCKSServer("127.0.0.1", static_cast<unsigned short>(proxy.port()), nullptr, nullptr));
  Transport::_clearNoSOCKS();
  Transport t;
  t.setTimeout(2);
  EXPECT_EQ(0, t.sendTo("10.9.8.7", 5353, reinterpret_cast<const unsigned char*>("ping"), 4));
  unsigned char buf[16];
  EXPECT_EQ(0, t.recvFrom(buf, sizeof buf, 2));
  fake.join();
  close(relay);
  Transport::_setSOCKSServer("", 0, nullptr, nullptr);
  // request and datagram are written by the thread, so they are compared after the join. The port
  // field, the last two of the ten bytes, is left out.
  EXPECT_EQ("05 03 00 01 00 00 00 00", orvotest::hex(Bytes(request.begin(), request.begin() + 8)));
  EXPECT_EQ("00 00 00 01 0A 09 08 07 14 E9 70 69 6E 67", orvotest::hex(Bytes(datagram.begin(), datagram.end())));
  // The answer had 14 bytes; without the 10 of the header 4 remain.
  EXPECT_EQ(4u, t.getLastDatagramLength());
  EXPECT_EQ("pong", std::string(reinterpret_cast<char*>(buf), 4));
}

TEST(TransportSocks, NoSocksListDecidesTheRoute) {
  ASSERT_TRUE(Transport::_setSOCKSServer("127.0.0.1", 1080, nullptr, nullptr));
  Transport::_clearNoSOCKS();
  EXPECT_TRUE(Transport::_viaSOCKS("10.1.2.3")) << "empty list: everything through the proxy";
  ASSERT_TRUE(Transport::setNoSOCKS("10.0.0.0", "255.0.0.0"));
  EXPECT_FALSE(Transport::_viaSOCKS("10.1.2.3"));
  EXPECT_TRUE(Transport::_viaSOCKS("192.168.1.1"));
  // The loop starts at 1 because one entry is already there. The same network is added again and
  // again, so duplicates take up places too.
  for (int i = 1; i < Transport::MAX_NO_SOCKS; ++i) ASSERT_TRUE(Transport::setNoSOCKS("172.16.0.0", "255.240.0.0"));
  EXPECT_FALSE(Transport::setNoSOCKS("192.168.0.0", "255.255.0.0")) << "21st entry";
  // This address lies in the network just refused, so it shows that the refused entry has no
  // effect.
  EXPECT_TRUE(Transport::_viaSOCKS("192.168.1.1"));

  // The real set-up adds the local interfaces' networks: loopback goes direct.
  Transport::_clearNoSOCKS();
  ASSERT_TRUE(Transport::setSOCKSProxy("127.0.0.1", 1080, "u", "p"));
  EXPECT_GE(Transport::_noSOCKSCount(), 1);
  EXPECT_FALSE(Transport::_viaSOCKS("127.0.0.1"));

  std::string longName(128, 'h');
  EXPECT_FALSE(Transport::setSOCKSProxy(longName.c_str(), 1080, nullptr, nullptr)) << "server of 128 characters";
  EXPECT_FALSE(Transport::_viaSOCKS("10.9.9.9")) << "a refused setting leaves no proxy";
  Transport::_clearNoSOCKS();
  Transport::_setSOCKSServer("", 0, nullptr, nullptr);
}

TEST(SessionTest, ConnectsOnlyWithAHost) {
  Session fresh;
  EXPECT_FALSE(fresh.initSession()) << "no host set";
  EXPECT_EQ(120, fresh.getTimeout());

  Listener l;
  Session s("127.0.0.1", static_cast<unsigned short>(l.port()));
  s.setTimeout(2);
  EXPECT_EQ(2, s.getTimeout());
  EXPECT_TRUE(s.initSession());
  // A second call reports success on the open connection; the listener accepts one.
  EXPECT_TRUE(s.initSession()) << "already connected";
  int peer = l.acceptOne();
  s._getBuffer()->writeBytes(reinterpret_cast<const unsigned char*>("REQ"), 3);
  EXPECT_EQ(0, s._getTransport()->Send(s._getBuffer(), 3));
  EXPECT_EQ("REQ", peers::readExactly(peer, 3));
  // Closing drops the connection and also empties the buffer, so "REQ" does not stay in front of
  // the next message.
  s.closeSession();
  EXPECT_FALSE(s._getTransport()->isConnected());
  EXPECT_EQ(0u, s._getBuffer()->getWritePos());
  close(peer);

  std::string longHost(128, 'h');
  Session tooLong(longHost.c_str(), 80);
  // A host of 128 characters is not stored shortened: it stays empty, and initSession then fails
  // as it does without a host.
  EXPECT_STREQ("", tooLong.getHost());
  EXPECT_FALSE(tooLong.initSession());
}

TEST(SessionTest, BorrowedBuffersOutliveTheSession) {
  Buffer mine(32);
  {
    Session s(&mine, "127.0.0.1", 9, 100000);
    EXPECT_EQ(&mine, s._getBuffer());
  }
  mine.writeByte(7);  // still alive (ASan would report a use after free)
  EXPECT_EQ(1u, mine.getWritePos());

  Buffer* other = new Buffer(16);
  {
    Session s;  // owns a 4096-byte buffer
    EXPECT_EQ(4096u, s._getBuffer()->getMaxSize());
    s.useBuffer(nullptr);
    s.useBuffer(other);  // frees the owned one (LeakSanitizer checks)
    EXPECT_EQ(other, s._getBuffer());
  }
  other->writeByte(1);
  // The session has ended and left this buffer to the caller. Had it taken ownership, this would
  // be a second delete.
  delete other;
}
