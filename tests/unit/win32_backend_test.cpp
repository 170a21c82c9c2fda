// The kernel32 backend on the real system (Windows, or Wine): share modes,
// standard input as a redirected file and as a pipe, console names, and
// names beyond ASCII in the Unicode build.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "common/fault.h"
#include "engine/engine.h"
#include "fileio/backend.h"
#include "plugin/export.h"
#include "support.h"

namespace oxtarn::test {
namespace {

void Collect(void* context, const uint8_t* bytes, size_t size, uint64_t /*at*/, bool inBlock) {
  if (!inBlock) static_cast<Bytes*>(context)->append(reinterpret_cast<const char*>(bytes), size);
}

// Every byte the engine reads of a name: an extraction that writes nothing
// and reads to the end, for a tag the text does not hold.
Bytes ReadName(const HostString& name) {
  ExtractOptions options;
  options.dryRun = true;
  options.readToEnd = true;
  Bytes seen;
  options.observe = Collect;
  options.observeContext = &seen;
  ExtractReport report;
  ExtractStream(AsHost(name), AsHost(Host("no such tag")), AsHost(Host("unused")), options, report);
  return seen;
}

HANDLE OpenRaw(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Replaces the process's standard input for the scope, and puts the old one back.
class StandardInputAs {
 public:
  explicit StandardInputAs(HANDLE handle) : saved_(GetStdHandle(STD_INPUT_HANDLE)) {
    SetStdHandle(STD_INPUT_HANDLE, handle);
  }
  ~StandardInputAs() { SetStdHandle(STD_INPUT_HANDLE, saved_); }
  StandardInputAs(const StandardInputAs&) = delete;
  StandardInputAs& operator=(const StandardInputAs&) = delete;

 private:
  HANDLE saved_;
};

TEST(Win32Backend, ModeWordsCarryShareModes) {
  ScratchDir dir;
  WriteFile(dir / "f", "0123456789");
  const HostString name = Host(dir / "f");
  // ModeReadShared lets other readers in, and only readers.
  const FileHandle first = OpenFileWithMode(AsHost(name), ModeReadShared);
  ASSERT_NE(first, kInvalidFileHandle);
  const FileHandle second = OpenFileWithMode(AsHost(name), ModeReadShared);
  EXPECT_NE(second, kInvalidFileHandle) << "a second shared reader";
  EXPECT_EQ(OpenFileWithMode(AsHost(name), ModeWriteCreate), kInvalidFileHandle)
      << "a writer while readers hold the file";
  FileIdentity identity;
  EXPECT_TRUE(IdentifyFile(first, identity) && identity.regular);
  EXPECT_EQ(identity.size, 10u);
  EXPECT_TRUE(SeekFileTo(first, 7));
  char tail[8] = {};
  uint32_t got = 0;
  EXPECT_TRUE(ReadChunk(first, tail, sizeof tail - 1, got));
  EXPECT_EQ(got, 3u);
  EXPECT_STREQ(tail, "789");
  EXPECT_TRUE(ReadChunk(first, tail, sizeof tail - 1, got));
  EXPECT_EQ(got, 0u) << "at the end";
  EXPECT_TRUE(CloseFileHandle(first));
  if (second != kInvalidFileHandle) {
    EXPECT_TRUE(CloseFileHandle(second));
  }

  // ModeWriteCreate truncates and shares with no one.
  const FileHandle writer = OpenFileWithMode(AsHost(name), ModeWriteCreate);
  ASSERT_NE(writer, kInvalidFileHandle);
  EXPECT_EQ(OpenFileWithMode(AsHost(name), ModeReadShared), kInvalidFileHandle);
  EXPECT_EQ(WriteBuffer(writer, "ab", 2), 2u);
  EXPECT_TRUE(CloseFileHandle(writer));
  EXPECT_EQ(ReadFile(dir / "f"), "ab");
}

// An output another program holds open, sharing everything, is replaced
// whole or kept as it was, and nothing is left beside it.
TEST(Win32Backend, OutputHeldOpenElsewhereIsReplacedWholeOrKept) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<data>QUJD</data>");
  WriteFile(dir / "out.bin", "old");
  const HANDLE holder = OpenRaw(dir / "out.bin", GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  HostStack stack;
  stack.Push(Host("|" + (dir / "in.txt") + "|data|" + (dir / "out.bin") + "|"));
  Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
  CloseHandle(holder);
  const Bytes after = ReadFile(dir / "out.bin");
  EXPECT_TRUE(after == "old" || after == "ABC") << after;
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.txt", "out.bin"}));
}

// --- putting an output in place ---

// Begins "new bytes" as an output replacing `path`, written but not committed.
void BeginNew(const std::string& path, PendingOutput& out) {
  ASSERT_TRUE(BeginOutputFile(AsHost(Host(path)), out));
  ASSERT_EQ(WriteBuffer(out.handle, "new bytes", 9), 9u);
}

// Every failure between the last write and the rename (the flush, the delete
// mark's clearing, the close, the rename), each through the real call where
// the call can run and still fail: the commit fails, the old file stays, no
// temporary file is left.
TEST(Win32Commit, EveryFailingStepKeepsTheOldOutput) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  WriteFile(out, "old");
  PendingOutput clean;
  BeginNew(out, clean);
  FailPlatformCall(0);
  ASSERT_TRUE(CommitOutputFile(clean));
  const uint64_t steps = g_platformFaults.calls;
  EXPECT_EQ(ReadFile(out), "new bytes");
  EXPECT_GE(steps, 4u) << "flush, delete mark, close and rename each count, as do allocations";
  for (uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("step " + std::to_string(n) + " of " + std::to_string(steps) + " fails");
    WriteFile(out, "old");
    PendingOutput pending;
    BeginNew(out, pending);
    FailPlatformCall(n);
    EXPECT_FALSE(CommitOutputFile(pending));
    FailPlatformCall(0);
    const uint32_t error = LastSystemError();
    EXPECT_TRUE(error == ERROR_IO_DEVICE || error == ERROR_NOT_ENOUGH_MEMORY)
        << "the failing step's own error";
    EXPECT_FALSE(pending.inUse);
    EXPECT_EQ(ReadFile(out), "old");
    EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"})) << "a temporary file left behind";
  }
}

// A rename the system refuses: the name became a folder after the output was
// begun. Refused at once (a folder is not a file in use), the folder
// untouched, the temporary file gone.
TEST(Win32Commit, RenameOntoAFolderFails) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  WriteFile(out, "old");
  PendingOutput pending;
  BeginNew(out, pending);
  ASSERT_TRUE(DeleteFileA(out.c_str()));
  ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
  EXPECT_FALSE(CommitOutputFile(pending));
  EXPECT_FALSE(pending.inUse);
  EXPECT_FALSE(pending.readOnly);
  EXPECT_TRUE(std::filesystem::is_directory(out));
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"}));
}

// A read-only output is refused, whether it was read-only from the start or
// became so while the new file was written.
TEST(Win32Commit, ReadOnlyOutputIsRefused) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  WriteFile(out, "old");
  ASSERT_TRUE(SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_READONLY));
  PendingOutput refused;
  EXPECT_FALSE(BeginOutputFile(AsHost(Host(out)), refused));
  EXPECT_TRUE(refused.readOnly);

  ASSERT_TRUE(SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL));
  PendingOutput pending;
  BeginNew(out, pending);
  ASSERT_TRUE(SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CommitOutputFile(pending));
  EXPECT_TRUE(pending.readOnly);
  EXPECT_FALSE(pending.inUse);
  EXPECT_EQ(GetFileAttributesA(out.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
  SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFile(out), "old");
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"}));
}

// What users see of the old file passes to the new one; archive is set, as
// for any changed file.
TEST(Win32Commit, ReplacedFileKeepsItsAttributes) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  WriteFile(out, "old");
  ASSERT_TRUE(SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_EQ(GetFileAttributesA(out.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
      << "this file system keeps no attributes";
  PendingOutput pending;
  BeginNew(out, pending);
  ASSERT_TRUE(CommitOutputFile(pending));
  EXPECT_EQ(ReadFile(out), "new bytes");
  EXPECT_EQ(GetFileAttributesA(out.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY),
            DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Held open by another program without delete sharing, past the retries:
// in use, the old bytes kept, no temporary file.
TEST(Win32Commit, OutputHeldOpenIsInUse) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  WriteFile(out, "old");
  PendingOutput pending;
  BeginNew(out, pending);
  const HANDLE holder = OpenRaw(out, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CommitOutputFile(pending));
  CloseHandle(holder);
  EXPECT_TRUE(pending.inUse);
  EXPECT_FALSE(pending.atReboot);
  EXPECT_EQ(ReadFile(out), "old");
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"}));
}

// The rename by handle's answer, forced through the seam for the scope
// (under Wine the real call is always refused as unknown).
class RenameAnswers {
 public:
  explicit RenameAnswers(DWORD error) { g_platformFaults.renameAnswer = error; }
  ~RenameAnswers() { g_platformFaults.renameAnswer = 0; }
  RenameAnswers(const RenameAnswers&) = delete;
  RenameAnswers& operator=(const RenameAnswers&) = delete;
};

// Any refusal of the rename by handle but a read-only target's is followed
// by MoveFileEx: the answers of systems without it, the answers a wrong
// detail of the call might draw, and an in-use answer for a file no one
// holds. MoveFileEx's own answer is then final (here the seam's failure):
// the old file stays, and no temporary file is left.
TEST(Win32Commit, EveryRefusalOfTheRenameByHandleFallsBackToMoveFileEx) {
  const DWORD answers[] = {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION,
                           ERROR_NOT_SAME_DEVICE,   ERROR_INVALID_NAME,  ERROR_GEN_FAILURE,
                           ERROR_PATH_NOT_FOUND,    ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  for (const DWORD answer : answers) {
    SCOPED_TRACE("the rename by handle answers " + std::to_string(answer));
    RenameAnswers refused(answer);
    WriteFile(out, "old");
    PendingOutput replaced;
    BeginNew(out, replaced);
    EXPECT_TRUE(CommitOutputFile(replaced));
    EXPECT_EQ(ReadFile(out), "new bytes");
    EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"}));

    // The same with MoveFileEx failing: its error, once, and nothing changed.
    WriteFile(out, "old");
    PendingOutput kept;
    BeginNew(out, kept);
    FailPlatformCall(0);
    ASSERT_TRUE(CommitOutputFile(kept));
    const uint64_t steps = g_platformFaults.calls;
    WriteFile(out, "old");
    PendingOutput failed;
    BeginNew(out, failed);
    FailPlatformCall(steps);  // the last counted call of a commit is the rename
    EXPECT_FALSE(CommitOutputFile(failed));
    EXPECT_EQ(LastSystemError(), DWORD(ERROR_IO_DEVICE));
    FailPlatformCall(0);
    EXPECT_FALSE(failed.inUse);
    EXPECT_EQ(ReadFile(out), "old");
    EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"}));
  }
}

// A refusal of the rename by handle while the output has become read-only
// is final: no MoveFileEx (under Wine one rename(2), which would replace a
// read-only file), the read-only file untouched.
TEST(Win32Commit, RenameByHandleRefusedOverReadOnlyOutputIsFinal) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  PendingOutput pending;
  BeginNew(out, pending);  // nothing there yet: the commit looks at no attributes
  WriteFile(out, "read-only");
  ASSERT_TRUE(SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    RenameAnswers refused(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CommitOutputFile(pending));
  }
  EXPECT_TRUE(pending.readOnly);
  EXPECT_FALSE(pending.inUse);
  SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFile(out), "read-only");
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"}));
}

// An in-use answer of the rename by handle for a file another program does
// hold: MoveFileEx is refused too, the retries run out, the old bytes stay.
TEST(Win32Commit, RenameByHandleInUseWhereHeldIsRetriedThenInUse) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  WriteFile(out, "old");
  PendingOutput pending;
  BeginNew(out, pending);
  const HANDLE holder = OpenRaw(out, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  {
    RenameAnswers held(ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(CommitOutputFile(pending));
  }
  CloseHandle(holder);
  EXPECT_TRUE(pending.inUse);
  EXPECT_EQ(ReadFile(out), "old");
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"}));
}

// Every counted step of a commit that waits for a file in use fails in
// turn, up to the first pauses: the delete mark's clearing before each
// attempt and its setting before each pause among them. The commit fails,
// no file marked for deletion is renamed, the old bytes stay, and no
// temporary file is left.
TEST(Win32Commit, EveryFailingStepWhileWaitingKeepsTheOldOutput) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  WriteFile(out, "old");
  const HANDLE holder = OpenRaw(out, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  PendingOutput waited;
  BeginNew(out, waited);
  FailPlatformCall(0);
  EXPECT_FALSE(CommitOutputFile(waited));
  const uint64_t steps = g_platformFaults.calls;
  EXPECT_TRUE(waited.inUse);
  // Flush, two marks and the close, then per attempt a clear, the rename
  // and a mark: the first twelve take in the first pauses.
  const uint64_t checked = 12;
  ASSERT_GT(steps, checked);
  for (uint64_t n = 1; n <= checked; ++n) {
    SCOPED_TRACE("step " + std::to_string(n) + " fails");
    PendingOutput pending;
    BeginNew(out, pending);
    FailPlatformCall(n);
    EXPECT_FALSE(CommitOutputFile(pending));
    FailPlatformCall(0);
    const uint32_t error = LastSystemError();
    EXPECT_TRUE(error == ERROR_IO_DEVICE || error == ERROR_NOT_ENOUGH_MEMORY) << error;
    EXPECT_FALSE(pending.inUse);
    EXPECT_EQ(ReadFile(out), "old");
    EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"})) << "a temporary file left behind";
  }
  CloseHandle(holder);
}

// --- a process killed while it writes an output ---

constexpr char kKillFolder[] = "OXTARN_KILLED_WRITER_FOLDER";
constexpr char kKillReady[] = "OXTARN_KILLED_WRITER_READY";  // names the event it sets
constexpr char kKillCommits[] = "OXTARN_KILLED_WRITER_COMMITS";

// The process a test kills: it begins an output in the folder it is given,
// writes part of it and waits, or with kKillCommits set commits it (and
// waits for the file in use). Skipped in an ordinary run.
TEST(Win32Backend, KilledWriterChild) {
  const char* folder = std::getenv(kKillFolder);
  if (folder == nullptr) GTEST_SKIP() << "runs only as the killed process";
  PendingOutput out;
  ASSERT_TRUE(BeginOutputFile(AsHost(Host(std::string(folder) + "\\out.bin")), out));
  const Bytes part(100000, 'n');
  ASSERT_EQ(WriteBuffer(out.handle, part.data(), static_cast<uint32_t>(part.size())), part.size());
  const char* event = std::getenv(kKillReady);
  ASSERT_NE(event, nullptr);
  const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, event);
  ASSERT_NE(ready, nullptr);
  SetEvent(ready);
  if (std::getenv(kKillCommits) != nullptr) CommitOutputFile(out);
  Sleep(60000);
}

// Starts KilledWriterChild on `folder`, waits until it has begun its output
// (and, when `commits`, for `pause` ms into its commit), and kills it.
void KillWriter(const std::string& folder, bool commits, DWORD pause) {
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string command = std::string("\"") + self + "\" --gtest_filter=Win32Backend.KilledWriterChild";
  const std::string event = "oxtarn-killed-writer-" + std::to_string(GetCurrentProcessId());
  const HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
  ASSERT_NE(ready, nullptr);
  SetEnvironmentVariableA(kKillFolder, folder.c_str());
  SetEnvironmentVariableA(kKillReady, event.c_str());
  SetEnvironmentVariableA(kKillCommits, commits ? "1" : nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  const BOOL started =
      CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableA(kKillFolder, nullptr);
  SetEnvironmentVariableA(kKillReady, nullptr);
  SetEnvironmentVariableA(kKillCommits, nullptr);
  ASSERT_TRUE(started);
  // Killed once its temporary file is open, written to and marked.
  const HANDLE waits[] = {ready, child.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0)
      << "the child never began its output";
  CloseHandle(ready);
  Sleep(pause);
  TerminateProcess(child.hProcess, 9);
  WaitForSingleObject(child.hProcess, 20000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

// TerminateProcess, as a killed installer: the temporary file was marked
// for deletion when it was made, so the system removes it with the
// process's handles, and the old output stays.
TEST(Win32Backend, TerminatedWriterLeavesTheOldOutputAndNoTemporaryFile) {
  ScratchDir dir;
  WriteFile(dir / "out.bin", "old");
  KillWriter(std::filesystem::absolute(dir / "").string(), false, 0);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "old");
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"})) << "a temporary file left behind";
}

// Killed while its commit waits for a file in use: the mark is set through
// every pause, so the whole new file goes with the process. The kill lands
// well inside the two seconds of retries, between attempts; wherever it
// lands, nothing may be left but in the few calls around an attempt.
TEST(Win32Backend, WriterKilledWhileWaitingForAFileInUseLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string out = dir / "out.bin";
  WriteFile(out, "old");
  const HANDLE holder = OpenRaw(out, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  KillWriter(std::filesystem::absolute(dir / "").string(), true, 500);
  CloseHandle(holder);
  EXPECT_EQ(ReadFile(out), "old");
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"out.bin"})) << "a temporary file left behind";
}

TEST(Win32Backend, InputHeldByWriterWithoutReadSharingReadsEmpty) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "content");
  const HANDLE writer = OpenRaw(dir / "in.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadName(Host(dir / "in.txt")), "");
  CloseHandle(writer);
  EXPECT_EQ(ReadName(Host(dir / "in.txt")), "content") << "once the writer has gone";
}

TEST(Win32Backend, ConsoleNameInEveryLetterCaseReadsRedirectedFile) {
  ScratchDir dir;
  WriteFile(dir / "stdin.txt", "from standard input");
  const HANDLE file = OpenRaw(dir / "stdin.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    StandardInputAs redirected(file);
    for (const char* con : {"CON", "con", "Con", "cON", "CoN", "coN", "COn", "cOn"}) {
      SetFilePointer(file, 0, nullptr, FILE_BEGIN);
      EXPECT_EQ(ReadName(Host(con)), "from standard input") << con;
    }
    SetFilePointer(file, 5, nullptr, FILE_BEGIN);
    EXPECT_EQ(ReadName(Host("CON")), "standard input") << "read from its position";
    EXPECT_EQ(ReadName(Host("CON")), "") << "at its end";
  }
  CloseHandle(file);
}

TEST(Win32Backend, NoStandardInputReadsEmpty) {
  StandardInputAs none(nullptr);
  EXPECT_EQ(ReadName(Host("CON")), "");
}

// Writes `data` into the pipe from another thread, so that it may exceed the
// pipe's buffer, then closes the pipe.
struct PipeFeed {
  HANDLE writeEnd;
  Bytes data;
};

DWORD WINAPI FeedPipe(void* argument) {
  auto* feed = static_cast<PipeFeed*>(argument);
  size_t done = 0;
  while (done < feed->data.size()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(feed->data.size() - done, 10000));
    if (!::WriteFile(feed->writeEnd, feed->data.data() + done, chunk, &put, nullptr)) break;
    done += put;
  }
  CloseHandle(feed->writeEnd);
  return 0;
}

TEST(Win32Backend, ConsoleNameReadsPipeToItsEnd) {
  for (const size_t size : {size_t(0), size_t(17), size_t(300 * 1000)}) {
    HANDLE readEnd = nullptr;
    PipeFeed feed{nullptr, RandomBytes(3, size)};
    ASSERT_TRUE(CreatePipe(&readEnd, &feed.writeEnd, nullptr, 4096));
    FileIdentity identity;
    EXPECT_TRUE(IdentifyFile(reinterpret_cast<FileHandle>(readEnd), identity) && !identity.regular);
    const HANDLE thread = CreateThread(nullptr, 0, FeedPipe, &feed, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    {
      StandardInputAs piped(readEnd);
      EXPECT_TRUE(ReadName(Host("con")) == feed.data) << size << " bytes";
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(readEnd);
  }
}

// "CON " and a path ending in \CON are names like any other, opened as they
// stand; standard input is not read for them. Windows takes both for the
// console device, which a process without a console cannot open, so they
// read empty there.
TEST(Win32Backend, NamesNearConAreNotStandardInput) {
  ScratchDir dir;
  WriteFile(dir / "stdin.txt", "from standard input");
  const HANDLE file = OpenRaw(dir / "stdin.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FreeConsole();  // nothing to wait on should the device open
  {
    StandardInputAs redirected(file);
    for (const std::string& name :
         {std::string("CON "), dir / "CON", std::string("CONX"), std::string("\\CON")}) {
      SetFilePointer(file, 0, nullptr, FILE_BEGIN);
      EXPECT_NE(ReadName(Host(name)), "from standard input") << '"' << name << '"';
    }
  }
  CloseHandle(file);
}

#if defined(OXTARN_UNICODE)
// Any Windows name works in the Unicode build: names go to CreateFileW as
// UTF-16, and the tag reaches the markers as UTF-8.
TEST(Win32Backend, NamesAndTagBeyondAscii) {
  ScratchDir dir;
  const std::wstring folder = std::filesystem::path(dir / "").wstring();
  const std::wstring input = folder + L"eingabe-\u00e4\u00f6\u00fc-\u65e5\u672c.txt";
  const std::wstring output = folder + L"\u0432\u044b\u0445\u043e\u0434-\U0001F600.bin";
  {
    std::ofstream in(std::filesystem::path(input), std::ios::binary);
    in << "<d\xc3\xa4t\xc3\xa4>QUJD</d\xc3\xa4t\xc3\xa4>";
  }
  HostStack stack;
  stack.Push(L"|" + input + L"|d\u00e4t\u00e4|" + output + L"|");
  Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
  std::ifstream out(std::filesystem::path(output), std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()), "ABC");
}

// The tag's UTF-16 as the UTF-8 that the input's markers hold: a surrogate
// pair is one 4-byte character, and a surrogate without its partner is
// U+FFFD (EF BF BD), wherever it stands.
TEST(Win32Backend, TagBecomesUtf8) {
  struct TagCase {
    std::wstring tag;
    Bytes utf8;
  };
  const TagCase cases[] = {
      {L"d\u00e4t\u00e4", "d\xc3\xa4t\xc3\xa4"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},
      {L"a\U0001F600b",
       "a\xf0\x9f\x98\x80"
       "b"},
      {std::wstring(L"x") + wchar_t(0xD83D), "x\xef\xbf\xbd"},
      {std::wstring(1, wchar_t(0xD83D)) + L"z", "\xef\xbf\xbdz"},
      {std::wstring(L"y") + wchar_t(0xDE00) + L"y", "y\xef\xbf\xbdy"},
      {std::wstring(1, wchar_t(0xDE00)) + wchar_t(0xD83D), "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  ScratchDir dir;
  const std::wstring input = std::filesystem::path(dir / "in.txt").wstring();
  const std::wstring output = std::filesystem::path(dir / "out.bin").wstring();
  for (const TagCase& c : cases) {
    WriteFile(dir / "in.txt", "<" + c.utf8 + ">QUJD</" + c.utf8 + ">");
    std::filesystem::remove(output);
    HostStack stack;
    stack.Push(L"|" + input + L"|" + c.tag + L"|" + output + L"|");
    Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
    EXPECT_EQ(ReadFile(dir / "out.bin"), "ABC") << "tag as UTF-8: " << Hex(c.utf8);
  }
}
#endif

}  // namespace
}  // namespace oxtarn::test
