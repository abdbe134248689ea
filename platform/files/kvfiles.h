// Files, folders and temporary files.
#pragma once

#include "platform/base/kvbase.h"
