#include "common/fault.h"

namespace oxtarn {

PlatformFaults g_platformFaults;

}  // namespace oxtarn
