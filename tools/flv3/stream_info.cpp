/*
 * Asks an open file's component about its streams and turns the answers into JSON or one readable
 * line. DescribeVideo and DescribeAudio collect the values, reading the format details from a copy
 * of the stream's format object. A getter that fails leaves its own field empty and the others are
 * still read, so a partly readable stream is still described. The output functions work on these
 * descriptions alone and never call the component.
 */
#include "stream_info.h"

#include <cstdio>
#include <sstream>

#include "host/host_interfaces.h"

namespace flv3 {

namespace {

// Interface and Value are deduced from the getter, so one template serves getters of different
// integer types, and a getter declared in a base interface can be called on a derived object.
template <typename Object, typename Interface, typename Value>
std::optional<std::int64_t> ReadLong(Object& object, HRESULT (STDMETHODCALLTYPE Interface::*getter)(Value*)) {
  // The value starts at zero but is used only after a success, so a failed getter gives an empty
  // result and not a 0 that looks like an answer.
  Value value{};
  if (FAILED((object.*getter)(&value))) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

template <typename Object, typename Interface>
std::optional<double> ReadDouble(Object& object, HRESULT (STDMETHODCALLTYPE Interface::*getter)(double*)) {
  double value = 0.0;
  if (FAILED((object.*getter)(&value))) return std::nullopt;
  return value;
}

// A copy of the stream's format queried for the format interface, or null.
template <typename Format>
ComPtr<Format> FormatCopy(IFLVFile3& file, HRESULT (STDMETHODCALLTYPE IOrvoVideoFileTemplate::*getter)(IUnknown**)) {
  ComPtr<IUnknown> copy;
  // A getter can succeed and still hand out no object, so the pointer is tested as well as the
  // result.
  if (FAILED((file.*getter)(copy.put())) || !copy) return nullptr;
  return copy.template As<Format>();
}

// A question mark keeps a value that could not be read apart from a real 0.
std::string Number(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string("?");
}

std::string Number(const std::optional<double>& value) {
  if (!value) return "?";
  // The stream's default format has six significant digits and drops trailing zeros: 25.0 becomes
  // 25 and 30000/1001 becomes 29.97. std::to_string would print 25.000000.
  std::ostringstream out;
  out << *value;
  return out.str();
}

// A number that could not be read leaves the rest in place, as in "(track ? of 1)".
std::string Track(const std::optional<std::int64_t>& number, const std::optional<std::int64_t>& count) {
  return "(track " + Number(number) + " of " + Number(count) + ")";
}

}  // namespace

std::optional<VideoDescription> DescribeVideo(IFLVFile3& file) {
  VideoDescription video;
  video.tracksCount = ReadLong(file, &IOrvoVideoFileTemplate::get_videoTracksCount);
  // An empty optional does not equal 0, so only a count that was read as 0 means there is no
  // stream. When the count getter fails, the description goes on with tracksCount empty.
  if (video.tracksCount == 0) return std::nullopt;
  video.trackNumber = ReadLong(file, &IOrvoVideoFileTemplate::get_videoTrackNumber);
  video.durationMs = ReadDouble(file, &IOrvoVideoFileTemplate::get_videoDuration);
  // Without a format copy the fields below stay empty, while the track numbers and the duration
  // are still returned.
  if (auto format = FormatCopy<IHostVideoFormat>(file, &IOrvoVideoFileTemplate::get_videoFormat)) {
    if (auto fourCC = ReadLong(*format.get(), &IHostVideoFormat::get_FourCC)) {
      // Going through 32 unsigned bits keeps a code with its top bit set from being stored as a
      // negative number: -1 becomes 4294967295.
      video.fourCC = static_cast<std::uint32_t>(*fourCC);
    }
    video.width = ReadLong(*format.get(), &IHostVideoFormat::get_Width);
    video.height = ReadLong(*format.get(), &IHostVideoFormat::get_Height);
    video.frameRate = ReadDouble(*format.get(), &IHostVideoFormat::get_FrameRate);
    video.bitRate = ReadLong(*format.get(), &IHostVideoFormat::get_BitRate);
  }
  return video;
}

std::optional<AudioDescription> DescribeAudio(IFLVFile3& file) {
  AudioDescription audio;
  audio.tracksCount = ReadLong(file, &IOrvoVideoFileTemplate::get_audioTracksCount);
  // As for video, only a count read as 0 ends here; a failed getter does not.
  if (audio.tracksCount == 0) return std::nullopt;
  audio.trackNumber = ReadLong(file, &IOrvoVideoFileTemplate::get_audioTrackNumber);
  audio.durationMs = ReadDouble(file, &IOrvoVideoFileTemplate::get_audioDuration);
  if (auto format = FormatCopy<IHostAudioFormat>(file, &IOrvoVideoFileTemplate::get_audioFormat)) {
    // Kept as read; only AudioSummary cuts it to 16 bits, so the JSON shows the full value.
    audio.formatTag = ReadLong(*format.get(), &IHostAudioFormat::get_FormatTag);
    audio.sampleRate = ReadLong(*format.get(), &IHostAudioFormat::get_SampleRate);
    audio.channels = ReadLong(*format.get(), &IHostAudioFormat::get_Channels);
    audio.bitsPerSample = ReadLong(*format.get(), &IHostAudioFormat::get_BitsPerSample);
    audio.bitRate = ReadLong(*format.get(), &IHostAudioFormat::get_BitRate);
  }
  return audio;
}

std::string FourCCToString(std::uint32_t fourCC) {
  // Starting with dots means the loop only has to copy the printable bytes: 0x31435641 gives
  // "AVC1", and 0x00000041 gives "A...".
  std::string text(4, '.');
  for (int i = 0; i < 4; ++i) {
    // The cast keeps the lowest eight bits after the shift, so i = 0 takes the lowest byte and i =
    // 3 the highest.
    const unsigned char c = static_cast<unsigned char>(fourCC >> (8 * i));
    if (c >= 0x20 && c < 0x7F) text[static_cast<std::size_t>(i)] = static_cast<char>(c);
  }
  return text;
}

void WriteVideoJson(JsonWriter& json, const std::optional<VideoDescription>& video) {
  // Null is written as a value of its own, so exactly one JSON value comes out in either case.
  if (!video) {
    json.Null();
    return;
  }
  json.BeginObject();
  json.IntField("tracksCount", video->tracksCount);
  json.IntField("trackNumber", video->trackNumber);
  json.StringField("fourCC", video->fourCC ? std::optional(FourCCToString(static_cast<std::uint32_t>(*video->fourCC)))
                                           : std::nullopt);
  json.IntField("width", video->width);
  json.IntField("height", video->height);
  json.DoubleField("frameRate", video->frameRate);
  json.IntField("bitRate", video->bitRate);
  json.DoubleField("durationMs", video->durationMs);
  // The raw value too, since the string hides unprintable bytes.
  json.IntField("fourCCValue", video->fourCC);
  json.EndObject();
}

void WriteAudioJson(JsonWriter& json, const std::optional<AudioDescription>& audio) {
  if (!audio) {
    json.Null();
    return;
  }
  json.BeginObject();
  json.IntField("tracksCount", audio->tracksCount);
  json.IntField("trackNumber", audio->trackNumber);
  json.IntField("formatTag", audio->formatTag);
  json.IntField("sampleRate", audio->sampleRate);
  json.IntField("channels", audio->channels);
  json.IntField("bitsPerSample", audio->bitsPerSample);
  json.IntField("bitRate", audio->bitRate);
  json.DoubleField("durationMs", audio->durationMs);
  json.EndObject();
}

std::string VideoSummary(const VideoDescription& video) {
  std::string line;
  // The FourCC stands for the whole format: when it is empty, the size and rates are not printed
  // even if they were read.
  if (video.fourCC) {
    line = FourCCToString(static_cast<std::uint32_t>(*video.fourCC)) + " " + Number(video.width) + "x" +
           Number(video.height) + ", " + Number(video.frameRate) + " fps, " + Number(video.bitRate) + " bit/s, ";
  } else {
    line = "no format, ";
  }
  return line + Number(video.durationMs) + " ms " + Track(video.trackNumber, video.tracksCount);
}

std::string AudioSummary(const AudioDescription& audio) {
  std::string line;
  if (audio.formatTag) {
    char tag[16];
    // The mask keeps the low 16 bits, so a tag that arrives sign-extended as -24314 still prints
    // as 0xA106. With at most four digits the text and its terminator take 7 of the 16 bytes.
    std::snprintf(tag, sizeof tag, "0x%04llX", static_cast<unsigned long long>(*audio.formatTag & 0xFFFF));
    line = std::string("format ") + tag + ", " + Number(audio.sampleRate) + " Hz, " + Number(audio.channels) +
           " channels, " + Number(audio.bitsPerSample) + " bits, " + Number(audio.bitRate) + " bit/s, ";
  } else {
    line = "no format, ";
  }
  return line + Number(audio.durationMs) + " ms " + Track(audio.trackNumber, audio.tracksCount);
}

}  // namespace flv3
