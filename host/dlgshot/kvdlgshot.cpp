// kvdlgshot: paints a dialog into a PNG picture so that a person can look
// at it.
//
//   kvdlgshot --template <file> --out <png> [--check <id>]... [--text <id> <text>]...
//   kvdlgshot --module <Windows path of a module> --id <template id> --out <png> [...]
//
// The dialog is created with a procedure that handles nothing, the given
// buttons are checked and texts set, and the picture is written. Exit code 0
// on success, 1 with a message on standard error otherwise.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/user/kvrender.h"
#include "platform/user/kvuiscript.h"

namespace {

INT_PTR CALLBACK Plain(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

int Usage() {
  fprintf(stderr,
          "usage: kvdlgshot (--template <file> | --module <path> --id <n>) --out <png>\n"
          "                 [--check <id>]... [--text <id> <text>]...\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string templ, module, out;
  int id = 0;
  std::vector<int> checks;
  std::vector<std::pair<int, std::string>> texts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](int n) { return i + n < argc; };
    if (a == "--template" && need(1)) templ = argv[++i];
    else if (a == "--module" && need(1)) module = argv[++i];
    else if (a == "--id" && need(1)) id = atoi(argv[++i]);
    else if (a == "--out" && need(1)) out = argv[++i];
    else if (a == "--check" && need(1)) checks.push_back(atoi(argv[++i]));
    else if (a == "--text" && need(2)) {
      int c = atoi(argv[++i]);
      texts.emplace_back(c, argv[++i]);
    } else return Usage();
  }
  if (out.empty() || (templ.empty() == module.empty()) || (!module.empty() && id <= 0)) return Usage();
  kv::ui::RegisterSliderClass("KvSlider");
  HWND dlg = nullptr;
  if (!templ.empty()) {
    std::ifstream in(templ, std::ios::binary);
    if (!in) {
      fprintf(stderr, "kvdlgshot: cannot read %s\n", templ.c_str());
      return 1;
    }
    std::stringstream s;
    s << in.rdbuf();
    std::string error;
    dlg = kv::ui::CreateDialogFromText(s.str(), nullptr, Plain, 0, &error);
    if (!dlg) {
      fprintf(stderr, "kvdlgshot: %s: %s\n", templ.c_str(), error.empty() ? "cannot create the dialog" : error.c_str());
      return 1;
    }
  } else {
    HMODULE m = LoadLibraryExA(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) {
      fprintf(stderr, "kvdlgshot: cannot load %s (error %u)\n", module.c_str(), (unsigned)GetLastError());
      return 1;
    }
    dlg = CreateDialogParamA(m, MAKEINTRESOURCEA(id), nullptr, Plain, 0);
    if (!dlg) {
      fprintf(stderr, "kvdlgshot: no dialog template %d in %s\n", id, module.c_str());
      return 1;
    }
  }
  for (int c : checks) CheckDlgButton(dlg, c, BST_CHECKED);
  for (auto& [c, t] : texts) SetDlgItemTextA(dlg, c, t.c_str());
  if (!kv::ui::RenderWindowPng(dlg, out)) {
    fprintf(stderr, "kvdlgshot: cannot write %s\n", out.c_str());
    return 1;
  }
  DestroyWindow(dlg);
  return 0;
}
