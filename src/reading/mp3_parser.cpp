/*
 * Gives a parser its starting state: the constructor allocates one header object and runs Reset,
 * which zeroes the counts and totals but keeps that object.
 */
#include "reading/mp3_parser.h"

CMP3Parser::CMP3Parser() : headerObject(std::make_unique<CFrameHeader>()) { Reset(0, 0); }

CMP3Parser::~CMP3Parser() = default;

void CMP3Parser::Reset(int rate, int channelCount) {
  frameCount = 0;
  versionNumber = 0;
  layer = 0;
  bitRate = 0;
  totalDuration = 0.0;
  totalBytes = 0;
  sampleRate = rate;
  channels = channelCount;
  for (FrameTableEntry& e : frameTable) e.lengths.clear();
  frameTable.clear();
}

double CMP3Parser::Scan(const std::uint8_t*, std::uint32_t) { return 0.0; }
