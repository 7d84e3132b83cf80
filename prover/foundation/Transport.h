// The library's socket object: a TCP client connection (direct or through a
// SOCKS5 proxy, RFC 1928 with the username/password method of RFC 1929), a UDP
// socket (direct or through a SOCKS5 UDP relay), listening TCP and unix-domain
// sockets with a poll over all of them, and exact-length send and receive with a
// time-out. IPv4 only.
//
// Results: 0 success, otherwise an errno value, 1 (not connected, already
// connected, peer closed, no room, name not resolved, SOCKS failure), 9 (a
// descriptor above 1023), 110 (time-out) or a SOCKS5 reply code.
#pragma once

#include <cstdio>
#include <string>

class Buffer;
class Mutex;

class Transport {
 public:
  static const int MAX_DESCRIPTORS = 1024;
  static const int MAX_NO_SOCKS = 20;
  static const int TEXT_FIELD = 128;       // server, user, password: 127 characters
  static const unsigned int UDP_PACKET = 65536;
  static const unsigned int RECEIVE_STEP = 65536;

  Transport();
  // Takes over the other object's connected and UDP sockets and its peer text.
  explicit Transport(Transport* other);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  unsigned char setReuseAddr(unsigned char on);
  bool getReuseAddr() const { return reuseAddr == 1; }
  bool isListening() const { return listenSock != -1; }
  bool isConnected() const { return sock != -1; }
  static bool isDotNotation(const char* host);
  void setTimeout(long seconds) { timeout = seconds; }
  long getTimeout() const { return timeout; }

  int Connect(const char* host, unsigned short port);
  int Connect(const char* path);  // unix-domain stream socket

  int Send(const char* data, unsigned int n);
  int Send(Buffer* b, unsigned int n);
  int Receive(char* data, unsigned int n);
  int Receive(Buffer* b, unsigned int n);
  // Exactly n bytes appended to b (or to text) as Receive does, for a length
  // a peer announced: the storage grows with the bytes that have come (at
  // most doubling what is held, RECEIVE_STEP at first), never to n up front.
  // 1 when the total would not fit in 32 bits.
  int receiveGrowing(Buffer* b, unsigned int n);
  int receiveGrowing(std::string* text, unsigned int n);

  void shutdownConnect();
  void closeListen();
  void closeListenAndConnect();

  int enableListen(unsigned short port, int backlog = 20);
  int enableListen(const char* path, int backlog = 20);
  int acceptConnection();
  static Transport* Poll(int seconds);

  // UDP
  int setUDPSocket(unsigned short localPort);
  int sendTo(const char* host, unsigned short port, Buffer* b, unsigned int n);
  int sendTo(const char* host, unsigned short port, unsigned short localPort, Buffer* b, unsigned int n);
  int sendTo(const char* host, unsigned short port, const unsigned char* data, unsigned int n);
  int sendTo(const char* host, unsigned short port, unsigned short localPort, const unsigned char* data,
             unsigned int n);
  int recvFrom(Buffer* b, unsigned int n, int wait);
  int recvFrom(Buffer* b, unsigned int n, unsigned short localPort, int wait);
  int recvFrom(unsigned char* data, unsigned int n, int wait);
  int recvFrom(unsigned char* data, unsigned int n, unsigned short localPort, int wait);
  unsigned int getLastDatagramLength() const { return lastDatagram; }
  int setSOCKSUDPSocket(unsigned short localPort);

  // Process-wide SOCKS5 settings. setSOCKSProxy stores the server and, when both
  // are given, the credentials, then adds the networks of the local interfaces to
  // the list of networks reached without the proxy. A text longer than its field
  // is refused (false, no proxy).
  static bool setSOCKSProxy(const char* server, unsigned short port, const char* user, const char* password);
  static bool setNoSOCKS(const char* address, const char* mask);
  // Direct access: the settings alone, without the interface scan, and an empty
  // no-SOCKS list (tests reach a loopback proxy with these).
  static bool _setSOCKSServer(const char* server, unsigned short port, const char* user, const char* password);
  static void _clearNoSOCKS();
  static int _noSOCKSCount() { return lastNoSOCKS; }
  // Whether a connection to this dotted/resolved address goes through the proxy.
  static bool _viaSOCKS(const char* host);

  char* getPeer() const;
  FILE* getFilePointer();
  int setNonBlocking();
  int setBlocking();
  int getRcvBufferSize();
  int getSndBufferSize();
  int setRcvBufferSize(int size);
  int setSndBufferSize(int size);
  int _getSocket() const { return sock; }
  // Direct access: takes over a connected stream descriptor (one end of a
  // socketpair in tests); 1 when the object already holds a connection.
  int _useSocket(int fd);

 private:
  int sock;
  int udpSock;
  int listenSock;
  long timeout;
  int reuseAddr;
  char peer[129];
  unsigned int lastDatagram;

  static Mutex* linuxMutex;
  static Transport* so_table[MAX_DESCRIPTORS];
  static char SOCKSServer[TEXT_FIELD];
  static unsigned short SOCKSPort;
  static char SOCKSUsername[TEXT_FIELD];
  static char SOCKSPassword[TEXT_FIELD];
  static unsigned int noSOCKSAddress[MAX_NO_SOCKS];
  static unsigned int noSOCKSNetmask[MAX_NO_SOCKS];
  static int lastNoSOCKS;
  static unsigned int relayAddress;  // network byte order
  static unsigned short relayPort;   // network byte order

  int _connect(const char* host, unsigned short port);
  int _SOCKSAuthenticate();
  int _SOCKSconnect(const char* host, unsigned short port);
  int _sendTo(const char* host, unsigned short port, unsigned short localPort, const unsigned char* data,
              unsigned int n);
  int _sendToSOCKS(const char* host, unsigned short port, unsigned short localPort, const unsigned char* data,
                   unsigned int n);
  int receiveDatagram(unsigned char* data, unsigned int n, bool hasLocalPort, unsigned short localPort, int wait,
                      unsigned int* copied);
  int waitReadable(int fd, long seconds);
  void registerSocket(int fd, bool listening);
  void unregisterSocket(int fd, bool listening);
  static int resolve(const char* host, unsigned int* addresses, int max);
};
