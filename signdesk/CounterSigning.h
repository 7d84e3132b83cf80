// Countersigning: the signers of an envelope as the chooser offers them, and the
// card session whose operation adds the user's countersignature to the chosen
// signer, the envelope rewritten in place.
#pragma once

#include "CardSession.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace signdesk {

// One top-level signer of an envelope: the name shown and its certificate as PEM
// with a final line feed. Countersigners and time-stamp authorities are not
// listed: only the envelope's own signers can be countersigned.
struct EnvelopeSigner {
  QString name;
  QByteArray certificate;
};

// The signers in SignerInfo order; empty when the file is not a CMS SignedData
// (PEM, base64 or DER) or none of its signers' certificates is in it.
QVector<EnvelopeSigner> envelopeSigners(const QString& path);

struct CounterSignOutcome {
  int result = 0;   // 0 written; -1 stopped before the operation; else the library's result
  QString title;    // the box title for a failure: "ControFirma" for an expired certificate, else "Firma"
  QString message;  // the failure text
};

// The card session with kvAddCounterSignLite as its operation: certPem/keyId is
// the user's certificate, target the chosen signer's certificate.
CounterSignOutcome counterSignDoc(const CardSettings& settings, const QString& envelope, const QString& pin,
                                  const QByteArray& certPem, const QByteArray& keyId, const QByteArray& target,
                                  std::function<void()> expiryNotice, CardLibrary& library = cardLibrary());

}  // namespace signdesk
