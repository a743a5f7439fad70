#pragma once
// The Unicode helpers are public: the host and the command line trim and
// compare texts with the same rules.
#include "zevaved_core/names/text.h"
