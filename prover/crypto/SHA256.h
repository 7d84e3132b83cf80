// The SHA256 engine; all digest classes are declared together.
#pragma once

#include "MessageDigest.h"
