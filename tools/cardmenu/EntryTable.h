// The launcher's entries: where each image lies, what hovering it does and what
// pressing it starts. The window builds its labels from this table and its
// event filter looks the watched label up here.
#pragma once

#include <QRect>
#include <QString>

#include <vector>

namespace cardmenu {

enum class Place { TopRow, RightColumn, Page0, Page1, Page2 };

// What moving the pointer over the entry does.
enum class Hover {
  None,         // the decorative token image
  SmallWindow,  // "Firma e Verifica", "Registro Imprese": 731 x 150, small background
  Category,     // shows its page in the 731 x 290 window
  PageEntry,    // an entry of a page: large background, size unchanged
  Plain         // the right column: nothing beyond clearing the drop target
};

enum class DropTarget { None, Signdesk, SealBox, OpenBox };

enum class Action {
  None,
  Program,       // target: the program's name in the programs' folder
  WebPage,       // target: the address
  Document,      // target: the document's name in the documentation folder
  ReaderDialog,
  TokenInfo,
  ToggleOnTop,
  Minimise,
  Quit
};

struct Entry {
  QString objectName;  // the label's object name
  QString tooltip;     // empty for the token image
  Place place;
  QRect geometry;      // window coordinates (top row, right column) or page coordinates
  QString image;       // resource names under ":/Resources/"
  QString hoverImage;  // empty: none
  Hover hover;
  int page;            // Category: the page it shows
  DropTarget drop;
  Action action;
  QString target;
};

const std::vector<Entry>& entryTable();
const Entry* findEntry(const QString& objectName);

// The pages of the stack, by index.
constexpr int kPageCard = 0;     // "Gestione Carta"
constexpr int kPageInfo = 1;     // "Informazioni Carta"
constexpr int kPageUtility = 2;  // "Utilità"

constexpr int kWindowWidth = 731;
constexpr int kSmallHeight = 150;
constexpr int kLargeHeight = 290;

// The program a drop target hands a file to.
QString dropProgram(DropTarget target);

// The web addresses built into the launcher.
QString businessRegisterUrl();
QString cardSiteUrl();

}  // namespace cardmenu
