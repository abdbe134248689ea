// The ink meter's side of the printer status client: whether a status
// monitor serves the printer, the levels of a fresh status, and the look
// for the status program's answer.
#include "ui/pages/kvinkstatus.h"

#include <cstring>

#include "ui/services/kvstatus.h"

static_assert(sizeof(KVINKINFO) == sizeof(IInfoOption), "the ink meters take the status client's record");
static_assert(KV_INK_END_ERROR == 0x100u && KV_INK_COLOR_NA == 0x080u, "the ink meters read the status client's flags");

namespace {

// The names the status client needs: model, printer, driver folder.
struct Names {
  char model[256] = {};
  char printer[256] = {};
  char folder[KV_PATH_MAX] = {};
};

bool NamesOf(HANDLE printer, Names* n) {
  if (!GetModelName(printer, n->model) || !GetFriendlyName(printer, n->printer) || !Get_KVPDrvDir(printer, n->folder))
    return false;
  // The status program writes under the printer's key.
  ChkRegKey_Att(n->model, n->printer);
  return true;
}

// A new analysis of the client's status text: the levels and flags (the
// first slot, the meters' kind, stays).
void Analyse(CBid& bid, KVINKINFO* record) {
  const LONG kind = record->level[0];
  std::memset(record, 0, sizeof *record);
  record->level[0] = kind;
  bid.fAnalysysInk(reinterpret_cast<IInfoOption*>(record));
}

}  // namespace

bool KVStatusMonitorPresent(HANDLE printer) {
  char text[KV_PATH_MAX] = {};
  const INT r = MakeSTMParameter(text, printer, KV_STM_PROBE, nullptr);
  return r == 3 || r == 4;
}

INT GetInkVal(HANDLE printer, KVINKINFO* record) {
  Names n;
  if (!record || !NamesOf(printer, &n)) return -1;
  CBid bid(n.model, n.printer, n.folder);
  const INT first = bid.InitCBid(0);
  // A status program that cannot be started will never answer.
  if (first == 2) return -1;
  if (first != 0) return 0;
  Analyse(bid, record);
  if (bid.GetInkLowEnd(reinterpret_cast<const IInfoOption*>(record))) {
    // Low or empty ink: a new status before the meters show it; when the
    // program cannot be started, the levels at hand are shown.
    const INT again = bid.InitCBid(1);
    if (again == 2) return 1;
    if (again != 0) return 0;
    Analyse(bid, record);
  }
  return 1;
}

INT DispInk_Timer(HANDLE printer, KVINKINFO* record) {
  Names n;
  if (!record || !NamesOf(printer, &n)) return -1;
  CBid bid(n.model, n.printer, n.folder);
  const LONG flag = bid.GetRegKBFlag();
  if (flag == KB_FLAG_STATUS_READY) {
    char text[KB_STATUS_TEXT_SIZE] = {};
    bid.GetRegKBStatus(text);
    bid.SetStatusText(text);
    Analyse(bid, record);
    return 1;
  }
  return flag == KB_FLAG_DONE_WITHOUT_STATUS ? -1 : 0;
}
