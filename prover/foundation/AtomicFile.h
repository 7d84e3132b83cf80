// An output file that appears under its name whole or not at all. On Linux the
// bytes go into an unnamed file (O_TMPFILE) in the output's folder, which is
// linked into place once it is complete, so a process killed while writing
// leaves nothing behind; where the file system refuses unnamed files, a named
// work file beside the output takes its place and is renamed over it. The file
// reaches the disk (fsync) before it takes the output's name, and the folder
// after. An earlier file of that name stays whole until the new one replaces it.
//
// What lies at the name decides how it is written:
// - nothing, or a regular file: the whole-or-nothing replacement above;
// - a character device or a FIFO (/dev/null, a pipe), or any name under /proc
//   (/dev/stdout leads to one): opened and written as a stream in place, nothing
//   renamed over it. The open never waits without bound: a FIFO that no process
//   reads is waited for a moment (a reader started just before the writer) and
//   then refused (EPIPE);
// - a folder, a socket or a block device: refused (EISDIR, ENXIO, ENOTSUP);
// - a symbolic link: followed only when it belongs to the caller or to root and
//   its folder can be written by no one but the caller and root (the user's own
//   link, /dev/stdout); what it leads to is then written by these same rules.
//   Any other link is replaced, never followed; where it cannot be replaced (a
//   link of another user in a sticky folder), the write fails with EPERM.
// The rules never lean on the kernel's protected_symlinks.
//
// openAppend() is the same writer for logs: the bytes go to the end of the
// file (created when missing), a device or FIFO is written in place, and a
// planted link is replaced by a new empty file first.
//
// The same source, with the input reader it uses (FileRead), is compiled into
// libproVer (whose users link it) and into libqzpdfsign (which links none of the
// suite's libraries and keeps its copy hidden).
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

  bool open();  // false (error() tells why) when the name cannot be written
  bool openAppend();  // the appending form of the same rules; commit() closes it
  bool write(const void* data, size_t length);
  // Overwrites bytes already written, at offset from the start.
  bool writeAt(uint64_t offset, const void* data, size_t length);
  // Drops everything from offset on; the next write goes there.
  bool truncate(uint64_t offset);
  bool commit();  // to the disk, under the final name, the folder synced; false on any failure
  void discard();
  bool isOpen() const { return fd_ >= 0; }
  // The open descriptor, for writers that write through one (-1 when closed).
  int descriptor() const { return fd_; }
  // True while the bytes sit in an unnamed file (nothing to clean up after a kill).
  bool unnamed() const { return fd_ >= 0 && kind_ == Kind::Replace && work_.empty(); }
  // True when the name is a device, a FIFO or under /proc and is written as a stream.
  bool inPlace() const { return kind_ == Kind::Stream; }
  // The errno of the last failure (EISDIR, ENXIO, ENOTSUP, EPERM, ELOOP, EPIPE for a FIFO
  // that no process reads, ...); 0 after success.
  int error() const { return error_; }
  // The failure in words, with the name and the code, for the callers' messages.
  std::string errorText() const;

  // The whole of data written to path through this writer; false, with *error set
  // when given, on any failure.
  static bool writeWhole(const std::string& path, const void* data, size_t length, int mode = -1,
                         int* error = nullptr);
  // The bytes of the regular file source copied to target through this writer
  // (the source read in pieces); false, target as it was, when either side fails
  // (a source that is not a regular file: EISDIR or EINVAL).
  static bool copyFile(const std::string& source, const std::string& target, int mode = -1, int* error = nullptr);
  // 0 when the writer could write path now, else the errno it would fail with.
  // Nothing is written or left: a work file made in the folder is dropped, and a
  // device or FIFO is only tested for write permission (opening and closing a
  // FIFO would show its reader an end).
  static int probe(const std::string& path);
  // True when the writer would write path in place, as a stream: a device, a
  // FIFO or a name under /proc, reached through the links it trusts.
  static bool writesInPlace(const std::string& path);
  // The name that the writer would write for path after following the links it
  // trusts (path itself when it names nothing or a link that is replaced).
  static std::string resolve(const std::string& path);

  // Named work files only, as where the file system refuses unnamed ones (tests).
  static void allowUnnamed(bool allowed);
  // Called with the name to be opened after it has been looked at and before it
  // is opened, so that a test can change what lies there in between; null: none.
  static void setBeforeOpen(void (*hook)(const std::string& name));

 private:
  enum class Kind { Replace, Stream, Append };
  std::string path_;   // as given
  std::string final_;  // the name written: path_ after the links followed
  std::string work_;   // the named work file; empty for an unnamed one
  int mode_;
  int fd_ = -1;
  int error_ = 0;
  Kind kind_ = Kind::Replace;
  bool failed_ = false;
  bool start(bool append);
  bool openReplace();
  bool openStream(bool append, bool follow);
  bool openNamed();
  bool linkUnnamed();
  bool fail(int code);
};
