#pragma once
// The Unicode helpers are public now; this keeps the module's own includes.
#include "zevaved_core/names/text.h"
