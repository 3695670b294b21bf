// A bottom unit that reaches up into a kind above it: the layer check must refuse this file.
#pragma once

#include "track/RRHighUnit.h"
