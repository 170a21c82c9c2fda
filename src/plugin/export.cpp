// The function the installer calls: oxtarn::Oxtarn with "|input|tag|output|"
// on its stack.
#include "plugin/export.h"

#include "plugin/extract.h"

extern "C" void Oxtarn(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                       oxtarn::HostStackEntry** stackTop, void* /*extra*/) {
  using namespace oxtarn;
  InitHostContext(parentWindow, stringSize, variables, stackTop);
  Buffer<HostChar> request;
  PopHostString(request);
  ProcessRequest(request.view());
}
