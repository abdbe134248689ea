// The window classes of the ink-level display module: the ink meters of the
// Basic page and the sliders of the Basic page and the Detail dialog. The
// module registers them when it is loaded and removes them when it goes.
#pragma once

#include <windows.h>

// An ink meter. WM_USER with the command in wParam: 0 / 5 the kind (the
// number of inks the printer reports, black included), 1 / 6 the address of
// the level record (16 LONG levels, slot 1 black, 2 on the colours, in
// percent), 2 / 7 the low-ink mark, 3 / 8 the ink-end mark; the first group
// makes the meter show the colour inks, the second the black ink.
#define KV_INK_METER_CLASS "KvInkMeter"

// Sliders. WM_USER with the operation in wParam: 0 range MAKELONG(min,
// max), 1 step, 2 set the position, 3 the position (the result), 4 page
// size, 5 a tick mark at lParam (the Basic page) or the middle mark (the
// Detail dialog), 7 the preset slider moves to its left (lParam 0) or right
// end, the step slider one step left (0) or right. Moves are reported to the
// parent with WM_HSCROLL, the slider's handle in the high word of lParam.
#define KV_PRESET_SLIDER_CLASS "KvPresetSlider"
#define KV_STEP_SLIDER_CLASS "KvSlider"

bool KVRegisterMeter(HINSTANCE module);
bool KVRegisterSliders(HINSTANCE module);
void KVUnregisterControls(HINSTANCE module);
