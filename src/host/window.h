// The installer's window, as far as a plug-in call shows what it is doing:
// the status line above the progress bar and the details list ("Show
// details"). The window functions are looked up at run time in the USER32
// the installer has loaded, so the plug-in imports KERNEL32 only; without a
// window (a silent installer, a page without those controls, or no Windows
// at all) nothing is found and nothing is shown.
#pragma once

#include <cstdint>

#include "common/host_char.h"
#include "host/host_stack.h"

namespace oxtarn {

struct InstallerWindow {
  void* statusLine = nullptr;
  void* detailsList = nullptr;
  void* sendMessage = nullptr;  // SendMessageA or SendMessageW, as HostChar is
};

// Finds the inner dialog under `parent` and its status line and details
// list; false unless both are there.
bool FindInstallerWindow(WindowHandle parent, InstallerWindow& window);

// `text` is zero-terminated. Neither can fail the call: a window that has
// gone meanwhile simply shows nothing.
void SetStatusLine(const InstallerWindow& window, const HostChar* text);
void AddDetailLine(const InstallerWindow& window, const HostChar* text);

// Milliseconds since the system started, wrapping every 49.7 days.
uint32_t TickCount();

}  // namespace oxtarn
