// Property sheet pages of our platform.
#pragma once

#include <windows.h>

#include "platform/user/kvprsht.h"
