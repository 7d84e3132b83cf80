/*
 * Hands out the installed views object, or a static base-class instance while none is set.
 */
#include "VerificationViews.h"

#include <QStandardItemModel>

namespace signdesk {

VerificationViews::~VerificationViews() = default;

QAbstractItemModel* VerificationViews::outlineModel(const QString&, QObject* parent) {
  return new QStandardItemModel(parent);
}

namespace {
VerificationViews standIn;
VerificationViews* current = nullptr;
}  // namespace

VerificationViews& verificationViews() { return current ? *current : standIn; }
// The object is not owned and must outlive its use.
void setVerificationViews(VerificationViews* views) { current = views; }

}  // namespace signdesk
