#include "streams/file_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/heap.h"

namespace NFileWriter {

namespace {

constexpr std::size_t kStreamingCopySize = CBufferedFileWriter::kStreamingCopySize;

void CopyIn(unsigned char* to, const unsigned char* from, std::size_t n) {
#if defined(__SSE2__)
  if (n >= kStreamingCopySize) {
    const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16;
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    for (; n >= 64; n -= 64, to += 64, from += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
    // Streamed stores are ordered before anything that follows, the file write included.
    _mm_sfence();
  }
#endif
  if (n > 0) std::memcpy(to, from, n);
}

// Size of each system write of a buffer write-out. Linux gives a write's
// page-cache pages the size of the write where it can: 10 MiB writes came
// in large pages that this kind of machine (a virtual machine) is slow to
// hand out, several times slower to a disk file than writes of this size,
// which were never slower on tmpfs.
constexpr std::uint64_t kWriteOutPiece = 262144;

}  // namespace

void ThrowWriterFailure() { throw kWriterFailure; }

CBufferedFileWriter::CBufferedFileWriter(const OLECHAR* path, std::uint64_t size) {
  if (!file.CreateForWrite(path)) ThrowWriterFailure();
  // Only the low 32 bits size the buffer, as the file writes are 32-bit; the
  // capacity is what was allocated, so a copy can never run past it.
  bufferSize = static_cast<std::uint32_t>(size);
  bufferedBytes = 0;
  buffer.reset(static_cast<std::uint8_t*>(ProcessHeapAlloc(static_cast<std::size_t>(bufferSize), true)));
  if (!buffer) {
    file.Close();
    ThrowWriterFailure();
  }
  ProcessHeapPreferLargePages(buffer.get(), static_cast<std::size_t>(bufferSize));
}

CBufferedFileWriter::~CBufferedFileWriter() {
  if (file.IsOpen()) {
    try {
      Flush();
    } catch (...) {
      // Destruction never fails; the file is closed whatever happened.
    }
    file.Close();
  }
}

bool CBufferedFileWriter::WriteOut(std::uint64_t n) {
  if (!file.IsOpen() || n == 0) return false;
  // The buffer goes out in pieces of kWriteOutPiece: between the writer's
  // calls the file is as after one write of the whole buffer.
  std::uint64_t written = 0;
  while (written < n) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - written, kWriteOutPiece));
    std::uint32_t wrote = 0;
    const bool ok = file.Write(buffer.get() + written, piece, wrote);
    written += wrote;
    if (!ok || wrote < piece) {
      // A partial write moved the file pointer: put it back where the
      // buffered bytes belong, so a later flush writes them at the right place.
      if (written > 0) file.Seek(-static_cast<std::int64_t>(written), SeekOrigin::Current);
      return false;
    }
  }
  bufferedBytes = 0;
  return true;
}

void CBufferedFileWriter::Write(const void* data, std::uint64_t count) {
  // Most writes are a tag's few header bytes, or a small payload, that fit
  // in the room left.
  if (count < kStreamingCopySize && count <= bufferSize - bufferedBytes) {
    if (count > 0) std::memcpy(buffer.get() + bufferedBytes, data, static_cast<std::size_t>(count));
    bufferedBytes += count;
    return;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  while (count > 0) {
    if (bufferSize - bufferedBytes == 0) {
      if (!WriteOut(bufferedBytes)) ThrowWriterFailure();
    }
    const std::uint64_t n = std::min(count, bufferSize - bufferedBytes);
    CopyIn(buffer.get() + bufferedBytes, p, static_cast<std::size_t>(n));
    p += n;
    bufferedBytes += n;
    count -= n;
  }
}

void CBufferedFileWriter::Flush() {
  if (bufferedBytes > 0 && !WriteOut(bufferedBytes)) ThrowWriterFailure();
}

void CBufferedFileWriter::Close() {
  bool failed = false;
  try {
    Flush();
  } catch (...) {
    failed = true;
  }
  if (file.IsOpen() && !file.Close()) failed = true;
  if (failed) ThrowWriterFailure();
}

void CBufferedFileWriter::Seek(std::int64_t distance, SeekOrigin method) {
  Flush();
  if (!file.Seek(distance, method)) ThrowWriterFailure();
}

void CBufferedFileWriter::GetPosition(std::uint64_t& out) {
  out = 0;
  if (!file.IsOpen()) return;
  std::int64_t pointer = 0;
  if (!file.Seek(0, SeekOrigin::Current, &pointer)) ThrowWriterFailure();
  out = static_cast<std::uint64_t>(pointer) + bufferedBytes;
}

void CBufferedFileWriter::GetSize(std::uint64_t& out) {
  out = 0;
  if (!file.IsOpen()) return;
  std::int64_t pointer = 0;
  std::int64_t fileSize = 0;
  if (!file.Seek(0, SeekOrigin::Current, &pointer) || !file.GetSize(fileSize)) ThrowWriterFailure();
  out = static_cast<std::uint64_t>(fileSize);
  if (pointer == fileSize) out += bufferedBytes;
}

}  // namespace NFileWriter
