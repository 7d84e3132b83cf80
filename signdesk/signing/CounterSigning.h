// Countersigning: the signers of an envelope as the chooser offers them, and the
// card session whose operation adds the user's countersignature to the chosen
// signer, the envelope rewritten in place.
#pragma once

#include "CardSession.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QListWidget;
class QPushButton;
class Signdesk;

// The chooser of the signer to countersign: one row per name, the first chosen
// at the start; with no names only "Annulla" can be pressed. exec() gives 1 for
// "&OK" (the chosen row in chosenRow()), 0 for "&Annulla", Escape or close.
class Cs : public QDialog {
  Q_OBJECT

 public:
  explicit Cs(QWidget* parent);
  void cn(const QStringList& names);
  int chosenRow() const { return row_; }
  QListWidget* list() const { return list_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 public slots:
  void on_currentRowChanged(int row);
  void acceptClicked();
  void rejectClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* createButton(const QString& text, const char* member);
  QListWidget* createListWidget();

  int row_ = -1;
  QListWidget* list_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

namespace signdesk {

// One top-level signer of an envelope: the name shown and its certificate as PEM
// with a final line feed. Countersigners and time-stamp authorities are not
// listed: only the envelope's own signers can be countersigned.
struct EnvelopeSigner {
  QString name;            // getCN of the certificate
  QByteArray certificate;  // PEM, with a final line feed
  int position = -1;       // the SignerInfo's place in the envelope (0 first)
  QByteArray signature;    // its signature value
};

// The signers in SignerInfo order; empty when the file is not a CMS SignedData
// (PEM, base64 or DER) or none of its signers' certificates is in it.
QVector<EnvelopeSigner> envelopeSigners(const QString& path);

struct CounterSignOutcome {
  int result = 0;   // 0 written; -1 stopped before the operation; else the library's result
  QString title;    // the box title for a failure: "ControFirma" for an expired certificate, else "Firma"
  QString message;  // the failure text
};

// The card session with the countersignature of the chosen signer as its
// operation: certPem/keyId is the user's certificate; target is named to the
// library by its position and signature value, never by its certificate alone.
CounterSignOutcome counterSignDoc(const CardSettings& settings, const QString& envelope, const QString& pin,
                                  const QByteArray& certPem, const QByteArray& keyId, const EnvelopeSigner& target,
                                  std::function<void()> expiryNotice, CardLibrary& library = cardLibrary());

// The window's countersigning of the open envelope: refusals in batch mode and
// for an unwritable file, the signer chooser, the awareness notice, the PIN, the
// signer certificate choice and the card session; on success the file is
// verified again.
void counterSignOpenFile(Signdesk& w);

}  // namespace signdesk
