// The verification of the last verified file at a chosen past moment, from the
// "Verifica alla data" cell of a signature row: the date and time dialog, the
// checks against the certificate and the program's start date, and the run with
// CRL checks on (and the relaxed July 2011 level before 1 July 2011).
#pragma once

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QTime>

class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;
class Signdesk;

namespace signdesk {

// The date and time dialog. The editors' values are taken as they are (never
// read back from their displayed texts, whose short formats lose the century
// and the seconds in some locales).
class DataOra : public QDialog {
  Q_OBJECT

 public:
  explicit DataOra(QWidget* parent);
  QDate chosenDate() const { return date_; }
  QTime chosenTime() const { return time_; }

  QDateEdit* dateEdit;
  QTimeEdit* timeEdit;
  QPushButton* pushButton_OK;
  QPushButton* pushButton;
  QLabel* zoneLabel;  // the zone of the proposal and the reading

 public slots:
  void okClicked();
  void rejected();

 private:
  QDate date_;
  QTime time_;
};

// Why a chosen moment cannot be verified; empty when it can. Moments in UTC, as
// the certificate's validity; startDate: the local date the program started.
QString dateCheck(const QDateTime& chosenUtc, const QDate& chosenLocalDate, const QDateTime& certStartUtc,
                  const QDate& certEndUtc, const QDate& startDate);
// The library's verification time: the UTC moment as yyMMddhhmmss.
QByteArray verificationTimeText(const QDateTime& chosenUtc);

void verificaAllaData(Signdesk& w, int row, int column);

}  // namespace signdesk
