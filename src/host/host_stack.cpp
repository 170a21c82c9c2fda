#include "host/host_stack.h"

namespace oxtarn {

HostContext g_hostContext;

void InitHostContext(WindowHandle parentWindow, int32_t stringSize, HostChar* variables,
                     HostStackEntry** stackTop) {
  g_hostContext.stringSize = stringSize;
  g_hostContext.stackTop = stackTop;
  g_hostContext.variables = variables;
  g_hostContext.parentWindow = parentWindow;
}

void PopHostString(Buffer<HostChar>& text) {
  HostStackEntry* top = *g_hostContext.stackTop;
  if (top == nullptr) return;

  const size_t limit = g_hostContext.stringSize > 0 ? static_cast<size_t>(g_hostContext.stringSize) : 0;
  const HostChar* chars = &top->text[0];
  // On a failed allocation the request is simply empty; the entry still goes.
  text.Assign(HostText(chars, BoundedLength(chars, limit)));

  *g_hostContext.stackTop = top->next;
  ReleaseHostEntry(top);
}

}  // namespace oxtarn
