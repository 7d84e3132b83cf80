// The card settings of a test token: token mode on a SoftHSM2 token's slot,
// with a settings file of the test's own that asks for no expiry notice.
#pragma once

#include <QSettings>
#include <QString>

#include "CardSession.h"
#include "KvTestSupport.h"

namespace sdtest {

inline signdesk::CardSettings tokenCard(const kvtest::SoftHsmToken& token, const QString& settingsPath) {
  signdesk::CardSettings card;
  card.tokenMode = true;
  card.module = kvtest::kSoftHsm;
  card.slot = static_cast<unsigned int>(token.slot());
  card.settingsPath = settingsPath;
  QSettings(card.settingsPath, QSettings::IniFormat).setValue("notifyExpiryCert", "0");
  return card;
}

}  // namespace sdtest
