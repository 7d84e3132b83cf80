// The programs' temporary folders. They sit in a base folder of the user's own,
// so another user can neither plant them (or a link in their place) nor read
// what the programs extract into them. Each running program has a folder of its
// own there ("tqtmpdir" for signdesk, sealBox, openBox and certView, followed by
// the process id and its start time), so that one program closing never empties
// the folder another one is still using.
#pragma once

#include <QString>

namespace orvo {

// The per-user base under the system temporary folder: QDir::tempPath() +
// "/orvo-" + the numeric user id. Created with mode 0700 when missing; an existing
// one must be a real folder (not a link) owned by the user, and is set back to
// 0700 when its mode is looser. Throws Exception 17 otherwise, its detail saying
// why (the path and what is wrong with it).
QString userBaseDir();

// The name of this process's own folder of the given kind: name + "-" + process
// id + "-" + the process's start time (clock ticks after boot), which together
// tell the owner apart from a later process that got the same id.
QString instanceFolderName(const QString& name);

// userBaseDir() + "/" + instanceFolderName(name), created (mode 0700) when
// missing and checked like the base. Folders of that kind left by programs that
// are gone (their process no longer exists, or the id now belongs to another
// process) are removed first; those of running programs are left alone. The
// folder is removed with its contents when the process exits normally. Throws
// Exception 17 when it cannot be made or is not safe.
QString makeInstanceFolder(const QString& name);

// This process's "tqtmpdir" folder: makeInstanceFolder("tqtmpdir").
QString makeUserTmpDir();

// userBaseDir() + "/" + name, made and checked like the base (one folder shared
// by every run).
QString makeUserFolder(const QString& name);

// True when the process id with that start time is still running.
bool instanceAlive(long pid, unsigned long long startTicks);

}  // namespace orvo
