// The exported plug-in functions, in the installer's shape: parent window,
// string size, variables, stack top, and a pointer to extra parameters. C
// linkage and the C calling convention.
#pragma once

#include "host/host_stack.h"

namespace oxtarn {

// The installer's exec flags, as far as this plug-in reads them; reached
// through the extra parameters since NSIS 2.42, which fills
// `plugin_api_version` from then on.
struct ExecFlags {
  int autoclose;
  int all_user_var;
  int exec_error;  // the installer's error flag (IfErrors, ${Errors})
  int abort;
  int exec_reboot;
  int reboot_called;
  int cur_insttype;
  int plugin_api_version;
  int silent;  // a silent installer: nothing is shown
  int instdir_error;
  int rtl;
  int errlvl;
  int alter_reg_view;
  int status_update;  // SetDetailsPrint: kDetailsListHidden, kStatusLineHidden
};

// The bits of `status_update` that SetDetailsPrint sets, as NSIS 3 keeps
// them: "both" is 0, "textonly" 2, "listonly" 4, "none" 6.
constexpr int kDetailsListHidden = 2;
constexpr int kStatusLineHidden = 4;

struct ExtraParameters {
  ExecFlags* exec_flags;
};

constexpr int kPluginApiVersion242 = 0x00010000;

}  // namespace oxtarn

// Takes "|input|tag|output|" off the stack and extracts, silently: no result,
// no error flag.
extern "C" void Oxtarn(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                       oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra);

// Takes [/LENIENT] [/SHA256=hex] [/QUIET] [/TEXT=lead] [/REBOOTOK] [/IFDIFF]
// INPUT TAG OUTPUT off the stack (options first, as the script writes them), extracts
// strictly unless /LENIENT, and pushes "ok" or "error: " and why; on failure
// also sets the error flag. With /REBOOTOK an output another program holds
// open is put in place at the next start of the system, and the reboot flag
// is set. With /IFDIFF an output that already holds the block's bytes is
// left alone (times kept, no restart needed) and the outcome says
// "unchanged". In an installer with a window, unless /QUIET, the status line shows
// the progress ("Extract: " or the lead, the output's name, a percentage, or
// the KB or MB read from a pipe) and the details list gets the outcome.
extern "C" void Extract(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                        oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra);

// Takes [/LENIENT] [/XML] [/STRIP] [/REBOOTOK] [/IFDIFF] [/QUIET] [/TEXT=lead] INPUT
// [/SHA256=hex] TAG OUTPUT [[/SHA256=hex] TAG OUTPUT]... /END off the stack,
// having first found /END without popping (none: a usage error, the stack
// untouched), reads INPUT once and puts every OUTPUT in place only when every
// block was found, whole and matched its digest; with /STRIP then rewrites
// INPUT without the blocks' content. Pushes "ok" or "error: " and why; on
// failure also sets the error flag. Shows progress as Extract does.
extern "C" void ExtractEach(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                            oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra);
