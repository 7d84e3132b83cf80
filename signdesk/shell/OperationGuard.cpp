/*
 * Counts the operations running on the window and lets the guard that found the count at zero
 * freeze the controls and later release them.
 */
#include "OperationGuard.h"

#include "Signdesk.h"

#include <QMenuBar>
#include <QToolBar>

namespace signdesk {

OperationGuard::OperationGuard(Signdesk& window) : window_(window), outermost_(window.operationsRunning == 0) {
  ++window_.operationsRunning;
  if (!outermost_) return;
  QList<QWidget*> controls{window_.menuBar(), window_.centralWidget()};
  for (QToolBar* bar : window_.findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) controls << bar;
  for (QWidget* c : controls) {
    // A control that was already disabled is skipped, so the destructor does not enable it.
    if (!c || !c->isEnabled()) continue;
    c->setEnabled(false);
    // Kept as a weak pointer, because replacing the central widget deletes the old one.
    disabled_ << c;
  }
  acceptedDrops_ = window_.acceptDrops();
  window_.setAcceptDrops(false);
}

OperationGuard::~OperationGuard() {
  // The count drops first, since closeEvent refuses a close while it is above zero.
  --window_.operationsRunning;
  if (!outermost_) return;
  // A result area the operation put up meanwhile is enabled already.
  for (const QPointer<QWidget>& c : disabled_)
    if (c) c->setEnabled(true);
  window_.setAcceptDrops(acceptedDrops_);
  if (window_.closePending) {
    window_.closePending = false;
    window_.close();
  }
}

bool OperationGuard::active(const Signdesk& window) { return window.operationsRunning > 0; }

}  // namespace signdesk
