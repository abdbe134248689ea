// Code pages, string functions and formatted output.
#pragma once

#include "platform/base/kvbase.h"
