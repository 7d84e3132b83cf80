// A QCoreApplication for the whole test program, for code that needs Qt's event
// loop and network stack: registered as a GoogleTest environment, made before the
// first test and gone after the last.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>

namespace orvotest {

class QtTestApp : public ::testing::Environment {
 public:
  // name: the program name the application sees as argv[0].
  explicit QtTestApp(const std::string& name) : name_(name) { argv_[0] = &name_[0]; }
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  // QCoreApplication keeps references to argc and argv for its whole life.
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

}  // namespace orvotest
