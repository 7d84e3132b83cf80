#include "Application.h"

#include "BatchMode.h"
#include "CommandLine.h"
#include "EndSignals.h"
#include "Exception.h"
#include "Globals.h"
#include "Services.h"
#include "Signdesk.h"

#include <cstdio>
#include <memory>

namespace signdesk {
namespace {
const char* const kGeneric = "Errore generico nell'esecuzione dell'applicazione";

// A batch form (a file, a folder, a result file, and perhaps a keyword) learns
// of every refusal from its result file, as of the operations' outcomes. started:
// batch mode has emptied the file already, and the lines written since stay.
void writeBatchRefusal(const QStringList& args, const QString& message, bool started = false) {
  if (args.size() != 4 && args.size() != 5) return;
  if (started || resetResultFile(args.at(3))) writeLogTo(args.at(3), QStringLiteral("-1\n") + message);
}
}  // namespace

const char* const kUsage =
    "uso: signdesk [FILE [CLOSE | CARTELLA-USCITA FILE-ESITO [MARCA | NOPIN]]]\n"
    "\n"
    "  FILE                         apre e verifica il file\n"
    "  FILE CLOSE                   termina dopo la prima operazione\n"
    "  FILE CARTELLA-USCITA FILE-ESITO\n"
    "                               firma il file nella cartella, l'esito nel file esito\n"
    "  FILE CARTELLA-USCITA FILE-ESITO MARCA\n"
    "                               marca il file firmato (.p7m) nella cartella\n"
    "  FILE CARTELLA-USCITA FILE-ESITO NOPIN\n"
    "                               apre il file e svuota il file esito\n"
    "  -h, --help                   mostra questo aiuto\n"
    "\n"
    "Un file il cui nome comincia con '-' si indica con il percorso, come ./-h.\n";

void showFatal(const QString& text) {
  // Said on standard error as well, for a run without a screen or started by
  // another program (a temporary folder another user planted, for one).
  std::fprintf(stderr, "signdesk: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
  prompts().message(nullptr, Prompts::Critical, QStringLiteral("Errore"), text);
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
  orvo::installEndSignals();
  const QStringList args = QCoreApplication::arguments();
  const CommandLineCheck check = checkCommandLine(args);
  if (!check.ok) {
    writeBatchRefusal(args, check.message);
    showFatal(check.message);
    return -1;
  }
  std::unique_ptr<Signdesk> window;
  int result = 0;
  bool handedOver = false;
  try {
    window = std::make_unique<Signdesk>();
    window->show();
    handedOver = args.size() > 1;
    if (handedOver) window->openParametric(args);
    if (!app.failed()) {
      app.setLooping(true);
      result = orvo::execUntilEnd();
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
    writeBatchRefusal(args, app.failure(), handedOver);
    showFatal(app.failure());
    return -1;
  }
  return result;
}

}  // namespace signdesk
