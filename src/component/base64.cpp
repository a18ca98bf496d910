#include "component/base64.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "component/large_block.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VOZI_BASE64_SSSE3 1
#endif

namespace {

constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kGroupsPerLine = 19;

// Value of each 8-bit character in the alphabet, -1 for the rest.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::int8_t i = 0; i < 64; ++i) values[kAlphabet[i]] = i;
  return values;
}();

// Outside the three bytes of every group: marks a character outside the
// alphabet.
constexpr std::uint32_t kNotAlphabet = 1u << 31;

// For each of the four characters of a group, every 8-bit character's value
// placed where it lands in the group's three bytes, the first byte lowest:
// the four ORed give the bytes in memory order on a little-endian machine.
constexpr std::array<std::array<std::uint32_t, 256>, 4> kPlaced = [] {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (kValues[c] < 0) {
      for (auto& table : tables) table[c] = kNotAlphabet;
      continue;
    }
    const auto v = static_cast<std::uint32_t>(kValues[c]);
    tables[0][c] = v << 2;
    tables[1][c] = (v >> 4) | (v & 0x0F) << 12;
    tables[2][c] = (v >> 2) << 8 | (v & 0x03) << 22;
    tables[3][c] = v << 16;
  }
  return tables;
}();

// Stores a group's three bytes, which the placed-value tables give the first
// lowest; a little-endian store writes a fourth byte, which the caller's room
// has to spare and what follows overwrites.
inline void StoreGroup(char* o, std::uint32_t group) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(o, &group, 4);
  } else {
    o[0] = static_cast<char>(group);
    o[1] = static_cast<char>(group >> 8);
    o[2] = static_cast<char>(group >> 16);
  }
}

// The placed bits of the group of four characters at p, with kNotAlphabet
// set when one of them is outside the alphabet.
template <typename Char>
std::uint32_t PlacedGroup(const Char* p) {
  const auto placed = [](const std::array<std::uint32_t, 256>& table, Char c) {
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    return code < table.size() ? table[code] : kNotAlphabet;
  };
  return placed(kPlaced[0], p[0]) | placed(kPlaced[1], p[1]) | placed(kPlaced[2], p[2]) | placed(kPlaced[3], p[3]);
}

int ValueOf(char16_t c) { return c < kValues.size() ? kValues[c] : -1; }

template <typename String>
void AppendGroup(String& out, std::uint32_t bits, std::size_t characters) {
  for (std::size_t i = 0; i < 4; ++i) {
    out.push_back(
        static_cast<typename String::value_type>(i < characters ? kAlphabet[(bits >> (18 - 6 * i)) & 0x3F] : u'='));
  }
}

template <typename String>
void AppendMime(String& out, const std::uint8_t* data, std::size_t size) {
  out.reserve(out.size() + Base64MimeLength(size));
  const std::size_t groups = size / 3;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* p = data + 3 * g;
    AppendGroup(out, (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2], 4);
    if ((g + 1) % kGroupsPerLine == 0) {
      out.push_back('\r');
      out.push_back('\n');
    }
  }
  const std::uint8_t* tail = data + 3 * groups;
  switch (size % 3) {
    case 1:
      AppendGroup(out, std::uint32_t{tail[0]} << 16, 2);
      break;
    case 2:
      AppendGroup(out, (std::uint32_t{tail[0]} << 16) | (std::uint32_t{tail[1]} << 8), 3);
      break;
    default:
      break;
  }
}

}  // namespace

std::size_t Base64MimeLength(std::size_t size) {
  const std::size_t groups = size / 3;
  return (groups + (size % 3 != 0 ? 1 : 0)) * 4 + groups / kGroupsPerLine * 2;
}

void AppendBase64Mime(std::u16string& out, const std::uint8_t* data, std::size_t size) { AppendMime(out, data, size); }

void AppendBase64Mime(std::string& out, const std::uint8_t* data, std::size_t size) { AppendMime(out, data, size); }

namespace {

constexpr std::size_t kLine = 4 * kGroupsPerLine;

// Whether the characters at p begin with a whole line: 76 characters
// (not yet checked) and CR LF.
bool LineAt(const char16_t* p, const char16_t* end) {
  return static_cast<std::size_t>(end - p) >= kLine + 2 && p[kLine] == u'\r' && p[kLine + 1] == u'\n';
}

// Decodes whole lines of the writer's layout from p on, up to the first
// that is not one; p and o move past what was decoded. Writes up to 3 bytes
// beyond the bytes of the last line.
void DecodeLines(const char16_t*& p, const char16_t* end, char*& o) {
  while (LineAt(p, end)) {
    std::uint32_t line = 0;
    for (std::size_t g = 0; g < kGroupsPerLine; ++g) {
      const std::uint32_t group = PlacedGroup(p + 4 * g);
      line |= group;
      StoreGroup(o + 3 * g, group);
    }
    if ((line & kNotAlphabet) != 0) break;
    o += 3 * kGroupsPerLine;
    p += kLine + 2;
  }
}

#ifdef VOZI_BASE64_SSSE3
// Sixteen characters to twelve bytes, stored as sixteen (the last four are
// written over); nonzero when a character is outside the alphabet. Units
// beyond 8 bits saturate to 0x00 or 0xFF, neither of them in the alphabet.
// Each byte's nibbles pick its class; the class picks the offset that turns
// the character into its value.
__attribute__((target("ssse3"))) int DecodeSixteen(const char16_t* p, char* o) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i in = _mm_packus_epi16(first, second);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
  const __m128i low = _mm_and_si128(in, nibble);
  // A bit set in both tables' entries marks a character outside the alphabet.
  const __m128i lowClasses =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i highClasses =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i outside = _mm_and_si128(_mm_shuffle_epi8(lowClasses, low), _mm_shuffle_epi8(highClasses, high));
  const int invalid = _mm_movemask_epi8(_mm_cmpgt_epi8(outside, _mm_setzero_si128()));
  // By the high nibble ('/' one below its row): '+' and '/' 0x2_, digits
  // 0x3_, 'A'-'O' 0x4_, 'P'-'Z' 0x5_, 'a'-'o' 0x6_, 'p'-'z' 0x7_.
  const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i slash = _mm_cmpeq_epi8(in, _mm_set1_epi8('/'));
  const __m128i values = _mm_add_epi8(in, _mm_shuffle_epi8(offsets, _mm_add_epi8(slash, high)));
  // Pairs of 6-bit values to 12 bits, pairs of those to 24, then each
  // group's three bytes in order.
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  const __m128i bytes =
      _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
  return invalid;
}

// DecodeLines with SSSE3: a line is four blocks of sixteen and the last
// sixteen characters again (their first four give the bytes already
// written). Writes up to 4 bytes beyond the bytes of the last line.
__attribute__((target("ssse3"))) void DecodeLinesSsse3(const char16_t*& p, const char16_t* end, char*& o) {
  while (LineAt(p, end)) {
    const int invalid = DecodeSixteen(p, o) | DecodeSixteen(p + 16, o + 12) | DecodeSixteen(p + 32, o + 24) |
                        DecodeSixteen(p + 48, o + 36) | DecodeSixteen(p + 60, o + 45);
    if (invalid != 0) break;
    o += 3 * kGroupsPerLine;
    p += kLine + 2;
  }
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

std::size_t DecodeCanonical(std::u16string_view text, char* out, std::size_t& bytes, bool vector) {
  const char16_t* const begin = text.data();
  const char16_t* const end = begin + text.size();
  const char16_t* p = begin;
  char* o = out;
#ifdef VOZI_BASE64_SSSE3
  if (vector && HasSsse3()) DecodeLinesSsse3(p, end, o);
#else
  (void)vector;
#endif
  // What the vector code left (all, without it): the same lines one
  // group at a time.
  DecodeLines(p, end, o);
  // The last line: fewer than 19 whole groups, then the padded group when
  // the bytes end inside one, its unused bits zero.
  for (std::size_t g = 0; g + 1 < kGroupsPerLine && end - p >= 4; ++g) {
    const std::uint32_t group = PlacedGroup(p);
    if ((group & kNotAlphabet) != 0) break;
    StoreGroup(o, group);
    o += 3;
    p += 4;
  }
  if (end - p >= 4 && p[3] == u'=') {
    const int a = ValueOf(p[0]);
    const int b = ValueOf(p[1]);
    const int c = p[2] == u'=' ? -2 : ValueOf(p[2]);
    if (a >= 0 && b >= 0 && c == -2 && (b & 0x0F) == 0) {
      *o++ = static_cast<char>(a << 2 | b >> 4);
      p += 4;
    } else if (a >= 0 && b >= 0 && c >= 0 && (c & 0x03) == 0) {
      *o++ = static_cast<char>(a << 2 | b >> 4);
      *o++ = static_cast<char>((b & 0x0F) << 4 | c >> 2);
      p += 4;
    }
  }
  bytes = static_cast<std::size_t>(o - out);
  return static_cast<std::size_t>(p - begin);
}

}  // namespace

std::size_t DecodeCanonicalBase64Mime(std::u16string_view text, char* out, std::size_t& bytes) {
  return DecodeCanonical(text, out, bytes, true);
}

std::size_t DecodeCanonicalBase64MimePortably(std::u16string_view text, char* out, std::size_t& bytes) {
  return DecodeCanonical(text, out, bytes, false);
}

template <typename Char>
void Base64Decoder::AddChars(const Char* p, const Char* end) {
  const auto code = [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c); };
  const auto value = [&](Char c) -> int { return code(c) < kValues.size() ? kValues[code(c)] : -1; };
  // Written through a pointer into room for the most the text can give
  // and the one byte a group's store writes beyond its own three, then cut
  // to what it gave. Over the text itself the writes stay behind the reads
  // (a group's store ends with the characters just read).
  std::string& out = *out_;
  if (!inPlace_) {
    const std::size_t most = size_ + static_cast<std::size_t>(end - p) / 4 * 3 + 3 + 1;
    if (most > out.capacity()) ReserveLargeBlock(out, most);
    out.resize(most);
  }
  char* o = out.data() + size_;
  while (p != end) {
    // Most of a text is whole groups of four alphabet characters.
    if (pending_ == 0) {
      while (end - p >= 4) {
        const std::uint32_t group = PlacedGroup(p);
        if ((group & kNotAlphabet) != 0) break;
        StoreGroup(o, group);
        o += 3;
        p += 4;
      }
      if (p == end) break;
    }
    const int v = value(*p++);
    if (v < 0) continue;
    bits_ = (bits_ << 6) | static_cast<std::uint32_t>(v);
    pending_ += 6;
    if (pending_ >= 8) {
      pending_ -= 8;
      *o++ = static_cast<char>((bits_ >> pending_) & 0xFF);
      bits_ &= (1u << pending_) - 1;
    }
  }
  size_ = static_cast<std::size_t>(o - out.data());
  if (!inPlace_) out.resize(size_);
}

void Base64Decoder::Add(std::u16string_view text) { AddChars(text.data(), text.data() + text.size()); }

void Base64Decoder::Add(std::string_view text) { AddChars(text.data(), text.data() + text.size()); }

std::string Base64Decoder::Take() {
  std::string out;
  out_->resize(size_);
  out.swap(*out_);
  // Over the text or not, the decoder starts over in room of its own.
  out_ = &own_;
  inPlace_ = false;
  size_ = 0;
  bits_ = 0;
  pending_ = 0;
  return out;
}

std::string DecodeBase64(std::u16string_view text) {
  Base64Decoder decoder;
  decoder.Add(text);
  return decoder.Take();
}
