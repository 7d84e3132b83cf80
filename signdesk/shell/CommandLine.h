// The command line of signdesk: the six accepted forms and the texts of the
// refused ones. Plain functions, so the rules run without a window.
#pragma once

#include <QString>
#include <QStringList>

namespace signdesk {

struct CommandLineCheck {
  bool ok = true;
  QString message;  // the text of the "Errore" box when !ok
};

// args: the application's argument list, program name first (Qt's own options
// already removed). No arguments after the program name: accepted, no check.
CommandLineCheck checkCommandLine(const QStringList& args);

// Two or more arguments ("CLOSE" and the batch forms): the first operation that
// tests it closes the program.
bool closeAfterFor(const QStringList& args);

}  // namespace signdesk
