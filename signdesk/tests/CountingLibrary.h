// The real card library with its logins and finalizations counted.
#pragma once

#include "CardSession.h"

namespace sdtest {

class CountingLibrary : public signdesk::CardLibrary {
 public:
  int login(char* pin) override {
    ++logins;
    return CardLibrary::login(pin);
  }
  int finalize() override {
    ++finalizes;
    return CardLibrary::finalize();
  }
  int logins = 0, finalizes = 0;
};

}  // namespace sdtest
