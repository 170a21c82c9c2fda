// The plug-in's third function, beside those of export.h.
#pragma once

#include "plugin/export.h"

// Takes [/LENIENT] [/XML] [/STRIP] [/REBOOTOK] [/QUIET] [/TEXT=lead] INPUT
// [/SHA256=hex] TAG OUTPUT [[/SHA256=hex] TAG OUTPUT]... /END off the stack,
// having first found /END without popping (none: a usage error, the stack
// untouched), reads INPUT once and puts every OUTPUT in place only when every
// block was found, whole and matched its digest; with /STRIP then rewrites
// INPUT without the blocks' content. Pushes "ok" or "error: " and why; on
// failure also sets the error flag. Shows progress as Extract does.
extern "C" void ExtractEach(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                            oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra);
