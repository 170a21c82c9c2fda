// A chunk thread: the engine asks for the next chunk, a thread reads it while
// the engine works on the one before, and the engine collects it; or the
// engine hands over a decoded piece, the thread writes it while the engine
// decodes the next, and the engine collects the write before the next. The
// same on every system; the thread and its signals are the backend's.
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/chunk_thread_system.h"

namespace oxtarn {
namespace {

// The hand-off: each signal is a flag first, and the system's signal only
// for a side that has gone to sleep. Under Wine every event set and every
// wait is a round trip to the Wine server: the engine, which mostly finds its
// chunk read already, then calls the system only when the reader sleeps
// waiting for the next ask (two calls a chunk, where there were four).
enum : int32_t { kFlagDown = 0, kFlagUp = 1, kFlagSleeper = 2 };

#if defined(__x86_64__) || defined(__i386__)
// Some tens of microseconds at 2-4 GHz: a read that is nearly done is waited
// for awake. Longer spins lost more than they saved on a busy machine, where
// the spinning thread keeps the other from a processor.
constexpr uint64_t kSpinTicks = uint64_t(1) << 16;
inline uint64_t SpinClock() { return __builtin_ia32_rdtsc(); }
inline void SpinPause() { __asm__ volatile("pause"); }
#else
// Elsewhere the waiting side sleeps at once.
constexpr uint64_t kSpinTicks = 0;
inline uint64_t SpinClock() { return 0; }
inline void SpinPause() {}
#endif

void Raise(int32_t& flag, ChunkThread& r, void (*wake)(ChunkThread&)) {
  if (__atomic_exchange_n(&flag, kFlagUp, __ATOMIC_ACQ_REL) == kFlagSleeper) wake(r);
}

// Waits for the flag and takes it down; false when sleeping failed.
bool Await(int32_t& flag, ChunkThread& r, bool (*sleep)(ChunkThread&)) {
  const uint64_t start = SpinClock();
  while (__atomic_load_n(&flag, __ATOMIC_ACQUIRE) != kFlagUp && SpinClock() - start < kSpinTicks) SpinPause();
  int32_t down = kFlagDown;
  if (__atomic_compare_exchange_n(&flag, &down, kFlagSleeper, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) &&
      !sleep(r)) {
    return false;
  }
  __atomic_exchange_n(&flag, kFlagDown, __ATOMIC_ACQ_REL);
  return true;
}

bool SleepAnswer(ChunkThread& r) {
  WaitAnswer(r);
  return true;
}

void ReadAsked(ChunkThread& r) {
  r.got = 0;
  r.succeeded = ReadOnce(r.handle, r.buffer, r.count, r.got);
  r.error = r.succeeded ? 0 : LastSystemError();
}

void WriteAsked(ChunkThread& r) {
  r.got = WriteOnce(r.handle, r.buffer, r.count);
  r.succeeded = r.got == r.count;
  r.error = r.succeeded ? 0 : LastSystemError();
}

void DoWork(ChunkThread& r) {
  const ReadAheadWork work = r.work;
  r.work = ReadAheadWork();
  if (work.run != nullptr) work.run(work.context, work.data, work.size);
}

}  // namespace

void RunChunkThread(ChunkThread& r) {
  while (Await(r.askFlag, r, WaitAsk) && !__atomic_load_n(&r.stopping, __ATOMIC_ACQUIRE)) {
    if (r.writes) {
      WriteAsked(r);
    } else {
      ReadAsked(r);
      DoWork(r);
    }
    Raise(r.answerFlag, r, SignalAnswer);
  }
}

void StartChunkThread(ChunkThread& r) {
  r.state = ChunkThread::State::kIdle;
  r.stopping = false;
  r.injected = false;
  r.askFlag = r.answerFlag = kFlagDown;
  r.threaded = !PlatformCallFails() && StartSystemThread(r);
}

// The read counts at the fault seam here, on the engine's thread, so that an
// injected failure falls on the same call in every run; the read still runs,
// and its result is taken as a failure when it is collected.
void AskChunk(ChunkThread& r, FileHandle handle, void* buffer, uint32_t count, const ReadAheadWork& work) {
  r.handle = handle;
  r.buffer = buffer;
  r.count = count;
  r.writes = false;
  r.work = work;
  r.injected = PlatformCallFails();
  // Without a thread the work cannot wait for a read done only when the
  // chunk is collected, or never: it is done now, still in order.
  if (!r.threaded) DoWork(r);
  r.state = ChunkThread::State::kAsked;
  if (r.threaded) Raise(r.askFlag, r, SignalAsk);
}

// Counted at the seam as a read is. Without a thread the bytes are written
// at once: nothing asked for is ever dropped unwritten.
void AskWrite(ChunkThread& r, FileHandle handle, const void* buffer, uint32_t count) {
  r.handle = handle;
  r.buffer = const_cast<void*>(buffer);
  r.count = count;
  r.writes = true;
  r.injected = PlatformCallFails();
  r.state = ChunkThread::State::kAsked;
  if (r.threaded) return Raise(r.askFlag, r, SignalAsk);
  WriteAsked(r);
  r.state = ChunkThread::State::kAnswered;
}

void AwaitChunk(ChunkThread& r) {
  if (r.state != ChunkThread::State::kAsked) return;
  if (r.threaded) {
    Await(r.answerFlag, r, SleepAnswer);
  } else {
    ReadAsked(r);
  }
  r.state = ChunkThread::State::kAnswered;
}

bool CollectChunk(ChunkThread& r, uint32_t& got) {
  AwaitChunk(r);
  r.state = ChunkThread::State::kIdle;
  if (r.injected) {
    r.injected = false;
    r.succeeded = false;
    r.error = InjectedIoError();
    if (r.writes) r.got = 0;  // as WriteBuffer answers an injected failure
  }
  got = r.got;
  if (!r.succeeded) SetSystemError(r.error);
  return r.succeeded;
}

// Once the thread has ended nothing of the module runs any more, so that an
// installer may unload the plug-in after the call.
void StopChunkThread(ChunkThread& r) {
  // Without a thread a chunk asked for is read only when collected: one
  // nobody collects is dropped unread, so that a pipe whose writer goes
  // quiet after the block cannot hold the call.
  if (r.threaded) AwaitChunk(r);
  r.state = ChunkThread::State::kIdle;
  if (!r.threaded) return;
  __atomic_store_n(&r.stopping, true, __ATOMIC_RELEASE);
  Raise(r.askFlag, r, SignalAsk);
  EndSystemThread(r);
  r.threaded = false;
}

}  // namespace oxtarn
