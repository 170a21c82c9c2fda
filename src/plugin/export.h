// The exported plug-in function, in the installer's shape: parent window,
// string size, variables, stack top, and a pointer to extra parameters that is
// ignored. C linkage and the C calling convention.
#pragma once

#include "host/host_stack.h"

extern "C" void Oxtarn(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                       oxtarn::HostStackEntry** stackTop, void* extra);
