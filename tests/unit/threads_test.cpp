// Two threads on one object: one opens, reads, seeks and skips under the
// component lock; the other polls every method that takes no lock. The
// values polled are always ones the object really held. Built with
// ThreadSanitizer (scripts/test --tsan) this shows the unlocked getters
// race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "reading_support.h"

namespace reading_test {
namespace {

class Threads : public ReadingTest {};

TEST_F(Threads, UnlockedGettersWhileAnotherThreadOpensReadsAndSeeks) {
  FlvBuilder flv;
  flv.Header(true, true);
  AddVideo(flv, Tags(kH263, Every(0, 40, 50), 10));
  AddAudio(flv, Every(0, 100, 20), AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData);
  const auto media = flv.ToTempFile();
  ComPtr<IFLVFile3> file = NewFile();
  double videoDuration = 0.0;
  double audioDuration = 0.0;
  {
    ASSERT_EQ(file->OpenFile(media->Bstr()), S_OK);
    file->get_videoDuration(&videoDuration);
    file->get_audioDuration(&audioDuration);
    ASSERT_GT(videoDuration, 0.0);
    ASSERT_GT(audioDuration, 0.0);
    ASSERT_EQ(file->CloseFile(), S_OK);
  }

  std::atomic<bool> polling{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!polling) std::this_thread::yield();
    for (int round = 0; round < 30; ++round) {
      file->OpenFile(media->Bstr());
      file->put_CompressedVideo(round % 2 == 0 ? VARIANT_TRUE : VARIANT_FALSE);
      file->put_CompressedAudio(round % 3 == 0 ? VARIANT_TRUE : VARIANT_FALSE);
      for (int i = 0; i < 10; ++i) {
        ReadFrame(file);
        ReadSamples(file, 0);
        ReadDuration(file, 70.0);
      }
      for (LONG mode = 0; mode < 3; ++mode) {
        file->put_SeekMode(mode);
        file->Seek(round * 37.0);
        ReadFrame(file);
        ReadSamples(file, 500);
      }
      file->SkipVideo(120.0);
      file->SkipAudio(300.0);
      file->CloseFile();
    }
    done = true;
  });

  // What each property can hold: closed (0, no tracks) or this file open. A
  // time may pass the end by one read or skip before the read clamps it.
  long polls = 0;
  auto sane = [&](double t, double end) { return t >= 0.0 && t <= end + 1000.0; };
  do {
    polling = true;
    double vt = -1, at = -1, vd = -1, ad = -1;
    LONG vc = -2, ac = -2, vn = -2, an = -2;
    VARIANT_BOOL seek = 0;
    EXPECT_EQ(file->get_videoCurrentTime(&vt), S_OK);
    EXPECT_EQ(file->get_audioCurrentTime(&at), S_OK);
    EXPECT_EQ(file->get_videoDuration(&vd), S_OK);
    EXPECT_EQ(file->get_audioDuration(&ad), S_OK);
    EXPECT_EQ(file->get_videoTracksCount(&vc), S_OK);
    EXPECT_EQ(file->get_audioTracksCount(&ac), S_OK);
    EXPECT_EQ(file->get_videoTrackNumber(&vn), S_OK);
    EXPECT_EQ(file->get_audioTrackNumber(&an), S_OK);
    EXPECT_EQ(file->get_SeekEnabled(&seek), S_OK);
    EXPECT_TRUE(vd == 0.0 || vd == videoDuration) << vd;
    EXPECT_TRUE(ad == 0.0 || ad == audioDuration) << ad;
    EXPECT_TRUE(sane(vt, videoDuration)) << vt;
    EXPECT_TRUE(sane(at, audioDuration)) << at;
    EXPECT_TRUE(vc == 0 || vc == 1) << vc;
    EXPECT_TRUE(ac == 0 || ac == 1) << ac;
    EXPECT_TRUE(vn == -1 || vn == 0) << vn;
    EXPECT_TRUE(an == -1 || an == 0) << an;
    EXPECT_EQ(seek, VARIANT_TRUE);
    ++polls;
  } while (!done);
  worker.join();
  EXPECT_GT(polls, 0);
  file.Reset();
}

}  // namespace
}  // namespace reading_test
