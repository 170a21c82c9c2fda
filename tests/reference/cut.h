// Cutting the block between a start marker and an end marker out of a text.
#pragma once

#include "common/view.h"

namespace oxtarn {

// The part of `text` after `startMarker` and before the first `endMarker`
// that follows it. A "*" in the start marker splits off a prefix that is
// passed first. A missing prefix or start marker cuts nothing at the front, a
// missing end marker nothing at the end. The result is a view into `text`.
ByteView ExtractBetween(ByteView text, ByteView startMarker, ByteView endMarker);

}  // namespace oxtarn
