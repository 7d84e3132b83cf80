/*
 * Describes the launcher's entries as data: name, tip, position, images, hover style, page, drop
 * target and action with its argument. makeTable builds the list through three helpers, one for
 * each kind of place, which fix the size and the image naming. entryTable keeps the single copy,
 * findEntry searches it by object name, and dropProgram maps a drop target to a program name.
 */
#include "EntryTable.h"

#include "CardmenuConfig.h"

namespace cardmenu {

namespace {

// Builds a top row entry, 111 x 161 at y 0. The image argument is a base name: "orvo" becomes
// orvo.png and orvo_roll_over.png. The braces fill Entry by position, so a change to the order of
// its fields must be repeated in all three helpers and in the token entry. Tips are decoded as
// UTF-8 because of texts such as "Utilità".
Entry top(const char* name, const char* tip, int x, const char* image, Hover hover, int page, DropTarget drop,
          Action action, const QString& target = QString()) {
  return {QString::fromLatin1(name), QString::fromUtf8(tip), Place::TopRow, QRect(x, 0, 111, 161),
          QString::fromLatin1(image) + QStringLiteral(".png"),
          QString::fromLatin1(image) + QStringLiteral("_roll_over.png"), hover, page, drop, action, target};
}

// Unlike the other two helpers, this one takes the image's full file name, extension included, and
// sets no roll-over image. Only the width varies; x and the height are fixed.
Entry right(const char* name, const char* tip, int y, int width, const char* image, Action action,
            const QString& target = QString()) {
  return {QString::fromLatin1(name), QString::fromUtf8(tip), Place::RightColumn, QRect(690, y, width, 31),
          QString::fromLatin1(image), QString(), Hover::Plain, -1, DropTarget::None, action, target};
}

// The drop target is the last parameter, so an entry that accepts drops has to pass its target as
// well.
Entry page(Place place, const char* name, const char* tip, int x, int y, const char* image, Action action,
           const QString& target = QString(), DropTarget drop = DropTarget::None) {
  return {QString::fromLatin1(name), QString::fromUtf8(tip), place, QRect(x, y, 90, 130),
          QString::fromLatin1(image) + QStringLiteral(".png"),
          QString::fromLatin1(image) + QStringLiteral("_roll_over.png"), Hover::PageEntry, -1, drop, action, target};
}

std::vector<Entry> makeTable() {
  const QString none;
  std::vector<Entry> t;
  // Written out in full because no helper fits: it starts above the row at y -10, is 61 wide, and
  // has neither a roll-over image nor an action.
  t.push_back({QStringLiteral("token"), QString(), Place::TopRow, QRect(0, -10, 61, 161), QStringLiteral("token.png"),
               QString(), Hover::None, -1, DropTarget::None, Action::None, none});
  // The top row's x values leave room for the fixed width of 111: this entry ends at 70 + 111 =
  // 181, before the next at 200, and the last ends at 570 + 111 = 681, before the right column at
  // 690. A wider entry means moving those after it.
  t.push_back(top("firmaVerifica", "Firma e Verifica", 70, "orvo", Hover::SmallWindow, -1, DropTarget::Signdesk,
                  Action::Program, QStringLiteral("signdesk")));
  t.push_back(top("registroImprese", "Registro Imprese", 200, "registro-imprese", Hover::SmallWindow, -1,
                  DropTarget::None, Action::WebPage, businessRegisterUrl()));
  // Category entries carry a page constant and Action::None; entries without a page of their own
  // have -1 there.
  t.push_back(top("gestioneCarta", "Gestione Carta", 330, "gestione-carta", Hover::Category, kPageCard,
                  DropTarget::None, Action::None));
  t.push_back(top("utilita", "Utilità", 450, "utility", Hover::Category, kPageUtility, DropTarget::None,
                  Action::None));
  t.push_back(top("informazioni", "Informazioni Carta", 570, "informazioni", Hover::Category, kPageInfo,
                  DropTarget::None, Action::None));
  // The on-top entry's image follows the flag; the window sets it.
  t.push_back(right("primoPiano", "Attiva/Disattiva primo piano", 10, 31, "blocca-finestra.png", Action::ToggleOnTop));
  t.push_back(right("minimizza", "Minimizza la finestra", 40, 26, "minimize.png", Action::Minimise));
  t.push_back(right("chiudi", "Chiudi l'applicazione", 70, 26, "chiudi.png", Action::Quit));
  t.push_back(right("infoLicenza", "Informazioni", 100, 26, "info.png", Action::Document,
                    QStringLiteral("Contratto_Licenza_software.pdf")));
  // Page entries are 90 wide, so this one ends at 20 + 90 = 110, exactly where the next begins.
  t.push_back(page(Place::Page0, "lettori", "Lettori", 20, 10, "selezione_lettore", Action::ReaderDialog));
  t.push_back(page(Place::Page0, "verificaCertificati", "Verifica Certificati", 110, 10, "verifica-certificati",
                   Action::Program, QStringLiteral("certView")));
  t.push_back(page(Place::Page0, "cambioPin", "Cambio PIN", 210, 10, "cambio-pin", Action::Program,
                   QStringLiteral("pinSwap")));
  t.push_back(page(Place::Page0, "sbloccoPin", "Sblocco PIN", 310, 10, "sblocco-pin", Action::Program,
                   QStringLiteral("pinFree")));
  t.push_back(page(Place::Page0, "cambioPuk", "Cambio PUK", 420, 10, "cambio-puk", Action::Program,
                   QStringLiteral("pukSwap")));
  t.push_back(page(Place::Page0, "secondoPin", "Impostazione secondo PIN di firma", 530, 10, "secondo-pin",
                   Action::Program, QStringLiteral("signPinConf")));
  t.push_back(page(Place::Page0, "infoCarta", "Informazioni Carta", 630, 10, "info-carta", Action::TokenInfo));
  t.push_back(page(Place::Page1, "informazioniCns", "Informazioni CNS", 470, 10, "informazioni-cns", Action::WebPage,
                   cardSiteUrl()));
  t.push_back(page(Place::Page1, "guida", "Guida all'uso", 570, 10, "guida", Action::Document,
                   QStringLiteral("ManualeUtente_ORVO_KV.pdf")));
  // The program name stands both here and in dropProgram, as it does for openBox and signdesk; a
  // rename must change both, or a click and a drop would name different programs.
  t.push_back(page(Place::Page2, "cifra", "Cifra", 170, 0, "cifra", Action::Program, QStringLiteral("sealBox"),
                   DropTarget::SealBox));
  t.push_back(page(Place::Page2, "decifra", "Decifra", 260, 0, "decifra", Action::Program, QStringLiteral("openBox"),
                   DropTarget::OpenBox));
  t.push_back(page(Place::Page2, "proxy", "Impostazioni Proxy", 350, 0, "proxy", Action::Program,
                   QStringLiteral("proxyConf")));
  t.push_back(page(Place::Page2, "selfcheck", "Selfcheck", 450, 0, "selfcheck", Action::Program,
                   QStringLiteral("selfCheck")));
  return t;
}

}  // namespace

// Built at the first call and never changed afterwards, so references to the table and pointers to
// its entries stay valid while the program runs.
const std::vector<Entry>& entryTable() {
  static const std::vector<Entry> table = makeTable();
  return table;
}

// Exact, case-sensitive search that returns the first match, so a duplicate name would hide the
// later entry. The pointer leads into the shared table and is not the caller's to delete; an
// unknown name gives null.
const Entry* findEntry(const QString& objectName) {
  for (const Entry& e : entryTable())
    if (e.objectName == objectName) return &e;
  return nullptr;
}

// The switch has no default, so compilers that check enum switches can point out a new target left
// without a case. None falls through to the empty string.
QString dropProgram(DropTarget target) {
  switch (target) {
    case DropTarget::Signdesk: return QStringLiteral("signdesk");
    case DropTarget::SealBox: return QStringLiteral("sealBox");
    case DropTarget::OpenBox: return QStringLiteral("openBox");
    case DropTarget::None: break;
  }
  return QString();
}

QString businessRegisterUrl() {
  // The host macro must be a string literal, since the compiler joins it with its neighbours, and
  // must hold the bare host without scheme or slash.
  return QStringLiteral("https://" CARDMENU_REGISTER_HOST "/asia/pageSmart.jsp?appCallFrom=comc");
}

QString cardSiteUrl() { return QStringLiteral("http://" CARDMENU_CARD_SITE_HOST "/"); }

}  // namespace cardmenu
