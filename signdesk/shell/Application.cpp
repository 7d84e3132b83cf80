#include "Application.h"

#include "CommandLine.h"
#include "Exception.h"
#include "Globals.h"
#include "Services.h"
#include "Signdesk.h"

#include <cstdio>
#include <memory>

namespace signdesk {
namespace {
const char* const kGeneric = "Errore generico nell'esecuzione dell'applicazione";
}

bool SigndeskApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const Exception& e) {
    fail(e.getMessage());
  } catch (...) {
    fail(QString::fromLatin1(kGeneric));
  }
  return true;
}

void SigndeskApplication::fail(const QString& message) {
  if (!failed_) {
    failed_ = true;
    failure_ = message;
  }
  if (looping_) exit(-1);
}

int runSigndesk(SigndeskApplication& app) {
  startProgramClock();
  const QStringList args = QCoreApplication::arguments();
  const CommandLineCheck check = checkCommandLine(args);
  if (!check.ok) {
    prompts().message(nullptr, Prompts::Critical, QStringLiteral("Errore"), check.message);
    return -1;
  }
  std::unique_ptr<Signdesk> window;
  int result = 0;
  try {
    window = std::make_unique<Signdesk>();
    window->show();
    if (args.size() > 1) window->openParametric(args);
    if (!app.failed()) {
      app.setLooping(true);
      result = app.exec();
      app.setLooping(false);
    }
    window.reset();
  } catch (const Exception& e) {
    app.fail(e.getMessage());
  } catch (...) {
    app.fail(QString::fromLatin1(kGeneric));
  }
  if (app.failed()) {
    app.setLooping(false);
    window.reset();  // destroyed before the box is shown
    // Said on standard error as well, for a run without a screen or started by
    // another program (a temporary folder another user planted, for one).
    std::fprintf(stderr, "signdesk: %s\n", app.failure().toLocal8Bit().constData());
    std::fflush(stderr);
    prompts().message(nullptr, Prompts::Critical, QStringLiteral("Errore"), app.failure());
    return -1;
  }
  return result;
}

}  // namespace signdesk
