// What each system's backend gives the reader (read_ahead.cpp): a thread,
// the two signals between it and the engine, and the plain read. Internal to
// fileio/.
#pragma once

#include <cstdint>

#include "fileio/backend.h"

namespace oxtarn {

// One read of up to `count` bytes, past no fault seam; true at the end too.
bool ReadOnce(FileHandle handle, void* buffer, uint32_t count, uint32_t& got);
// Makes `code` what LastSystemError() says.
void SetSystemError(uint32_t code);
// The code an injected read failure gives.
uint32_t InjectedReadError();

// Starts a thread that runs RunReader(reader); false when it cannot.
bool StartReaderThread(ReadAhead& reader);
void SignalAsk(ReadAhead& reader);
void SignalAnswer(ReadAhead& reader);
// False when the wait itself failed: the reader then ends.
bool WaitAsk(ReadAhead& reader);
void WaitAnswer(ReadAhead& reader);
// Lets the thread end (r.stopping is set), waits for it, and frees it all.
void EndReaderThread(ReadAhead& reader);

// The thread's body: one read each time it is asked, until it is stopped.
void RunReader(ReadAhead& reader);

}  // namespace oxtarn
