// The programs' temporary folder. The folder name "tqtmpdir" is shared by signdesk,
// sealBox and openBox (the token certificate list file lies there), but it sits in
// a base folder of the user's own, so another user can neither plant it (or a link
// in its place) nor read what the programs extract into it.
#pragma once

#include <QString>

namespace orvo {

// The per-user base under the system temporary folder: QDir::tempPath() +
// "/orvo-" + the numeric user id. Created with mode 0700 when missing; an existing
// one must be a real folder (not a link) owned by the user, and is set back to
// 0700 when its mode is looser. Throws Exception 17 otherwise.
QString userBaseDir();

// userBaseDir() + "/tqtmpdir", created (mode 0700) when missing and checked like
// the base; an existing folder is reused with whatever it holds. Throws
// Exception 17 when it cannot be made or is not safe.
QString makeUserTmpDir();

// userBaseDir() + "/" + name, made and checked like makeUserTmpDir (the
// launcher's own folder).
QString makeUserFolder(const QString& name);

}  // namespace orvo
