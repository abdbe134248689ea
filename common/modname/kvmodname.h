// Module-name lookup of the user-mode modules: a key number names an entry of
// the printer data file's section "User Mode Printer Driver Information",
// whose value is a file beside the data file.
#pragma once

#include "platform/base/kvbase.h"

// The largest path the lookup gives, with its NUL.
#define KV_MODULE_PATH_MAX 260

// The keys of the section by number: X(number, key name). Numbers without
// a key are left out.
#define KV_USER_MODE_KEYS(X) \
  X(1, SplResourceModule) \
  X(2, UserIFModule) \
  X(6, CompressModule) \
  X(7, OutputModule) \
  X(10, OutputModule95) \
  X(11, KjlGenModule) \
  X(12, PtnGenModule) \
  X(13, NameDBModuleP) \
  X(14, NameDBModuleI) \
  X(16, DrvPageModule) \
  X(17, PrnPageModule) \
  X(19, CMTableData) \
  X(20, ColorTransModule) \
  X(21, PrnMonoModule) \
  X(22, DrvMonoModule) \
  X(24, Form3Module) \
  X(25, HelpFile) \
  X(26, HelpFileS) \
  X(27, IMMDModule) \
  X(28, JobConModule) \
  X(29, CfgFileI) \
  X(30, DatFileI) \
  X(31, UcfFileI) \
  X(32, WatFileI) \
  X(33, ReplayModuleI) \
  X(34, OutputModuleI) \
  X(35, UIModuleI) \
  X(36, UIRESModuleI) \
  X(37, UIRES2ModuleI) \
  X(38, UtilModuleI) \
  X(39, DispMsgModule) \
  X(40, PrnInfoModuleI) \
  X(41, PrnInfo2ModuleI) \
  X(42, PrnModelIDI) \
  X(43, UMDModule) \
  X(44, LangIDI) \
  X(45, STMModuleI) \
  X(46, STM2ModuleI) \
  X(47, ModelNameI) \
  X(48, ICMCheckSumI) \
  X(49, ProgressMeterI) \
  X(50, ExeNameI) \
  X(51, ManualSetData) \
  X(52, StampMarkData) \
  X(53, MNLFile) \
  X(54, STMFile) \
  X(55, TagData) \
  X(56, RAWHandlerModule) \
  X(57, PrePrnI) \
  X(58, PreviewUII) \
  X(59, PrePrnJobConI) \
  X(60, PrePrnUMRI) \
  X(61, PrePrnIMMDI) \
  X(62, PrePrnOutputI) \
  X(65, QWModule) \
  X(66, HalftoneEngineModule) \
  X(67, OutPutResource) \
  X(68, WaterMarkDialog) \
  X(69, InkDispControl) \
  X(70, OutPutResouceNum) \
  X(71, PreviewUI2I) \
  X(72, InfFileNameI) \
  X(73, STM3ModuleI) \
  X(74, KVWSRUN) \
  X(75, KVWSENV) \
  X(76, KVWSTMS) \
  X(77, KVWSRCV) \
  X(79, UMDModule95) \
  X(80, FreePaperData) \
  X(81, FRPFile) \
  X(82, UserIFModuleHighEnd) \
  X(85, StampResourceModule) \
  X(86, StampMarkDll) \
  X(87, IMMDMonoModule) \
  X(88, NameDBModuleMonoP) \
  X(89, OutputModuleI_KVLP3)

// The key numbers, kKey<key name>; every module looks its modules up by them.
enum KvUserModeKey : WORD {
#define KV_USER_MODE_KEY_NUMBER(number, name) kKey##name = number,
  KV_USER_MODE_KEYS(KV_USER_MODE_KEY_NUMBER)
#undef KV_USER_MODE_KEY_NUMBER
};

// The key name of a key number, or NULL when the number has no key.
LPCSTR KVUserModeKeyName(WORD keyNumber);

// Fills `path` (KV_MODULE_PATH_MAX characters) with the data file's directory
// and the key's value. 1 on success; 0 for a NULL buffer or data file, a
// number without a key, a missing key or file, the value "Error", or a path
// that would not fit (the buffer then holds "").
INT KVGetModuleName(DWORD reserved, WORD keyNumber, LPSTR path, LPCSTR dataFile);
