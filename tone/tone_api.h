// The exported functions of the colour and halftone library.
#pragma once

#include <cstdint>

#include "platform/base/kvbase.h"
#include "tone/cm_types.h"

extern "C" {

int32_t WINAPI CmNew(const kv::tone::CmColorSettings* colorSettings, const kv::tone::CmTableSettings* tableSettings,
                     int32_t unused, int32_t* firstResource, void** handle);
int32_t WINAPI CmSetResource(void* handle, const void* bytes, int32_t* nextResource);
int32_t WINAPI CmDelete(void* handle);
kv::tone::CmLut* WINAPI CmGetLut(void* handle);

}  // extern "C"
