// The shell's one guard around an operation: while a card session or a request
// to a service runs (some of them run a local event loop, and a window-modal
// progress dialog can be closed), the window starts nothing else: its menus,
// toolbars and result area are disabled, drops are refused, the action slots
// return at once, and a close is held until the operation ends. Guards nest;
// the outermost one restores the window.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class Signdesk;

namespace signdesk {

class OperationGuard {
 public:
  explicit OperationGuard(Signdesk& window);
  ~OperationGuard();
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;

  // An operation of this window is running.
  static bool active(const Signdesk& window);

 private:
  Signdesk& window_;
  bool outermost_;
  bool acceptedDrops_ = false;
  QList<QPointer<QWidget>> disabled_;  // what the guard disabled, to enable again
};

}  // namespace signdesk
