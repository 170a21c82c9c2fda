#include "reference/whole_file.h"

namespace oxtarn {
namespace {

constexpr uint32_t kFirstChunk = 64 * 1024;

// A disk file: from the current position to the size, in one read.
void ReadRestOfDiskFile(FileHandle handle, ByteBuffer& text) {
  const uint32_t position = SeekFile(handle, 0, kSeekCurrent);
  const uint32_t size = QueryFileSize(handle);
  // A failed query shows up as a wrapped count: 0 or 2^31 and more read nothing.
  const uint32_t count = size - position;
  if (count == 0 || count > kMaxContentSize) return;
  if (!text.Allocate(count)) return;
  text.SetSize(ReadBuffer(handle, text.data(), count));
}

// A pipe or device has no size: read chunks until its end. More than
// kMaxContentSize bytes is as unreadable as an oversized disk file.
void ReadStreamToEnd(FileHandle handle, ByteBuffer& text) {
  if (!text.Reserve(kFirstChunk)) return;
  size_t filled = 0;
  for (;;) {
    if (filled == text.capacity()) {
      if (filled > kMaxContentSize || !text.Reserve(filled * 2)) {
        text.Clear();
        return;
      }
    }
    text.SetSize(text.capacity());
    const uint32_t got =
        ReadBuffer(handle, text.data() + filled, static_cast<uint32_t>(text.capacity() - filled));
    if (got == 0) break;
    filled += got;
  }
  if (filled > kMaxContentSize) filled = 0;
  text.SetSize(filled);
  if (filled == 0) text.Clear();
}

}  // namespace

void ReadHandleToString(FileHandle handle, ByteBuffer& text) {
  text.Clear();
  if (handle == kNoFileHandle || handle == kInvalidFileHandle) return;
  if (IsDiskFile(handle)) {
    ReadRestOfDiskFile(handle, text);
  } else {
    ReadStreamToEnd(handle, text);
  }
}

void ReadFileToString(HostText name, ByteBuffer& text) {
  text.Clear();
  if (IsStandardInputName(name)) {
    ReadHandleToString(StandardInputHandle(), text);  // not ours to close
    return;
  }
  const FileHandle handle = OpenFileWithMode(name, ModeReadShared);
  if (handle == kInvalidFileHandle) return;
  ReadHandleToString(handle, text);
  CloseFileHandle(handle);
}

uint32_t WriteBufferToFile(HostText name, const uint8_t* buffer, uint32_t count) {
  // The backend takes the name up to its first zero, for the open as for the removal.
  const FileHandle handle = OpenFileWithMode(name, ModeWriteCreate);
  if (handle == kInvalidFileHandle) return 0;
  const uint32_t written = count == 0 ? 0 : WriteBuffer(handle, buffer, count);
  // A short file would look like a good one to the installer: remove it, but
  // only if it is a file (never a device or a pipe someone handed us).
  const bool removeShortFile = written != count && IsDiskFile(handle);
  CloseFileHandle(handle);
  if (removeShortFile) DeleteFileByName(name);
  return written;
}

bool WriteStringToFile(HostText name, ByteView data) {
  if (data.size > kMaxContentSize) return false;
  const uint32_t count = static_cast<uint32_t>(data.size);
  return WriteBufferToFile(name, data.data, count) == count;
}

}  // namespace oxtarn
