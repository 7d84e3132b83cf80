// The RFC 3161 TCP client: requests framed as a 4-byte length counting the
// flag, flag 0x00 and the DER message, as a real server sees them; responses
// of `openssl ts -reply` received through a Python server of the tests
// (tests/peers/tsp_tcp_server.py) and accepted by `openssl ts -verify`; and
// scripted peers that close early, send other flags, announce lengths that
// must not be read, or stall, each giving null without a crash or a hang.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "BufferBytes.h"
#include "PeerProcess.h"
#include "TSPSession.h"
#include "TSTInfo.h"
#include "TestSupport.h"
#include "TimeStampReq.h"
#include "TimeStampResp.h"

using orvotest::Bytes;
using orvotest::hex;

namespace {

const char kSha256[] = "2.16.840.1.101.3.4.2.1";

Bytes sha256(const std::string& text) {
  Bytes out(32);
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

template <class T>
Bytes encode(const T& object) {
  Buffer b;
  object.getWrapLength(&b);
  object.wrapASN1(&b);
  return orvotest::bytesOf(b);
}

// A SHA-256 request with NULL hash parameters and certReq TRUE; without a
// nonce its DER is 59 bytes.
std::unique_ptr<TimeStampReq> request(const Bytes& digest, long nonce = 0) {
  MessageImprint mi;
  AlgorithmIdentifier alg(kSha256, 0xFF);
  mi.setHashAlgorithm(&alg);
  mi.setHashedMessage(digest.data(), static_cast<unsigned int>(digest.size()));
  std::unique_ptr<TimeStampReq> req(new TimeStampReq);
  req->setMessageImprint(&mi);
  if (nonce) req->setNonce(nonce);
  req->setCertReq(0xFF);
  return req;
}

Bytes frame(const Bytes& message, unsigned char flag, long long announced = -1) {
  unsigned long long n = announced >= 0 ? static_cast<unsigned long long>(announced) : message.size() + 1;
  Bytes out(5 + message.size());
  out[0] = static_cast<unsigned char>(n >> 24);
  out[1] = static_cast<unsigned char>(n >> 16);
  out[2] = static_cast<unsigned char>(n >> 8);
  out[3] = static_cast<unsigned char>(n);
  out[4] = flag;
  std::copy(message.begin(), message.end(), out.begin() + 5);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The TSTInfo inside a response's token.
std::unique_ptr<TSTInfo> tstInfo(const TimeStampResp* resp) {
  const TimeStampToken* token = dynamic_cast<const TimeStampToken*>(resp->_getTimeStampToken());
  if (!token) return nullptr;
  unsigned int len = 0;
  const unsigned char* p = token->_getTSTInfoBytes(&len);
  if (!p) return nullptr;
  Buffer b;
  b.writeBytes(p, len);
  std::unique_ptr<TSTInfo> info(new TSTInfo);
  if (!info->unwrapASN1(&b)) return nullptr;
  return info;
}

std::string imprintHex(const TSTInfo* info) {
  const MessageImprint* mi = info->_getMessageImprint();
  return mi ? hex(mi->_getHashedMessage(), mi->getHashedMessageLen(), "") : "";
}

// A private copy of the test TSA's configuration with its own serial file.
std::string privateTsaConfig(const orvotest::TempDir& dir) {
  orvotest::writeFile(dir.file("serial"), std::string("01\n"));
  std::string conf = dir.file("tsa.cnf");
  orvotest::CommandResult r = orvotest::run("sed -e 's|^serial *=.*|serial = " + dir.file("serial") + "|' '" +
                                            orvotest::pki("tsa.cnf") + "' > '" + conf + "'");
  if (r.status != 0) throw std::runtime_error("cannot copy tsa.cnf");
  return conf;
}

// One `openssl ts -reply` response (with the TSA's certificate), made once.
const Bytes& opensslReply() {
  static const Bytes reply = [] {
    orvotest::TempDir dir;
    std::string conf = privateTsaConfig(dir);
    std::string cmd = "openssl ts -query -digest " + hex(sha256("scripted"), "") + " -sha256 -cert -out '" +
                      dir.file("q.tsq") + "' && openssl ts -reply -config '" + conf + "' -queryfile '" +
                      dir.file("q.tsq") + "' -out '" + dir.file("r.tsr") + "'";
    orvotest::CommandResult r = orvotest::run(cmd, true);
    if (r.status != 0) throw std::runtime_error("openssl ts failed: " + r.output);
    return orvotest::readFile(dir.file("r.tsr"));
  }();
  return reply;
}

// A peer scripted inside the test: on one connection it reads `readFirst`
// bytes, sends `answer`, then closes, or with `hold` keeps the connection open
// until the client closes it. Every wait is bounded, so a faulty client makes
// the test fail, not hang.
class ScriptedPeer {
 public:
  ScriptedPeer(Bytes answer, bool hold, size_t readFirst = 0)
      : answer_(std::move(answer)), hold_(hold), readFirst_(readFirst) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.port(); }
  // The bytes read before answering (valid once the client has closed).
  const Bytes& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 20000) == 1;
  }
  void serve() {
    if (!readable(listener_.fd())) return;
    int fd = listener_.acceptOne();
    if (fd < 0) return;
    unsigned char chunk[4096];
    while (received_.size() < readFirst_ && readable(fd)) {
      ssize_t r = read(fd, chunk, std::min(sizeof chunk, readFirst_ - received_.size()));
      if (r <= 0) break;
      received_.insert(received_.end(), chunk, chunk + r);
    }
    if (!answer_.empty()) (void)!write(fd, answer_.data(), answer_.size());
    if (hold_) {
      while (readable(fd) && read(fd, chunk, sizeof chunk) > 0) {
      }
    }
    close(fd);
  }

  orvotest::Listener listener_;
  Bytes answer_;
  bool hold_;
  size_t readFirst_;
  Bytes received_;
  std::thread thread_;
};

}  // namespace

TEST(TspSession, RequestFramedWithLengthAndTsaFlag) {
  std::unique_ptr<TimeStampReq> req = request(sha256("framing"));
  Bytes der = encode(*req);
  ASSERT_EQ(der.size(), 59u) << hex(der);
  ScriptedPeer peer({}, false, 5 + der.size());
  // A 16-byte work buffer: the request does not fit and the buffer grows.
  TSPSession s("127.0.0.1", static_cast<unsigned short>(peer.port()), 16);
  s.setTimeout(10);
  ASSERT_TRUE(s.initSession());
  EXPECT_TRUE(s.sendTSPRequest(req.get()));
  s.closeSession();
  EXPECT_EQ(hex(peer.received()), "00 00 00 3C 00 " + hex(der));
}

TEST(TspSession, SendWithoutConnectionOrRequestFails) {
  std::unique_ptr<TimeStampReq> req = request(sha256("nobody"));
  TSPSession s("127.0.0.1", static_cast<unsigned short>(orvotest::freePort()));
  EXPECT_FALSE(s.initSession());
  EXPECT_FALSE(s.sendTSPRequest(req.get()));
  EXPECT_EQ(s.receiveTSPResponse(), nullptr);
  EXPECT_FALSE(s.sendTSPRequest(nullptr));
}

// Every frame a peer might send, and what the client makes of it.
TEST(TspSession, ScriptedPeerAnswers) {
  const Bytes& reply = opensslReply();
  Bytes half(reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2));
  // An RFC 3161 errorMsgRep body (ErrorMsgContent with an errorCode): not a
  // TimeStampResp, whatever the flag says.
  Bytes errorContent = orvotest::unhex("30 08 30 03 02 01 02 02 01 07");
  struct Case {
    const char* what;
    Bytes answer;
    bool hold;
    bool decodes;
  };
  const Case cases[] = {
      {"flag 0x00 (tsaMsg)", frame(reply, 0x00), false, true},
      {"flag 0x05 (finalMsgRep)", frame(reply, 0x05), false, true},
      {"flag 0xFF, not looked at", frame(reply, 0xFF), false, true},
      {"flag 0x06 (errorMsgRep) with ErrorMsgContent", frame(errorContent, 0x06), false, false},
      {"closed before any byte", {}, false, false},
      {"closed inside the header", Bytes{0x00, 0x00, 0x01}, false, false},
      {"closed inside the message", frame(half, 0x00, static_cast<long long>(reply.size() + 1)), false, false},
      {"length 1: flag and no message", frame({}, 0x00), true, false},
      {"length 0", frame({}, 0x00, 0), true, false},
      {"length 0xFFFFFFFF", frame({}, 0x00, 0xFFFFFFFFLL), true, false},
      {"length 0xFFFFFFFB (L + 5 wraps)", frame({}, 0x00, 0xFFFFFFFBLL), true, false},
      {"length above the limit", frame({}, 0x00, TSPSession::DEFAULT_MAX_MESSAGE + 2), true, false},
      {"stalls before the header", {}, true, false},
      {"stalls inside the message", frame(half, 0x00, static_cast<long long>(reply.size() + 1)), true, false},
      {"not DER", frame(Bytes(40, 0xA5), 0x00), false, false},
      {"a response cut short within its frame", frame(half, 0x00), false, false},
      {"a response with a byte more in its frame", frame(concat(reply, Bytes{0}), 0x00), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(c.answer, c.hold);
    TSPSession s("127.0.0.1", static_cast<unsigned short>(peer.port()));
    s.setTimeout(1);
    ASSERT_TRUE(s.initSession());
    unsigned int before = s._getSession()->_getBuffer()->getMaxSize();
    std::unique_ptr<TimeStampResp> resp(s.receiveTSPResponse());
    unsigned int after = s._getSession()->_getBuffer()->getMaxSize();
    s.closeSession();
    if (c.decodes) {
      ASSERT_NE(resp, nullptr) << "answer " << hex(Bytes(c.answer.begin(), c.answer.begin() + 16)) << "...";
      EXPECT_EQ(resp->_getStatus()->getStatus(), 0);
      EXPECT_EQ(hex(encode(*resp)), hex(reply)) << "the response decoded differently";
    } else {
      EXPECT_EQ(resp, nullptr) << "a response from answer " << hex(c.answer);
      // A length that is not read never sizes the buffer.
      if (c.answer.size() == 5) {
        EXPECT_EQ(after, before) << "the buffer grew for a refused length";
      }
    }
  }
}

// A refused length is not read: the next frame on the connection is intact.
TEST(TspSession, RefusedLengthLeavesTheNextFrame) {
  const Bytes& reply = opensslReply();
  for (long long length : {0LL, 0xFFFFFFFFLL}) {
    SCOPED_TRACE(length);
    ScriptedPeer peer(concat(frame({}, 0x00, length), frame(reply, 0x05)), true);
    TSPSession s("127.0.0.1", static_cast<unsigned short>(peer.port()));
    s.setTimeout(5);
    ASSERT_TRUE(s.initSession());
    EXPECT_EQ(std::unique_ptr<TimeStampResp>(s.receiveTSPResponse()), nullptr);
    std::unique_ptr<TimeStampResp> next(s.receiveTSPResponse());
    s.closeSession();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(hex(encode(*next)), hex(reply));
  }
}

// A frame shorter than the response its DER announces must not be completed
// with the bytes a previous response left in the work buffer.
TEST(TspSession, ShortFrameAfterWholeResponseFails) {
  const Bytes& reply = opensslReply();
  Bytes cut(reply.begin(), reply.end() - 100);
  ScriptedPeer peer(concat(frame(reply, 0x05), frame(cut, 0x05)), true);
  TSPSession s("127.0.0.1", static_cast<unsigned short>(peer.port()));
  s.setTimeout(5);
  ASSERT_TRUE(s.initSession());
  std::unique_ptr<TimeStampResp> first(s.receiveTSPResponse());
  std::unique_ptr<TimeStampResp> second(s.receiveTSPResponse());
  s.closeSession();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr) << "decoded a response from a frame of " << cut.size() << " bytes";
}

TEST(TspSession, MessageLimitIsSettable) {
  const Bytes& reply = opensslReply();
  unsigned int size = static_cast<unsigned int>(reply.size());
  for (unsigned int limit : {size - 1, size}) {
    SCOPED_TRACE(limit);
    ScriptedPeer peer(frame(reply, 0x05), false);
    TSPSession s("127.0.0.1", static_cast<unsigned short>(peer.port()));
    s.setTimeout(5);
    s.setMaxMessageLength(limit);
    ASSERT_TRUE(s.initSession());
    std::unique_ptr<TimeStampResp> resp(s.receiveTSPResponse());
    s.closeSession();
    EXPECT_EQ(resp != nullptr, limit >= size) << "response of " << size << " bytes, limit " << limit;
  }
}

// Two stamps over one connection to a server that answers with `openssl ts
// -reply`; the responses decode, outlive the session, and `openssl ts -verify`
// accepts them as we re-encode them.
TEST(TspSessionPeer, StampsFromOpensslTsa) {
  orvotest::TempDir dir;
  int port = orvotest::freePort();
  orvotest::Process server({"/usr/bin/python3", orvotest::sourceDir() + "/tests/peers/tsp_tcp_server.py",
                            dir.file("work"), orvotest::pki(), std::to_string(port)},
                           dir.file("server.log"));
  orvotest::waitForPort(port, "tsp_tcp_server.py");

  struct Stamp {
    std::string data;
    long nonce;
  };
  const Stamp stamps[] = {{"first document", 0}, {"second document", 0x5EED1234L}};
  std::unique_ptr<TimeStampResp> responses[2];
  Bytes requests[2];
  {
    // A 64-byte work buffer: every response makes it grow.
    TSPSession s("127.0.0.1", static_cast<unsigned short>(port), 64);
    s.setTimeout(20);
    ASSERT_TRUE(s.initSession());
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<TimeStampReq> req = request(sha256(stamps[i].data), stamps[i].nonce);
      requests[i] = encode(*req);
      ASSERT_TRUE(s.sendTSPRequest(req.get()));
      responses[i].reset(s.receiveTSPResponse());
      ASSERT_NE(responses[i], nullptr) << "no response to request " << i + 1 << "; server log:\n"
                                       << std::string(orvotest::run("cat '" + dir.file("server.log") + "'").output);
    }
    EXPECT_GT(s._getSession()->_getBuffer()->getMaxSize(), 64u);
    s.closeSession();
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(stamps[i].data);
    std::string k = std::to_string(i + 1);
    char header[11];
    snprintf(header, sizeof header, "%08X00", static_cast<unsigned>(requests[i].size() + 1));
    EXPECT_EQ(std::string(orvotest::run("cat '" + dir.file("work/header-" + k) + "'").output), header);
    EXPECT_EQ(hex(orvotest::readFile(dir.file("work/request-" + k + ".tsq"))), hex(requests[i]));

    const TimeStampResp* resp = responses[i].get();
    ASSERT_NE(resp->_getStatus(), nullptr);
    EXPECT_EQ(resp->_getStatus()->getStatus(), 0);
    std::unique_ptr<TSTInfo> info = tstInfo(resp);
    ASSERT_NE(info, nullptr);
    std::string digest = hex(sha256(stamps[i].data), "");
    EXPECT_EQ(imprintHex(info.get()), digest);
    EXPECT_EQ(info->hasNonce() != 0, stamps[i].nonce != 0);
    if (stamps[i].nonce) {
      std::unique_ptr<char[]> nonce(info->printNonce(16));
      EXPECT_STREQ(nonce.get(), "5EED1234");
    }
    Bytes ours = encode(*resp);
    EXPECT_EQ(hex(ours), hex(orvotest::readFile(dir.file("work/reply-" + k + ".tsr"))));
    orvotest::writeFile(dir.file("ours.tsr"), ours);
    orvotest::CommandResult v =
        orvotest::run("openssl ts -verify -digest " + digest + " -in '" + dir.file("ours.tsr") + "' -CAfile '" +
                          orvotest::pki("root.pem") + "' -untrusted '" + orvotest::pki("ca.pem") + "'",
                      true);
    EXPECT_NE(v.output.find("Verification: OK"), std::string::npos) << v.output;
  }
}
