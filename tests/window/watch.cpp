// Reads an installer's window from outside, as a user would look at it: the
// status line above the progress bar and the lines of the details list. The
// window tests run it under Wine beside an installer; every wait has a
// generous deadline and reports what it saw last when that passes.
//
//   watch CAPTION status TEXT      wait until the status line reads TEXT
//   watch CAPTION percent N        wait until it ends with a percentage of at
//                                  least N, then print it
//   watch CAPTION details LAST     wait until the details list's last line is
//                                  LAST, then print every line
//   watch CAPTION show             print the status line and the details list
//   watch CAPTION close            press the finished installer's Close button
//   watch CAPTION ask TEXT         wait for a Retry/Cancel message box whose
//                                  text holds TEXT, then print its text
//   watch CAPTION answer BUTTON    press the box's "retry" or "cancel"
//
// Texts are UTF-8 on the command line and on standard output. The details
// list belongs to the installer's process: its items are read through a
// buffer placed in that process (LVM_GETITEMTEXT passes a pointer), so this
// program must have the installer's bitness.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kDeadlineMs = 300 * 1000;
constexpr DWORD kPollMs = 20;
constexpr int kStatusLineId = 1006;
constexpr int kDetailsListId = 1016;

std::wstring Wide(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring text(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), n);
  return text;
}

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The installer's outer window and the inner page dialog that holds both controls.
struct Installer {
  HWND outer = nullptr;
  HWND status = nullptr;
  HWND details = nullptr;
};

// The installer titles its window with the caption and the page's state
// (": Installing", ": Completed"): the first top-level window whose title
// starts with the caption.
struct Search {
  const std::wstring* caption;
  HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  if (std::wstring(title).rfind(*search->caption, 0) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

bool Find(const std::wstring& caption, Installer& found) {
  Search search{&caption, nullptr};
  EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
  found.outer = search.found;
  if (found.outer == nullptr) return false;
  for (HWND inner = nullptr; (inner = FindWindowExW(found.outer, inner, L"#32770", nullptr)) != nullptr;) {
    found.status = GetDlgItem(inner, kStatusLineId);
    found.details = GetDlgItem(inner, kDetailsListId);
    if (found.status != nullptr && found.details != nullptr) return true;
  }
  return false;
}

std::wstring StatusLine(const Installer& installer) {
  wchar_t text[1024] = {};
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(installer.status, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK,
                           5000, &copied)) {
    return L"";
  }
  return std::wstring(text, copied);
}

// The list's lines, read through an item and a text buffer in its process.
std::vector<std::wstring> DetailLines(const Installer& installer) {
  std::vector<std::wstring> lines;
  DWORD pid = 0;
  GetWindowThreadProcessId(installer.details, &pid);
  const HANDLE process = OpenProcess(
      PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    std::fprintf(stderr, "watch: cannot open the installer's process %lu: error %lu\n", pid, GetLastError());
    return lines;
  }
  constexpr size_t kTextChars = 1024;
  auto* remote = static_cast<char*>(VirtualAllocEx(
      process, nullptr, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
  if (remote != nullptr) {
    const LRESULT count = SendMessageW(installer.details, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      LVITEMW item = {};
      item.iSubItem = 0;
      item.cchTextMax = static_cast<int>(kTextChars);
      item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
      wchar_t text[kTextChars] = {};
      SIZE_T moved = 0;
      if (!WriteProcessMemory(process, remote, &item, sizeof item, &moved)) break;
      const LRESULT length = SendMessageW(installer.details, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                                          reinterpret_cast<LPARAM>(remote));
      if (!ReadProcessMemory(process, remote + sizeof(LVITEMW), text, sizeof text - sizeof(wchar_t), &moved))
        break;
      lines.emplace_back(text, length < 0 ? 0 : static_cast<size_t>(length));
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  CloseHandle(process);
  return lines;
}

// A control's text, through a message: GetWindowText reads no control of
// another process.
std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000,
                           &copied)) {
    return L"";
  }
  return std::wstring(text, copied);
}

// A message box the installer shows: titled with the caption, with a Retry
// button (the installer's own window has none).
BOOL CALLBACK MatchBox(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  if (std::wstring(title).rfind(*search->caption, 0) != 0 || !IsWindowVisible(window)) return TRUE;
  if (GetDlgItem(window, IDRETRY) == nullptr) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindBox(const std::wstring& caption) {
  Search search{&caption, nullptr};
  EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The box's texts, its message first: the static controls' texts.
BOOL CALLBACK AddStaticText(HWND child, LPARAM context) {
  wchar_t kind[32] = {};
  GetClassNameW(child, kind, 32);
  if (lstrcmpiW(kind, L"Static") == 0) *reinterpret_cast<std::wstring*>(context) += TextOf(child);
  return TRUE;
}

std::wstring BoxText(HWND box) {
  std::wstring text;
  EnumChildWindows(box, AddStaticText, reinterpret_cast<LPARAM>(&text));
  return text;
}

void Print(const std::wstring& text) { std::printf("%s\n", Utf8(text).c_str()); }

// Polls `check` until it holds or the deadline passes.
template <typename Check>
bool WaitFor(const std::wstring& caption, Installer& installer, Check check) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kDeadlineMs) {
    if (Find(caption, installer) && check(installer)) return true;
    Sleep(kPollMs);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: watch CAPTION status TEXT | percent N | details LAST | show | close | ask TEXT | "
                 "answer retry|cancel\n");
    return 2;
  }
  const std::wstring caption = Wide(argv[1]);
  const std::string command = argv[2];
  const std::wstring want = argc > 3 ? Wide(argv[3]) : L"";
  Installer installer;
  std::wstring seen;
  if (command == "status") {
    const bool ok = WaitFor(caption, installer, [&](const Installer& i) {
      seen = StatusLine(i);
      return seen == want;
    });
    if (!ok) std::fprintf(stderr, "watch: the status line still reads \"%s\"\n", Utf8(seen).c_str());
    return ok ? 0 : 1;
  }
  if (command == "percent") {
    // A status line ending in "N%" with N at least `want`: for a screenshot
    // mid-way through a disk file.
    const int least = _wtoi(want.c_str());
    const bool ok = WaitFor(caption, installer, [&](const Installer& i) {
      seen = StatusLine(i);
      const size_t digits = seen.find_last_not_of(L"0123456789", seen.size() < 2 ? 0 : seen.size() - 2);
      return seen.size() > 1 && seen.back() == L'%' && digits + 2 < seen.size() &&
             _wtoi(seen.c_str() + digits + 1) >= least;
    });
    Print(seen);
    return ok ? 0 : 1;
  }
  if (command == "details") {
    std::vector<std::wstring> lines;
    const bool ok = WaitFor(caption, installer, [&](const Installer& i) {
      lines = DetailLines(i);
      return !lines.empty() && lines.back() == want;
    });
    for (const std::wstring& line : lines) Print(line);
    if (!ok) std::fprintf(stderr, "watch: the details list never ended with \"%s\"\n", Utf8(want).c_str());
    return ok ? 0 : 1;
  }
  if (command == "show") {
    if (!Find(caption, installer)) return 1;
    Print(StatusLine(installer));
    for (const std::wstring& line : DetailLines(installer)) Print(line);
    return 0;
  }
  if (command == "close") {
    if (!WaitFor(caption, installer, [](const Installer&) { return true; })) return 1;
    // The finished installer's Close button is its IDOK button on the outer window.
    const HWND button = GetDlgItem(installer.outer, IDOK);
    PostMessageW(installer.outer, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return 0;
  }
  if (command == "ask") {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kDeadlineMs) {
      if (const HWND box = FindBox(caption)) {
        seen = BoxText(box);
        if (seen.find(want) != std::wstring::npos) {
          Print(seen);
          return 0;
        }
      }
      Sleep(kPollMs);
    }
    std::fprintf(stderr, "watch: no box asked \"%s\"; last seen: \"%s\"\n", argv[3], Utf8(seen).c_str());
    return 1;
  }
  if (command == "answer") {
    const HWND box = FindBox(caption);
    const int id = want == L"retry" ? IDRETRY : IDCANCEL;
    if (box == nullptr || GetDlgItem(box, id) == nullptr) return 1;
    PostMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0);
    return 0;
  }
  std::fprintf(stderr, "watch: unknown command %s\n", command.c_str());
  return 2;
}
