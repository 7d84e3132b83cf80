// The outline view of a verification report: Italian labels and values,
// indented by the report's sections, shown as a tree (TreeModel). The report
// file is never changed: its tags are put on lines of their own in a copy in
// memory, and that copy is scanned line by line.
#pragma once

#include <QByteArray>
#include <QString>

class Signdesk;

namespace signdesk {

// The report with each listed opening and closing tag (no attributes) on a line
// of its own; an empty element written <x/> counts as <x></x>.
QByteArray repairedReport(const QByteArray& report);
// The indented outline text of a report (one entry a line).
QString outlineText(const QByteArray& report);
// XML character and entity references resolved once.
QString unescapeXml(const QString& text);

// Reads the report of the window, builds the outline and makes it the central
// view (outlineView). Throws Exception 11 when the report cannot be read.
void showVerify(Signdesk& w);

}  // namespace signdesk
