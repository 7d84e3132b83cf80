// signdesk for scripted test runs: the program's own entry, with every box
// appended to the file named by SIGNDESK_PROMPT_LOG as one line
// "kind<TAB>title<TAB>text" (line breaks as "\n") and answered with OK, and every
// file dialog cancelled; the PIN pad answers SIGNDESK_TEST_PIN. Built only with the
// tests: the installed program always shows its boxes.
#include <QFile>
#include <QString>

#include "Application.h"
#include "Services.h"

namespace {

class LogPrompts : public signdesk::Prompts {
 public:
  explicit LogPrompts(const QString& path) : path_(path) {}
  void message(QWidget*, Kind kind, const QString& title, const QString& text) override {
    static const char* const names[] = {"information", "warning", "critical"};
    QString t = text;
    t.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QFile f(path_);
    if (!f.open(QIODevice::Append)) return;
    f.write(QByteArray(names[kind]) + '\t' + title.toUtf8() + '\t' + t.toUtf8() + '\n');
  }
  QString openFileName(QWidget*, const QString&, const QString&) override { return QString(); }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return QString(); }
  // The PIN comes from SIGNDESK_TEST_PIN; none: the pad is cancelled.
  int askPin(QString& pin) override {
    pin = qEnvironmentVariable("SIGNDESK_TEST_PIN");
    return pin.isEmpty() ? 0 : 1;
  }
  // The first certificate offered.
  int chooseCertificate(const QStringList& labels) override { return labels.isEmpty() ? -1 : 0; }
  void expiryNotice(const QString&) override { message(nullptr, Warning, "Certificato in scadenza", "notice"); }

 private:
  QString path_;
};

}  // namespace

int main(int argc, char** argv) {
  LogPrompts prompts(qEnvironmentVariable("SIGNDESK_PROMPT_LOG"));
  signdesk::setPrompts(&prompts);
  signdesk::SigndeskApplication app(argc, argv);
  return signdesk::runSigndesk(app);
}
