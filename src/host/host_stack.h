// The installer's side of a call: the values it passes to a plug-in function
// and its string stack, a singly linked list of entries it allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/buffer.h"
#include "common/host_char.h"

namespace oxtarn {

using WindowHandle = void*;  // HWND: the installer's window, where Extract shows its progress

// One entry of the installer's stack: the next entry, then the text buffer of
// `string size` characters. The text therefore starts at the pointer's size.
struct HostStackEntry {
  HostStackEntry* next;
  HostChar text[1];  // really `string size` characters
};

static_assert(offsetof(HostStackEntry, text) == sizeof(void*), "text follows the next pointer");

struct HostContext {
  int32_t stringSize;
  HostStackEntry** stackTop;
  HostChar* variables;
  WindowHandle parentWindow;
};

// Module-wide and zero until the first call; every call overwrites it first.
// InitHostContext and PopHostString play the part of NSIS's pluginapi
// EXDLL_INIT() and popstring(); PushHostString that of pushstring().
extern HostContext g_hostContext;

void InitHostContext(WindowHandle parentWindow, int32_t stringSize, HostChar* variables,
                     HostStackEntry** stackTop);

// An entry's text, read in place: up to the first zero character or
// `string size` characters, whichever comes first.
HostText HostEntryText(const HostStackEntry* entry);

// Takes the top entry off the stack into `text` (its HostEntryText) and
// releases the entry; false when the text could not be copied (out of
// memory: `text` is then empty). An empty stack leaves `text` and the stack
// as they were.
bool PopHostString(Buffer<HostChar>& text);

// Puts `text` on top of the stack as a new entry of `string size`
// characters, cut to fit with its terminating zero. False when no entry can
// be allocated (or the string size leaves no room).
bool PushHostString(HostText text);

// Allocates a zeroed entry of `size` bytes the way the installer does, so
// that the installer (or ReleaseHostEntry) can release it.
HostStackEntry* AllocateHostEntry(size_t size);

// Releases an entry the way the installer allocated it (GlobalFree on
// Windows, free natively).
void ReleaseHostEntry(HostStackEntry* entry);

}  // namespace oxtarn
