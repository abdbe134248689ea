// kvdlgshot: paints a dialog into a PNG picture so that a person can look
// at it.
//
//   kvdlgshot --template <file> --out <png> [--check <id>]... [--text <id> <text>]...
//   kvdlgshot --module <Windows path of a module> --id <template id> --out <png> [...]
//
// The dialog is created with a procedure that handles nothing, the given
// buttons are checked and texts set, and the picture is written. Exit code 0
// on success, 1 with a message on standard error when the dialog or the
// picture cannot be made, 2 for a bad command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/common/errorwords.h"
#include "host/common/lastwords.h"
#include "host/common/mistake.h"
#include "platform/user/kvrender.h"
#include "platform/user/kvuiscript.h"

namespace {

INT_PTR CALLBACK Plain(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

constexpr char kUsage[] =
    "usage: kvdlgshot (--template FILE | --module PATH --id N) --out PNG [--check ID]... [--text ID TEXT]...\n"
    "  paints a dialog into a PNG picture\n"
    "  --template FILE     a dialog template in text form\n"
    "  --module PATH       a module (its Windows path in the root) whose dialog template N is painted\n"
    "  --id N              the template's number in the module\n"
    "  --out PNG           the picture to write\n"
    "  --check ID          checks button ID (repeatable)\n"
    "  --text ID TEXT      sets the text of control ID (repeatable)\n"
    "  --help              this text\n";

int Refuse(const std::string& what) {
  fputs(kv::host::MistakeWords("kvdlgshot", what, kUsage).c_str(), stderr);
  return 2;
}

// A control or template number as typed: 1 to 65535.
bool Id(const char* text, int* out) {
  const std::string s = text;
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = atoi(text);
  return *out >= 1 && *out <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  kv::host::EndInWordsOnUncaughtException("kvdlgshot");
  std::string templ, module, out;
  int id = 0;
  std::vector<int> checks;
  std::vector<std::pair<int, std::string>> texts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    const int values = a == "--text" ? 2 : (a == "--template" || a == "--module" || a == "--id" || a == "--out" ||
                                             a == "--check") ? 1 : 0;
    if (!values) return Refuse(a.rfind("-", 0) == 0 ? "unknown option " + a : "unexpected argument \"" + a + "\"");
    if (i + values >= argc) return Refuse("option " + a + (values == 2 ? " needs an id and a text" : " needs a value"));
    const char* v = argv[++i];
    int n = 0;
    if ((a == "--id" || a == "--check" || a == "--text") && !Id(v, &n))
      return Refuse("bad value for " + a + ": \"" + std::string(v) + "\" (a number from 1 to 65535)");
    if (a == "--template") templ = v;
    else if (a == "--module") module = v;
    else if (a == "--id") id = n;
    else if (a == "--out") out = v;
    else if (a == "--check") checks.push_back(n);
    else texts.emplace_back(n, argv[++i]);
  }
  if (out.empty()) return Refuse("no --out picture named");
  if (templ.empty() == module.empty()) return Refuse("name either --template or --module");
  if (!module.empty() && id <= 0) return Refuse("--module needs --id");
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
      fprintf(stderr,
              "kvdlgshot: cannot load %s: %s; --module takes the Windows path of a module in the root, such as "
              "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\kvuires.so\n",
              module.c_str(), kv::host::ErrorWords(GetLastError()).c_str());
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
