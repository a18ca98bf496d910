/*
 * Reads and writes the binary fields of FLV data through a stream that is open either for reading
 * or for writing. Reads are positional: they are served from a read-ahead window described by
 * bufferStart and bufferLength, which is refilled at position when it runs out. The typed readers
 * build on the byte reads, and the typed writers funnel their bytes into the buffered file writer.
 * Writer failures arrive as exceptions, which some block writes turn into a false result. Opening
 * closes whatever was open before, and openMode stays 0 until opening has succeeded.
 */
#include "streams/flash_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/codepage.h"

// --- CFlashStream ---

CFlashStream::~CFlashStream() {
  // The writer failure is a thrown int, so only a catch-all handler stops it from leaving the
  // destructor.
  try {
    Close();
  } catch (...) {
    // A failing final flush cannot be reported from a destructor.
  }
  readHandle.Close();
}

bool CFlashStream::SeekWriter(std::int64_t pos) {
  // The writer flushes its buffer before it moves and throws on failure, so position changes only
  // once the file pointer really has moved.
  if (writer) writer->Seek(pos, SeekOrigin::Begin);
  position = pos;
  return true;
}

void CFlashStream::DropReadBuffer() {
  bufferStart = 0;
  bufferLength = 0;
  // The first fetch after a reset asks for a full buffer; only a long skip later cuts the size
  // down.
  fetchSize = CFlashInputStream::kReadBufferSize;
}

bool CFlashStream::Seek(std::int64_t pos) {
  SetPosition(pos);
  return true;
}

void CFlashStream::Close() {
  if (openMode == 0) return;
  // Cleared before anything can fail, so a second call, such as the destructor's after a throwing
  // Close, returns at once.
  openMode = 0;
  readHandle.Close();
  bool failed = false;
  if (writer) {
    try {
      writer->Close();
    } catch (...) {
      // The failure is only remembered here, so that the counters, the read window and the writer
      // are reset before it is raised again at the end.
      failed = true;
    }
  }
  size = 0;
  position = 0;
  DropReadBuffer();
  writer.reset();
  if (failed) NFileWriter::ThrowWriterFailure();
}

// --- CFlashInputStream ---

bool CFlashInputStream::Open(const OLECHAR* path) {
  Close();
  const bool opened = readHandle.OpenForRead(path);
  writeMode = false;
  if (!opened) return false;
  std::int64_t fileSize = 0;
  // A file whose size cannot be had still opens, with size 0.
  size = readHandle.GetSize(fileSize) ? fileSize : 0;
  position = 0;
  DropReadBuffer();
  openMode = 1;
  return true;
}

// Takes what the read-ahead holds first, then gets the rest by one of three routes: directly when
// there is no buffer, directly plus a new read-ahead when the rest is large, or through Fetch when
// it is small. A result with at least one byte counts as success even if the system read failed,
// so callers needing the full count must compare bytesRead.
bool CFlashInputStream::ReadBytesFetching(void* buffer, std::uint32_t count, std::uint32_t& bytesRead) {
  // bytesRead is left untouched on a closed stream, so callers set it to 0 beforehand.
  if (openMode == 0) return false;
  bytesRead = 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint32_t ahead = BufferedAhead();
  if (ahead > 0) {
    const std::uint32_t n = std::min(count, ahead);
    std::memcpy(out, BufferedData(), n);
    position += n;
    bytesRead = n;
    out += n;
    count -= n;
  }
  if (count == 0) return true;

  if (!HaveReadBuffer()) {
    // Without memory for the read-ahead every read goes to the caller's
    // buffer directly.
    std::uint32_t got = 0;
    const bool ok = readHandle.ReadAt(position, out, count, got);
    position += got;
    bytesRead += got;
    return ok || bytesRead > 0;
  }
  if (count >= kReadBufferSize) {
    // A large read goes to the caller's buffer directly, and in the same
    // system call the start of what follows (after a payload, the next
    // tag's header) becomes the read-ahead.
    std::uint32_t got = 0;
    const bool ok = readHandle.ReadAtScattered(position, out, count, readBuffer.get(), kShortFetchSize, got);
    // got covers both destinations. If it is count + 40, count bytes are delivered and the other
    // 40, already in readBuffer, become the window that starts at the new position.
    const std::uint32_t delivered = std::min(got, count);
    position += delivered;
    bytesRead += delivered;
    if (got > count) {
      bufferStart = position;
      bufferLength = got - count;
    }
    return ok || bytesRead > 0;
  }
  // Fetch starts the window at position, so the remaining bytes are at the front of readBuffer.
  // Fewer than count may have arrived, hence the minimum below.
  if (!Fetch(count)) return bytesRead > 0;
  const std::uint32_t n = std::min(count, bufferLength);
  std::memcpy(out, readBuffer.get(), n);
  position += n;
  bytesRead += n;
  return true;
}

// Gives a pointer to count contiguous bytes at position without moving it, or null. The pointer
// holds only until the next read that refills readBuffer.
const std::uint8_t* CFlashInputStream::PeekFetching(std::uint32_t count) {
  if (count == 0 || count > kReadBufferSize) return nullptr;
  if (BufferedAhead() >= count) return BufferedData();
  // When the window holds only part of the request, Fetch reads again from position, because the
  // bytes must lie in one piece. If the file ends too early the result is null, but the bytes that
  // came stay buffered for a normal read.
  if (openMode == 0 || !HaveReadBuffer() || !Fetch(count) || bufferLength < count) return nullptr;
  return readBuffer.get();
}

bool CFlashInputStream::HaveReadBuffer() {
  // Allocated on first need without throwing; after a failure the next call tries again.
  if (!readBuffer) readBuffer.reset(new (std::nothrow) std::uint8_t[kReadBufferSize]);
  return readBuffer != nullptr;
}

bool CFlashInputStream::Fetch(std::uint32_t count) {
  // Reading on in sequence (a short skip included) fetches more at a time;
  // what follows a long skip is often just another tag header.
  const std::int64_t gap = position - (bufferStart + bufferLength);
  // With a window of 500 bytes from 1000, position 1600 gives a gap of 100; a position inside the
  // window gives a negative gap and also counts as reading on. After a long skip the size grows
  // again from kShortFetchSize to twice that, then four times, up to the whole buffer. A jump back
  // before the window leaves the size as it is.
  if (bufferLength > 0 && position >= bufferStart && gap <= kNearSkipSize) {
    fetchSize = std::min(kReadBufferSize, 2 * std::max(fetchSize, kShortFetchSize));
  } else if (bufferLength > 0 && gap > kNearSkipSize) {
    fetchSize = kShortFetchSize;
  }
  // A large read takes the start of what follows along (the next header).
  const std::uint32_t fetch = std::min(kReadBufferSize, std::max(count + kShortFetchSize, fetchSize));
  bufferStart = position;
  // Emptied before the read, which may overwrite the buffer: after a failure no old bytes can pass
  // for data at the new position.
  bufferLength = 0;
  std::uint32_t got = 0;
  if (!readHandle.ReadAt(position, readBuffer.get(), fetch, got)) return false;
  bufferLength = got;
  return true;
}

// Succeeds when at least one byte arrived; missing bytes read as zero. With only the byte 12 (hex)
// left, a two-byte read with flag 0 gives 0x1200 and true.
bool CFlashInputStream::ReadPrimitive(unsigned char* bytes, std::uint32_t count) {
  std::memset(bytes, 0, count);
  std::uint32_t got = 0;
  return ReadBytes(bytes, count, got) && got > 0;
}

bool CFlashInputStream::Read16(std::uint32_t& value, int flag) {
  unsigned char b[2];
  const bool ok = ReadPrimitive(b, 2);
  // Flag 0 takes the first byte as the high one: bytes 12 34 (hex) give 0x1234, any other flag
  // 0x3412.
  value = flag == 0 ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0];
  return ok;
}

bool CFlashInputStream::Read32(std::uint32_t& value, int flag) {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  Read16(first, flag);
  // The second half decides the result: once the data has run out in the first half, this read
  // gets nothing and fails too. The bytes 78 56 34 12 (hex) with a nonzero flag give the halves
  // 0x5678 and 0x1234, so 0x12345678.
  const bool ok = Read16(second, flag);
  value = flag == 0 ? (first << 16) | second : (second << 16) | first;
  return ok;
}

bool CFlashInputStream::ReadInteger(std::uint32_t& value, int type, int flag) {
  switch (FlashFieldWidth(type)) {
    case 1: {
      unsigned char b[1];
      const bool ok = ReadPrimitive(b, 1);
      value = b[0];
      return ok;
    }
    case 2:
      return Read16(value, flag);
    case 3: {
      unsigned char b[3];
      const bool ok = ReadPrimitive(b, 3);
      value = flag == 0 ? (b[0] << 16) | (b[1] << 8) | b[2] : (b[2] << 16) | (b[1] << 8) | b[0];
      return ok;
    }
    case 4:
      return Read32(value, flag);
    default:
      value = 0;
      return false;
  }
}

bool CFlashInputStream::ReadTyped(double& out, int type, int flag) {
  if (type == DOUBLE64) {
    // For doubles flag 0 means the host's own byte order, copied as it is, while any other flag
    // means high byte first. This differs from the integer fields, where flag 0 is high byte
    // first.
    if (flag == 0) {
      unsigned char b[8];
      std::memset(b, 0, 8);
      std::uint32_t got = 0;
      const bool ok = ReadBytes(b, 8, got) && got > 0;
      double d = 0.0;
      if (ok) std::memcpy(&d, b, 8);
      out = d;
      return ok;
    }
    std::uint32_t upper = 0;
    std::uint32_t lower = 0;
    Read32(upper, 0);
    const bool ok = Read32(lower, 0);
    const std::uint64_t bits = (static_cast<std::uint64_t>(upper) << 32) | lower;
    std::memcpy(&out, &bits, 8);
    return ok;
  }
  if (FlashFieldWidth(type) == 0) return false;
  std::uint32_t v = 0;
  const bool ok = ReadInteger(v, type, flag);
  // Integer fields are unsigned, so a two-byte FFFF (hex) becomes 65535.0, not -1.0.
  out = static_cast<double>(v);
  return ok;
}

namespace {
// Integer value of a double read into an integer output: truncated, 0 when
// it has no integer value.
std::uint32_t DoubleToBits32(double d) {
  // The bounds admit what truncates into the signed or the unsigned 32-bit range: -1.0 gives
  // 0xFFFFFFFF and 4294967295.5 gives 4294967295. The check also keeps the cast below defined.
  if (!std::isfinite(d) || d <= -2147483649.0 || d >= 4294967296.0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
}
}  // namespace

bool CFlashInputStream::ReadTypedField(std::uint32_t& out, int type, int flag) {
  if (type == DOUBLE64) {
    double d = 0.0;
    const bool ok = ReadTyped(d, type, flag);
    out = DoubleToBits32(d);
    return ok;
  }
  if (FlashFieldWidth(type) == 0) return false;
  return ReadInteger(out, type, flag);
}

bool CFlashInputStream::ReadTypedField(std::uint8_t& out, int type, int flag) {
  // A type without a width leaves out untouched here, whereas the bool overload sets it to false.
  if (FlashFieldWidth(type) == 0) return false;
  std::uint32_t v = 0;
  const bool ok = ReadTyped(v, type, flag);
  // Keeps the low byte only, so a wider field holding 256 gives 0.
  out = static_cast<std::uint8_t>(v);
  return ok;
}

bool CFlashInputStream::ReadTyped(bool& out, int type, int flag) {
  if (FlashFieldWidth(type) == 0) {
    out = false;
    return false;
  }
  std::uint32_t v = 0;
  const bool ok = ReadTyped(v, type, flag);
  out = v != 0;
  return ok;
}

bool CFlashInputStream::ReadString(BSTR& out, std::uint32_t byteLength) {
  // The length comes from the file, so it never sizes the buffer: the text
  // arrives in bounded chunks and the buffer grows only by what arrived.
  // Texts up to one chunk, as FLV names and values are, take one read.
  constexpr std::uint32_t kChunk = 65536;
  std::vector<char> buffer;
  std::uint32_t got = 0;
  bool ok = true;
  while (got < byteLength) {
    // A length of 100000 is read as 65536 and then 34464 bytes; a short or failed chunk ends the
    // loop with what has arrived.
    const std::uint32_t want = std::min(byteLength - got, kChunk);
    buffer.resize(static_cast<std::size_t>(got) + want);
    std::uint32_t received = 0;
    ok = ReadBytes(buffer.data() + got, want, received);
    got += received;
    if (!ok || received < want) break;
  }
  // A length of 0 therefore returns false, with out set to an empty string.
  ok = ok && got > 0;
  const std::string_view bytes(buffer.data(), got);
  // The text ends at the first zero byte, though position has moved past all the bytes read.
  const std::u16string text = AnsiToUtf16(bytes.substr(0, bytes.find('\0')));
  BSTR converted = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (converted == nullptr) throw std::bad_alloc();
  // The old string is freed only once the new one exists, so a failed allocation leaves out as it
  // was. out must hold null or a string this call may free.
  SysFreeString(out);
  out = converted;
  return ok;
}

// --- CFlashOutputStream ---

CFlashOutputStream::CFlashOutputStream(const OLECHAR* path) { Open(path); }

bool CFlashOutputStream::Open(const OLECHAR* path) {
  Close();
  // Creates or truncates the file and throws when that fails, in which case openMode is still 0
  // from Close.
  writer = std::make_unique<NFileWriter::CBufferedFileWriter>(path, kBufferSize);
  writeMode = true;
  std::uint64_t start = 0;
  writer->GetPosition(start);
  size = static_cast<std::int64_t>(start);
  position = size;
  openMode = 2;
  return true;
}

bool CFlashOutputStream::WriteBytes(const void* buffer, std::uint32_t count) {
  if (openMode == 0 || !writer) return false;
  // Throws on failure, so the counters below move only when the writer has taken all the bytes.
  writer->Write(buffer, count);
  position += count;
  size += count;
  return true;
}

bool CFlashOutputStream::WriteInteger(std::uint32_t value, int type, int flag) {
  unsigned char b[4];
  switch (FlashFieldWidth(type)) {
    case 1:
      b[0] = static_cast<unsigned char>(value);
      return WriteBytes(b, 1);
    case 2:
      if (flag == 0) {
        b[0] = static_cast<unsigned char>(value >> 8);
        b[1] = static_cast<unsigned char>(value);
      } else {
        b[0] = static_cast<unsigned char>(value);
        b[1] = static_cast<unsigned char>(value >> 8);
      }
      return WriteBytes(b, 2);
    case 3:
      b[0] = static_cast<unsigned char>(value >> 16);
      b[1] = static_cast<unsigned char>(value >> 8);
      b[2] = static_cast<unsigned char>(value);
      return WriteBytes(b, 3);
    case 4:
      // One write of both 2-byte halves: the bytes that reach the buffer are
      // those of two writes, also when a full buffer fails to go out.
      if (flag == 0) {
        b[0] = static_cast<unsigned char>(value >> 24);
        b[1] = static_cast<unsigned char>(value >> 16);
        b[2] = static_cast<unsigned char>(value >> 8);
        b[3] = static_cast<unsigned char>(value);
      } else {
        b[0] = static_cast<unsigned char>(value);
        b[1] = static_cast<unsigned char>(value >> 8);
        b[2] = static_cast<unsigned char>(value >> 16);
        b[3] = static_cast<unsigned char>(value >> 24);
      }
      return WriteBytes(b, 4);
    default:
      // A type without an integer width writes nothing and still succeeds.
      return true;
  }
}

bool CFlashOutputStream::WriteDouble(double value, int flag) {
  unsigned char b[8];
  std::memcpy(b, &value, 8);
  // The flag has the same meaning as in the DOUBLE64 branch of ReadTyped: 0 keeps the host's
  // order, anything else reverses it. On a little-endian host 1.0 then starts with the bytes 3F F0
  // (hex).
  if (flag == 0) return WriteBytes(b, 8);
  unsigned char r[8];
  for (int i = 0; i < 8; ++i) r[i] = b[7 - i];
  if (!WriteBytes(r, 4)) return false;
  return WriteBytes(r + 4, 4);
}

bool CFlashOutputStream::WriteTyped(std::int32_t value, int type, int flag) {
  if (type == DOUBLE64) return WriteDouble(static_cast<double>(value), flag);
  return WriteInteger(static_cast<std::uint32_t>(value), type, flag);
}

bool CFlashOutputStream::WriteTyped(std::uint32_t value, int type, int flag) {
  if (type == DOUBLE64) return WriteDouble(static_cast<double>(value), flag);
  return WriteInteger(value, type, flag);
}

bool CFlashOutputStream::WriteTyped(std::uint8_t value, int type, int flag) {
  if (type == DOUBLE64) return WriteDouble(static_cast<double>(value), flag);
  return WriteInteger(value, type, flag);
}

bool CFlashOutputStream::WriteTyped(double value, int type, int flag) {
  if (type == DOUBLE64) return WriteDouble(value, flag);
  // Truncation toward zero; values without an integer form write 0.
  std::uint32_t bits = 0;
  // The limits lie just inside the signed 64-bit range, where the cast is defined. Only the low 32
  // bits are kept, so 4294967297.0 writes 1, while DoubleToBits32 turns such a value into 0.
  if (std::isfinite(value) && value > -9.2e18 && value < 9.2e18) {
    bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
  }
  return WriteInteger(bits, type, flag);
}

bool CFlashOutputStream::WriteChars(const char* text) {
  // The terminating zero is not written.
  return WriteBytes(text, static_cast<std::uint32_t>(std::strlen(text)));
}

bool CFlashOutputStream::WriteString(BSTR text) {
  // A null text counts as an empty one: nothing is written and the call succeeds.
  if (text == nullptr) return true;
  CBstr copy(text);  // the text is taken by value
  const std::u16string_view view = copy.View();
  const std::size_t nul = view.find(u'\0');
  const std::string bytes = Utf16ToAnsi(nul == std::u16string_view::npos ? view : view.substr(0, nul));
  return WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Turns a writer exception into false with written set to 0, for callers that go by results.
bool CFlashOutputStream::WriteBlock(const void* buffer, std::uint32_t count, std::uint32_t& written) {
  try {
    const bool ok = WriteBytes(buffer, count);
    written = count;
    return ok;
  } catch (...) {
    written = 0;
    return false;
  }
}

bool CFlashOutputStream::WriteBlock(const void* first, std::uint32_t firstCount, const void* second,
                                    std::uint32_t secondCount, std::uint32_t& written) {
  // Added in 64 bits, so two large counts cannot wrap before they reach position and size.
  const std::uint64_t total = std::uint64_t{firstCount} + secondCount;
  written = static_cast<std::uint32_t>(total);
  if (openMode == 0 || !writer) return false;
  try {
    writer->Write(first, firstCount);
    writer->Write(second, secondCount);
  } catch (...) {
    written = 0;
    return false;
  }
  position += static_cast<std::int64_t>(total);
  size += static_cast<std::int64_t>(total);
  return true;
}

bool CFlashOutputStream::WriteInRoom(const void* first, std::uint32_t firstCount, const void* second,
                                     std::uint32_t secondCount, const void* third, std::uint32_t thirdCount) {
  if (openMode == 0 || !writer) return false;
  const std::uint64_t total = std::uint64_t{firstCount} + secondCount + thirdCount;
  // Checked for the total before anything is copied, so the pieces go in together or not at all.
  // Since they all fit, none of the writes below has to empty the buffer, and so none can throw.
  // On false nothing was written and the caller can use another write.
  if (writer->Room(total) == nullptr) return false;
  writer->Write(first, firstCount);
  if (secondCount > 0) writer->Write(second, secondCount);
  if (thirdCount > 0) writer->Write(third, thirdCount);
  position += static_cast<std::int64_t>(total);
  size += static_cast<std::int64_t>(total);
  return true;
}
