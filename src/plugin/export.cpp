// The functions the installer calls: oxtarn::Oxtarn with "|input|tag|output|"
// on its stack, and the checked calls oxtarn::Extract and oxtarn::ExtractEach
// with their words and a result.
#include "plugin/export.h"

#include "plugin/checked_call.h"
#include "plugin/request.h"

extern "C" void Oxtarn(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                       oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* /*extra*/) {
  using namespace oxtarn;
  InitHostContext(parentWindow, stringSize, variables, stackTop);
  Buffer<HostChar> request;
  PopHostString(request);
  ProcessRequest(request.view());
}

extern "C" void Extract(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                        oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra) {
  using namespace oxtarn;
  InitHostContext(parentWindow, stringSize, variables, stackTop);
  RunCheckedCall(CallWords::kOnePair, parentWindow, extra);
}

extern "C" void ExtractEach(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                            oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra) {
  using namespace oxtarn;
  InitHostContext(parentWindow, stringSize, variables, stackTop);
  RunCheckedCall(CallWords::kPairsToEnd, parentWindow, extra);
}
