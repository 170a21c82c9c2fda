/*
 * Keeps the installer's call values in one module-wide context and works its string stack in
 * place: entries are read bounded by the string size, popped into a buffer and released, or pushed
 * as new entries allocated the installer's way. InitHostContext must run first, since the other
 * functions read what it sets.
 */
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

HostText HostEntryText(const HostStackEntry* entry) {
  // A string size of zero or less gives a limit of zero, so every entry reads as empty.
  const size_t limit = g_hostContext.stringSize > 0 ? static_cast<size_t>(g_hostContext.stringSize) : 0;
  return HostText(entry->text, BoundedLength(entry->text, limit));
}

bool PopHostString(Buffer<HostChar>& text) {
  HostStackEntry* top = *g_hostContext.stackTop;
  if (top == nullptr) return true;
  // On a failed allocation the text is simply empty; the entry still goes.
  const bool copied = text.Assign(HostEntryText(top));
  *g_hostContext.stackTop = top->next;
  ReleaseHostEntry(top);
  return copied;
}

bool PushHostString(HostText text) {
  if (g_hostContext.stringSize <= 0 || g_hostContext.stackTop == nullptr) return false;
  const size_t capacity = static_cast<size_t>(g_hostContext.stringSize);
  HostStackEntry* entry = AllocateHostEntry(offsetof(HostStackEntry, text) + capacity * sizeof(HostChar));
  if (entry == nullptr) return false;
  // With a string size of 1024, a 2000-character text keeps 1023 characters, and the zero takes
  // the last slot.
  const size_t length = text.size < capacity ? text.size : capacity - 1;
  HostChar* chars = &entry->text[0];
  for (size_t i = 0; i < length; ++i) chars[i] = text[i];
  chars[length] = HostChar(0);
  entry->next = *g_hostContext.stackTop;
  *g_hostContext.stackTop = entry;
  return true;
}

}  // namespace oxtarn
