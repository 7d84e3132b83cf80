/*
 * Asks the stamping service how many time stamps the account has left and has used, and shows the
 * two counts. dispTS makes sure of the account, calls the library into a fixed buffer, cuts the
 * reply at its first zero byte and passes it to parseCredit and creditText. A failed call and a
 * reply without the two key words give the same text, the first as an error and the second as a
 * warning.
 */
#include "TimeStampCredit.h"

#include "OperationGuard.h"
#include "Services.h"
#include "Signdesk.h"
#include "TimeStampAccount.h"
#include "TimeStamping.h"

#include <QApplication>

#include <TimeStampClient.h>

#include <vector>

namespace signdesk {

CreditCounts parseCredit(const QByteArray& replyBytes) {
  const QString reply = QString::fromLatin1(replyBytes.constData());  // up to the first zero byte
  CreditCounts c;
  const int available = static_cast<int>(reply.indexOf(QLatin1String("disponibili")));
  const int used = static_cast<int>(reply.indexOf(QLatin1String("consumate")));
  // Both words are needed; with one missing, found stays false and the texts stay empty.
  if (available < 0 || used < 0) return c;
  c.found = true;
  // 11 is the length of "disponibili" and the 9 below that of "consumate". For "disponibili:12
  // consumate:3" the words start at 0 and 15, so available is the 4 characters from 11, ":12 ",
  // and used is ":3" from 24.
  const int from = available + 11;
  // "consumate" before "disponibili": the available count runs to the end.
  c.available = used >= from ? reply.mid(from, used - from) : reply.mid(from);
  c.used = reply.mid(used + 9);
  return c;
}

QString creditText(const CreditCounts& c) {
  return QStringLiteral(
             "<html><table border=0><tr><td><FONT color=#0055ff><b><font size=-2><h1 align=left>Marche "
             "Disponibili: </h1></b></td></font>") +
         QStringLiteral("<td><b><h1 align=right>") + c.available + QStringLiteral("</td></b></h1>") +
         QStringLiteral("<tr><td><FONT color=#0055ff><b><h1 align=left>Marche Consumate: </h1></b></td></font>") +
         QStringLiteral("<td><b><h1 align=right>") + c.used + QStringLiteral("</td></b></h1></font></html>");
}

void dispTS(Signdesk& w) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (getUserNamePwdMark(w) != 0) return;  // the prompt has restored the cursor
  const QByteArray url = stampServiceUrl(w).toLatin1(), user = w.user.toLatin1(), pwd = w.pwd.toLatin1(),
                   host = w.nameProxy.toLatin1(), proxyUser = w.userProxy.toLatin1(),
                   proxyPwd = w.pwdProxy.toLatin1(), port = w.portProxy.toLatin1();
  // Room for any reply the service gives: the capacity goes in with the length.
  std::vector<char> reply(kStampReplySize, 0);
  long length = kStampReplySize;
  int result;
  {
    // The guard ends with this block, before a message box opens.
    OperationGuard guard(w);
    result = kvGetMarksAvailibility(url.constData(), user.constData(), pwd.constData(), host.constData(),
                                    proxyUser.constData(), proxyPwd.constData(), port.constData(), reply.data(),
                                    &length);
  }
  QApplication::restoreOverrideCursor();
  const QString title = QObject::tr("Disponibilità Marche Temporali");
  const QString failure = QObject::tr("Impossibile determinare le Marche Temporali disponibili");
  if (result != 0) {
    prompts().message(&w, Prompts::Critical, title, failure);
    return;
  }
  // Makes sure of a zero byte inside the buffer, since the text below is read up to the first one.
  reply.back() = 0;
  const CreditCounts counts = parseCredit(QByteArray(reply.data()));
  if (!counts.found) {
    prompts().message(&w, Prompts::Warning, title, failure);
    return;
  }
  prompts().message(&w, Prompts::Information, QObject::tr("Disponibilità Marche Temporali    "), creditText(counts));
}

}  // namespace signdesk
