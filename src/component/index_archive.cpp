#include "component/index_archive.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/config.hpp>
#include <boost/serialization/force_include.hpp>
#if defined(_WIN32)
// Boost marks its registry's functions for export from whatever DLL holds
// them; the module exports only the functions its .def file names.
#undef BOOST_SYMBOL_EXPORT
#define BOOST_SYMBOL_EXPORT
#undef BOOST_DLLEXPORT
#define BOOST_DLLEXPORT
#endif

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>

#include "component/large_block.h"

// A named namespace, not an anonymous one: Boost.Serialization keeps its
// classes in a registry ordered by type_info, and the Windows runtime orders
// types of internal linkage by address but all others by name, which broke
// the registry's order and crashed every program at exit.
namespace index_archive_detail {

using boost::archive::archive_exception;

// Primitive values go into the archive as they are in memory.
static_assert(std::endian::native == std::endian::little);
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8);

// The archived scalar fields of each class, in archive order. Saving, loading
// and taking over a restored state all walk these lists, so the order is
// written down once.
constexpr auto kVideoStreamFields = std::make_tuple(
    &_VideoStream::trackNumber, &_VideoStream::tracksCount, &_VideoStream::discontinuity, &_VideoStream::compressed,
    &_VideoStream::hostCodecId, &_VideoStream::fourCC, &_VideoStream::width, &_VideoStream::height,
    &_VideoStream::frameRate, &_VideoStream::totalBytes, &_VideoStream::currentTime, &_VideoStream::duration,
    &_VideoStream::entryCount, &_VideoStream::currentIndex);
// In the audio record the entry count comes before the current index.
constexpr auto kAudioStreamFields = std::make_tuple(
    &_AudioStream::trackNumber, &_AudioStream::tracksCount, &_AudioStream::discontinuity, &_AudioStream::compressed,
    &_AudioStream::formatTag, &_AudioStream::sampleRate, &_AudioStream::channels, &_AudioStream::bitsPerSample,
    &_AudioStream::channelMask, &_AudioStream::dataRate, &_AudioStream::totalBytes, &_AudioStream::duration,
    &_AudioStream::entryCount, &_AudioStream::currentIndex);
// Inline, so of external linkage: the entry tables name them as template
// arguments, and a class of internal linkage would break the registry's
// order as above.
inline constexpr auto kVideoEntryFields =
    std::make_tuple(&_StreamDataVideo::filePosition, &_StreamDataVideo::dataLength, &_StreamDataVideo::time,
                    &_StreamDataVideo::duration, &_StreamDataVideo::frameType);
inline constexpr auto kAudioEntryFields =
    std::make_tuple(&_StreamDataAudio::filePosition, &_StreamDataAudio::dataLength, &_StreamDataAudio::time,
                    &_StreamDataAudio::duration);

template <class Fields, class Visit>
void ForEachField(const Fields& fields, Visit&& visit) {
  std::apply([&](auto... member) { (visit(member), ...); }, fields);
}

// The value type of a field: the plain type itself, or the one an unlocked
// field holds; the archive carries the value.
template <class T>
struct PlainOf {
  using type = T;
};
template <class T>
struct PlainOf<CUnlockedField<T>> {
  using type = T;
};
template <class Field>
using Plain = typename PlainOf<std::remove_cvref_t<Field>>::type;

template <class Record, class T>
constexpr std::size_t WidthOf(T Record::*) {
  return sizeof(T);
}
template <class Fields>
constexpr auto WidthsOf(const Fields& fields) {
  return std::apply([](auto... member) { return std::array<std::size_t, sizeof...(member)>{WidthOf(member)...}; },
                    fields);
}
template <class Fields>
constexpr std::size_t ArchivedSize(const Fields& fields) {
  std::size_t total = 0;
  for (std::size_t width : WidthsOf(fields)) total += width;
  return total;
}

// The archive's widths are fixed; the records must keep them.
static_assert(WidthsOf(kVideoStreamFields) == std::array<std::size_t, 14>{4, 4, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8, 4, 4});
static_assert(WidthsOf(kAudioStreamFields) == std::array<std::size_t, 14>{4, 4, 2, 2, 4, 4, 4, 4, 4, 4, 8, 8, 4, 4});
static_assert(WidthsOf(kVideoEntryFields) == std::array<std::size_t, 5>{8, 4, 8, 8, 4});
static_assert(WidthsOf(kAudioEntryFields) == std::array<std::size_t, 4>{8, 4, 8, 8});
static_assert(sizeof(CFLVFileState::lastKeyFrameTime) == 8);

// Read-only stream buffer over the archive bytes that can tell how many are
// still unread. It has no put area and refuses putback, so the bytes are
// never written through the pointer it holds.
class ArchiveSource final : public std::streambuf {
 public:
  explicit ArchiveSource(std::string_view bytes) {
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }
  std::size_t Remaining() const { return static_cast<std::size_t>(egptr() - gptr()); }
};

// Stream buffer that appends everything written to a string.
class ArchiveSink final : public std::streambuf {
 public:
  explicit ArchiveSink(std::string& out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) out_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string& out_;
};

// Archive helper through which the array loaders see the unread bytes.
struct UnreadBytes {
  const ArchiveSource* source = nullptr;
};

std::uint32_t CountOf(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("index archive: an array is too large for its 4-byte count");
  }
  return static_cast<std::uint32_t>(size);
}

// Each element takes at least bytesPerElement archive bytes, so a count that
// the unread bytes cannot hold is refused before anything is sized by it.
template <class Archive>
void CheckCount(Archive& ar, std::uint32_t count, std::size_t bytesPerElement) {
  const ArchiveSource* source = ar.template get_helper<UnreadBytes>().source;
  const std::size_t unread = source != nullptr ? source->Remaining() : 0;
  if (count > unread / bytesPerElement) {
    throw archive_exception(archive_exception::input_stream_error, "array count larger than the archive");
  }
}

using ConfigBytes = std::optional<std::vector<std::uint8_t>>;

// The byte-array class of videoConfig and audioConfig: the element count as
// 4 bytes (0 when the array is absent), then each byte.
class ArchivedByteArray {
 public:
  explicit ArchivedByteArray(const ConfigBytes& in) : in_(&in) {}
  explicit ArchivedByteArray(ConfigBytes& out) : in_(&out), out_(&out) {}

 private:
  friend class boost::serialization::access;

  template <class Archive>
  void save(Archive& ar, const unsigned int) const {
    const std::uint32_t count = in_->has_value() ? CountOf((*in_)->size()) : 0;
    ar << count;
    if (count != 0) ar.save_binary((*in_)->data(), count);
  }
  template <class Archive>
  void load(Archive& ar, const unsigned int) {
    std::uint32_t count = 0;
    ar >> count;
    CheckCount(ar, count, 1);
    // A count of 0 gives an empty array, not an absent one.
    out_->emplace(count);
    if (count != 0) ar.load_binary((*out_)->data(), count);
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()

  const ConfigBytes* in_;
  ConfigBytes* out_ = nullptr;
};

// The entry-array classes: the element count as 4 bytes, then each entry as
// an object of its entry class.
template <class Entry, const auto& kFields>
class ArchivedEntries {
  static constexpr std::size_t kEntryBytes = ArchivedSize(kFields);

 public:
  explicit ArchivedEntries(const std::vector<Entry>& in) : in_(&in) {}
  explicit ArchivedEntries(std::vector<Entry>& out) : in_(&out), out_(&out) {}

 private:
  friend class boost::serialization::access;

  template <class Archive>
  void save(Archive& ar, const unsigned int) const {
    const std::uint32_t count = CountOf(in_->size());
    ar << count;
    for (const Entry& entry : *in_) ar << entry;
  }
  template <class Archive>
  void load(Archive& ar, const unsigned int) {
    std::uint32_t count = 0;
    ar >> count;
    CheckCount(ar, count, kEntryBytes);
    ReserveLargeBlock(*out_, count);
    out_->resize(count);
    if (count == 0) return;
    // Only the first entry carries the library's class information; the
    // others are their fields back to back, which are unpacked in bulk
    // rather than loaded one object at a time.
    Entry first;
    ar >> first;
    (*out_)[0] = first;
    constexpr std::size_t kEntriesPerChunk = 2048;
    std::array<char, kEntriesPerChunk * kEntryBytes> chunk;
    for (std::size_t done = 1; done < count;) {
      const std::size_t n = std::min<std::size_t>(kEntriesPerChunk, count - done);
      // Fails as the library does when the archive ends early.
      ar.load_binary(chunk.data(), n * kEntryBytes);
      const char* p = chunk.data();
      for (std::size_t i = 0; i < n; ++i) {
        Entry& entry = (*out_)[done + i];
        ForEachField(kFields, [&](auto member) {
          std::memcpy(&(entry.*member), p, sizeof(entry.*member));
          p += sizeof(entry.*member);
        });
      }
      done += n;
    }
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()

  const std::vector<Entry>* in_;
  std::vector<Entry>* out_ = nullptr;
};

using ArchivedVideoEntries = ArchivedEntries<_StreamDataVideo, kVideoEntryFields>;
using ArchivedAudioEntries = ArchivedEntries<_StreamDataAudio, kAudioEntryFields>;

// Every class of the archive keeps the library's defaults: class information
// once per class, and version 0.
template <class T>
constexpr bool kDefaultTraits = boost::serialization::version<T>::value == 0 &&
                                boost::serialization::implementation_level<T>::value ==
                                    boost::serialization::object_class_info;
static_assert(kDefaultTraits<CFLVFileState> && kDefaultTraits<_VideoStream> && kDefaultTraits<_AudioStream> &&
              kDefaultTraits<_StreamDataVideo> && kDefaultTraits<_StreamDataAudio> &&
              kDefaultTraits<ArchivedByteArray> && kDefaultTraits<ArchivedVideoEntries> &&
              kDefaultTraits<ArchivedAudioEntries>);

// The library's archive begins with the length of its signature. A length
// the bytes cannot hold is refused here, before the library sizes a string
// by it.
void CheckSignatureLength(std::string_view bytes) {
  std::size_t length = 0;
  if (bytes.size() >= sizeof length) std::memcpy(&length, bytes.data(), sizeof length);
  if (bytes.size() < sizeof length || length > bytes.size() - sizeof length) {
    throw archive_exception(archive_exception::invalid_signature);
  }
}

// Moves the archived fields of a completely restored state into the target;
// nothing here can fail, so the target gets all of them or none.
void TakeArchivedFields(CFLVFileState& from, CFLVFileState& to) noexcept {
  ForEachField(kVideoStreamFields, [&](auto member) { to.videoStream.*member = from.videoStream.*member; });
  to.videoStream.entries = std::move(from.videoStream.entries);
  ForEachField(kAudioStreamFields, [&](auto member) { to.audioStream.*member = from.audioStream.*member; });
  to.audioStream.entries = std::move(from.audioStream.entries);
  to.videoConfig = std::move(from.videoConfig);
  to.audioConfig = std::move(from.audioConfig);
  to.lastKeyFrameTime = from.lastKeyFrameTime;
}

}  // namespace index_archive_detail

using namespace index_archive_detail;

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, _StreamDataVideo& entry, const unsigned int) {
  ForEachField(kVideoEntryFields, [&](auto member) { ar & (entry.*member); });
}

template <class Archive>
void serialize(Archive& ar, _StreamDataAudio& entry, const unsigned int) {
  ForEachField(kAudioEntryFields, [&](auto member) { ar & (entry.*member); });
}

template <class Archive>
void save(Archive& ar, const _VideoStream& stream, const unsigned int) {
  ForEachField(kVideoStreamFields, [&](auto member) {
    const Plain<decltype(stream.*member)> value = stream.*member;
    ar << value;
  });
  const ArchivedVideoEntries entries(stream.entries);
  ar << entries;
}
template <class Archive>
void load(Archive& ar, _VideoStream& stream, const unsigned int) {
  ForEachField(kVideoStreamFields, [&](auto member) {
    Plain<decltype(stream.*member)> value{};
    ar >> value;
    stream.*member = value;
  });
  ArchivedVideoEntries entries(stream.entries);
  ar >> entries;
}
template <class Archive>
void serialize(Archive& ar, _VideoStream& stream, const unsigned int version) {
  split_free(ar, stream, version);
}

template <class Archive>
void save(Archive& ar, const _AudioStream& stream, const unsigned int) {
  ForEachField(kAudioStreamFields, [&](auto member) {
    const Plain<decltype(stream.*member)> value = stream.*member;
    ar << value;
  });
  const ArchivedAudioEntries entries(stream.entries);
  ar << entries;
}
template <class Archive>
void load(Archive& ar, _AudioStream& stream, const unsigned int) {
  ForEachField(kAudioStreamFields, [&](auto member) {
    Plain<decltype(stream.*member)> value{};
    ar >> value;
    stream.*member = value;
  });
  ArchivedAudioEntries entries(stream.entries);
  ar >> entries;
}
template <class Archive>
void serialize(Archive& ar, _AudioStream& stream, const unsigned int version) {
  split_free(ar, stream, version);
}

// The component object: both records, both configurations, lastKeyFrameTime.
template <class Archive>
void save(Archive& ar, const CFLVFileState& state, const unsigned int) {
  const ArchivedByteArray videoConfig(state.videoConfig);
  const ArchivedByteArray audioConfig(state.audioConfig);
  ar << state.videoStream << state.audioStream << videoConfig << audioConfig << state.lastKeyFrameTime;
}
template <class Archive>
void load(Archive& ar, CFLVFileState& state, const unsigned int) {
  ArchivedByteArray videoConfig(state.videoConfig);
  ArchivedByteArray audioConfig(state.audioConfig);
  ar >> state.videoStream >> state.audioStream >> videoConfig >> audioConfig >> state.lastKeyFrameTime;
}
template <class Archive>
void serialize(Archive& ar, CFLVFileState& state, const unsigned int version) {
  split_free(ar, state, version);
}

}  // namespace boost::serialization

bool SaveIndexArchive(const CFLVFileState& state, std::string& bytes) {
  std::string out;
  {
    ArchiveSink sink(out);
    boost::archive::binary_oarchive archive(sink);
    archive << state;
  }
  bytes = std::move(out);
  return true;
}

void RestoreIndexArchive(CFLVFileState& state, std::string_view bytes) {
  CheckSignatureLength(bytes);
  ArchiveSource source(bytes);
  boost::archive::binary_iarchive archive(source);
  archive.get_helper<UnreadBytes>().source = &source;
  // Restore into a fresh state first: a failure part-way must not leave
  // half-restored records behind.
  auto restored = std::make_unique<CFLVFileState>();
  archive >> *restored;
  TakeArchivedFields(*restored, state);
}
