// Rules on names and paths that the workflows share, and the action states that
// opening a file sets: plain functions, no window.
#pragma once

#include <QString>

namespace signdesk {

// From the last "." of the name to its end, lower-cased, dot included; empty when
// there is no "." (the whole text is searched, folders included).
QString getExtension(const QString& name);

// The check of an output path: a new path must be creatable (it is created and
// removed again); an existing one needs a file name and an absolute path of fewer
// than 256 characters, a size of at most 200 MiB, and must open for appending.
bool isWritable(const QString& path);

QString strippedName(const QString& path);

// The last four characters, lower-cased: what opening decides on.
QString openKind(const QString& path);

// ".p7m", ".m7m", ".mim", ".mime", ".eml" or ".tsd" at the end, any case.
bool isEnvelopeKind(const QString& path);

// The name under which an envelope's content lies in the temporary folder: the
// file name without the envelope endings, in its own letter case.
QString contentName(const QString& path);

// ".tsr", ".tst", ".p7s", ".p7e": viewing shows nothing.
bool viewsNothing(const QString& path);

// The document proposed for a detached stamp: every ".tsr" and ".tst" removed
// (lower case only).
QString stampDocumentProposal(const QString& stampPath);

// Action states after a file of that name is opened.
struct ActionStates {
  bool view = false;
  bool extract = false;
  bool sign = false;
  bool mark = false;
  bool signAndMark = false;
  bool counterSign = false;
  bool separa = false;
  bool pdfVisible = false;  // signPDFAct and signAndMarkPDFAct shown
  bool operator==(const ActionStates& o) const {
    return view == o.view && extract == o.extract && sign == o.sign && mark == o.mark &&
           signAndMark == o.signAndMark && counterSign == o.counterSign && separa == o.separa &&
           pdfVisible == o.pdfVisible;
  }
};
ActionStates actionStatesFor(const QString& path);

// Which verification opening runs.
enum class OpenVerify { Envelope, DetachedStamp, Pdf, Xml, None };
OpenVerify openVerifyFor(const QString& path);

}  // namespace signdesk
