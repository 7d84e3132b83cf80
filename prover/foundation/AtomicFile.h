// An output file that appears under its name whole or not at all. On Linux the
// bytes go into an unnamed file (O_TMPFILE) in the output's folder, which is
// linked into place once it is complete, so a process killed while writing
// leaves nothing behind; where the file system refuses unnamed files, a named
// work file beside the output takes its place and is renamed over it. The file
// reaches the disk (fsync) before it takes the output's name, and the folder
// after. An earlier file of that name stays whole until the new one replaces it;
// a symbolic link at the name is replaced, never followed.
//
// The same source is compiled into libproVer (whose users link it) and into
// libqzpdfsign (which links none of the suite's libraries and keeps its copy
// hidden).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class AtomicFile {
 public:
  // mode < 0: 0666 under the umask, as a file made with fopen; otherwise exactly mode.
  explicit AtomicFile(std::string finalPath, int mode = -1);
  ~AtomicFile();  // an uncommitted file is removed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool open();  // false when no work file can be made in the output's folder
  bool write(const void* data, size_t length);
  // Overwrites bytes already written, at offset from the start.
  bool writeAt(uint64_t offset, const void* data, size_t length);
  // Drops everything from offset on; the next write goes there.
  bool truncate(uint64_t offset);
  bool commit();  // to the disk, under the final name, the folder synced; false on any failure
  void discard();
  bool isOpen() const { return fd_ >= 0; }
  // True while the bytes sit in an unnamed file (nothing to clean up after a kill).
  bool unnamed() const { return fd_ >= 0 && work_.empty(); }

  // Named work files only, as where the file system refuses unnamed ones (tests).
  static void allowUnnamed(bool allowed);

 private:
  std::string final_;
  std::string work_;  // the named work file; empty for an unnamed one
  int mode_;
  int fd_ = -1;
  bool failed_ = false;
  bool openNamed();
  bool linkUnnamed();
};
