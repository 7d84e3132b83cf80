// The revocation re-check: the file of the last verification verified again
// with CRL checks on for signer and time-stamping certificates, after asking
// for an HTTP proxy when the application has none and the system names one.
#pragma once

#include <QString>

class Signdesk;

namespace signdesk {

// The settings file that stands for the system's proxy settings, relative to
// the working folder, and its key.
extern const char* const kSystemProxySource;
QString systemProxyServer();

void checkCRL(Signdesk& w);

}  // namespace signdesk
