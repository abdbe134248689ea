// KvEnable: the journal module's entries in the driver's module table.
#include "kernel/journal/kvrec.h"

namespace kvrec {

namespace {

template <typename F>
constexpr KvIndexAddress Entry(ULONG index, F f) {
  return KvIndexAddress{index, reinterpret_cast<KvModuleFn>(f)};
}

// Slots 8, 9 and 20 stay as the driver initialised them.
const KvIndexAddress JnlIndexAddress[] = {
    Entry(KVMOD_ENABLEPDEV, &JnlEnablePDEV),
    Entry(KVMOD_DISABLEPDEV, &JnlDisablePDEV),
    Entry(KVMOD_ENABLESURFACE, &JnlEnableSurface),
    Entry(KVMOD_DISABLESURFACE, &JnlDisableSurface),
    Entry(KVMOD_RESETPDEV, &JnlResetPDEV),
    Entry(KVMOD_STARTPAGE, &JnlStartPage),
    Entry(KVMOD_SENDPAGE, &JnlSendPage),
    Entry(KVMOD_ENDDOC, &JnlEndDoc),
    Entry(KVMOD_STARTDOC, &JnlStartDoc),
};

}  // namespace

ULONG_PTR KvEnable(KvModuleTable* table) {
  if (table) KvFillTable(table, JnlIndexAddress, static_cast<int>(sizeof JnlIndexAddress / sizeof JnlIndexAddress[0]));
  return sizeof(JnlModuleState);
}

}  // namespace kvrec
