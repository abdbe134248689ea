// Starting programs.
#pragma once

#include "platform/base/kvbase.h"
