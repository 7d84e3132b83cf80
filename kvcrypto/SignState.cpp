/*
 * Passes each call straight to kvSetErr, kvState and logit, holding nothing itself.
 */
#include "SignState.h"

#include "KvState.h"
#include "kvcrypto.h"

namespace kvsign {

void setErrorCode(unsigned long long code) { kvSetErr(code); }
unsigned long long errorCode() { return kvState().ErrNum; }
void logLine(const QString& function, const QString& text) { logit(function, text); }

}  // namespace kvsign
