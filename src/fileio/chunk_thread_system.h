// What each system's backend gives the chunk thread (chunk_thread.cpp): a
// thread, the two signals between it and the engine, and the plain read and
// write. Internal to fileio/.
#pragma once

#include <cstdint>

#include "fileio/backend.h"

namespace oxtarn {

// One read of up to `count` bytes, past no fault seam; true at the end too.
bool ReadOnce(FileHandle handle, void* buffer, uint32_t count, uint32_t& got);
// WriteBuffer past the fault seam: the bytes written, fewer on failure.
uint32_t WriteOnce(FileHandle handle, const void* buffer, uint32_t count);
// Makes `code` what LastSystemError() says.
void SetSystemError(uint32_t code);
// The code an injected read or write failure gives.
uint32_t InjectedIoError();

// Starts a thread that runs RunChunkThread(worker); false when it cannot.
bool StartSystemThread(ChunkThread& worker);
void SignalAsk(ChunkThread& worker);
void SignalAnswer(ChunkThread& worker);
// False when the wait itself failed: the thread then ends.
bool WaitAsk(ChunkThread& worker);
void WaitAnswer(ChunkThread& worker);
// Lets the thread end (r.stopping is set), waits for it, and frees it all.
void EndSystemThread(ChunkThread& worker);

// The thread's body: one read or write each time it is asked, until it is
// stopped.
void RunChunkThread(ChunkThread& worker);

}  // namespace oxtarn
