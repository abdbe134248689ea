// The exported functions of the colour-management objects.
#include "contracts/kvtone.h"

#include "tone/cm_object.h"
#include "tone/ht_object.h"
#include "tone/tone_status.h"

using namespace kv::tone;

extern "C" {

int32_t WINAPI CmNew(const CmColorSettings* colorSettings, const CmTableSettings* tableSettings, int32_t,
                     int32_t* firstResource, void** handle) {
  CmObject* object = nullptr;
  int32_t st = CmObjectNew(colorSettings, tableSettings, firstResource, &object);
  // The handle is written whatever the status. Since object starts as null, a creation that never
  // sets it gives the caller null instead of an old value.
  if (handle) *handle = object;
  return st;
}

int32_t WINAPI CmSetResource(void* handle, const void* bytes, int32_t* nextResource) {
  // The exported signature has no length, so the caller must pass a complete resource; nothing
  // here can tell where the buffer ends.
  return CmObjectSetResource(static_cast<CmObject*>(handle), static_cast<const uint8_t*>(bytes), kUnknownLength,
                             nextResource);
}

int32_t WINAPI CmDelete(void* handle) { return CmObjectDelete(static_cast<CmObject*>(handle)); }

// Returns the pointer held in the object, not a copy of the table.
CmLut* WINAPI CmGetLut(void* handle) { return handle ? static_cast<CmObject*>(handle)->lut : nullptr; }

int32_t WINAPI HalftoneNew(const HalftoneSettings* settings, const HalftoneLutPair* luts, int32_t flag,
                           int32_t* firstResource, void** handle) {
  HalftoneObject* object = nullptr;
  int32_t st = HalftoneObjectNew(settings, luts, flag, firstResource, &object);
  // After kToneBadFlag the caller's handle variable keeps its previous value; with any other
  // status it is overwritten, even with null.
  if (handle && st != kToneBadFlag) *handle = object;
  return st;
}

int32_t WINAPI HalftoneSetResource(void* handle, const void* bytes, int32_t* nextResource) {
  return HalftoneObjectSetResource(static_cast<HalftoneObject*>(handle), static_cast<const uint8_t*>(bytes),
                                   kUnknownLength, nextResource);
}

int32_t WINAPI Halftone(void* handle, const void* inLines, void* outLines, int32_t planeStride, int32_t startSlot,
                        int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine, int32_t,
                        int32_t lastFlag) {
  // The unnamed parameter between firstLine and lastFlag is dropped here, but it must stay in the
  // signature to keep the argument positions.
  return HalftoneLines(static_cast<HalftoneObject*>(handle), inLines, outLines, planeStride, startSlot, count,
                       startX, lineCount, firstLine, lastFlag);
}

int32_t WINAPI HalftoneDelete(void* handle) { return HalftoneObjectDelete(static_cast<HalftoneObject*>(handle)); }

}  // extern "C"
