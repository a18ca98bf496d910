// The plain state of the component object that the subsystems work on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/settings_text.h"
#include "component/stream_records.h"
#include "platform/bstr.h"
#include "platform/mutex.h"
#include "streams/flash_stream.h"

// The stream description a file is being written with: what the metadata,
// the tag headers and the encoder drain of that file read. Kept apart from
// the records, in which the host may already describe the next file.
struct _WritingDescription {
  std::int32_t videoTracksCount = 0;
  std::int32_t hostCodecId = 0;
  std::uint32_t fourCC = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double frameRate = 0.0;
  std::int32_t videoDataRate = 0;
  VARIANT_BOOL videoCompressed = 0;
  std::int32_t audioTracksCount = 0;
  std::uint32_t formatTag = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerSample = 0;
  std::int32_t audioDataRate = 0;
  VARIANT_BOOL audioCompressed = 0;
};

// Damage the scan repaired on its way through a file.
struct _ScanRepairs {
  std::uint32_t timestampResets = 0;  // timestamps that started again, shifted to go on
  std::uint32_t resyncs = 0;          // impossible tag headers the scan found its way past
  std::uint64_t skippedBytes = 0;     // bytes passed over by those resyncs
};

// What the object's file is open for: the values get_Status reports. The
// field holding it stays a plain LONG-sized integer, as get_Status hands
// it out.
enum FileStatus : std::int32_t {
  kStatusClosed = 0,
  kStatusReading = 1,
  kStatusWriting = 2,
};

// Everything the component object holds besides its COM bookkeeping.
struct CFLVFileState {
  MutexHandle mutex = nullptr;
  std::optional<std::vector<std::uint8_t>> videoConfig;
  std::optional<std::vector<std::uint8_t>> audioConfig;
  CBstr fileName;
  std::uint64_t metaDataPosition = 0;
  std::int32_t status = kStatusClosed;  // a FileStatus
  std::int32_t seekMode = 0;
  _VideoStream videoStream;
  _AudioStream audioStream;
  std::unique_ptr<CFlashOutputStream> outputStream;
  std::unique_ptr<CFlashInputStream> inputStream;
  std::vector<std::uint32_t> availableAudioTags;
  std::vector<std::uint32_t> availableVideoFourCCs;
  CSettingsText settingsXml;
  bool settingsXmlGiven = false;
  double lastKeyFrameTime = 0.0;
  // Writing compressed AAC: the sequence header built from the first ADTS
  // header has been written.
  bool aacSequenceHeaderWritten = false;
  // Writing: the video encoder has been given pictures since the file was
  // created, so it may still hold samples back at the close.
  bool videoEncoderFed = false;
  // Writing: the wave header of the last buffer handed to the audio encoder;
  // the end-of-stream buffer at the close carries the same one. Empty: the
  // encoder was given nothing.
  std::vector<std::uint8_t> audioEncoderInputHeader;
  // Writing: the description of the open output file as of its last write.
  _WritingDescription writtenDescription;
  // What the scan of the open file repaired. Not archived: a restored index
  // reports none.
  _ScanRepairs scanRepairs;
  // Writing: some bytes meant for the open output file did not reach it; the
  // file is incomplete and CloseFile says so.
  bool writeFailed = false;
};

// The closed state of both stream records and the per-file members;
// releases the host objects the records hold.
void ResetState(CFLVFileState& state);
