// A kind above the bottom; including the bottom from here is fine.
#pragma once

#include "core/RRLowUnit.h"
