/*
 * Runs HTTP exchanges over Qt's asynchronous network classes and makes them look like blocking
 * calls. HttpsWindow drives one request and ends it through finish, which posts a single
 * completion event; SyncHttps waits for that event in a nested event loop and copies the results.
 * httpsExchange packs them into an outcome, which deliverReply turns into a C buffer and a return
 * code. kvGet is a separate, simpler download to a file. Both routes share the process-wide trust
 * anchors and time-out, and need a running Qt application object.
 */
#include "HttpsClient.h"

#include <cstring>

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include "AtomicFile.h"
#include "KvState.h"
#include "SignState.h"

using kvsign::logLine;

namespace {

QString g_trustAnchors;
int g_timeoutMs = 60000;
const long kReplyCapacity = 4096;  // what the programs pass for time-stamp replies, when no capacity is given

QString text8(const char* s) { return s ? QString::fromLocal8Bit(s) : QString(); }

int portNumber(const QString& text) {
  // Decimal text; 0 when it is not a number (as the settings give it).
  bool ok = false;
  int port = text.trimmed().toInt(&ok);
  // " 8080 " gives 8080, while "70000", "0" and "abc" all give 0.
  return ok && port > 0 && port < 65536 ? port : 0;
}

// System CA certificates plus the configured trust anchors.
QSslConfiguration tlsConfiguration(const QString& caFolder) {
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.setProtocol(QSsl::SecureProtocols);
  conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
  QList<QSslCertificate> extra;
  // Each entry may be a folder, of which the *.pem files are loaded, or a single PEM file. One
  // that yields nothing is logged and the connection still goes ahead with the remaining
  // certificates.
  for (const QString& path : {g_trustAnchors, caFolder}) {
    if (path.isEmpty()) continue;
    QFileInfo info(path);
    QList<QSslCertificate> found =
        info.isDir() ? QSslCertificate::fromPath(QDir(path).filePath("*.pem"), QSsl::Pem,
                                                 QSslCertificate::PatternSyntax::Wildcard)
                     : QSslCertificate::fromPath(path, QSsl::Pem);
    if (found.isEmpty())
      logLine("HttpsWindow", QString("Errore nell'esecuzione della addDefaultCaCertificates: %1").arg(path));
    extra += found;
  }
  if (!extra.isEmpty()) conf.addCaCertificates(extra);
  return conf;
}

QNetworkProxy makeProxy(const QString& host, int port, const QString& user, const QString& password) {
  // An explicit NoProxy means a direct connection, rather than whatever proxy the application has
  // set as its default.
  if (host.isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
  QNetworkProxy proxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port));
  if (!user.isEmpty()) {
    proxy.setUser(user);
    proxy.setPassword(password);
  }
  return proxy;
}

QString sslErrorText(const QSslError& error) {
  if (error.error() == QSslError::SelfSignedCertificateInChain) {
    QSslCertificate c = error.certificate();
    auto issuer = [&](QSslCertificate::SubjectInfo what) { return c.issuerInfo(what).join(" "); };
    // All eight values go into one arg call, which replaces them in a single pass; chained calls
    // would also expand a "%1" that happened to occur inside a certificate field.
    return QString("Non è possibile confermare l'identità del computer HOST: \n") +
           QString("Organization %1 OrganizationalUnitName %2 Common Name %3 Country %4 Locality %5 "
                   "State or Province %6 Not valid before %7 Not valid after %8")
               .arg(issuer(QSslCertificate::Organization), issuer(QSslCertificate::OrganizationalUnitName),
                    issuer(QSslCertificate::CommonName), issuer(QSslCertificate::CountryName),
                    issuer(QSslCertificate::LocalityName), issuer(QSslCertificate::StateOrProvinceName),
                    c.effectiveDate().toString("dd/MM/yyyy hh:mm:ss"),
                    c.expiryDate().toString("dd/MM/yyyy hh:mm:ss"));
  }
  return QString("<p>") + "Errore nella connessione SSL: " + error.errorString();
}

}  // namespace

void kvSetHttpsTrustAnchors(const char* path) { g_trustAnchors = text8(path); }

// Zero or a negative value restores the default of 60 seconds. The value is read whenever a timer
// starts, so a change also affects an exchange already under way at its next restart.
void kvSetHttpsTimeout(int milliseconds) { g_timeoutMs = milliseconds > 0 ? milliseconds : 60000; }

HttpsWindow::HttpsWindow(QObject* notifyTarget, const QString& method, const QUrl& url, const QString& httpUser,
                         const QString& httpPassword, const QString& proxyHost, int proxyPort,
                         const QString& proxyUser, const QString& proxyPassword, const QString& caFolder,
                         const QByteArray& body)
    : notifyTarget_(notifyTarget),
      url_(url),
      method_(method),
      httpUser_(httpUser),
      httpPassword_(httpPassword),
      body_(body),
      proxyHost_(proxyHost),
      proxyPort_(proxyPort),
      proxyUser_(proxyUser),
      proxyPassword_(proxyPassword),
      caFolder_(caFolder) {
  errorText = QString("");
  stage_ = qEnvironmentVariable("STAGE");
  // The account password travels in the form: the exchange is always TLS, on the
  // URL's own port (443 when it names none).
  url_.setScheme("https");
}

HttpsWindow::~HttpsWindow() {
  // The signals are cut first because abort makes the reply emit finished, which would call back
  // into an object being destroyed. The reply goes before its manager, which is its parent and
  // would otherwise delete it as well.
  if (reply_) {
    reply_->disconnect(this);
    if (!reply_->isFinished()) reply_->abort();
    delete reply_;
  }
  delete manager_;
}

// Starts the exchange and returns at once; results are valid only after the completion event. Even
// the early failure here goes through finish, so the waiting side has just one way to learn of the
// end.
void HttpsWindow::doit() {
  if (!QSslSocket::supportsSsl()) {
    logLine("Secure Socket Client", "This system does not support OpenSSL.");
    failure = KVE_SERVICE_CONNECTION;
    finish();
    return;
  }
  manager_ = new QNetworkAccessManager(this);
  manager_->setProxy(makeProxy(proxyHost_, proxyPort_, proxyUser_, proxyPassword_));
  QObject::connect(manager_, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                   [this](const QNetworkProxy&, QAuthenticator* auth) {
                     // Offer the credentials once; a second challenge means they were refused.
                     if (proxyAuthTried_ || proxyUser_.isEmpty()) return;
                     proxyAuthTried_ = true;
                     auth->setUser(proxyUser_);
                     auth->setPassword(proxyPassword_);
                   });

  QUrl target = url_;
  target.setQuery(QString());  // only the path is sent
  if (target.path().isEmpty()) target.setPath("/");
  QNetworkRequest request(target);
  request.setSslConfiguration(tlsConfiguration(caFolder_));
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // Redirects are not followed: a 302 comes back as an ordinary response with that status, and the
  // credentials are not sent on to another address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Sent with the first request instead of after a 401 challenge. User "a" with password "b" gives
  // "Basic YTpi".
  if (!httpUser_.isEmpty()) {
    request.setRawHeader("Authorization",
                         "Basic " + (httpUser_ + ":" + httpPassword_).toUtf8().toBase64());
  }
  // The comparison ignores case. Anything other than POST is sent as GET, and the body is then not
  // used.
  if (method_.toUpper() == "POST") {
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    reply_ = manager_->post(request, body_);
  } else {
    logLine("HttpsWindow", target.path());
    reply_ = manager_->get(request);
  }
  QObject::connect(reply_, &QNetworkReply::encrypted, this, [this]() { socketEncrypted(); });
  QObject::connect(reply_, &QNetworkReply::sslErrors, this,
                   [this](const QList<QSslError>& errors) { sslErrors(errors); });
  QObject::connect(reply_, &QNetworkReply::finished, this, [this]() { requestFinished(); });

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, this, [this]() { timeOut(); });
  // This first period covers connecting and the handshake. As socketEncrypted starts it afresh, an
  // exchange with the default of 60000 can take close to two minutes.
  timer_->start(g_timeoutMs);
}

void HttpsWindow::socketEncrypted() {
  // The handshake is done: the request gets a time-out of its own.
  if (timer_ && !ended_) timer_->start(g_timeoutMs);
}

void HttpsWindow::sslErrors(const QList<QSslError>& errors) {
  // Certificate errors always refuse the connection: the form carries the
  // account password. STAGE "SV"/"TS" accepts no certificate error either; test
  // set-ups give the client a trust anchor instead.
  QString upper = stage_.toUpper();
  if (upper == "SV" || upper == "TS") {
    QStringList texts;
    for (const QSslError& e : errors) texts << e.errorString();
    logLine("HttpsWindow::sslErrors", texts.join(", "));
  }
  if (timer_) timer_->stop();
  // With several errors each is logged, but errorText keeps only the last.
  for (const QSslError& e : errors) {
    errorText = QString("https error: %1").arg(sslErrorText(e));
    logLine("HttpsWindow::sslErrors", errorText);
  }
  status = 1;
  failure = KVE_SERVICE_CONNECTION;
  // Makes requestFinished and timeOut return at once if they are still called. finish still does
  // its work, since it also looks at notifyTarget_, which is not yet cleared.
  ended_ = true;  // the reply's own finish carries no response now
  finish();
}

void HttpsWindow::requestFinished() {
  if (ended_ || !reply_) return;
  if (timer_) timer_->stop();
  QVariant code = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // The status attribute tells an HTTP answer from a transport failure. A 404 therefore counts as
  // a response with status 0, and deliverReply turns it down later.
  if (code.isValid()) {
    // A response arrived, whatever its HTTP status: the caller judges the status.
    httpStatus = code.toInt();
    response = reply_->readAll();
    status = 0;
    errorText = QString();
  } else {
    logLine("httpRequestFinished", "error");
    logLine("httpRequestFinished", reply_->errorString());
    switch (reply_->error()) {
      case QNetworkReply::HostNotFoundError:
      case QNetworkReply::ProxyNotFoundError:
        failure = KVE_SERVICE_HOST;
        break;
      case QNetworkReply::ConnectionRefusedError:
      case QNetworkReply::TimeoutError:
      case QNetworkReply::SslHandshakeFailedError:
      case QNetworkReply::TemporaryNetworkFailureError:
      case QNetworkReply::NetworkSessionFailedError:
      case QNetworkReply::ProxyConnectionRefusedError:
      case QNetworkReply::ProxyConnectionClosedError:
      case QNetworkReply::ProxyTimeoutError:
      case QNetworkReply::ProxyAuthenticationRequiredError:
      case QNetworkReply::UnknownNetworkError:
      case QNetworkReply::UnknownProxyError:
        failure = KVE_SERVICE_CONNECTION;
        break;
      default:
        // Everything not listed, such as a connection closed by the server halfway, counts as a
        // bad reply.
        failure = KVE_SERVICE_REPLY;
    }
    response.clear();
    // Stays 0 although the exchange failed: the empty response makes deliverReply return -1, and
    // failure carries the cause.
    status = 0;
    errorText = QString();
  }
  finish();
}

void HttpsWindow::timeOut() {
  if (ended_) return;
  if (timer_) timer_->stop();
  logLine("HttpsWindow", "timeout");
  status = 1;
  // By contrast with a transport failure, status is 1 here, so deliverReply hands back the empty
  // errorText and not a body.
  failure = KVE_SERVICE_REPLY;
  errorText = QString("");
  response.clear();
  finish();
}

void HttpsWindow::finish() {
  // Testing ended_ alone would be wrong, because sslErrors sets it before calling here and the
  // event would never be posted.
  if (ended_ && notifyTarget_ == nullptr) return;
  ended_ = true;
  if (reply_) {
    // Disconnecting before abort keeps the finished signal that abort emits from re-entering
    // requestFinished.
    reply_->disconnect(this);
    if (!reply_->isFinished()) reply_->abort();
  }
  if (notifyTarget_) {
    // Posted, not sent, so the receiver runs after the current network handler has returned. Qt
    // takes ownership of the event and deletes it.
    QCoreApplication::postEvent(notifyTarget_, new QEvent(kDoneEvent));
    notifyTarget_ = nullptr;  // one completion event per exchange
  }
}

SyncHttps::SyncHttps(const QString& method, const QString& url, const QString& httpUser,
                     const QString& httpPassword, const QString& proxyHost, const QString& proxyUser,
                     const QString& proxyPassword, const QString& proxyPort, const QString& caFolder,
                     const QByteArray& body) {
  window_ = new HttpsWindow(this, method, QUrl(url), httpUser, httpPassword, proxyHost, portNumber(proxyPort),
                            proxyUser, proxyPassword, caFolder, body);
  // The request starts in the constructor. Its completion event waits in the queue until an event
  // loop runs, so nothing is lost before doit is called.
  window_->doit();
}

SyncHttps::~SyncHttps() {
  delete window_;
  delete loop_;
}

void SyncHttps::doit() {
  // If another event loop has already delivered the completion, no second event would come and
  // exec would never return.
  if (ended_) return;
  // The nested loop goes on serving the application's other events, so callers can be re-entered
  // while they wait here.
  loop_ = new QEventLoop;
  loop_->exec();
}

bool SyncHttps::event(QEvent* e) {
  if (e->type() != HttpsWindow::kDoneEvent) return QObject::event(e);
  errorText = window_->errorText;
  status = window_->status;
  httpStatus = window_->httpStatus;
  failure = window_->failure;
  int zero = window_->response.indexOf('\0');
  // The reply is treated as C text: "OK", a zero byte and "xx" comes out as "OK".
  replyBytes = zero >= 0 ? window_->response.left(zero) : window_->response;
  ended_ = true;
  // loop_ is still null when the event arrives before doit.
  if (loop_) loop_->exit(0);
  return true;
}

namespace kvsign {

HttpsOutcome httpsExchange(const QString& method, const QString& url, const QString& httpUser,
                           const QString& httpPassword, const QByteArray& body, const QString& proxyHost,
                           const QString& proxyUser, const QString& proxyPassword, const QString& proxyPort) {
  HttpsOutcome outcome;
  outcome.host = QUrl(url).host();
  if (!QCoreApplication::instance()) {
    logLine("kvHTTPS", "no Qt application object");
    outcome.failure = KVE_SERVICE_CONNECTION;
    return outcome;
  }
  // The CA folder is passed empty, so the only extra certificates are those set through
  // kvSetHttpsTrustAnchors.
  SyncHttps sync(method, url, httpUser, httpPassword, proxyHost, proxyUser, proxyPassword, proxyPort, QString(),
                 body);
  sync.doit();
  outcome.status = sync.status;
  outcome.httpStatus = sync.httpStatus;
  outcome.body = sync.replyBytes;
  outcome.errorText = sync.errorText;
  outcome.failure = sync.failure;
  return outcome;
}

void setTransportError(const HttpsOutcome& outcome) {
  // A response without a body is a reply that failed too.
  uint64_t code = outcome.failure ? outcome.failure : KVE_SERVICE_REPLY;
  kvSetErr(code, outcome.host.toStdString());
}

void logTransportFailure(const HttpsOutcome& outcome) {
  if (outcome.status != 0) {
    logLine("kvHTTPS", QString::number(outcome.status));
    logLine("kvHTTPS", outcome.errorText);
  } else if (outcome.body.isEmpty()) {
    logLine("kvHTTPS", "out.length() == 0");
  }
}

int deliverReply(const HttpsOutcome& outcome, char* reply, long* replyLen, long capacity) {
  auto put = [&](const QByteArray& bytes) -> bool {
    // Room is kept for the terminating zero: a capacity of 4096 takes at most 4095 bytes. A longer
    // reply is refused as a whole and never cut short, leaving an empty string and length 0.
    if (static_cast<long>(bytes.size()) >= capacity) {
      logLine("kvHTTPS", QString("reply too long: %1 bytes").arg(bytes.size()));
      if (reply && capacity > 0) reply[0] = '\0';
      if (replyLen) *replyLen = 0;
      return false;
    }
    // QByteArray keeps a zero after its data, so copying one byte more brings the terminator
    // along.
    if (reply) std::memcpy(reply, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    if (replyLen) *replyLen = bytes.size();
    return true;
  };
  if (outcome.status != 0) {
    put(outcome.errorText.toUtf8());
    logTransportFailure(outcome);
    return -1;
  }
  if (outcome.body.isEmpty()) {
    if (replyLen) *replyLen = 0;
    logTransportFailure(outcome);
    return -1;
  }
  if (!put(outcome.body)) return -1;
  // Any status but 200 fails, including other 2xx codes, though by now the body is already in the
  // caller's buffer.
  if (outcome.httpStatus != 200) {
    // The body is handed back (it may carry the service's ERRNO=/DESCR=), but an
    // error page is never a success.
    logLine("kvHTTPS", QString("HTTP status %1").arg(outcome.httpStatus));
    return -1;
  }
  return 0;
}

}  // namespace kvsign

// *replyLen is the capacity on entry and the length on return, so a caller that reuses the
// variable must set it again before each call. The body is read as zero-terminated text, and null
// arguments count as empty.
int kvHTTPS(const char* method, const char* url, const char* httpUser, const char* httpPassword,
            const char* body, const char* proxyHost, const char* proxyUser, const char* proxyPassword,
            const char* proxyPort, char* reply, long* replyLen) {
  QByteArray bodyBytes(body ? body : "");
  kvsign::HttpsOutcome outcome =
      kvsign::httpsExchange(text8(method), text8(url), text8(httpUser), text8(httpPassword), bodyBytes,
                            text8(proxyHost), text8(proxyUser), text8(proxyPassword), text8(proxyPort));
  // The caller's capacity comes in *replyLen; without one, the programs' buffers.
  long capacity = replyLen && *replyLen > 0 ? *replyLen : kReplyCapacity;
  return kvsign::deliverReply(outcome, reply, replyLen, capacity);
}

int kvGet(const char* url, const char* proxyHost, const char* proxyUser, const char* proxyPassword,
          const char* proxyPort, const char* outFile) {
  if (!QCoreApplication::instance() || !url || !outFile || !*outFile) {
    logLine("kvGet", "reply->error()");
    return -1;
  }
  QEventLoop loop;
  QNetworkAccessManager manager;
  manager.setProxy(makeProxy(text8(proxyHost), portNumber(text8(proxyPort)), text8(proxyUser),
                             text8(proxyPassword)));
  QNetworkRequest request{QUrl(text8(url))};
  request.setSslConfiguration(tlsConfiguration(QString()));
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  QNetworkReply* reply = manager.get(request);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A stalled server would otherwise hold the caller for ever: the same time-out
  // as the time-stamp exchange, restarted whenever data arrives.
  QTimer timer;
  timer.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&timer, &QTimer::timeout, &loop, [&]() {
    // The flag is set before abort, which emits finished and so ends the loop; the check after the
    // loop then reports failure.
    timedOut = true;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &timer, [&](qint64, qint64) { timer.start(g_timeoutMs); });
  timer.start(g_timeoutMs);
  // If the reply had already finished, its quit would have come before the loop started, and exec
  // would wait with nothing left to end it.
  if (!reply->isFinished()) loop.exec();
  timer.stop();
  // Qt reports HTTP errors such as 404 here too, so an error page is never written to the output
  // file.
  if (timedOut || reply->error() != QNetworkReply::NoError) {
    logLine("kvGet", "reply->error()");
    delete reply;
    return -1;
  }
  QByteArray data = reply->readAll();
  // The bytes are held in data by now, and the reply has to go before the local manager that is
  // its parent.
  delete reply;
  AtomicFile out(outFile);
  if (!out.open() || !out.write(data.constData(), static_cast<size_t>(data.size())) || !out.commit()) return -1;
  return 0;
}
