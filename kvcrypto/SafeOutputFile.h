// An output file written beside its final name and renamed over it only once
// every byte is written, so a failure never leaves a truncated or half-written
// file under the name the user chose (an earlier file of that name survives).
#pragma once

#include <string>

class SafeOutputFile {
 public:
  explicit SafeOutputFile(const std::string& finalPath);
  ~SafeOutputFile();  // an uncommitted file is removed
  SafeOutputFile(const SafeOutputFile&) = delete;
  SafeOutputFile& operator=(const SafeOutputFile&) = delete;

  bool open();  // false when the work file cannot be created
  bool write(const void* data, size_t length);
  bool commit();  // closes and renames over the final name
  void discard();
  bool isOpen() const { return fd_ >= 0; }

 private:
  std::string final_;
  std::string work_;
  int fd_ = -1;
  bool failed_ = false;
};
