// The program entry of signdesk: the command-line check, the window, the batch
// hand-over and the event loop, with the one place where an error no workflow
// caught becomes the "Errore" box and the result -1.
#pragma once

#include <QApplication>
#include <QString>

namespace signdesk {

// Catches what leaves an event handler (Qt 6 lets no exception cross its event
// loop): the first error is kept, the loop is ended with -1, and runSigndesk
// destroys the window and shows the message.
class SigndeskApplication : public QApplication {
 public:
  SigndeskApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
  bool failed() const { return failed_; }
  const QString& failure() const { return failure_; }
  // Records an error as notify does (for the stretches outside the loop). The
  // loop is ended only while it runs: an exit asked before it starts would end
  // every later loop at once, the box of the failure included.
  void fail(const QString& message);
  void setLooping(bool on) { looping_ = on; }

 private:
  bool failed_ = false;
  bool looping_ = false;
  QString failure_;
};

// main's body, on an application made from the process arguments. SIGTERM,
// SIGINT and SIGHUP end the run as a close of the window does.
int runSigndesk(SigndeskApplication& app);

// The answer to "--help" and "-h".
extern const char* const kUsage;

// A refusal of the command line or an error that ends the program: said on
// standard error, then in the "Errore" box.
void showFatal(const QString& text);

}  // namespace signdesk
