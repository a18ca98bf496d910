// The component's byte streams on temporary files: an input stream over
// given bytes, and the bytes an output stream wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "streams/flash_stream.h"
#include "support/temp_file.h"

// A file with the given bytes, opened for reading.
struct OpenedInput {
  explicit OpenedInput(const std::vector<std::uint8_t>& bytes) : file(bytes, ".bin") {
    EXPECT_TRUE(stream.Open(file.Bstr()));
  }
  TempFile file;
  CFlashInputStream stream;
};

// Runs body on a new output stream and returns the bytes of the closed file.
template <typename Body>
std::vector<std::uint8_t> WrittenBytes(Body&& body) {
  TempFile file(".bin");
  {
    CFlashOutputStream stream(file.Bstr());
    body(stream);
    stream.Close();
  }
  return file.Read();
}
