// The account's time-stamp credit: the service's CONTA-MARCA answer read into
// the counts still available and already used.
#pragma once

#include <QByteArray>
#include <QString>

class Signdesk;

namespace signdesk {

struct CreditCounts {
  bool found = false;  // both "disponibili" and "consumate" present
  QString available, used;  // exactly as they stand in the reply, separators included
};
// The counts of a reply text (up to its first zero byte).
CreditCounts parseCredit(const QByteArray& reply);
// The rich text of the information box.
QString creditText(const CreditCounts& counts);

// The menu slot: asks the service and shows the counts or the failure.
void dispTS(Signdesk& w);

}  // namespace signdesk
