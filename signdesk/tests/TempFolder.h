// A scratch folder from mkdtemp under $TMPDIR, removed with everything in it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <string>

namespace sdtest {

// Creates a uniquely named folder on construction and deletes it with its contents on destruction,
// while a companion class redirects TMPDIR and puts it back.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sdtest-XXXXXX";
    // mkdtemp fills in the X characters of pattern in place; on failure path_ stays empty and the
    // destructor removes nothing.
    if (mkdtemp(&pattern[0])) path_ = QString::fromLocal8Bit(pattern.c_str());
  }
  ~TempFolder() {
    if (!path_.isEmpty()) QDir(path_).removeRecursively();
  }
  // A copy would delete the same folder a second time, or while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const QString& path() const { return path_; }
  QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }
  QString write(const QString& name, const QByteArray& bytes) const {
    QFile f(file(name));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return file(name);
  }

 private:
  QString path_;
};

// Points QDir::tempPath() at a folder for the life of the object.
class TmpDirOverride {
 public:
  explicit TmpDirOverride(const QString& dir) {
    const char* old = std::getenv("TMPDIR");
    // had_ tells an unset variable from one set to an empty text.
    if (old) old_ = old, had_ = true;
    setenv("TMPDIR", QFile::encodeName(dir).constData(), 1);
  }
  ~TmpDirOverride() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace sdtest
