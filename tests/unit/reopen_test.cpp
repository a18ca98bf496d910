// Reopening from the settings text: OpenFile restores the archived index of a
// text handed over with SetAddParam instead of scanning the file, ends up
// where a scan would, and scans whenever the text does not restore
// completely. Built files, the reference host's formats and scripted codecs.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "component/base64.h"
#include "component/index_archive.h"
#include "component/settings_text.h"
#include "platform/variant.h"
#include "reading_support.h"
#include "support/temp_file.h"

namespace {

using namespace reading_test;

constexpr HRESULT kInvalidOperation = MakeHResult(0x80040307u);

// Counts ProcessVideoFile events: only a scan fires them.
class ProgressCounter final : public refhost::ComObject<IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    ++events;
    return S_OK;
  }
  int events = 0;

 protected:
  IUnknown* Find(REFIID riid) override { return riid == DIID__IFLVFile3Events ? Identity() : nullptr; }
};

// A component object with a progress counter connected.
struct Opened {
  ComPtr<IFLVFile3> file = NewFile();
  ComPtr<ProgressCounter> counter = ComPtr<ProgressCounter>::Attach(new ProgressCounter());

  Opened() {
    auto container = file.As<IConnectionPointContainer>();
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(DIID__IFLVFile3Events, point.put()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(counter->Identity(), &cookie), S_OK);
  }
  HRESULT SetSettings(std::u16string_view text) {
    CBstr name(u"MediaFileSettingsXML");
    CVariant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return file->SetAddParam(name.get(), value);
  }
  // OpenFile; scanned tells whether any progress event fired.
  HRESULT Open(const TempFile& media, bool& scanned) {
    const int before = counter->events;
    const HRESULT hr = file->OpenFile(media.Bstr());
    scanned = counter->events != before;
    return hr;
  }
  std::u16string Settings() {
    CBstr name(u"MediaFileSettingsXML");
    CVariant value;
    EXPECT_EQ(file->GetAddParam(name.get(), &value), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    return value.vt == VT_BSTR ? std::u16string(AsU16(value.bstrVal), SysStringLen(value.bstrVal)) : std::u16string();
  }
  CFLVFileState& State() { return reading_test::State(file); }
};

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::ostringstream out;
  for (std::size_t i = 0; i < size; ++i) out << std::hex << std::setw(2) << std::setfill('0') << int{bytes[i]};
  return out.str();
}
std::string Hex(const std::vector<std::uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string ArchiveOf(const CFLVFileState& s) {
  std::string bytes;
  EXPECT_TRUE(SaveIndexArchive(s, bytes));
  return bytes;
}

// Everything an open leaves for the host and for reading, as text: the
// interface's stream properties and format copies, what the decoders were
// told, the derived fields that are not archived, and (as bytes) every
// archived one.
std::string Describe(Opened& o, const fakes::FakeVideoCodec& video, const fakes::FakeAudioCodec& audio) {
  std::ostringstream out;
  out << std::setprecision(17);
  IFLVFile3* f = o.file.get();
  LONG tracks = -9, number = -9;
  double duration = -1, at = -1;
  f->get_videoTracksCount(&tracks);
  f->get_videoTrackNumber(&number);
  f->get_videoDuration(&duration);
  f->get_videoCurrentTime(&at);
  out << "video tracks " << tracks << " number " << number << " duration " << duration << " at " << at << '\n';
  f->get_audioTracksCount(&tracks);
  f->get_audioTrackNumber(&number);
  f->get_audioDuration(&duration);
  f->get_audioCurrentTime(&at);
  out << "audio tracks " << tracks << " number " << number << " duration " << duration << " at " << at << '\n';

  ComPtr<IUnknown> copy;
  f->get_videoFormat(copy.put());
  if (auto format = copy.As<IHostVideoFormat>()) {
    LONG fourCC = 0, width = 0, height = 0, bitRate = 0;
    double rate = 0;
    format->get_FourCC(&fourCC);
    format->get_Width(&width);
    format->get_Height(&height);
    format->get_BitRate(&bitRate);
    format->get_FrameRate(&rate);
    using refhost::Property;
    out << "video format " << fourCC << ' ' << width << 'x' << height << ' ' << rate << " fps " << bitRate
        << " bit/s codec " << refhost::Inspect(copy.get(), Property::CodecId).value_or(-1) << " display "
        << refhost::Inspect(copy.get(), Property::DisplayWidth).value_or(-1) << 'x'
        << refhost::Inspect(copy.get(), Property::DisplayHeight).value_or(-1) << '\n';
  }
  copy.Reset();
  f->get_audioFormat(copy.put());
  if (auto format = copy.As<IHostAudioFormat>()) {
    LONG tag = 0, rate = 0, bitRate = 0, channels = 0, bits = 0, mask = 0;
    format->get_FormatTag(&tag);
    format->get_SampleRate(&rate);
    format->get_BitRate(&bitRate);
    format->get_Channels(&channels);
    format->get_BitsPerSample(&bits);
    format->get_ChannelMask(&mask);
    out << "audio format " << tag << ' ' << rate << " Hz " << channels << " ch " << bits << " bits " << bitRate
        << " bit/s mask " << mask << " align "
        << refhost::Inspect(copy.get(), refhost::Property::BlockAlign).value_or(-1) << '\n';
  }
  for (const fakes::VideoFormatSeen& seen : video.inputFormats) {
    out << "decoder format " << seen.fourCC << ' ' << seen.width << 'x' << seen.height << ' ' << seen.frameRate << ' '
        << seen.bitRate << " config " << (seen.configBytes ? Hex(*seen.configBytes) : "none") << '\n';
  }
  for (const LONG id : video.codecIds) out << "decoder id " << id << '\n';
  for (const fakes::PcmFormatSeen& seen : audio.pcmFormats) {
    out << "pcm " << seen.sampleRate << ' ' << seen.channels << ' ' << seen.bitsPerSample << ' ' << seen.channelMask
        << '\n';
  }

  const CFLVFileState& s = o.State();
  out << "status " << s.status << " video data rate " << s.videoStream.dataRate << " frame duration "
      << s.videoStream.frameDuration << " config " << (s.videoConfig ? Hex(*s.videoConfig) : "absent") << '\n';
  out << "wave " << Hex(s.audioStream.waveFormat.data(), s.audioStream.waveFormat.size()) << " aac "
      << (s.audioStream.aacConfig != nullptr) << '\n';
  const std::string archive = ArchiveOf(s);
  out << "archive " << Hex(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()) << '\n';
  return out.str();
}

// The text with the first occurrence of what replaced.
std::u16string Replace(std::u16string text, std::u16string_view what, std::u16string_view with) {
  const std::size_t at = text.find(what);
  EXPECT_NE(at, std::u16string::npos);
  if (at != std::u16string::npos) text.replace(at, what.size(), with);
  return text;
}

// The base64 text inside the CDATA section of a settings text.
std::u16string Base64Part(const std::u16string& text) {
  const std::size_t begin = text.find(u"<![CDATA[") + 9;
  return text.substr(begin, text.find(u"]]>") - begin);
}

std::u16string Base64Of(const std::string& bytes) {
  std::u16string text;
  AppendBase64Mime(text, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return text;
}

// The settings text with another archive in it.
std::u16string WithArchive(const std::u16string& text, const std::string& archive) {
  return Replace(text, Base64Part(text), Base64Of(archive));
}

// Where the element count of an entry array lies in an archive: the first
// byte that changes when that array gains an entry and nothing else does.
template <typename Member>
std::size_t CountOffset(const std::string& archive, Member member) {
  CFLVFileState grown;
  RestoreIndexArchive(grown, archive);
  auto& entries = (grown.*member).entries;
  EXPECT_FALSE(entries.empty());
  if (!entries.empty()) entries.push_back(entries.back());
  const std::string other = ArchiveOf(grown);
  std::size_t at = 0;
  while (at < archive.size() && archive[at] == other[at]) ++at;
  return at;
}

std::string WithCount(std::string archive, std::size_t at, std::uint32_t count) {
  for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(count >> (8 * i));
  return archive;
}

// One MPEG-2 Layer III frame: 22050 Hz, 32 kbit/s, single channel, 104 bytes.
FlvBytes Mp3Frame(std::size_t) {
  FlvBytes frame(104, 0);
  frame[0] = 0xFF;
  frame[1] = 0xF3;
  frame[2] = 0x40;
  frame[3] = 0xC0;
  return frame;
}

// The data of frame i of the built video tags.
FlvBytes FrameBytes(std::size_t i) { return FrameData(Tags(kH263, {}), i); }

// Ten H.263 frames every 40 ms and ten PCM tags every 100 ms.
FlvBuilder SmallFile() {
  FlvBuilder flv;
  flv.Header(true, true);
  AddVideo(flv, Tags(kH263, Every(0, 40, 10)));
  AddAudio(flv, Every(0, 100, 10), AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData);
  return flv;
}

// Where a restored open differs from the scan that made the archive, applied
// to that scan's object and to what its video decoder was told:
// - the video data rate is not archived, so the restore derives it from the
//   index even where the metadata gave one;
// - the audio format gets the data rate that the scan derived only after its
//   audio set-up;
// - the first audio entry's duration is the gap to the second entry as the
//   archive holds it (re-timed, when the scan re-timed the index).
void AsRestored(CFLVFileState& s, fakes::FakeVideoCodec& decoder) {
  _VideoStream& v = s.videoStream;
  std::int32_t derived = 0;
  if (!v.entries.empty() && v.duration > 0) {
    derived = static_cast<std::int32_t>(static_cast<double>(v.totalBytes) / v.duration * 8 * 1000);
  }
  v.dataRate = derived;
  if (v.format) v.format->put_BitRate(derived);
  for (fakes::VideoFormatSeen& seen : decoder.inputFormats) seen.bitRate = derived;

  if (s.audioStream.format) s.audioStream.format->put_BitRate(s.audioStream.dataRate);
  std::vector<_StreamDataAudio>& entries = s.audioStream.entries;
  if (entries.size() > 1) entries[0].duration = entries[1].time - entries[0].time;
}

// The description of a scanned open, and of a restore of its archive.
struct Expected {
  std::string scanned;
  std::string restored;
};

class ReopenTest : public ReadingTest {
 protected:
  // Opens the file in a new object by a scan, lets beforeSaving act on it,
  // and closes it again; the settings text of that open.
  std::u16string ScanAndSave(const TempFile& media, Expected* expected = nullptr,
                             const std::function<void(Opened&)>& beforeSaving = {}) {
    Forget();
    Opened first;
    bool scanned = false;
    EXPECT_EQ(first.Open(media, scanned), S_OK);
    EXPECT_TRUE(scanned);
    if (beforeSaving) beforeSaving(first);
    const std::u16string text = first.Settings();
    if (expected != nullptr) {
      expected->scanned = Describe(first, *video(), *audio());
      AsRestored(first.State(), *video());
      expected->restored = Describe(first, *video(), *audio());
    }
    first.file->CloseFile();
    return text;
  }
  // Clears what the scripted codecs remember of earlier opens.
  void Forget() {
    video()->inputFormats.clear();
    video()->codecIds.clear();
    audio()->pcmFormats.clear();
  }
  // A new object, given the text, opens the file; scanned as for Opened::Open.
  HRESULT Reopen(Opened& o, const TempFile& media, std::u16string_view text, bool& scanned) {
    Forget();
    EXPECT_EQ(o.SetSettings(text), S_OK);
    testing::internal::CaptureStderr();
    const HRESULT hr = o.Open(media, scanned);
    stderr_ = testing::internal::GetCapturedStderr();
    return hr;
  }

  std::string stderr_;
};

// --- The round trip ---

TEST_F(ReopenTest, ARestoredIndexOpensAsTheScanDidWithoutAScan) {
  FlvBuilder mp3;
  mp3.Header(true, true)
      .ScriptTag(0, Meta({{"duration", 0.4},
                          {"width", 176},
                          {"height", 144},
                          {"framerate", 25},
                          {"videodatarate", 64},
                          {"audiodatarate", 32}}));
  AddVideo(mp3, Tags(kH263, Every(0, 40, 10), 5));
  AddAudio(mp3, Every(0, 26, 15), AudioFlags(kSoundMp3, kRate44k, 1, 1), Mp3Frame);

  FlvBuilder avc;
  avc.Header(true, true).AudioTag(0, AudioFlags(kSoundAac, kRate44k, 1, 1), AacPayload(0, kAacConfig));
  AddVideo(avc, Tags(kAvc, Every(0, 40, 12), 4, {1, 0, 0, 0}));
  AddAudio(avc, Every(0, 23, 20), AudioFlags(kSoundAac, kRate44k, 1, 1), [](std::size_t i) {
    return AacPayload(1, {0x21, static_cast<std::uint8_t>(i)});
  });

  // VP6 without a size: both opens find it from the first picture.
  FlvBuilder vp6;
  vp6.Header(false, true);
  AddVideo(vp6, Tags(kVp6, Every(0, 33, 8), 1, {0x00}));

  FlvBuilder screen;
  screen.Header(true, true);
  AddVideo(screen, Tags(kScreen, Every(100, 200, 6)));
  AddAudio(screen, Every(0, 100, 12), AudioFlags(kSoundPcm, kRate22k, 0, 0), PcmData);

  FlvBuilder audioOnly;
  audioOnly.Header(true, false).ScriptTag(0, Meta({{"duration", 1.0}}));
  AddAudio(audioOnly, Every(0, 100, 10), AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData);

  // Timestamps that contradict the frame count: the scan re-times both
  // indexes, and the restored ones must not be re-timed again.
  FlvBuilder retimed;
  retimed.Header(true, true).ScriptTag(0, Meta({{"framerate", 25}, {"duration", 10}}));
  std::vector<std::uint32_t> squeezed;
  for (std::uint32_t i = 0; i < 250; ++i) squeezed.push_back(i * 100 / 250);
  AddVideo(retimed, Tags(kH263, squeezed, 25));
  AddAudio(retimed, Every(0, 999, 11), AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData);

  // A negative frame rate in the metadata, with a stated duration far from
  // the timestamps: as a rate it would re-time the index to a duration that
  // a restore would finish to another one.
  FlvBuilder negativeRate;
  negativeRate.Header(true, true).ScriptTag(0, Meta({{"framerate", -1.7e52}, {"duration", 3}}));
  AddVideo(negativeRate, Tags(kH263, {0, 40, 80, 120, 160, 200, 10000}, 3));
  AddAudio(negativeRate, Every(0, 23, 10), AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData);

  // AVC frames without a configuration record: the scan drops the video.
  FlvBuilder noRecord;
  noRecord.Header(true, true);
  for (std::uint32_t i = 0; i < 5; ++i) noRecord.VideoTag(i * 40, kKey, kAvc, AvcPayload(1, 0, {0x65, 0x01}));
  AddAudio(noRecord, Every(0, 100, 3), AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData);

  struct Row {
    const char* name;
    const FlvBuilder& flv;
    LONG videoTracks;
    LONG audioTracks;
  };
  const Row rows[] = {
      {"H.263 and MP3 with metadata", mp3, 1, 1},
      {"AVC and AAC", avc, 1, 1},
      {"VP6 of unknown size", vp6, 1, 0},
      {"screen video and 8-bit mono PCM", screen, 1, 1},
      {"PCM only", audioOnly, 0, 1},
      {"re-timed", retimed, 1, 1},
      {"negative frame rate", negativeRate, 1, 1},
      {"AVC without a configuration record", noRecord, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFile media(row.flv.Bytes(), ".flv");
    Expected expected;
    const std::u16string text = ScanAndSave(media, &expected);
    EXPECT_NE(expected.scanned.find("video tracks " + std::to_string(row.videoTracks)), std::string::npos);
    EXPECT_NE(expected.scanned.find("audio tracks " + std::to_string(row.audioTracks)), std::string::npos);

    Opened second;
    bool scanned = true;
    ASSERT_EQ(Reopen(second, media, text, scanned), S_OK);
    EXPECT_FALSE(scanned);
    EXPECT_EQ(Describe(second, *video(), *audio()), expected.restored);
    EXPECT_EQ(second.State().fileName.View(), std::u16string_view(AsU16(media.Bstr())));
  }
}

TEST_F(ReopenTest, TheArchiveArrivesDecodedWithTheText) {
  TempFile media(SmallFile().Bytes(), ".flv");
  const std::u16string text = ScanAndSave(media);
  Opened o;
  ASSERT_EQ(o.SetSettings(text), S_OK);
  const CSettingsText& kept = o.State().settingsXml;
  ASSERT_TRUE(kept.HasCutSection());
  EXPECT_EQ(kept.CutBytes(), DecodeBase64(Base64Part(text)));
  EXPECT_TRUE(kept == text);
  bool scanned = true;
  ASSERT_EQ(o.Open(media, scanned), S_OK);
  EXPECT_FALSE(scanned);
  EXPECT_TRUE(o.State().settingsXml.empty());
}

TEST_F(ReopenTest, TheTextServesTheNextOpenOnly) {
  TempFile media(SmallFile().Bytes(), ".flv");
  const std::u16string text = ScanAndSave(media);
  bool scanned = true;

  Opened o;
  ASSERT_EQ(Reopen(o, media, text, scanned), S_OK);
  EXPECT_FALSE(scanned);
  // Given while open: refused, and not kept for a later open.
  EXPECT_EQ(o.SetSettings(text), kInvalidOperation);
  ASSERT_EQ(o.Open(media, scanned), S_OK);
  EXPECT_TRUE(scanned);

  // A CloseFile between the text and the open uses the text up as well.
  Opened closed;
  EXPECT_EQ(closed.SetSettings(text), S_OK);
  closed.file->CloseFile();
  ASSERT_EQ(closed.Open(media, scanned), S_OK);
  EXPECT_TRUE(scanned);
}

// --- Texts that do not restore ---

TEST_F(ReopenTest, ATextThatDoesNotRestoreLeadsToAScanFromTheClosedState) {
  TempFile media(SmallFile().Bytes(), ".flv");
  Expected expected;
  const std::u16string good = ScanAndSave(media, &expected);
  const std::u16string b64 = Base64Part(good);
  const std::string archive = DecodeBase64(b64);
  const std::size_t videoCount = CountOffset(archive, &CFLVFileState::videoStream);
  const std::size_t audioCount = CountOffset(archive, &CFLVFileState::audioStream);
  ASSERT_LT(videoCount, audioCount);
  TempFile external(std::vector<std::uint8_t>(b64.begin(), b64.end()), ".txt");
  std::u16string nest;
  for (int i = 0; i < 100000; ++i) nest += u"<x>";
  nest += u"<![CDATA[" + b64 + u"]]>";
  for (int i = 0; i < 100000; ++i) nest += u"</x>";
  const std::u16string doctype = u"<!DOCTYPE MediaFileSettingsXML [<!ENTITY a \"" + b64 + u"\"><!ENTITY b SYSTEM \"" +
                                 Utf8ToUtf16(external.Path()) + u"\">]>";
  const std::u16string cdata = u"<![CDATA[" + b64 + u"]]>";

  enum Outcome { kRestored, kScannedSilently, kScannedWithReason };
  struct Row {
    const char* name;
    std::u16string text;
    Outcome outcome;
  };
  const Row rows[] = {
      {"as made", good, kRestored},
      {"root of another name",
       Replace(Replace(good, u"<MediaFileSettingsXML>", u"<Other>"), u"</MediaFileSettingsXML>", u"</Other>"),
       kRestored},
      {"archive deep in elements", Replace(good, cdata, nest), kRestored},
      // Text beyond ASCII is kept as UTF-8 from the first such character on.
      {"text beyond ASCII before the archive",
       Replace(good, u"<FileSpecific>", u"<FileSpecific><!-- d\u00E9mo \u65E5\u672C \U0001F600 \xD800 -->"), kRestored},
      {"text beyond ASCII inside the base64",
       Replace(good, b64, b64.substr(0, 100) + u"\u65E5" + b64.substr(100, 5) + u"\u00E9" + b64.substr(105)),
       kRestored},
      // The first section that is the writer's base64 arrives decoded; where
      // it is not the archive, the whole text is read.
      {"the archive also in a comment before it",
       Replace(good, u"<FileSpecific>", u"<FileSpecific><!--" + cdata + u"-->"), kRestored},
      {"an empty section after the archive", Replace(good, cdata, cdata + u"<![CDATA[]]>"), kRestored},
      {"text before the archive", Replace(good, cdata, u"QUJD" + cdata), kScannedWithReason},
      {"comment before the root", u"<!-- project -->" + good, kScannedSilently},
      {"no FileSpecific", Replace(Replace(good, u"<FileSpecific>", u"<Other>"), u"</FileSpecific>", u"</Other>"),
       kScannedSilently},
      {"not well formed", good.substr(0, good.size() - 1), kScannedSilently},
      {"not XML", b64, kScannedSilently},
      {"empty", u"", kScannedSilently},
      {"empty VodaVUV", Replace(good, cdata, u""), kScannedWithReason},
      {"no VodaVUV", Replace(Replace(good, u"<VodaVUV>", u"<Voda>"), u"</VodaVUV>", u"</Voda>"), kScannedWithReason},
      {"broken base64", Replace(good, b64, u"!!*-*-*!!"), kScannedWithReason},
      {"base64 of other bytes", Replace(good, b64, u"SGVsbG8sIHdvcmxkIQ=="), kScannedWithReason},
      {"archive cut short", WithArchive(good, archive.substr(0, archive.size() / 2)), kScannedWithReason},
      {"archive cut inside the audio entries", WithArchive(good, archive.substr(0, audioCount + 4 + 40)),
       kScannedWithReason},
      {"video entry count beyond the archive", WithArchive(good, WithCount(archive, videoCount, 0xFFFFFFFFu)),
       kScannedWithReason},
      {"audio entry count beyond the archive", WithArchive(good, WithCount(archive, audioCount, 0x10000000u)),
       kScannedWithReason},
      {"an entity standing for the archive", doctype + Replace(good, cdata, u"&a;"), kScannedWithReason},
      {"an external entity standing for the archive", doctype + Replace(good, cdata, u"&b;"), kScannedWithReason},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Opened o;
    bool scanned = false;
    ASSERT_EQ(Reopen(o, media, row.text, scanned), S_OK);
    EXPECT_EQ(scanned, row.outcome != kRestored);
    EXPECT_EQ(!stderr_.empty(), row.outcome == kScannedWithReason) << stderr_;
    // Nothing of a failed restore is left for the scan to add to.
    EXPECT_EQ(Describe(o, *video(), *audio()), row.outcome == kRestored ? expected.restored : expected.scanned);
  }
}

TEST_F(ReopenTest, AnArchiveWithNothingUsableIsAFormatErrorWithoutAScan) {
  TempFile media(SmallFile().Bytes(), ".flv");
  const std::u16string text = WithArchive(ScanAndSave(media), ArchiveOf(CFLVFileState{}));
  Opened o;
  bool scanned = true;
  EXPECT_EQ(Reopen(o, media, text, scanned), kFormatError);
  EXPECT_FALSE(scanned);
  LONG status = -1;
  o.file->get_Status(&status);
  EXPECT_EQ(status, 0);
}

// --- The reading position ---

TEST_F(ReopenTest, VideoReadingGoesOnWhereTheArchiveWasMadeAndAudioStartsOver) {
  TempFile media(SmallFile().Bytes(), ".flv");
  const std::u16string text = ScanAndSave(media, nullptr, [](Opened& first) {
    first.file->put_CompressedVideo(VARIANT_TRUE);
    first.file->put_CompressedAudio(VARIANT_TRUE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFrame(first.file).bytes, FrameBytes(i));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ReadSamples(first.file, 0).data, PcmData(i));
  });

  Opened o;
  bool scanned = true;
  ASSERT_EQ(Reopen(o, media, text, scanned), S_OK);
  EXPECT_FALSE(scanned);
  EXPECT_EQ(VideoTime(o.file), 120.0);
  EXPECT_EQ(AudioTime(o.file), 0.0);
  o.file->put_CompressedVideo(VARIANT_TRUE);
  o.file->put_CompressedAudio(VARIANT_TRUE);
  const Frame next = ReadFrame(o.file);
  EXPECT_EQ(next.bytes, FrameBytes(3));
  EXPECT_EQ(next.start, 120.0);
  const Audio first = ReadSamples(o.file, 0);
  EXPECT_EQ(first.data, PcmData(0));
  EXPECT_EQ(first.start, 0.0);
}

TEST_F(ReopenTest, AnArchivedVideoPositionPastTheIndexIsTheEndOfTheStream) {
  TempFile media(SmallFile().Bytes(), ".flv");
  struct Row {
    std::uint32_t index;
    int next;  // the frame the next read delivers; -1 none
  };
  const Row rows[] = {{0, 0}, {7, 7}, {9, 9}, {10, -1}, {11, -1}, {0x7FFFFFFFu, -1}, {0xFFFFFFFFu, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    const std::u16string text =
        ScanAndSave(media, nullptr, [&](Opened& first) { first.State().videoStream.currentIndex = row.index; });
    Opened o;
    bool scanned = true;
    ASSERT_EQ(Reopen(o, media, text, scanned), S_OK);
    EXPECT_FALSE(scanned);
    o.file->put_CompressedVideo(VARIANT_TRUE);
    const Frame next = ReadFrame(o.file);
    EXPECT_EQ(next.hr, S_OK);
    if (row.next >= 0) {
      EXPECT_EQ(next.bytes, FrameBytes(static_cast<std::size_t>(row.next)));
    } else {
      EXPECT_FALSE(next.object);
      // And it stays there: the position does not wrap round to the start.
      EXPECT_FALSE(ReadFrame(o.file).object);
    }
    // A seek brings the stream back.
    o.file->Seek(0.0);
    EXPECT_EQ(ReadFrame(o.file).bytes, FrameBytes(0));
  }
}

// --- The archive does not belong to the file ---

// The archive is checked against the file before it is used: every entry
// within the file, the first and the last tag of each stream of that stream
// with the indexed data size. What passes is used (the rest of the file is
// not read); anything else is scanned like a damaged text.
TEST_F(ReopenTest, AnArchiveIsUsedOnlyOnAFileItFits) {
  FlvBuilder other;
  other.Header(false, true);
  AddVideo(other, Tags(kAvc, Every(0, 40, 3)));
  const FlvBytes small = SmallFile().Bytes();
  std::vector<_StreamDataVideo> video;
  std::vector<_StreamDataAudio> audio;
  {
    TempFile media(small, ".flv");
    Opened o;
    bool scanned = false;
    ASSERT_EQ(o.Open(media, scanned), S_OK);
    video = o.State().videoStream.entries;
    audio = o.State().audioStream.entries;
  }
  ASSERT_EQ(video.size(), 10u);
  ASSERT_EQ(audio.size(), 10u);
  auto changed = [&](std::uint64_t at, std::uint8_t value) {
    FlvBytes bytes = small;
    bytes.at(at) = value;
    return bytes;
  };
  FlvBytes longer = small;
  longer.insert(longer.end(), 100, 0);
  struct Row {
    const char* name;
    FlvBytes bytes;
    bool used;
  };
  const Row rows[] = {
      {"emptied", {}, false},
      {"cut after its first tags", FlvBytes(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(small.size() / 3)),
       false},
      {"cut inside its last tag", FlvBytes(small.begin(), small.end() - 6), false},
      {"another file", other.Bytes(), false},
      {"bytes of 0xFF", FlvBytes(small.size(), 0xFF), false},
      {"first video tag typed audio", changed(video.front().filePosition, 8), false},
      {"last audio tag typed video", changed(audio.back().filePosition, 9), false},
      {"last video tag one byte longer", changed(video.back().filePosition + 3, small.at(video.back().filePosition + 3) + 1),
       false},
      {"first audio tag of another size", changed(audio.front().filePosition + 2, 0x7F), false},
      {"bytes appended", longer, true},
      {"a middle tag's header changed", changed(video[4].filePosition, 0x12), true},
  };
  for (const bool compressed : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (compressed ? ", compressed" : ", decoded"));
      TempFile media(small, ".flv");
      const std::u16string text = ScanAndSave(media);
      media.Write(row.bytes);
      HRESULT plainResult = E_UNEXPECTED;
      {
        Opened plain;
        bool ignored = false;
        plainResult = plain.Open(media, ignored);
      }
      Opened o;
      bool scanned = false;
      const HRESULT hr = Reopen(o, media, text, scanned);
      // An empty file's scan fires no progress event to be seen by.
      EXPECT_EQ(scanned, !row.used && !row.bytes.empty());
      EXPECT_EQ(hr, row.used ? S_OK : plainResult);
      if (hr != S_OK) continue;
      if (row.used) {
        EXPECT_EQ(o.State().videoStream.entries.size(), 10u);
      }
      o.file->put_CompressedVideo(compressed ? VARIANT_TRUE : VARIANT_FALSE);
      o.file->put_CompressedAudio(compressed ? VARIANT_TRUE : VARIANT_FALSE);
      // One read per index entry at most (plus the black frame before the
      // first video frame), then the end of the stream.
      const int videoEntries = static_cast<int>(o.State().videoStream.entries.size());
      const int audioEntries = static_cast<int>(o.State().audioStream.entries.size());
      int frames = 0;
      while (frames < 30 && ReadFrame(o.file).object) ++frames;
      EXPECT_LE(frames, videoEntries + 1);
      int buffers = 0;
      while (buffers < 30 && ReadSamples(o.file, 0).object) ++buffers;
      EXPECT_LE(buffers, audioEntries);
      o.file->Seek(250.0);
      EXPECT_EQ(ReadFrame(o.file).hr, S_OK);
      EXPECT_EQ(ReadDuration(o.file, 500.0).hr, S_OK);
    }
  }
}

// The path in the text is not compared: a moved file keeps its index.
TEST_F(ReopenTest, AMovedFileIsRestoredWithoutAScan) {
  TempFile media(SmallFile().Bytes(), ".flv");
  const std::u16string text = ScanAndSave(media);
  TempFile moved(media.Read(), ".flv");
  Opened o;
  bool scanned = true;
  ASSERT_EQ(Reopen(o, moved, text, scanned), S_OK);
  EXPECT_FALSE(scanned);
}

}  // namespace
