// No installer window outside Windows: the command and the native tests call
// the exports with no parent window, and nothing is ever shown.
#include "host/window.h"

namespace oxtarn {

bool FindInstallerWindow(WindowHandle /*parent*/, InstallerWindow& window) {
  window = InstallerWindow();
  return false;
}

void SetStatusLine(const InstallerWindow& /*window*/, const HostChar* /*text*/) {}
void AddDetailLine(const InstallerWindow& /*window*/, const HostChar* /*text*/) {}
uint32_t TickCount() { return 0; }

}  // namespace oxtarn
