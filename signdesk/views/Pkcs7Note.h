// The note on a plain PKCS#7 signature verified after 30 June 2011, given on a
// click on its verdict: valid only when applied before 1 July 2011.
#pragma once

#include <QDate>
#include <QString>

class Signdesk;

namespace signdesk {

enum class Pkcs7Answer {
  None,       // not such a verdict: nothing happens
  Ok,         // a good document time stamp up to 30/06/2011 proves it
  Ko,         // no stamp, and the certificate starts after 30/06/2011
  Undecided,  // the evidence does not settle it
};

struct Pkcs7Evidence {
  bool hasStamp = false;   // the time-stamp table has a row
  QString stampVerdict;    // column 0 of its first row
  QString stampDate;       // column 3 of its first row
  QDate certificateStart;  // invalid when it does not read
};

Pkcs7Answer pkcs7Answer(const QString& verdict, int column, const Pkcs7Evidence& evidence);
// The ten characters of a time-stamp table date, " (UTC Time)" removed.
QString stampDay(const QString& stampCell);

// The slot: reads the tables, answers, and on Ok rewrites the verdict cell.
void esitoPkcs7(Signdesk& w, int row, int column);

}  // namespace signdesk
