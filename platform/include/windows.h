// The user-mode operating-system interface of our platform, as the
// original system's <windows.h> holds it (with the common dialogs and
// property sheet pages). The common controls and the common property sheet
// interface have headers of their own, <commctrl.h> and <compstui.h>.
#pragma once

#include "platform/base/kvbase.h"
#include "platform/base/kvwingdi.h"
#include "platform/base/kvstrings.h"
#include "platform/base/kvtime.h"
#include "platform/base/kvmsgbox.h"
#include "platform/memory/kvmemory.h"
#include "platform/files/kvfiles.h"
#include "platform/profile/kvprofile.h"
#include "platform/modules/kvmodules.h"
#include "platform/registry/kvregistry.h"
#include "platform/sync/kvsync.h"
#include "platform/ipc/kvipc.h"
#include "platform/process/kvprocess.h"
#include "platform/gdi/kvgdi.h"
#include "platform/user/kvuser.h"
#include "platform/user/kvcommdlg.h"
