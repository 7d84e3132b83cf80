// The SHA384 engine; all digest classes are declared together.
#pragma once

#include "MessageDigest.h"
