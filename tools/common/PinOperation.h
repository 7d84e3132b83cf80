// The PIN programs without their windows: the order in which the three entries
// are checked, and the device sequence that follows (open, login, change), each
// ending in the one box the dialog shows.
#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QString>

#include <optional>

namespace tools {

enum class PinKind { PinChange, PukChange, PinUnblock };

struct Outcome {
  QMessageBox::Icon icon = QMessageBox::Critical;
  QString title;
  QString text;
  QMessageBox::StandardButton button = QMessageBox::Ok;
  bool done = false;  // success: the dialog closes after the box
};

// The checks on the three trimmed entries, in their fixed order; nothing when
// all pass.
std::optional<Outcome> checkEntries(PinKind kind, const QString& current, const QString& fresh,
                                    const QString& repeated);

// The library calls of the sequence; tests put a recording double in.
class CardDevice {
 public:
  virtual ~CardDevice() = default;
  virtual int openToken(const QByteArray& module, unsigned long slot) = 0;
  virtual int openCard(const QByteArray& reader, const QByteArray& atrTable) = 0;
  virtual int login(const QByteArray& pin) = 0;
  virtual int loginSO(const QByteArray& puk) = 0;
  virtual int setPin(const QByteArray& oldPin, const QByteArray& newPin) = 0;
  virtual int initPin(const QByteArray& newPin) = 0;
  virtual void finalize() = 0;
  virtual void lastError(QByteArray& text, long& number) = 0;
};

// The smart-card library compiled into the program.
class KvDevice : public CardDevice {
 public:
  int openToken(const QByteArray& module, unsigned long slot) override;
  int openCard(const QByteArray& reader, const QByteArray& atrTable) override;
  int login(const QByteArray& pin) override;
  int loginSO(const QByteArray& puk) override;
  int setPin(const QByteArray& oldPin, const QByteArray& newPin) override;
  int initPin(const QByteArray& newPin) override;
  void finalize() override;
  void lastError(QByteArray& text, long& number) override;
};

// Where the device is: module path and slot (token mode when the path is not
// empty), else reader name and ATR table.
struct DeviceChoice {
  QString module;
  unsigned long slot = 0;
  QByteArray reader;
  QString atrTable;
};

// The device part of the operation (the entries already passed checkEntries).
// Every path after a successful opening finalizes the library.
Outcome runDevice(PinKind kind, const DeviceChoice& where, const QString& current, const QString& fresh,
                  CardDevice& device);

}  // namespace tools
