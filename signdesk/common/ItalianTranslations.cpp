/*
 * Sets the default locale and loads the catalogue into a translator that is a child of the
 * application object, which must therefore exist first. The translator's object name marks the
 * work as done for later calls.
 */
#include "ItalianTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace orvo {

bool installItalianTranslations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
  const QString name = QStringLiteral("orvoQtItalian");
  if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return true;
  auto* translator = new QTranslator(app);
  translator->setObjectName(name);
  // "qt_it" is the catalogue of Qt's modules; it loads qtbase_it beside it.
  if (translator->load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator))
    return true;
  // Deletion also removes the translator from the application's children; left there, it would
  // make a later call report success.
  delete translator;
  return false;
}

}  // namespace orvo
