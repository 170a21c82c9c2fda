// Reading ahead: the engine asks for the next chunk, a thread reads it while
// the engine works on the one before, and the engine collects it. The same on
// every system; the thread and its signals are the backend's.
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/read_ahead_system.h"

namespace oxtarn {
namespace {

void ReadAsked(ReadAhead& r) {
  r.got = 0;
  r.succeeded = ReadOnce(r.handle, r.buffer, r.count, r.got);
  r.error = r.succeeded ? 0 : LastSystemError();
}

}  // namespace

void RunReader(ReadAhead& r) {
  while (WaitAsk(r) && !r.stopping) {
    ReadAsked(r);
    SignalAnswer(r);
  }
}

void StartReadAhead(ReadAhead& r) {
  r.state = ReadAhead::State::kIdle;
  r.stopping = false;
  r.injected = false;
  r.threaded = !PlatformCallFails() && StartReaderThread(r);
}

// The read counts at the fault seam here, on the engine's thread, so that an
// injected failure falls on the same call in every run; the read still runs,
// and its result is taken as a failure when it is collected.
void AskChunk(ReadAhead& r, FileHandle handle, void* buffer, uint32_t count) {
  r.handle = handle;
  r.buffer = buffer;
  r.count = count;
  r.injected = PlatformCallFails();
  r.state = ReadAhead::State::kAsked;
  if (r.threaded) SignalAsk(r);
}

void AwaitChunk(ReadAhead& r) {
  if (r.state != ReadAhead::State::kAsked) return;
  if (r.threaded) {
    WaitAnswer(r);
  } else {
    ReadAsked(r);
  }
  r.state = ReadAhead::State::kAnswered;
}

bool CollectChunk(ReadAhead& r, uint32_t& got) {
  AwaitChunk(r);
  r.state = ReadAhead::State::kIdle;
  if (r.injected) {
    r.injected = false;
    r.succeeded = false;
    r.error = InjectedReadError();
  }
  got = r.got;
  if (!r.succeeded) SetSystemError(r.error);
  return r.succeeded;
}

// Once the thread has ended nothing of the module runs any more, so that an
// installer may unload the plug-in after the call.
void StopReadAhead(ReadAhead& r) {
  // Without a thread a chunk asked for is read only when collected: one
  // nobody collects is dropped unread, so that a pipe whose writer goes
  // quiet after the block cannot hold the call.
  if (r.threaded) AwaitChunk(r);
  r.state = ReadAhead::State::kIdle;
  if (!r.threaded) return;
  r.stopping = true;
  EndReaderThread(r);
  r.threaded = false;
}

}  // namespace oxtarn
