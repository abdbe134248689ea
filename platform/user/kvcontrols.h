// State of the built-in controls, shared by the controls and the renderer.
#pragma once

#include <string>
#include <vector>

#include "platform/user/wnd.h"

namespace kv::ui {

// The member initialisers make a fresh control usable before any message has set it up; the other
// state types do the same.
struct ButtonState : ControlState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  HANDLE image = nullptr;
};

struct StaticState : ControlState {
  HANDLE image = nullptr;
};

struct EditState : ControlState {
  size_t limit = 30000;
  size_t selStart = 0;
  size_t selEnd = 0;
  bool modified = false;
};

struct ListItem {
  std::string text;
  ULONG_PTR data = 0;
  // Marked per item and separate from `cur`, so several items can be selected at once.
  bool selected = false;
};

struct ListState : ControlState {
  std::vector<ListItem> items;
  // Indexes into `items` count from 0, so -1 means none and must be ruled out before indexing.
  int cur = -1;
  int caret = -1;
  int top = 0;
  int itemHeight = 13;
  int fieldHeight = 15;
  bool dropped = false;
  int listHeight = 0;
  std::string editText;
  // One below the largest int, so the limit still fits a signed 32-bit result.
  size_t limit = 0x7FFFFFFE;
};

struct RangeState : ControlState {
  int min = 0;
  int max = 100;
  int pos = 0;
  int line = 1;
  int page = 10;
  int freq = 1;
  std::vector<int> tics;
  // A plain handle with no ownership: it can outlive the window it names.
  HWND buddy = nullptr;
};

struct Tool {
  UINT flags = 0;
  HWND owner = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  bool callback = false;
  std::string text;
};

struct TooltipState : ControlState {
  std::vector<Tool> tools;
  bool active = true;
  int relayed = 0;
  HWND shown = nullptr;
  std::string shownText;
};

ButtonState* ButtonOf(HWND h);
ListState* ListOf(HWND h);
RangeState* RangeOf(HWND h);
EditState* EditOf(HWND h);
TooltipState* TooltipOf(HWND h);
bool IsSlider(HWND h);
bool IsWindowUnicodeFlag(HWND h);

// WM_PAINT of a built-in control: validates it and asks the parent to draw
// owner-drawn items.
void PaintControl(HWND h);

}  // namespace kv::ui
