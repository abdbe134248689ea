// Helpers of the kernel-mode modules over the graphics engine: the code
// page, conversions between Unicode and the multi-byte code page, and the
// baseline angle of a font transform.
#pragma once

#include <winddi.h>

// The system's OEM code page, as the engine reports it.
UINT GETACP(void);

// A pool copy (tag "Dkvm") of a wide string in the multi-byte code page, or
// null when nothing was converted or there is no memory. The caller frees it
// with EngFreeMem.
PCHAR KVUnicodeToMultiByte(PCWSTR pwsz);

// A pool copy (tag "Dkvm") of a multi-byte string in Unicode, or null when
// nothing was converted or there is no memory. The caller frees it.
PWSTR KVMultiByteToUnicode(PCSTR psz);

// Angle of the text baseline of a font transform, in tenths of a degree
// counter-clockwise on the page (0 to 3599); 0 without a transform.
ULONG KVGetOrientation(XFORMOBJ* pxo);
