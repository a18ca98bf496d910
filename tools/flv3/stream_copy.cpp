/*
 * Copies samples from up to two sources into one writing component object and turns the result
 * into an exit status and a summary. A copy runs OpenCopy, StartOutput, CopyStreams, CloseCopy and
 * ReportCopy in that order. One CopyOutcome passes through the last three: it counts what was
 * written and keeps the first failed call, which ends the copying and keeps ReportCopy from
 * committing the output. CopyLength serves the progress display, and FileBytes measures the file
 * once it is in place.
 */
#include "stream_copy.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "commands.h"
#include "failure.h"
#include "file_names.h"
#include "platform/bstr.h"
#include "platform/variant.h"

namespace flv3 {

namespace {

// Places a written stream's first tag at its source time; nothing to do at 0.
CallResult StartStreamAt(IFLVFile3& writer, const char16_t* name, double time) {
  // Answers success without touching the writer, so the caller's FAILED test lets the copy go on.
  if (time <= 0.0) return CallResult{S_OK, std::nullopt};
  const CBstr parameter(name);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R8;
  value.dblVal = time;
  return CallWithErrorInfo([&] { return writer.SetAddParam(parameter.get(), value); });
}

}  // namespace

// Merges the two streams by holding one unwritten sample of each, writing the earlier one and
// refilling only the stream it came from. Each source must therefore deliver its own samples in
// time order; nothing here sorts them.
CopyOutcome CopyStreams(IFLVFile3& writer, CopySource* video, CopySource* audio,
                        const std::function<void(double)>& progress, CopyTimes times) {
  CopyOutcome outcome;
  // Shared by both sources and never cleared, so it also stays set during the pulls that follow a
  // failed read.
  std::optional<CallResult> readFailure;
  // The sample a stream has ready to write; present is false once it has none.
  struct Ready {
    CopyItem item;
    bool present = false;
  };
  auto pull = [&](CopySource* source, const char* what, Ready& next) {
    // After any failed call no source is read again. A null source has no sample, which is how a
    // stream is left out of the copy.
    next.present = !outcome.failedCall && source != nullptr && source->Next(next.item, readFailure);
    // The second test keeps the first failure: when the first video read fails, the audio pull
    // still runs, and without the test it would put its own name on the video's error.
    if (readFailure && !outcome.failedCall) {
      outcome.failedCall = what;
      outcome.failure = *readFailure;
    }
    // A stream that has ended holds no sample, as before its first.
    if (!next.present) next.item = CopyItem{};
  };

  Ready nextVideo, nextAudio;
  pull(video, "ReadVideo", nextVideo);
  pull(audio, "ReadAudioSamples", nextAudio);
  // The start times come from the first samples, so this has to follow the first pulls, and it is
  // done before anything is written. With video starting at 0 and audio at 23 ms, only
  // AudioStartTime is set.
  if (times == CopyTimes::kAsInTheSource) {
    for (const auto& [first, name] : {std::pair{&nextVideo, u"VideoStartTime"}, std::pair{&nextAudio, u"AudioStartTime"}}) {
      if (outcome.failedCall || !first->present) continue;
      const CallResult r = StartStreamAt(writer, name, first->item.time);
      if (FAILED(r.hr)) {
        outcome.failedCall = "SetAddParam";
        outcome.failure = r;
      }
    }
  }
  // When one stream ends the other is written on to its own end. A failed pull sets failedCall and
  // stops the loop even if the other stream still has a sample ready.
  while (!outcome.failedCall && (nextVideo.present || nextAudio.present)) {
    // Video at 0, 40 and 80 ms with audio at 0 and 100 ms is written as video 0, audio 0, video
    // 40, video 80, audio 100.
    const bool videoFirst = nextVideo.present && (!nextAudio.present || nextVideo.item.time <= nextAudio.item.time);
    if (videoFirst) {
      const CallResult r = CallWithFailureInfo([&] { return writer.WriteVideo(nextVideo.item.sample.get()); });
      if (FAILED(r.hr)) {
        outcome.failedCall = "WriteVideo";
        outcome.failure = r;
        break;
      }
      ++outcome.stats.videoFrames;
      if (progress) progress(nextVideo.item.time);
      pull(video, "ReadVideo", nextVideo);
    } else {
      const CallResult r = CallWithFailureInfo([&] { return writer.WriteAudio(nextAudio.item.sample.get()); });
      if (FAILED(r.hr)) {
        outcome.failedCall = "WriteAudio";
        outcome.failure = r;
        break;
      }
      ++outcome.stats.audioBuffers;
      // S_FALSE passes the FAILED test above, so a held-back buffer is counted in audioBuffers as
      // well as here.
      if (r.hr == S_FALSE) ++outcome.stats.audioHeldBack;
      if (progress) progress(nextAudio.item.time);
      pull(audio, "ReadAudioSamples", nextAudio);
    }
  }
  // Read here because the caller closes the writer next; this also runs after a failed call.
  writer.get_videoDuration(&outcome.stats.videoDurationMs);
  writer.get_audioDuration(&outcome.stats.audioDurationMs);
  return outcome;
}

CallResult CreateOutput(IFLVFile3& writer, const std::string& path) {
  const CBstr fileName(Utf8ToUtf16(path));
  CallResult result = CallWithErrorInfo([&] { return writer.CreateVideoFile(fileName.get()); });
  LONG status = 0;
  writer.get_Status(&status);
  // CreateVideoFile answers S_OK either way; the status tells.
  if (SUCCEEDED(result.hr) && status != 2) {
    // A failing result from the call itself is kept; only a success with another status becomes
    // E_FAIL. A message that came with the call is preferred to the general one.
    result.hr = E_FAIL;
    if (!result.message) result.message = "the file could not be created for writing";
  }
  return result;
}

bool OpenCopy(const std::string& input, ComponentSession& reading, ComponentSession& writing) {
  // The writer gets no file yet; StartOutput gives it one once its formats are set.
  if (FAILED(writing.Create())) {
    FailureLine() << "cannot create the component";
    return false;
  }
  return reading.CreateAndOpen(input);
}

bool StartOutput(IFLVFile3& writer, const std::string& target, const OutputFile& output) {
  // An empty path means there is no temporary file to write to, and the reason is in
  // output.Error(). Both messages name the target, since the user does not know the temporary
  // path.
  if (output.Path().empty()) {
    FailureLine() << "cannot create " << target << ": " << output.Error();
    return false;
  }
  const CallResult created = CreateOutput(writer, output.Path());
  if (FAILED(created.hr)) {
    FailureLine(created) << "cannot create " << target << ": " << DescribeFailure(created);
    return false;
  }
  return true;
}

double CopyLength(IFLVFile3& reader) {
  // Both start at 0, so with only one stream its duration decides: 2983 and 0 give 2983.
  double video = 0.0, audio = 0.0;
  reader.get_videoDuration(&video);
  reader.get_audioDuration(&audio);
  return std::max(video, audio);
}

void PrintCopySummary(const CopySummary& s, bool json) {
  if (json) {
    // Scripts may read these keys, so renaming one changes the command's output format. The
    // held-back count appears only here, not in the readable lines.
    JsonWriter out(std::cout);
    out.BeginObject();
    out.Key("command").String(s.command);
    out.Key("input").String(s.input);
    out.Key("output").String(s.output);
    out.Key("videoFrames").Int(s.stats.videoFrames);
    out.Key("audioBuffers").Int(s.stats.audioBuffers);
    out.Key("audioHeldBack").Int(s.stats.audioHeldBack);
    out.Key("videoDurationMs").Double(s.stats.videoDurationMs);
    out.Key("audioDurationMs").Double(s.stats.audioDurationMs);
    out.Key("bytes").Int(s.bytes);
    out.Key("ms").Double(s.ms);
    out.EndObject();
    std::cout << '\n';
    return;
  }
  std::cout << "input   " << s.input << '\n'
            << "output  " << s.output << " (" << s.bytes << " bytes)\n"
            << "video   " << s.stats.videoFrames << " frames written, " << s.stats.videoDurationMs << " ms\n"
            << "audio   " << s.stats.audioBuffers << " buffers written, " << s.stats.audioDurationMs << " ms\n"
            << "took    " << s.ms << " ms\n";
}

long long FileBytes(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = PathFromUtf8(path);
  // The error_code overloads report trouble without throwing. Testing the type first keeps
  // file_size away from devices and pipes, for which it has no portable answer.
  if (!std::filesystem::is_regular_file(file, error)) return 0;
  const auto size = std::filesystem::file_size(file, error);
  // On an error file_size returns the largest uintmax_t, which the cast would turn into -1, so
  // error is tested first.
  return error ? 0 : static_cast<long long>(size);
}

void CloseCopy(IFLVFile3& writer, IFLVFile3& reader, CopyOutcome& copied) {
  // Both files are closed whatever happened before, including a failed close of the writer.
  for (IFLVFile3* file : {&writer, &reader}) {
    const CallResult closed = CallWithErrorInfo([&] { return file->CloseFile(); });
    if (FAILED(closed.hr) && !copied.failedCall) {
      copied.failedCall = file == &writer ? "CloseFile of the output" : "CloseFile of the input";
      copied.failure = closed;
    }
  }
}

int ReportCopy(const char* command, const std::string& input, OutputFile& output, const CopyOutcome& copied,
               std::chrono::steady_clock::time_point began, bool json) {
  // Returning before Commit is what leaves the target unwritten, so a failed close recorded by
  // CloseCopy has to be in copied by now.
  if (copied.failedCall) {
    FailureLine(copied.failure) << *copied.failedCall << " failed: " << DescribeFailure(copied.failure) << "; "
              << output.Target() << " not written";
    return kExitFailure;
  }
  if (!output.Commit()) {
    FailureLine() << output.Error();
    return kExitFailure;
  }
  CopySummary summary;
  summary.command = command;
  summary.input = input;
  summary.output = output.Target();
  summary.stats = copied.stats;
  // Measured after Commit, because only then does the target path hold the new file.
  summary.bytes = FileBytes(output.Target());
  summary.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  PrintCopySummary(summary, json);
  return kExitOk;
}

}  // namespace flv3
