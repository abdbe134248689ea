// The exported functions of the colour and halftone library.
#pragma once

#include <cstdint>

#include "platform/base/kvbase.h"
#include "tone/cm_types.h"
#include "tone/ht_object.h"

extern "C" {

int32_t WINAPI CmNew(const kv::tone::CmColorSettings* colorSettings, const kv::tone::CmTableSettings* tableSettings,
                     int32_t unused, int32_t* firstResource, void** handle);
int32_t WINAPI CmSetResource(void* handle, const void* bytes, int32_t* nextResource);
int32_t WINAPI CmDelete(void* handle);
kv::tone::CmLut* WINAPI CmGetLut(void* handle);

int32_t WINAPI HalftoneNew(const kv::tone::HalftoneSettings* settings, const kv::tone::HalftoneLutPair* luts,
                           int32_t flag, int32_t* firstResource, void** handle);
int32_t WINAPI HalftoneSetResource(void* handle, const void* bytes, int32_t* nextResource);
// Screens lineCount lines: inLines and outLines are arrays of line addresses
// (other forms in the photo mode).
int32_t WINAPI Halftone(void* handle, const void* inLines, void* outLines, int32_t planeStride, int32_t startSlot,
                        int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine, int32_t spare,
                        int32_t lastFlag);
int32_t WINAPI HalftoneDelete(void* handle);

}  // extern "C"
