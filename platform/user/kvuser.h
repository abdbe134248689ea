// Windows, messages, dialogs, controls and property sheets.
#pragma once

#include "platform/base/kvbase.h"
