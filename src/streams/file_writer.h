// The buffered file writer under the output stream. Every failure raises
// the writer failure: an exception whose object is the int 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "streams/heap_buffer.h"

namespace NFileWriter {

// The object thrown for every writer failure.
constexpr int kWriterFailure = 1;
[[noreturn]] void ThrowWriterFailure();

// Abstract writer; the slot order is that of the system's writer interface.
class CFileWriter {
 public:
  // Appends count bytes at the logical position.
  virtual void Write(const void* data, std::uint64_t count) = 0;
  // Writes every buffered byte to the file.
  virtual void Flush() = 0;
  // Flushes, then moves the file pointer.
  virtual void Seek(std::int64_t distance, SeekOrigin method) = 0;
  // The file pointer plus the buffered bytes.
  virtual void GetPosition(std::uint64_t& out) = 0;
  // The file size, plus the buffered bytes while appending at the end.
  virtual void GetSize(std::uint64_t& out) = 0;
  // Flushes (ignoring failures) and closes the file.
  virtual ~CFileWriter() = default;
  // Flushes and closes the file; raises the writer failure when either
  // failed, the file closed all the same.
  virtual void Close() { Flush(); }
};

// Owns the file and a zero-filled heap buffer; reaches the disk in
// buffer-sized writes. A failed write keeps the bytes buffered.
class CBufferedFileWriter final : public CFileWriter {
 public:
  // Writes of this size or more are copied in bypassing the caches: the
  // buffer is read again only when it goes to the file, megabytes later, so
  // caching what goes in only pushes out what the caller works on.
  static constexpr std::size_t kStreamingCopySize = 16384;

  // Creates (truncates) the file; raises the writer failure when the file or
  // the buffer cannot be had.
  CBufferedFileWriter(const OLECHAR* path, std::uint64_t bufferSize);
  CBufferedFileWriter(const CBufferedFileWriter&) = delete;
  CBufferedFileWriter& operator=(const CBufferedFileWriter&) = delete;
  ~CBufferedFileWriter() override;

  void Write(const void* data, std::uint64_t count) override;
  void Flush() override;
  void Seek(std::int64_t distance, SeekOrigin method) override;
  void GetPosition(std::uint64_t& out) override;
  void GetSize(std::uint64_t& out) override;
  void Close() override;

  // Bytes waiting in the buffer.
  std::uint64_t BufferedBytes() const { return bufferedBytes; }
  // Room at the end of the buffered bytes for count bytes that the caller
  // puts in place, then counts with Commit: a write without a write-out, so
  // it cannot fail. Null when fewer bytes are left.
  std::uint8_t* Room(std::uint64_t count) {
    return count <= bufferSize - bufferedBytes ? buffer.get() + bufferedBytes : nullptr;
  }
  // Counts count bytes put in the Room as written.
  void Commit(std::uint64_t count) { bufferedBytes += count; }

 private:
  // Writes n bytes from the buffer start; false on failure (nothing lost).
  bool WriteOut(std::uint64_t n);

  CPlatformFile file;
  std::uint64_t bufferSize = 0;
  HeapBuffer buffer;
  std::uint64_t bufferedBytes = 0;
};

}  // namespace NFileWriter
