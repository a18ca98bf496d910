// Typed big-endian reading and writing of FLV fields over files.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/com_types.h"
#include "platform/file.h"
#include "streams/file_writer.h"

// Field-type code: fixes the width of a typed field.
enum FlashFieldType : int {
  UI8 = 0,
  SI8 = 1,
  UI16 = 2,
  SI16 = 3,
  UI24 = 4,
  SI24 = 5,
  UI32 = 6,
  SI32 = 7,
  // The 8-byte double; not DOUBLE, which the Windows headers name a type.
  DOUBLE64 = 8,
};

// Byte width of a field code; 0 for an unknown code.
constexpr int FlashFieldWidth(int type) {
  switch (type) {
    case UI8:
    case SI8:
      return 1;
    case UI16:
    case SI16:
      return 2;
    case UI24:
    case SI24:
      return 3;
    case UI32:
    case SI32:
      return 4;
    case DOUBLE64:
      return 8;
    default:
      return 0;
  }
}

// Base of the input and output streams: an open file, a 64-bit position and
// a 64-bit size.
class CFlashStream {
 public:
  CFlashStream() = default;
  CFlashStream(const CFlashStream&) = delete;
  CFlashStream& operator=(const CFlashStream&) = delete;
  virtual ~CFlashStream();

  // The current position.
  std::int64_t GetPosition() const { return position; }
  // Input: the file size at open. Output: every byte written, overwrites too.
  std::int64_t GetSize() const { return size; }
  // Repositions, clamped to 0..size; free when pos is the position. An
  // output stream flushes its writer (which may raise the writer failure).
  bool SetPosition(std::int64_t pos) {
    if (pos == position) return true;
    if (pos < 0) pos = 0;
    if (pos > size) pos = size;
    if (writeMode) return SeekWriter(pos);
    // Reads go to the file at the position they ask for, so there is no file
    // pointer to move; only a closed stream refuses.
    position = pos;
    return readHandle.IsOpen();
  }
  // SetPosition, reporting true whatever it did.
  bool Seek(std::int64_t pos);
  // Moves forward by the width of the field code.
  bool Skip(int type) { return SetPosition(position + FlashFieldWidth(type)); }
  // Closes the file. An output stream flushes first; a failing flush raises
  // the writer failure, and the stream is closed all the same.
  void Close();
  // Open for reading or for writing.
  bool IsOpen() const { return openMode != 0; }

 protected:
  std::int64_t size = 0;
  std::int64_t position = 0;
  CPlatformFile readHandle;
  // The buffered writer's own type, so that its calls are direct.
  std::unique_ptr<NFileWriter::CBufferedFileWriter> writer;
  bool writeMode = false;
  std::int16_t openMode = 0;  // 0 closed, 1 reading, 2 writing

  // Read-ahead of an input stream: file bytes [bufferStart, bufferStart +
  // bufferLength) are in readBuffer. Results, positions and failures are
  // those of unbuffered reads; only the system calls are fewer.
  std::unique_ptr<std::uint8_t[]> readBuffer;
  std::int64_t bufferStart = 0;
  std::uint32_t bufferLength = 0;
  // Bytes the next fetch asks for (at least). It starts short after a jump
  // out of the read-ahead, since what follows a skipped stretch is often
  // just another header, and doubles while the reads go on in sequence.
  std::uint32_t fetchSize = 0;
  // Forgets the read-ahead.
  void DropReadBuffer();
  // SetPosition of an output stream: the writer flushes and moves (and may
  // raise the writer failure, which leaves the position as it was).
  bool SeekWriter(std::int64_t pos);
  // Bytes of the read-ahead from the position on; 0 when the position lies
  // outside it (always so on a closed stream).
  std::uint32_t BufferedAhead() const {
    // A position before the read-ahead wraps to a large offset: one comparison.
    const auto offset = static_cast<std::uint64_t>(position - bufferStart);
    return offset < bufferLength ? bufferLength - static_cast<std::uint32_t>(offset) : 0;
  }
};

// Reads typed fields; a read succeeds when at least one byte arrives.
class CFlashInputStream : public CFlashStream {
 public:
  // Size of the read-ahead: the most one system read fetches for it. Reads
  // of this size or more go to the caller's buffer directly.
  static constexpr std::uint32_t kReadBufferSize = 65536;
  // The first fetch after a jump past the read-ahead. After a skipped
  // video payload it usually holds one or two audio tags of a few hundred
  // bytes and the header of the next video tag: 1 KiB gets them in one
  // read, where 512 bytes needed two (larger fetches only copy more).
  static constexpr std::uint32_t kShortFetchSize = 1024;
  // A skip past the read-ahead of up to this size still counts as reading
  // in sequence.
  static constexpr std::uint32_t kNearSkipSize = 4096;

  // A closed stream.
  CFlashInputStream() = default;
  // Opens an existing file; false leaves the stream closed.
  bool Open(const OLECHAR* path);
  // Reads up to count bytes at the position: as many as a system read
  // would deliver (all that the file holds, up to count); false on a closed
  // stream or a system error before any byte arrived. A read at the end
  // succeeds with bytesRead 0.
  bool ReadBytes(void* buffer, std::uint32_t count, std::uint32_t& bytesRead) {
    if (count != 0 && count <= BufferedAhead()) {
      std::memcpy(buffer, BufferedData(), count);
      position += count;
      bytesRead = count;
      return true;
    }
    return ReadBytesFetching(buffer, count, bytesRead);
  }
  // Reads one field of the code's width; flag non-zero: little-endian
  // integers, big-endian doubles. The value is stored also on failure (zero
  // for what did not arrive); an unknown code fails and stores nothing
  // (false for the boolean form).
  bool ReadTyped(std::uint8_t& out, int type, int flag) {
    std::uint32_t value = 0;
    if (!ReadBufferedInteger(value, type, flag)) return ReadTypedField(out, type, flag);
    out = static_cast<std::uint8_t>(value);
    return true;
  }
  bool ReadTyped(std::uint32_t& out, int type, int flag) {
    return ReadBufferedInteger(out, type, flag) || ReadTypedField(out, type, flag);
  }
  bool ReadTyped(bool& out, int type, int flag);
  bool ReadTyped(double& out, int type, int flag);
  // Reads byteLength bytes of ANSI text into out (replaced); true only when
  // at least one byte arrived. Raises std::bad_alloc on allocation failure.
  bool ReadString(BSTR& out, std::uint32_t byteLength);
  // The next count bytes (up to kReadBufferSize) in place, fetched into the
  // read-ahead when need be; null unless all of them can be had at once
  // (fewer left in the file, a system error, a closed stream), and the
  // caller then reads field by field. The position does not move; the
  // pointer is good until the next read or Peek.
  const std::uint8_t* Peek(std::uint32_t count) {
    if (count != 0 && count <= BufferedAhead()) return BufferedData();
    return PeekFetching(count);
  }
  // The next count bytes in place when the read-ahead holds them all
  // already; null otherwise (nothing is fetched). The position does not
  // move; the pointer is good until the next read or Peek.
  const std::uint8_t* PeekBuffered(std::uint32_t count) const {
    return count != 0 && count <= BufferedAhead() ? BufferedData() : nullptr;
  }
  // The bytes the read-ahead holds from the position on, in place, and
  // their count (null and 0 when it holds none); nothing is fetched. For a
  // caller that checks several lengths against what is there. The position
  // does not move; the pointer is good until the next read or Peek.
  const std::uint8_t* PeekAllBuffered(std::uint32_t& count) const {
    count = BufferedAhead();
    return count != 0 ? BufferedData() : nullptr;
  }
  // Moves past count bytes that the last Peek delivered, as reading them
  // would have.
  void Advance(std::uint32_t count) { position += count; }

 private:
  // The reads above when what they need is not all in the read-ahead: the
  // field's primitive reads, each fetching as it must.
  bool ReadBytesFetching(void* buffer, std::uint32_t count, std::uint32_t& bytesRead);
  bool ReadTypedField(std::uint8_t& out, int type, int flag);
  bool ReadTypedField(std::uint32_t& out, int type, int flag);
  const std::uint8_t* PeekFetching(std::uint32_t count);
  // The read-ahead's bytes at the position; only where BufferedAhead() > 0.
  const std::uint8_t* BufferedData() const { return readBuffer.get() + (position - bufferStart); }
  // Makes sure the read-ahead has its memory; false when there is none.
  bool HaveReadBuffer();
  // Refills the read-ahead from the position for a read of count bytes;
  // false on a system error, which leaves it empty.
  bool Fetch(std::uint32_t count);
  // An integer field of up to 4 bytes that lies whole in the read-ahead,
  // decoded in place; false (nothing moved) when it does not. Flag non-zero
  // swaps the bytes of a 2- or 3-byte field and of each 2-byte half of a
  // 4-byte one, as the primitive reads do.
  bool ReadBufferedInteger(std::uint32_t& value, int type, int flag) {
    const int width = FlashFieldWidth(type);
    if (width == 0 || width > 4 || BufferedAhead() < static_cast<std::uint32_t>(width)) return false;
    const std::uint8_t* b = BufferedData();
    switch (width) {
      case 1:
        value = b[0];
        break;
      case 2:
        value = flag == 0 ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0];
        break;
      case 3:
        value = flag == 0 ? (b[0] << 16) | (b[1] << 8) | b[2] : (b[2] << 16) | (b[1] << 8) | b[0];
        break;
      default:
        value = flag == 0 ? (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]
                          : (static_cast<std::uint32_t>(b[3]) << 24) | (b[2] << 16) | (b[1] << 8) | b[0];
        break;
    }
    position += width;
    return true;
  }
  // One read of up to count bytes into zeroed bytes; true when at least one
  // byte arrived.
  bool ReadPrimitive(unsigned char* bytes, std::uint32_t count);
  bool Read16(std::uint32_t& value, int flag);
  bool Read32(std::uint32_t& value, int flag);
  // Value of the integer field of the given width; reports success.
  bool ReadInteger(std::uint32_t& value, int type, int flag);
};

// Writes typed fields through a 10 MiB buffered writer.
class CFlashOutputStream : public CFlashStream {
 public:
  // Size of the writer's buffer (10 MiB).
  static constexpr std::uint64_t kBufferSize = 10485760;

  // A closed stream.
  CFlashOutputStream() = default;
  // Opens path; a failure leaves the constructor as the writer failure.
  explicit CFlashOutputStream(const OLECHAR* path);
  // Creates or truncates the file; raises the writer failure on failure.
  bool Open(const OLECHAR* path);
  // Hands count bytes to the writer; false only on a closed stream.
  bool WriteBytes(const void* buffer, std::uint32_t count);
  // Writes one field of the code's width (doubles into integer fields are
  // truncated toward zero); flag non-zero: little-endian 2- and 4-byte
  // integers, big-endian doubles; 3-byte fields are always big-endian. An
  // unknown code writes nothing and succeeds.
  bool WriteTyped(std::int32_t value, int type, int flag);
  bool WriteTyped(std::uint32_t value, int type, int flag);
  bool WriteTyped(std::uint8_t value, int type, int flag);
  bool WriteTyped(double value, int type, int flag);
  // Writes the bytes of the NUL-terminated text, without the NUL.
  bool WriteChars(const char* text);
  // Writes the ANSI form of the text up to its first NUL; null writes nothing.
  bool WriteString(BSTR text);
  // WriteBytes that turns a raised writer failure into false (written 0).
  bool WriteBlock(const void* buffer, std::uint32_t count, std::uint32_t& written);
  // WriteBlock of the bytes of first followed by those of second, as if
  // they were one buffer (position and size move only when all went in).
  bool WriteBlock(const void* first, std::uint32_t firstCount, const void* second, std::uint32_t secondCount,
                  std::uint32_t& written);
  // Writes the three pieces in order when all of them fit in the room left
  // in the writer's buffer: no write-out happens among them, so none can
  // fail, and the bytes are those of any split into smaller writes. False,
  // nothing written, when they do not fit or the stream is closed.
  bool WriteInRoom(const void* first, std::uint32_t firstCount, const void* second, std::uint32_t secondCount,
                   const void* third, std::uint32_t thirdCount);
  // Room in the writer's buffer for count bytes that the caller puts in
  // place and then counts with CommitRoom: no write-out happens, so none
  // can fail. Null when they do not fit or the stream is closed.
  std::uint8_t* RoomFor(std::uint32_t count) {
    return openMode != 0 && writer ? writer->Room(count) : nullptr;
  }
  // Counts the count bytes put in the room that RoomFor gave as written.
  void CommitRoom(std::uint32_t count) {
    writer->Commit(count);
    position += count;
    size += count;
  }

 private:
  bool WriteInteger(std::uint32_t value, int type, int flag);
  bool WriteDouble(double value, int flag);
};
