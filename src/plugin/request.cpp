/*
 * Splits a "|input|tag|output|" request into its three fields and hands them, with default
 * options, to the streaming engine; the filled report goes unread.
 */
#include "plugin/request.h"

#include "engine/engine.h"

namespace oxtarn {

void ProcessRequest(HostText request) {
  const HostText inputName = GetField(request, HostChar('|'), 1);
  const HostText tagName = GetField(request, HostChar('|'), 2);
  const HostText outputName = GetField(request, HostChar('|'), 3);
  static constexpr ExtractOptions kDefaults{};  // constant data, no constructor runs
  ExtractReport report;
  ExtractStream(inputName, tagName, outputName, kDefaults, report);
}

}  // namespace oxtarn
