// Synchronous HTTPS client of the time-stamping service and the download call.
// Both block their caller while a local Qt event loop delivers the thread's
// events; a Qt application object must exist. Neither starts a thread.
#pragma once

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Posts a form (or sends a GET) and waits for the answer. 0 when a response with
// HTTP status 200 and a non-empty body was received: the body goes to reply with
// a terminating zero and its length to replyLen. The buffer's capacity comes in
// *replyLen (4096 when it is 0 or less); a body that does not fit is refused.
// -1 otherwise: for another HTTP status the body is still handed back so the
// caller can read the service's ERRNO=/DESCR=; for a refused TLS connection
// reply holds the "https error: ..." text.
KV_EXPORT int kvHTTPS(const char* method, const char* url, const char* httpUser, const char* httpPassword,
            const char* body, const char* proxyHost, const char* proxyUser, const char* proxyPassword,
            const char* proxyPort, char* reply, long* replyLen);

// Downloads url into outFile (written beside it and renamed when complete).
// 0 / -1.
KV_EXPORT int kvGet(const char* url, const char* proxyHost, const char* proxyUser, const char* proxyPassword,
          const char* proxyPort, const char* outFile);

// Trust anchors for every HTTPS connection of the library, in addition to the
// system's CA certificates: a PEM file, or a folder whose *.pem files are read.
// Null or empty: the system's CA certificates only. Certificate checks are never
// switched off.
KV_EXPORT void kvSetHttpsTrustAnchors(const char* path);
// The time-out of one phase of an exchange (connection and handshake, then the
// request), 60,000 ms unless set; values below 1 restore the default.
KV_EXPORT void kvSetHttpsTimeout(int milliseconds);

namespace kvsign {

// The outcome of one exchange, for the library's own callers.
struct HttpsOutcome {
  int status = 1;         // 0 when a response was received
  int httpStatus = 0;     // the response's HTTP status
  QByteArray body;        // the response body, up to its first zero byte
  QString errorText;      // "https error: ..." for a refused TLS connection
  // Without a usable response: the library code of what failed (the service's
  // host, the connection, the reply) and the host, for kvSetErr.
  uint64_t failure = 0;
  QString host;
};

// Sets the library's error for an exchange that brought no usable reply; the
// code says what failed, its detail names the host.
void setTransportError(const HttpsOutcome& outcome);

HttpsOutcome httpsExchange(const QString& method, const QString& url, const QString& httpUser,
                           const QString& httpPassword, const QByteArray& body, const QString& proxyHost,
                           const QString& proxyUser, const QString& proxyPassword, const QString& proxyPort);

// The log lines of an exchange that brought no response body.
void logTransportFailure(const HttpsOutcome& outcome);

// Copies an outcome into a caller's reply buffer of `capacity` bytes with the
// rules of kvHTTPS; returns its result.
int deliverReply(const HttpsOutcome& outcome, char* reply, long* replyLen, long capacity);

}  // namespace kvsign

// Drives one exchange: TLS connection, request, time-out. Ends exactly once, by
// posting the completion event to its notify target.
class HttpsWindow : public QObject {
 public:
  static const QEvent::Type kDoneEvent = static_cast<QEvent::Type>(4242);

  HttpsWindow(QObject* notifyTarget, const QString& method, const QUrl& url, const QString& httpUser,
              const QString& httpPassword, const QString& proxyHost, int proxyPort, const QString& proxyUser,
              const QString& proxyPassword, const QString& caFolder, const QByteArray& body);
  ~HttpsWindow() override;
  void doit();

  QByteArray response;
  QString errorText;
  int status = 1;
  int httpStatus = 0;
  uint64_t failure = 0;  // the library code of what failed, when no response came

 private:
  void requestFinished();
  void timeOut();
  void socketEncrypted();
  void sslErrors(const QList<QSslError>& errors);
  void finish();

  QObject* notifyTarget_;
  QUrl url_;
  QString method_, httpUser_, httpPassword_;
  QByteArray body_;
  QString proxyHost_;
  int proxyPort_;
  QString proxyUser_, proxyPassword_, caFolder_, stage_;
  QTimer* timer_ = nullptr;
  QNetworkAccessManager* manager_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  bool ended_ = false;
  bool proxyAuthTried_ = false;
};

// Runs a local event loop until its HttpsWindow reports completion.
class SyncHttps : public QObject {
 public:
  SyncHttps(const QString& method, const QString& url, const QString& httpUser, const QString& httpPassword,
            const QString& proxyHost, const QString& proxyUser, const QString& proxyPassword,
            const QString& proxyPort, const QString& caFolder, const QByteArray& body);
  ~SyncHttps() override;
  void doit();
  bool event(QEvent* e) override;

  QByteArray replyBytes;
  QString errorText;
  int status = 1;
  int httpStatus = 0;
  uint64_t failure = 0;

 private:
  QEventLoop* loop_ = nullptr;
  HttpsWindow* window_ = nullptr;
  bool ended_ = false;
};
