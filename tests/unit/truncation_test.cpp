// Every cut of a real sample file opens or fails cleanly, and what it
// lists never shrinks as the cut moves on: the compressed frames and tags
// of a longer prefix include those of a shorter one. Read in process, with
// the scripted codecs for the decoded picture after a seek.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "reading_support.h"
#include "support/temp_file.h"

namespace reading_test {
namespace {

class Truncation : public ReadingTest {};

struct Listing {
  HRESULT open = E_UNEXPECTED;
  std::size_t frames = 0;
  std::size_t tags = 0;
};

Listing ListPrefix(const ComPtr<IFLVFile3>& file, const TempFile& prefix) {
  Listing l;
  l.open = file->OpenFile(prefix.Bstr());
  if (FAILED(l.open)) return l;
  file->put_CompressedVideo(VARIANT_TRUE);
  file->put_CompressedAudio(VARIANT_TRUE);
  // A guard far above what the file holds: reading must end by itself.
  for (int i = 0; i < 10000; ++i) {
    ComPtr<IUnknown> frame;
    EXPECT_EQ(file->ReadVideo(frame.put()), S_OK);
    if (!frame) break;
    ++l.frames;
  }
  for (int i = 0; i < 10000; ++i) {
    ComPtr<IUnknown> tag;
    EXPECT_EQ(file->ReadAudioSamples(0, tag.put()), S_OK);
    if (!tag) break;
    ++l.tags;
  }
  // A thumbnail's path: decoded, after a seek into the middle.
  file->put_CompressedVideo(VARIANT_FALSE);
  double duration = 0.0;
  file->get_videoDuration(&duration);
  EXPECT_EQ(file->Seek(duration / 2), S_OK);
  ComPtr<IUnknown> picture;
  EXPECT_EQ(file->ReadVideo(picture.put()), S_OK);
  file->CloseFile();
  return l;
}

TEST_F(Truncation, EveryCutOfASampleOpensCleanlyAndListsNoLessThanAShorterOne) {
  const std::vector<std::uint8_t> whole = ReadFileBytes(VOZI_TEST_DATA_DIR "/screen.flv");
  ASSERT_GT(whole.size(), 10000u);
  ComPtr<IFLVFile3> file = NewFile();
  // The file is cut shorter and shorter in place: a truncate per cut.
  TempFile prefix(whole, ".flv");
  Listing longer;
  std::size_t opened = 0;
  for (std::size_t cut = whole.size() + 1; cut-- > 0;) {
    ASSERT_EQ(::truncate(prefix.Path().c_str(), static_cast<off_t>(cut)), 0);
    const Listing l = ListPrefix(file, prefix);
    if (SUCCEEDED(l.open)) ++opened;
    if (cut < whole.size()) {
      ASSERT_LE(l.frames, longer.frames) << "cut at " << cut;
      ASSERT_LE(l.tags, longer.tags) << "cut at " << cut;
    } else {
      // The whole file: its 20 frames (tests/data/README.md).
      EXPECT_EQ(l.frames, 20u);
    }
    longer = l;
  }
  EXPECT_EQ(longer.frames, 0u);
  EXPECT_GT(opened, whole.size() / 2);
}

}  // namespace
}  // namespace reading_test
