// The exported functions of the colour-management objects.
#include "tone/tone_api.h"

#include "tone/cm_object.h"
#include "tone/tone_status.h"

using namespace kv::tone;

extern "C" {

int32_t WINAPI CmNew(const CmColorSettings* colorSettings, const CmTableSettings* tableSettings, int32_t,
                     int32_t* firstResource, void** handle) {
  CmObject* object = nullptr;
  int32_t st = CmObjectNew(colorSettings, tableSettings, firstResource, &object);
  if (handle) *handle = object;
  return st;
}

int32_t WINAPI CmSetResource(void* handle, const void* bytes, int32_t* nextResource) {
  return CmObjectSetResource(static_cast<CmObject*>(handle), static_cast<const uint8_t*>(bytes), kUnknownLength,
                             nextResource);
}

int32_t WINAPI CmDelete(void* handle) { return CmObjectDelete(static_cast<CmObject*>(handle)); }

CmLut* WINAPI CmGetLut(void* handle) { return handle ? static_cast<CmObject*>(handle)->lut : nullptr; }

}  // extern "C"
