// A QApplication for the whole test program (widgets on the offscreen platform).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>

namespace sdtest {

// Creates the QApplication in SetUp and destroys it in TearDown, from arguments it keeps itself.
class QtWidgetsApp : public ::testing::Environment {
 public:
  explicit QtWidgetsApp(const std::string& name, std::vector<std::string> args = {}) : args_(std::move(args)) {
    args_.insert(args_.begin(), name);
    // These pointers lead into the strings of args_, so args_ must not change from here on;
    // QApplication needs argc_ and argv_ for its whole life.
    for (auto& a : args_) argv_.push_back(&a[0]);
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(args_.size());
  }
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_.data()); }
  void TearDown() override { app_.reset(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> app_;
};

}  // namespace sdtest
