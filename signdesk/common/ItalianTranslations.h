// Qt's own texts in Italian for every program of the suite: the standard buttons
// ("Annulla", "Chiudi"), the file dialog, the calendar's month and day names.
// The programs' own texts are written in Italian already and have no catalogue.
#pragma once

namespace orvo {

// Makes Italian (Italy) the default locale and installs Qt's Italian catalogue
// from Qt's translations folder (Debian's qt6-translations-l10n) on the running
// application. Calling it again changes nothing. False when the catalogue is
// not installed: Qt's texts then stay in English and nothing else changes.
bool installItalianTranslations();

}  // namespace orvo
