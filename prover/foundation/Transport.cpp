/*
 * Moves bytes over IPv4 TCP, Unix-domain and UDP sockets, directly or through a SOCKS5 proxy.
 * Connect either dials the target or dials the proxy, authenticates and asks it for the target;
 * Send and Receive then work on the same sock, and the proxy handshake itself uses them too. An
 * object holds at most one stream, one listening and one UDP socket. Proxy settings, exemptions
 * and the descriptor table are static, so a change affects the whole process. Most int results are
 * 0 for success, else an errno value, 1, or the proxy's reply code.
 */
#include "Transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "Buffer.h"
#include "Mutex.h"

Mutex* Transport::linuxMutex = nullptr;
// Indexed by descriptor: the object that registered it last. Poll uses it to get from a ready
// descriptor back to its Transport.
Transport* Transport::so_table[Transport::MAX_DESCRIPTORS];
char Transport::SOCKSServer[Transport::TEXT_FIELD];
unsigned short Transport::SOCKSPort = 0;
char Transport::SOCKSUsername[Transport::TEXT_FIELD];
char Transport::SOCKSPassword[Transport::TEXT_FIELD];
// Networks reached without the proxy, in network byte order. Entries below lastNoSOCKS are valid,
// and each address is stored already masked, because _viaSOCKS compares it with a masked target.
unsigned int Transport::noSOCKSAddress[Transport::MAX_NO_SOCKS];
unsigned int Transport::noSOCKSNetmask[Transport::MAX_NO_SOCKS];
int Transport::lastNoSOCKS = 0;
// Where the proxy wants UDP packets sent. Both values stay in network byte order, as they came in
// the proxy's reply, so they go into a sockaddr_in without htons.
unsigned int Transport::relayAddress = 0;
unsigned short Transport::relayPort = 0;

namespace {

// Bits of the registered descriptors, stream and UDP in so_mask, listening in ls_mask. so_num and
// ls_num hold the highest descriptor registered so far and are not lowered when one is closed.
fd_set so_mask;
fd_set ls_mask;
int so_num = 0;
int ls_num = 0;
// One scratch packet for the whole process: direct sends and receives without a local port pass
// through it, so its content lasts only until the next such call of any object.
unsigned char UDPpacket[Transport::UDP_PACKET];

const int CHUNK = 1024;
// A local port that stays unavailable (EADDRNOTAVAIL, ports exhausted) is tried
// again every 500 ms, at most this many times.
const int ADDRNOTAVAIL_RETRIES = 20;

// A child's exit must not interrupt a transfer.
void restartOnSigchld() {
  struct sigaction sa;
  // The present action is read first and written back with one more flag, so the program's own
  // handler stays installed. Transfers call this each time, which also covers a handler installed
  // between two of them.
  if (sigaction(SIGCHLD, nullptr, &sa) == 0) {
    sa.sa_flags |= SA_RESTART;
    sigaction(SIGCHLD, &sa, nullptr);
  }
}

// TEXT_FIELD counts the closing zero. A text that does not fit leaves the field empty and gives
// false; a null text also leaves it empty but counts as success.
bool copyField(char* field, const char* text) {
  field[0] = 0;
  if (!text) return true;
  size_t n = strlen(text);
  if (n >= static_cast<size_t>(Transport::TEXT_FIELD)) return false;
  memcpy(field, text, n + 1);
  return true;
}

void closeQuietly(int fd) {
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // shutdown ends the connection itself, so duplicates of the descriptor, such as the one behind
  // getFilePointer, lose it too; close alone would leave the connection open for them.
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// A descriptor past the table of sockets (so_table, the listen mask) is closed
// and refused with 9 (EBADF); 0 when it is kept.
int refusedOverLimit(int fd) {
  if (fd < Transport::MAX_DESCRIPTORS) return 0;
  close(fd);
  return 9;
}

// A new socket in *fd; errno when none could be made, 9 past the table.
int openSocket(int domain, int type, int* fd) {
  *fd = socket(domain, type, 0);
  if (*fd < 0) return errno;
  return refusedOverLimit(*fd);
}

// A new IPv4 socket bound to the port on every address, in *fd.
int openBoundSocket(int type, unsigned short port, const int* reuseAddr, int* fd) {
  int r = openSocket(AF_INET, type, fd);
  if (r) return r;
  // The option acts on bind, so it has to be set before it. A reuseAddr of 0 switches it off.
  setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, reuseAddr, sizeof *reuseAddr);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(*fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    // errno is saved first, because close may overwrite it.
    int err = errno;
    close(*fd);
    return err;
  }
  return 0;
}

// The address of a local socket; false when the path does not fit (107
// characters at the most).
bool unixAddress(const char* path, struct sockaddr_un* sa) {
  memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  if (!path || strlen(path) >= sizeof sa->sun_path) return false;
  strcpy(sa->sun_path, path);
  return true;
}

// The SOCKS5 address and port of a request or a UDP header (RFC 1928): a dotted
// address as type 1, a name as type 3; false for a name the field cannot hold
// (empty, or more than 255 bytes).
bool appendSocksAddress(std::vector<unsigned char>& out, const char* host, unsigned short port) {
  struct in_addr a;
  // Digits and dots alone do not make an address: 1.2.3.4.5 passes isDotNotation, fails inet_aton
  // and is therefore sent as a name. s_addr is already in network order, so its bytes are copied
  // as they lie.
  if (Transport::isDotNotation(host) && inet_aton(host, &a)) {
    out.push_back(1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    out.insert(out.end(), b, b + 4);
  } else {
    size_t n = host ? strlen(host) : 0;
    if (n == 0 || n > 255) return false;
    out.push_back(3);
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), host, host + n);
  }
  // The port goes high byte first. Host abc with port 1080 gives 3, 3, a, b, c, 4, 56, since 4 *
  // 256 + 56 = 1080.
  out.push_back(static_cast<unsigned char>(port >> 8));
  out.push_back(static_cast<unsigned char>(port & 0xFF));
  return true;
}

}  // namespace

Transport::Transport()
    : sock(-1), udpSock(-1), listenSock(-1), timeout(120), reuseAddr(0), lastDatagram(0) {
  peer[0] = 0;
  if (!linuxMutex) linuxMutex = new Mutex();  // lives as long as the process
  // Cleared only while the highest number is still 0, so that a later object does not wipe the
  // bits of sockets registered by earlier ones.
  if (so_num == 0) FD_ZERO(&so_mask);
  if (ls_num == 0) FD_ZERO(&ls_mask);
}

// Takes over the stream and UDP sockets of other, which is left with -1 and so will not close
// them. The table entries are pointed at the new object. The listening socket stays with other,
// which can go on accepting; the time-out is not taken over and starts at 120.
Transport::Transport(Transport* other) : Transport() {
  if (!other) return;
  sock = other->sock;
  other->sock = -1;
  // The UDP socket moves as well, so that exactly one object closes it.
  udpSock = other->udpSock;
  other->udpSock = -1;
  memcpy(peer, other->peer, sizeof peer);
  if (sock >= 0) so_table[sock] = this;
  if (udpSock >= 0) so_table[udpSock] = this;
}

Transport::~Transport() {
  if (sock >= 0) {
    closeQuietly(sock);
    unregisterSocket(sock, false);
    sock = -1;
  }
  if (udpSock >= 0) {
    close(udpSock);
    unregisterSocket(udpSock, false);
    udpSock = -1;
  }
  closeListen();
}

// There is no range test here: fd must be from 0 to MAX_DESCRIPTORS - 1, or the table and the mask
// are written out of bounds. openSocket and _useSocket refuse larger numbers beforehand.
void Transport::registerSocket(int fd, bool listening) {
  so_table[fd] = this;
  if (listening) {
    FD_SET(fd, &ls_mask);
    if (fd > ls_num) ls_num = fd;
  } else {
    FD_SET(fd, &so_mask);
    if (fd > so_num) so_num = fd;
  }
}

void Transport::unregisterSocket(int fd, bool listening) {
  if (fd < 0 || fd >= MAX_DESCRIPTORS) return;
  // Only the object's own entry is cleared; if another object has registered the number meanwhile,
  // its entry stays.
  if (so_table[fd] == this) so_table[fd] = nullptr;
  if (listening)
    FD_CLR(fd, &ls_mask);
  else
    FD_CLR(fd, &so_mask);
}

unsigned char Transport::setReuseAddr(unsigned char on) {
  reuseAddr = on ? 1 : 0;
  return static_cast<unsigned char>(reuseAddr);
}

// Looks at the characters only, so an empty text or 999.1 passes too. Callers still have to let
// inet_aton decide whether it is an address.
bool Transport::isDotNotation(const char* host) {
  if (!host) return false;
  for (const char* p = host; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
  return true;
}

// Resolves a host name (under linuxMutex) into at most max IPv4 addresses in
// network order; returns how many.
int Transport::resolve(const char* host, unsigned int* addresses, int max) {
  if (!host) return 0;
  if (!linuxMutex) linuxMutex = new Mutex();
  int count = 0;
  linuxMutex->lock();
  struct hostent he;
  struct hostent* result = nullptr;
  int herr = 0;
  std::vector<char> work(1024);
  // ERANGE means the work area was too small, so it doubles from 1024 up to 65536 bytes. If even
  // that is too little, result stays null and the count is 0.
  while (gethostbyname_r(host, &he, work.data(), work.size(), &result, &herr) == ERANGE && work.size() < 65536)
    work.resize(work.size() * 2);
  if (result && result->h_addrtype == AF_INET && result->h_length == 4) {
    // The address list points into work, which dies with this call, so the addresses are copied
    // out.
    for (char** a = result->h_addr_list; *a && count < max; ++a) memcpy(&addresses[count++], *a, 4);
  }
  linuxMutex->unlock();
  return count;
}

int Transport::_connect(const char* host, unsigned short port) {
  // Opens a non-blocking socket, tries the addresses, waits for the outcome and only then stores
  // the descriptor in sock. On failure the descriptor is closed and sock is left as it was. The
  // result is 1 for an unresolvable host, a time-out or a refusal seen after the wait, and errno
  // for a failure reported at once.
  if (!host) return 1;
  int fd;
  if (int r = openSocket(AF_INET, SOCK_STREAM, &fd)) return r;
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  peer[0] = 0;

  unsigned int addresses[16];
  int count;
  bool dotted = isDotNotation(host);
  if (dotted) {
    struct in_addr a;
    if (inet_aton(host, &a) == 0) {
      close(fd);
      return 1;
    }
    addresses[0] = a.s_addr;
    count = 1;
  } else {
    count = resolve(host, addresses, 16);
    if (count == 0) {
      close(fd);
      return 1;
    }
  }

  struct sockaddr_in sa;
  int err = 0;
  bool connected = false;
  for (int i = 0; i < count; ++i) {
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addresses[i];
    int r;
    int retries = 0;
    // With 20 retries of 500 ms, one address can take about 10 seconds here, in addition to the
    // time-out of the wait below.
    while ((r = connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa)) != 0 && errno == EADDRNOTAVAIL &&
           retries++ < ADDRNOTAVAIL_RETRIES)
      usleep(500000);
    // EINPROGRESS settles the choice of address; its outcome shows in the wait below. Only an
    // address that fails at once leads on to the next one.
    if (r == 0 || errno == EINPROGRESS) {
      connected = true;
      break;
    }
    err = errno;
    close(fd);
    if (dotted || i + 1 == count) return err;
    // After a failed connect the state of a socket is unspecified, so the next address gets a new
    // one, which must be made non-blocking again.
    if (int o = openSocket(AF_INET, SOCK_STREAM, &fd)) return o;
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  if (!connected) {
    close(fd);
    return err ? err : 1;
  }

  // Wait for the non-blocking connect: the time-out bounds connecting too.
  for (;;) {
    // select overwrites the set, and on Linux the time as well, so both are built anew in each
    // round. After a signal the full time-out starts again. A negative timeout waits without
    // limit.
    fd_set wset;
    FD_ZERO(&wset);
    FD_SET(fd, &wset);
    struct timeval tv;
    tv.tv_sec = timeout;
    tv.tv_usec = 0;
    int r = select(fd + 1, nullptr, &wset, nullptr, timeout < 0 ? nullptr : &tv);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close(fd);
      return 1;
    }
    break;
  }
  struct sockaddr_in pa;
  socklen_t plen = sizeof pa;
  // Writable only says that the attempt has ended. A socket has a peer name only when connected,
  // so this call tells success from refusal.
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&pa), &plen) != 0) {  // refused
    close(fd);
    return 1;
  }
  // Restores the original flags, so that later sends block instead of returning EAGAIN.
  fcntl(fd, F_SETFL, flags);
  sock = fd;
  registerSocket(fd, false);
  inet_ntop(AF_INET, &pa.sin_addr, peer, sizeof peer);
  return 0;
}

bool Transport::_viaSOCKS(const char* host) {
  if (!SOCKSServer[0]) return false;
  unsigned int address = 0;
  if (host && isDotNotation(host)) {
    struct in_addr a;
    if (inet_aton(host, &a)) address = a.s_addr;
  } else if (resolve(host, &address, 1) == 0) {
    address = 0;  // an unresolvable name counts as 0.0.0.0
  }
  for (int i = 0; i < lastNoSOCKS; ++i)
    if ((address & noSOCKSNetmask[i]) == noSOCKSAddress[i]) return false;
  return true;
}

// Refuses with 1 while a stream or listening socket is open. By way of the proxy the order is
// fixed: _SOCKSAuthenticate opens the connection in sock, and _SOCKSconnect sends its request over
// it.
int Transport::Connect(const char* host, unsigned short port) {
  if (sock != -1 || listenSock != -1) return 1;
  if (!_viaSOCKS(host)) return _connect(host, port);
  int r = _SOCKSAuthenticate();
  if (r) return r;
  return _SOCKSconnect(host, port);
}

int Transport::Connect(const char* path) {
  if (sock != -1 || listenSock != -1) return 1;
  struct sockaddr_un sa;
  if (!unixAddress(path, &sa)) return 1;
  int fd;
  if (int r = openSocket(AF_UNIX, SOCK_STREAM, &fd)) return r;
  // This connect is a blocking one, so the object's time-out does not apply to it.
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    close(fd);
    return err;
  }
  sock = fd;
  registerSocket(fd, false);
  strcpy(peer, "unixSocket");
  return 0;
}

// ---- SOCKS5 ------------------------------------------------------------------

int Transport::_SOCKSAuthenticate() {
  // On success sock is left open to the proxy, ready for a request. A failure after this point
  // closes it again, so the object can be connected anew.
  if (_connect(SOCKSServer, SOCKSPort) != 0) return 1;
  bool withUser = SOCKSUsername[0] != 0;
  // Methods offered: no authentication, and username/password when a user is set.
  unsigned char greeting[4] = {5, 2, 0, 2};
  // Without a user only the first three bytes go out: 5, 1, 0. With one, all four do: 5, 2, 0, 2.
  if (!withUser) greeting[1] = 1;
  if (Send(reinterpret_cast<char*>(greeting), withUser ? 4 : 3) != 0) {
    shutdownConnect();
    return 1;
  }
  unsigned char answer[2];
  if (Receive(reinterpret_cast<char*>(answer), 2) != 0 || answer[0] != 5) {
    shutdownConnect();
    return 1;
  }
  if (answer[1] == 0) return 0;
  // The proxy may pick username/password only if it was offered; any other answer falls through to
  // the close below.
  if (answer[1] == 2 && withUser) {
    // RFC 1929: each text at most 255 bytes; ours are at most 127 by their fields.
    size_t ul = strlen(SOCKSUsername), pl = strlen(SOCKSPassword);
    std::vector<char> msg;
    // Version 1, then each text after its length: user ab with password c gives 1, 2, a, b, 1, c.
    // A status of 1, 0 means accepted.
    msg.push_back(1);
    msg.push_back(static_cast<char>(ul));
    msg.insert(msg.end(), SOCKSUsername, SOCKSUsername + ul);
    msg.push_back(static_cast<char>(pl));
    msg.insert(msg.end(), SOCKSPassword, SOCKSPassword + pl);
    unsigned char status[2];
    if (Send(msg.data(), static_cast<unsigned>(msg.size())) == 0 &&
        Receive(reinterpret_cast<char*>(status), 2) == 0 && status[0] == 1 && status[1] == 0)
      return 0;
  }
  shutdownConnect();
  return 1;
}

int Transport::_SOCKSconnect(const char* host, unsigned short port) {
  // Version 5, command 1 (CONNECT), a reserved 0; the address and port follow.
  std::vector<unsigned char> req = {5, 1, 0};
  if (!appendSocksAddress(req, host, port)) {
    shutdownConnect();
    return 1;
  }
  int r = Send(reinterpret_cast<const char*>(req.data()), static_cast<unsigned>(req.size()));
  // Five bytes come first because the fifth is needed to size the rest: for type 3 it is the
  // name's length, for type 1 already the first address byte.
  unsigned char reply[5];
  if (r == 0) r = Receive(reinterpret_cast<char*>(reply), 5);
  if (r != 0) {
    shutdownConnect();
    return r;
  }
  if (reply[0] != 5 || reply[1] != 0 || reply[2] != 0) {
    shutdownConnect();
    return reply[1] ? reply[1] : 1;  // a malformed reply is never success
  }
  char rest[262];
  // What remains of the reply. Type 1 has 4 address and 2 port bytes, one of them already read, so
  // 5. Type 3 has the name and 2 port bytes: 255 + 2 = 257 at most, which fits rest.
  unsigned int more;
  if (reply[3] == 1)
    more = 5;
  else if (reply[3] == 3)
    more = reply[4] + 2u;
  else {
    shutdownConnect();
    return 1;
  }
  // The bound address is not used, but it has to be read off, or it would turn up in front of the
  // target's first data.
  r = Receive(rest, more);
  if (r != 0) {
    shutdownConnect();
    return r;
  }
  return 0;
}

// Old settings are cleared first, and a text that does not fit leaves no proxy at all rather than
// half a configuration. The user is stored only together with a password. A null server switches
// the proxy off and returns true.
bool Transport::_setSOCKSServer(const char* server, unsigned short port, const char* user, const char* password) {
  SOCKSServer[0] = SOCKSUsername[0] = SOCKSPassword[0] = 0;
  SOCKSPort = 0;
  if (!copyField(SOCKSServer, server)) {
    SOCKSServer[0] = 0;
    return false;
  }
  SOCKSPort = port;
  if (user && password) {
    if (!copyField(SOCKSUsername, user) || !copyField(SOCKSPassword, password)) {
      SOCKSServer[0] = SOCKSUsername[0] = SOCKSPassword[0] = 0;
      return false;
    }
  }
  return true;
}

void Transport::_clearNoSOCKS() { lastNoSOCKS = 0; }

// Sets the proxy and then exempts the networks of the local interfaces, so that neighbours are
// reached directly. The exemptions are appended to those already present. If the interface query
// fails, the result is false but the proxy stays set.
bool Transport::setSOCKSProxy(const char* server, unsigned short port, const char* user, const char* password) {
  if (!_setSOCKSServer(server, port, user, password)) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  // Ask for the interface list, with more room while the answer fills it all.
  int entries = 2;
  std::vector<struct ifreq> list;
  struct ifconf ifc;
  for (;;) {
    list.assign(static_cast<size_t>(entries), ifreq());
    ifc.ifc_len = static_cast<int>(list.size() * sizeof(struct ifreq));
    ifc.ifc_req = list.data();
    if (ioctl(s, SIOCGIFCONF, &ifc) < 0) {
      if (errno == EINVAL && entries < 1024) {
        ++entries;
        continue;
      }
      close(s);
      return false;
    }
    // A completely filled list may have been cut short, so only one with room left is taken as
    // complete. With three interfaces, 2 entries come back full, and 4 return three and end the
    // loop.
    if (ifc.ifc_len < static_cast<int>(list.size() * sizeof(struct ifreq)) || entries >= 1024) break;
    entries *= 2;
  }
  int n = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
  for (int i = 0; i < n && lastNoSOCKS < MAX_NO_SOCKS; ++i) {
    struct ifreq req = list[static_cast<size_t>(i)];
    // The address must be read before the next ioctl: ifr_addr and ifr_netmask share the same
    // storage in the request, and the mask overwrites it.
    unsigned int address = reinterpret_cast<struct sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
    if (ioctl(s, SIOCGIFNETMASK, &req) < 0) continue;
    unsigned int mask = reinterpret_cast<struct sockaddr_in*>(&req.ifr_netmask)->sin_addr.s_addr;
    noSOCKSAddress[lastNoSOCKS] = address & mask;
    noSOCKSNetmask[lastNoSOCKS] = mask;
    ++lastNoSOCKS;
  }
  close(s);
  return true;
}

bool Transport::setNoSOCKS(const char* address, const char* mask) {
  if (lastNoSOCKS >= MAX_NO_SOCKS || !address || !mask) return false;
  struct in_addr a, m;
  if (!inet_aton(address, &a) || !inet_aton(mask, &m)) return false;
  noSOCKSAddress[lastNoSOCKS] = a.s_addr & m.s_addr;
  noSOCKSNetmask[lastNoSOCKS] = m.s_addr;
  ++lastNoSOCKS;
  return true;
}

// ---- sending and receiving -----------------------------------------------------

int Transport::Send(const char* data, unsigned int n) {
  restartOnSigchld();
  if (sock == -1) return 1;
  // send may take less than offered, so done advances by what was really taken. 2500 bytes go out
  // in pieces of at most 1024, at best 1024, 1024 and 452. The time-out does not apply here, and
  // after an error part of the data may already have left.
  unsigned int done = 0;
  while (done < n) {
    unsigned int piece = n - done < static_cast<unsigned>(CHUNK) ? n - done : CHUNK;
    // MSG_NOSIGNAL: a peer that has gone away gives EPIPE, not a dead process.
    ssize_t w = send(sock, data + done, piece, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<unsigned>(w);
  }
  return 0;
}

int Transport::Send(Buffer* b, unsigned int n) {
  restartOnSigchld();
  if (sock == -1) return 1;
  // The sum is formed in unsigned long, which on 64-bit Linux keeps a huge n from wrapping round
  // and passing the test.
  if (!b || static_cast<unsigned long>(b->getReadPos()) + n > b->getMaxSize()) return 1;
  char chunk[CHUNK];
  while (n > 0) {
    unsigned int piece = n < static_cast<unsigned>(CHUNK) ? n : CHUNK;
    // The piece is taken from the buffer before it is sent, so a failed send does not put it back.
    b->readBytes(reinterpret_cast<unsigned char*>(chunk), piece);
    int r = Send(chunk, piece);
    if (r) return r;
    n -= piece;
  }
  return 0;
}

// 0 when readable, 110 on time-out, errno on failure. seconds < 0: no limit.
int Transport::waitReadable(int fd, long seconds) {
  for (int attempt = 0;; ++attempt) {
    fd_set rset;
    FD_ZERO(&rset);
    FD_SET(fd, &rset);
    // The set and the time are rebuilt for the second attempt, because select changes them. A
    // second interruption is returned as EINTR.
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    int r = select(fd + 1, &rset, nullptr, nullptr, seconds < 0 ? nullptr : &tv);
    if (r > 0) return 0;
    if (r == 0) return 110;
    if (errno == EINTR && attempt == 0) continue;  // an interrupted wait is repeated once
    return errno;
  }
}

int Transport::Receive(char* data, unsigned int n) {
  restartOnSigchld();
  if (sock == -1) return 1;
  // Succeeds only with exactly n bytes, and reads no more than that, so what follows stays in the
  // socket for the next call. The time-out holds for each wait, not for the whole: at 120 seconds,
  // a peer sending one byte every 100 seconds does not trigger it.
  unsigned int done = 0;
  while (done < n) {
    int w = waitReadable(sock, timeout);
    if (w) return w;
    unsigned int piece = n - done < static_cast<unsigned>(CHUNK) ? n - done : CHUNK;
    ssize_t r = read(sock, data + done, piece);
    if (r == 0) return 1;  // the peer closed
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    done += static_cast<unsigned>(r);
  }
  return 0;
}

int Transport::Receive(Buffer* b, unsigned int n) {
  restartOnSigchld();
  if (sock == -1) return 1;
  if (!b || static_cast<unsigned long>(b->getWritePos()) + n > b->getMaxSize()) return 1;
  char chunk[CHUNK];
  unsigned int done = 0;
  while (done < n) {
    int w = waitReadable(sock, timeout);
    if (w) return w;
    unsigned int piece = n - done < static_cast<unsigned>(CHUNK) ? n - done : CHUNK;
    ssize_t r = read(sock, chunk, piece);
    if (r == 0) return 1;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    // Bytes are written to the buffer as they arrive, so after a failure it holds the part
    // received up to then.
    b->writeBytes(reinterpret_cast<unsigned char*>(chunk), static_cast<unsigned>(r));
    done += static_cast<unsigned>(r);
  }
  return 0;
}

namespace {
// The storage size after held bytes when target are wanted: doubled, by
// RECEIVE_STEP at least, never past the target.
unsigned long long grownSize(unsigned long long held, unsigned long long target) {
  // With S for RECEIVE_STEP, starting from nothing towards 5S, the sizes are S, 2S, 4S, 5S.
  unsigned long long next = held < Transport::RECEIVE_STEP ? held + Transport::RECEIVE_STEP : 2 * held;
  return next < target ? next : target;
}
}  // namespace

int Transport::receiveGrowing(Buffer* b, unsigned int n) {
  if (sock == -1) return 1;
  if (!b) return 1;
  // Storage grows with the bytes that have really arrived, not with n: a huge n costs one step of
  // memory until data fills it. The limit below keeps the target plus the buffer's slack within an
  // unsigned int.
  unsigned long long target = static_cast<unsigned long long>(b->getWritePos()) + n;
  if (target > UINT_MAX - Buffer::SLACK) return 1;
  while (b->getWritePos() < target) {
    // Existing room is filled first; the buffer is enlarged only when it is full and more is
    // wanted.
    if (b->getWritePos() >= b->getMaxSize())
      b->enlarge(static_cast<unsigned int>(grownSize(b->getWritePos(), target)));
    unsigned long long room = b->getMaxSize() - b->getWritePos();
    unsigned long long left = target - b->getWritePos();
    int r = Receive(b, static_cast<unsigned int>(room < left ? room : left));
    if (r) return r;
  }
  return 0;
}

int Transport::receiveGrowing(std::string* text, unsigned int n) {
  if (sock == -1) return 1;
  if (!text) return 1;
  unsigned long long target = static_cast<unsigned long long>(text->size()) + n;
  if (target > UINT_MAX) return 1;
  while (text->size() < target) {
    size_t held = text->size();
    // The string is lengthened before the read to give it a place to write. If the read fails, it
    // is cut back to held, so it does not end in bytes that were not received; earlier complete
    // steps stay.
    text->resize(static_cast<size_t>(grownSize(held, target)));
    int r = Receive(&(*text)[held], static_cast<unsigned int>(text->size() - held));
    if (r) {
      text->resize(held);
      return r;
    }
  }
  return 0;
}

// ---- closing -------------------------------------------------------------------

void Transport::shutdownConnect() {
  // Does nothing when no connection is open, so error paths may call it freely. peer is left alone
  // and still names the last partner.
  if (sock == -1) return;
  // Linux has no STREAMS: there is no flush of both directions to ask for.
  closeQuietly(sock);
  unregisterSocket(sock, false);
  sock = -1;
}

void Transport::closeListen() {
  if (listenSock == -1) return;
  closeQuietly(listenSock);
  unregisterSocket(listenSock, true);
  listenSock = -1;
}

void Transport::closeListenAndConnect() {
  closeListen();
  if (sock != -1) {
    char chunk[CHUNK];
    // Reads and drops input until the peer closes, an error occurs or a wait times out. Closing
    // TCP with unread input sends a reset, which can cost the peer the last data sent to it.
    while (waitReadable(sock, timeout) == 0) {
      ssize_t r = read(sock, chunk, sizeof chunk);
      if (r <= 0 && !(r < 0 && errno == EINTR)) break;
    }
  }
  shutdownConnect();
}

// ---- listening -----------------------------------------------------------------

int Transport::enableListen(unsigned short port, int backlog) {
  if (listenSock != -1) return 1;
  int fd;
  if (int r = openBoundSocket(SOCK_STREAM, port, &reuseAddr, &fd)) return r;
  if (listen(fd, backlog) != 0) {
    int err = errno;
    close(fd);
    return err;
  }
  listenSock = fd;
  // Entering the socket in the listen mask is what makes Poll watch it.
  registerSocket(fd, true);
  return 0;
}

int Transport::enableListen(const char* path, int backlog) {
  if (listenSock != -1) return 1;
  struct sockaddr_un sa;
  if (!unixAddress(path, &sa)) return 1;
  int fd;
  if (int r = openSocket(AF_UNIX, SOCK_STREAM, &fd)) return r;
  // bind creates the file at path and fails if it already exists. closeListen does not remove it,
  // so it must be gone before the same path can be used again.
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0) {
    int err = errno;
    close(fd);
    return err;
  }
  chmod(path, 0700);
  listenSock = fd;
  registerSocket(fd, true);
  return 0;
}

int Transport::acceptConnection() {
  // An existing connection counts as success and nothing is accepted. To serve the next client,
  // sock must first be closed or moved to another Transport by the constructor that takes one; the
  // listening socket stays open meanwhile.
  if (sock != -1) return 0;
  if (listenSock == -1) return 1;
  struct sockaddr_storage ss;
  socklen_t len;
  int fd;
  do {
    // accept overwrites len, so it is set again for each attempt.
    len = sizeof ss;
    fd = accept(listenSock, reinterpret_cast<struct sockaddr*>(&ss), &len);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  if (int r = refusedOverLimit(fd)) return r;
  sock = fd;
  if (ss.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(&ss)->sin_addr, peer, sizeof peer);
  else if (ss.ss_family == AF_UNIX)
    strcpy(peer, "unixSocket");
  else
    peer[0] = 0;
  return 0;
}

Transport* Transport::Poll(int seconds) {
  // Waits on the listening sockets of all objects and returns one with a connection pending, on
  // which acceptConnection can then be called. When several are ready, the lowest descriptor wins.
  // Null means time-out or error.
  std::vector<struct pollfd> fds;
  for (int fd = 0; fd <= ls_num && fd < MAX_DESCRIPTORS; ++fd)
    if (FD_ISSET(fd, &ls_mask)) fds.push_back({fd, POLLRDNORM, 0});
  int r;
  do {
    // Zero seconds means no limit, which poll expects as -1; 5 becomes 5000 ms. After a signal the
    // full time starts again.
    r = poll(fds.data(), fds.size(), seconds == 0 ? -1 : seconds * 1000);
  } while (r < 0 && errno == EINTR);
  // This holds for the whole process: from here on, writing to a closed pipe or socket gives EPIPE
  // instead of ending the program.
  signal(SIGPIPE, SIG_IGN);
  if (r <= 0) return nullptr;
  for (const struct pollfd& p : fds)
    if (p.revents & POLLRDNORM) return so_table[p.fd];
  return nullptr;
}

// ---- UDP -----------------------------------------------------------------------

int Transport::setUDPSocket(unsigned short localPort) {
  int fd;
  // The old socket is closed only after the new one is bound, so a failure leaves the object with
  // the one it had. Port 0 lets the system choose.
  if (int r = openBoundSocket(SOCK_DGRAM, localPort, &reuseAddr, &fd)) return r;
  if (udpSock >= 0) {
    close(udpSock);
    unregisterSocket(udpSock, false);
  }
  udpSock = fd;
  registerSocket(fd, false);
  return 0;
}

int Transport::_sendTo(const char* host, unsigned short port, unsigned short localPort, const unsigned char* data,
                       unsigned int n) {
  // localPort matters only when there is no UDP socket yet; an existing one keeps its port.
  if (udpSock == -1) setUDPSocket(localPort);
  if (udpSock == -1) return 1;
  if (n > UDP_PACKET) return 1;
  unsigned int address;
  struct in_addr a;
  if (isDotNotation(host) && inet_aton(host, &a))
    address = a.s_addr;
  else if (resolve(host, &address, 1) == 0)
    return 1;
  memcpy(UDPpacket, data, n);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  if (sendto(udpSock, UDPpacket, n, 0, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0) return errno;
  return 0;
}

int Transport::_sendToSOCKS(const char* host, unsigned short port, unsigned short localPort,
                            const unsigned char* data, unsigned int n) {
  // Each packet asks the proxy for a new association, which also replaces the UDP socket and any
  // open stream connection.
  setSOCKSUDPSocket(localPort);
  if (udpSock == -1) return 1;
  // Two reserved bytes and fragment number 0, then the target's address. The header counts towards
  // the packet limit: for a dotted address it takes 3 + 1 + 4 + 2 = 10 bytes, so at most
  // UDP_PACKET - 10 remain for data.
  std::vector<unsigned char> packet = {0, 0, 0};
  if (!appendSocksAddress(packet, host, port)) return 1;
  if (packet.size() + n > UDP_PACKET) return 1;
  packet.insert(packet.end(), data, data + n);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = relayPort;
  sa.sin_addr.s_addr = relayAddress;
  if (sendto(udpSock, packet.data(), packet.size(), 0, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0)
    return errno;
  return 0;
}

int Transport::sendTo(const char* host, unsigned short port, Buffer* b, unsigned int n) {
  return sendTo(host, port, 0, b, n);
}

int Transport::sendTo(const char* host, unsigned short port, unsigned short localPort, Buffer* b, unsigned int n) {
  restartOnSigchld();
  if (!b || static_cast<unsigned long>(b->getReadPos()) + n > b->getMaxSize() || n > UDP_PACKET) return 1;
  // The bytes are taken out of the buffer first and handed to the overload for raw data, which
  // picks the route.
  std::vector<unsigned char> bytes(n);
  b->readBytes(bytes.data(), n);
  return sendTo(host, port, localPort, bytes.data(), n);
}

int Transport::sendTo(const char* host, unsigned short port, const unsigned char* data, unsigned int n) {
  return sendTo(host, port, 0, data, n);
}

int Transport::sendTo(const char* host, unsigned short port, unsigned short localPort, const unsigned char* data,
                      unsigned int n) {
  restartOnSigchld();
  return _viaSOCKS(host) ? _sendToSOCKS(host, port, localPort, data, n) : _sendTo(host, port, localPort, data, n);
}

int Transport::setSOCKSUDPSocket(unsigned short localPort) {
  // The association is negotiated over sock, so a stream already open there is closed first. On
  // success the connection to the proxy stays open on purpose: under SOCKS5 the association ends
  // when it closes.
  if (sock != -1) shutdownConnect();
  if (_SOCKSAuthenticate() != 0) return 1;
  int r = setUDPSocket(localPort);
  if (r) {
    shutdownConnect();
    return r;
  }
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  // With localPort 0 the system has picked the port, so it is asked for here. sin_port is in
  // network order already and can be copied into the request.
  getsockname(udpSock, reinterpret_cast<struct sockaddr*>(&sa), &len);
  unsigned char req[10] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
  memcpy(req + 8, &sa.sin_port, 2);
  unsigned char reply[5 + 257];
  r = Send(reinterpret_cast<char*>(req), 10);
  if (r == 0) r = Receive(reinterpret_cast<char*>(reply), 5);
  if (r) {
    shutdownConnect();
    return r;
  }
  if (reply[0] != 5 || reply[1] != 0 || reply[2] != 0) {
    shutdownConnect();
    return reply[1] ? reply[1] : 1;
  }
  // The address starts at byte 4 for type 1, so five more bytes complete address and port, with
  // the port at 8. For type 3, byte 4 is the length, the name starts at 5 and the port follows it.
  if (reply[3] == 1) {
    if ((r = Receive(reinterpret_cast<char*>(reply + 5), 5)) != 0) {
      shutdownConnect();
      return r;
    }
    memcpy(&relayAddress, reply + 4, 4);
    memcpy(&relayPort, reply + 8, 2);
  } else if (reply[3] == 3) {
    unsigned int nameLen = reply[4];
    if ((r = Receive(reinterpret_cast<char*>(reply + 5), nameLen + 2)) != 0) {
      shutdownConnect();
      return r;
    }
    char name[256];
    // The name comes without a closing zero. Its length fits one byte, so 255 characters and the
    // zero just fill the array.
    memcpy(name, reply + 5, nameLen);
    name[nameLen] = 0;
    if (resolve(name, &relayAddress, 1) == 0) {
      shutdownConnect();
      return 1;
    }
    memcpy(&relayPort, reply + 5 + nameLen, 2);
  } else {
    shutdownConnect();
    return 1;
  }
  return 0;
}

int Transport::receiveDatagram(unsigned char* data, unsigned int n, bool hasLocalPort, unsigned short localPort,
                               int wait, unsigned int* copied) {
  restartOnSigchld();
  *copied = 0;
  if (hasLocalPort && udpSock == -1) setUDPSocket(localPort);
  if (udpSock == -1) return 1;
  // A wait of 0 skips the select, and recv itself then blocks until a datagram comes; a negative
  // wait has no limit either.
  if (wait != 0) {
    int w = waitReadable(udpSock, wait);
    if (w) return w;
  }
  // With a local port the datagram goes straight into data as it came. Without one it passes
  // through UDPpacket, where a relay header can be taken off first.
  if (hasLocalPort) {
    ssize_t r = recv(udpSock, data, n, 0);
    if (r <= 0) return r == 0 ? 1 : errno;
    *copied = static_cast<unsigned>(r);
    return 0;
  }
  ssize_t r = recv(udpSock, UDPpacket, sizeof UDPpacket, 0);
  if (r <= 0) return r == 0 ? 1 : errno;
  // Type 1 makes a header of 4 + 4 + 2 = 10 bytes. Type 3 adds a length byte and the name: 4 + 1 +
  // 2 = 7 plus the length, so 16 for a name of 9.
  size_t skip = 0;
  if (SOCKSServer[0]) {
    // The relay's header: RSV RSV FRAG ATYP address port.
    if (r >= 4 && UDPpacket[3] == 1)
      skip = 10;
    else if (r >= 5 && UDPpacket[3] == 3)
      skip = 7u + UDPpacket[4];
    if (skip > static_cast<size_t>(r)) return 1;  // shorter than its own header
  }
  size_t rest = static_cast<size_t>(r) - skip;
  // What exceeds n is dropped; the next call gets the next datagram, not the remainder.
  if (rest > n) rest = n;
  memcpy(data, UDPpacket + skip, rest);
  *copied = static_cast<unsigned>(rest);
  return 0;
}

int Transport::recvFrom(Buffer* b, unsigned int n, int wait) {
  if (!b || static_cast<unsigned long>(b->getWritePos()) + n > b->getMaxSize()) return 1;
  std::vector<unsigned char> bytes(n ? n : 1);
  unsigned int got;
  int r = receiveDatagram(bytes.data(), n, false, 0, wait, &got);
  if (r == 0) b->writeBytes(bytes.data(), got);
  // receiveDatagram sets got to 0 before anything can fail, so after an error lastDatagram is 0
  // and not the previous size.
  lastDatagram = got;
  return r;
}

int Transport::recvFrom(Buffer* b, unsigned int n, unsigned short localPort, int wait) {
  if (!b || static_cast<unsigned long>(b->getWritePos()) + n > b->getMaxSize()) return 1;
  std::vector<unsigned char> bytes(n ? n : 1);
  unsigned int got;
  int r = receiveDatagram(bytes.data(), n, true, localPort, wait, &got);
  if (r == 0) b->writeBytes(bytes.data(), got);
  lastDatagram = got;
  return r;
}

int Transport::recvFrom(unsigned char* data, unsigned int n, int wait) {
  return receiveDatagram(data, n, false, 0, wait, &lastDatagram);
}

int Transport::recvFrom(unsigned char* data, unsigned int n, unsigned short localPort, int wait) {
  return receiveDatagram(data, n, true, localPort, wait, &lastDatagram);
}

// ---- descriptor helpers ----------------------------------------------------------

int Transport::_useSocket(int fd) {
  // Takes over an open descriptor, which shutdownConnect or the destructor will then close. A
  // refused one is not closed and remains the caller's. The peer text is the same whatever kind of
  // socket it is.
  if (sock != -1) return 1;
  if (fd < 0) return 1;
  if (fd >= MAX_DESCRIPTORS) return 9;
  sock = fd;
  registerSocket(fd, false);
  strcpy(peer, "unixSocket");
  return 0;
}

char* Transport::getPeer() const {
  if (!peer[0]) return nullptr;
  size_t n = strlen(peer);
  // A new copy, which the caller releases with delete[].
  char* c = new char[n + 1];
  memcpy(c, peer, n + 1);
  return c;
}

FILE* Transport::getFilePointer() {
  if (sock == -1) return nullptr;
  // The stream gets its own duplicate, so fclose on it leaves sock open. The caller has to close
  // the stream.
  int fd = dup(sock);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

int Transport::setNonBlocking() {
  if (sock == -1) return 1;
  // While this is set, Send returns EAGAIN when the kernel's buffer is full; Receive still waits,
  // because it calls select before each read.
  return fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
}

int Transport::setBlocking() {
  if (sock == -1) return 1;
  // Writes all status flags as 0, so it clears not only O_NONBLOCK but also other changeable ones
  // such as O_APPEND.
  return fcntl(sock, F_SETFL, 0);
}

int Transport::getRcvBufferSize() {
  int v = -1;
  socklen_t l = sizeof v;
  // -1 stands both for no connection and for a failed query. Linux reports twice the size that was
  // set, as it adds room for its own bookkeeping.
  if (sock == -1 || getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &v, &l) != 0) return -1;
  return v;
}

int Transport::getSndBufferSize() {
  int v = -1;
  socklen_t l = sizeof v;
  if (sock == -1 || getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &v, &l) != 0) return -1;
  return v;
}

int Transport::setRcvBufferSize(int size) {
  if (sock == -1) return 1;
  // Passes on setsockopt's own result, so a failure is -1 with the reason in errno, unlike the
  // calls above that return errno itself.
  return setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int Transport::setSndBufferSize(int size) {
  if (sock == -1) return 1;
  return setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}
