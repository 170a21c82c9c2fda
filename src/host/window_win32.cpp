#include <windows.h>
// After windows.h, which it needs; for LVITEM and the list view messages only.
#include <commctrl.h>

#include "host/window.h"

namespace oxtarn {
namespace {

// The installer's own control numbers on its "instfiles" page.
constexpr int kStatusLineId = 1006;
constexpr int kDetailsListId = 1016;

using FindWindowExFunction = HWND(WINAPI*)(HWND, HWND, LPCSTR, LPCSTR);
using GetDlgItemFunction = HWND(WINAPI*)(HWND, int);
using SendMessageFunction = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

LRESULT Send(const InstallerWindow& window, void* control, UINT message, WPARAM w, LPARAM l) {
  return reinterpret_cast<SendMessageFunction>(window.sendMessage)(static_cast<HWND>(control), message, w, l);
}

}  // namespace

bool FindInstallerWindow(WindowHandle parent, InstallerWindow& window) {
  window = InstallerWindow();
  if (parent == nullptr) return false;
  // An installer with a window has USER32 loaded; without it there is no window to find.
  const HMODULE user = GetModuleHandleA("user32.dll");
  if (user == nullptr) return false;
  const auto find = Lookup<FindWindowExFunction>(user, "FindWindowExA");
  const auto item = Lookup<GetDlgItemFunction>(user, "GetDlgItem");
  const auto send =
      Lookup<SendMessageFunction>(user, sizeof(HostChar) == 2 ? "SendMessageW" : "SendMessageA");
  if (find == nullptr || item == nullptr || send == nullptr) return false;
  const HWND inner = find(static_cast<HWND>(parent), nullptr, "#32770", nullptr);
  if (inner == nullptr) return false;
  window.statusLine = item(inner, kStatusLineId);
  window.detailsList = item(inner, kDetailsListId);
  window.sendMessage = reinterpret_cast<void*>(send);
  return window.statusLine != nullptr && window.detailsList != nullptr;
}

void SetStatusLine(const InstallerWindow& window, const HostChar* text) {
  Send(window, window.statusLine, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// As the installer's own DetailPrint: a new last item, scrolled into view.
void AddDetailLine(const InstallerWindow& window, const HostChar* text) {
  LVITEM item = {};
  item.mask = LVIF_TEXT;
  item.iItem = static_cast<int>(Send(window, window.detailsList, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<HostChar*>(text);
  const LRESULT at = Send(window, window.detailsList, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  if (at >= 0) Send(window, window.detailsList, LVM_ENSUREVISIBLE, static_cast<WPARAM>(at), FALSE);
}

uint32_t TickCount() { return GetTickCount(); }

}  // namespace oxtarn
