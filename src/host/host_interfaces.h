// The host's media and codec interfaces as the component calls them. Every
// interface is dual; slot numbers count the three IUnknown and four IDispatch
// slots, so the first own operation is slot 7. Slots the component never
// calls are reserved placeholders that keep the later slots in line with a
// real host; they answer E_NOTIMPL unless a host overrides them.
#pragma once

#include "host/host_ids.h"
#include "platform/com_interfaces.h"
#include "platform/com_ptr.h"

// Expands to a whole method, so a use needs no semicolon; VOZI_RESERVED_SLOT(8) defines
// Reserved8(). The number must be new along the whole inheritance chain: a derived interface that
// reused 8 would override the Reserved8 of its base instead of adding a slot, and the methods
// after it would move up by one. The placeholders take no arguments, so a slot that comes into use
// needs its real signature, since a 32-bit stdcall callee pops its own arguments.
#define VOZI_RESERVED_SLOT(n) \
  virtual HRESULT STDMETHODCALLTYPE Reserved##n() { return E_NOTIMPL; }

// Kind of a frame that carries compressed data.
constexpr LONG kHostKindCompressed = 202;

// Operations shared by frames, compressed frames, pictures and audio buffers.
// Times are milliseconds; Size counts valid bytes (for audio the wave header too).
struct IHostSample : IDispatch {
  /*   7 */ virtual HRESULT STDMETHODCALLTYPE get_Kind(LONG* kind) = 0;
  /*   8 */ VOZI_RESERVED_SLOT(8)
  /*   9 */ virtual HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) = 0;
  /*  10 */ virtual HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) = 0;
  /*  11 */ virtual HRESULT STDMETHODCALLTYPE get_Capacity(LONG* capacity) = 0;
  /*  12 */ virtual HRESULT STDMETHODCALLTYPE get_Size(LONG* size) = 0;
  /*  13 */ virtual HRESULT STDMETHODCALLTYPE put_Size(LONG size) = 0;
  /*  14 */ VOZI_RESERVED_SLOT(14)
  /*  15 */ virtual HRESULT STDMETHODCALLTYPE put_Discontinuity(VARIANT_BOOL value) = 0;
  /*  16 */ VOZI_RESERVED_SLOT(16)
  /*  17 */ virtual HRESULT STDMETHODCALLTYPE get_StartTime(double* ms) = 0;
  /*  18 */ virtual HRESULT STDMETHODCALLTYPE put_StartTime(double ms) = 0;
  /*  19 */ VOZI_RESERVED_SLOT(19)
  /*  20 */ virtual HRESULT STDMETHODCALLTYPE get_Duration(double* ms) = 0;
  /*  21 */ virtual HRESULT STDMETHODCALLTYPE put_Duration(double ms) = 0;
};
// Ties the type to its id, so a template that knows only T can query for it, as CreateHostObject
// does with IidOf<T>(). The base ends at slot 21, so an interface derived from it starts its own
// operations at 22. Size is separate from Capacity: when 1000 bytes of a 4096-byte block are
// filled, Size has to be 1000 for a reader to stop at the valid part.
template <>
struct InterfaceId<IHostSample> {
  static constexpr const IID& value = IID_IHostSample;
};

// A video frame as delivered by ReadVideo and taken by WriteVideo.
struct IHostVideoFrame : IHostSample {
};
// A specialization is not inherited, so this type needs its own although it adds no slot to
// IHostSample. The layout cannot tell a video frame from an audio buffer, since both have just the
// slots of IHostSample; only the id does.
template <>
struct InterfaceId<IHostVideoFrame> {
  static constexpr const IID& value = IID_IHostVideoFrame;
};

// One compressed video sample; KeyFrameFlag 1 marks a key frame.
struct IHostCompressedFrame : IHostVideoFrame {
  /*  22 */ VOZI_RESERVED_SLOT(22)
  /*  23 */ VOZI_RESERVED_SLOT(23)
  /*  24 */ VOZI_RESERVED_SLOT(24)
  /*  25 */ virtual HRESULT STDMETHODCALLTYPE put_FourCC(LONG fourCC) = 0;
  /*  26 */ virtual HRESULT STDMETHODCALLTYPE get_IsKeyFrame(VARIANT_BOOL* key) = 0;
  /*  27 */ VOZI_RESERVED_SLOT(27)
  /*  28 */ virtual HRESULT STDMETHODCALLTYPE put_KeyFrameFlag(LONG flag) = 0;
};
// The key frame mark is read and written in two forms. get_IsKeyFrame gives a VARIANT_BOOL, where
// true is -1, while put_KeyFrameFlag takes a LONG. Carrying the mark from one sample to another
// therefore needs a conversion: -1 read becomes 1 written.
template <>
struct InterfaceId<IHostCompressedFrame> {
  // Slots 22 to 28 differ from those of a picture: slot 25 is put_FourCC here and a placeholder in
  // IHostPictureFrame. Reach them through a query with this id, not by casting another frame
  // pointer.
  static constexpr const IID& value = IID_IHostCompressedFrame;
};

// Optional, of this project: the composition offset of a compressed video
// sample, in whole milliseconds from its decoding time to its presentation
// time (negative when shown before it is decoded). An FLV tag holds
// kMinCompositionOffset to kMaxCompositionOffset; a sample that does not
// answer this interface has the offset 0.
struct IHostCompositionOffset : IUnknown {
  // The base is IUnknown alone, so this is slot 3, not 7. A sample decoded at 1000 ms and shown at
  // 1080 ms has the offset 80; one shown at 960 ms has -40.
  virtual HRESULT STDMETHODCALLTYPE get_CompositionOffset(LONG* ms) = 0;
  // A LONG holds more than 24 bits, so a value must lie within the two limits below to fit the
  // tag. 8388608 is one too many: its low 24 bits read back as -8388608.
  virtual HRESULT STDMETHODCALLTYPE put_CompositionOffset(LONG ms) = 0;
};
template <>
struct InterfaceId<IHostCompositionOffset> {
  // A failed query for this id is an ordinary answer that stands for the offset 0, so it must not
  // stop the handling of the sample.
  static constexpr const IID& value = IID_IHostCompositionOffset;
};
// The signed 24-bit range of the composition time of an FLV video tag.
constexpr LONG kMinCompositionOffset = -0x800000;
// In decimal the range is -8388608 to 8388607 ms, about 2 hours 20 minutes either way.
constexpr LONG kMaxCompositionOffset = 0x7FFFFF;

// An uncompressed picture.
struct IHostPictureFrame : IHostVideoFrame {
  /*  22 */ VOZI_RESERVED_SLOT(22)
  /*  23 */ VOZI_RESERVED_SLOT(23)
  /*  24 */ VOZI_RESERVED_SLOT(24)
  /*  25 */ VOZI_RESERVED_SLOT(25)
  /*  26 */ VOZI_RESERVED_SLOT(26)
  /*  27 */ VOZI_RESERVED_SLOT(27)
  /*  28 */ VOZI_RESERVED_SLOT(28)
  /*  29 */ virtual HRESULT STDMETHODCALLTYPE put_PictureFormat(LONG format) = 0;
  /*  30 */ virtual HRESULT STDMETHODCALLTYPE AllocatePicture() = 0;
  /*  31 */ virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* width) = 0;
  /*  32 */ virtual HRESULT STDMETHODCALLTYPE put_Width(LONG width) = 0;
  /*  33 */ virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* height) = 0;
  /*  34 */ virtual HRESULT STDMETHODCALLTYPE put_Height(LONG height) = 0;
  /*  35 */ VOZI_RESERVED_SLOT(35)
  /*  36 */ virtual HRESULT STDMETHODCALLTYPE put_DisplayWidth(LONG width) = 0;
  /*  37 */ VOZI_RESERVED_SLOT(37)
  /*  38 */ virtual HRESULT STDMETHODCALLTYPE put_DisplayHeight(LONG height) = 0;
  /*  39 */ VOZI_RESERVED_SLOT(39)
  /*  40 */ virtual HRESULT STDMETHODCALLTYPE put_PictureFlags(LONG flags) = 0;
};
// AllocatePicture takes no size, unlike Allocate, so it can only go by what the picture already
// holds; set the format, width and height first. Slots 22 to 28 are counted again here because
// this interface and IHostCompressedFrame both derive from IHostVideoFrame, and each goes on from
// slot 21 by itself.
template <>
struct InterfaceId<IHostPictureFrame> {
  static constexpr const IID& value = IID_IHostPictureFrame;
};

// An audio buffer: a WAVEFORMATEX header (18 bytes plus its extra bytes), then the audio.
struct IHostAudioBuffer : IHostSample {
};
// A reader has to skip the header to reach the audio. With 2 extra bytes the audio starts at byte
// 20, and a buffer with 1024 bytes of it has a Size of 1044; taking Size for the audio length
// would run 20 bytes too far.
template <>
struct InterfaceId<IHostAudioBuffer> {
  static constexpr const IID& value = IID_IHostAudioBuffer;
};

// A video stream format. FourCC holds the first character in its lowest byte.
struct IHostVideoFormat : IDispatch {
  /*   7 */ VOZI_RESERVED_SLOT(7)
  /*   8 */ virtual HRESULT STDMETHODCALLTYPE Clone(IUnknown** copy) = 0;
  /*   9 */ VOZI_RESERVED_SLOT(9)
  /*  10 */ VOZI_RESERVED_SLOT(10)
  /*  11 */ VOZI_RESERVED_SLOT(11)
  /*  12 */ VOZI_RESERVED_SLOT(12)
  /*  13 */ virtual HRESULT STDMETHODCALLTYPE get_FourCC(LONG* fourCC) = 0;
  /*  14 */ virtual HRESULT STDMETHODCALLTYPE put_FourCC(LONG fourCC) = 0;
  /*  15 */ virtual HRESULT STDMETHODCALLTYPE get_BitRate(LONG* bitsPerSecond) = 0;
  /*  16 */ virtual HRESULT STDMETHODCALLTYPE put_BitRate(LONG bitsPerSecond) = 0;
  /*  17 */ virtual HRESULT STDMETHODCALLTYPE get_FrameRate(double* fps) = 0;
  /*  18 */ virtual HRESULT STDMETHODCALLTYPE put_FrameRate(double fps) = 0;
  /*  19 */ virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* width) = 0;
  /*  20 */ virtual HRESULT STDMETHODCALLTYPE put_Width(LONG width) = 0;
  /*  21 */ virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* height) = 0;
  /*  22 */ virtual HRESULT STDMETHODCALLTYPE put_Height(LONG height) = 0;
  /*  23 */ VOZI_RESERVED_SLOT(23)
  /*  24 */ VOZI_RESERVED_SLOT(24)
  /*  25 */ VOZI_RESERVED_SLOT(25)
  /*  26 */ virtual HRESULT STDMETHODCALLTYPE put_DisplayWidth(LONG width) = 0;
  /*  27 */ VOZI_RESERVED_SLOT(27)
  /*  28 */ virtual HRESULT STDMETHODCALLTYPE put_DisplayHeight(LONG height) = 0;
  /*  29 */ VOZI_RESERVED_SLOT(29)
  /*  30 */ VOZI_RESERVED_SLOT(30)
  /*  31 */ virtual HRESULT STDMETHODCALLTYPE put_CodecId(LONG codecId) = 0;
};
// The FourCC H264 is 0x34363248 in this order, with H (0x48) in the lowest byte and 4 (0x34) in
// the highest. Clone gives a plain IUnknown, so the copy must be queried for this interface before
// its settings can be changed. Neither this interface nor the others here may get a virtual
// destructor: it would take up vtable space and shift the methods after it. Objects are given up
// with Release, not delete.
template <>
struct InterfaceId<IHostVideoFormat> {
  static constexpr const IID& value = IID_IHostVideoFormat;
};

// A video format with codec settings and configuration bytes (an "avcC" box for AVC).
// GetConfigBytes hands out a new array (or null) that the caller destroys.
struct IHostVideoFormatEx : IHostVideoFormat {
  /*  32 */ VOZI_RESERVED_SLOT(32)
  /*  33 */ VOZI_RESERVED_SLOT(33)
  /*  34 */ VOZI_RESERVED_SLOT(34)
  /*  35 */ VOZI_RESERVED_SLOT(35)
  /*  36 */ VOZI_RESERVED_SLOT(36)
  /*  37 */ VOZI_RESERVED_SLOT(37)
  /*  38 */ VOZI_RESERVED_SLOT(38)
  /*  39 */ VOZI_RESERVED_SLOT(39)
  /*  40 */ VOZI_RESERVED_SLOT(40)
  /*  41 */ VOZI_RESERVED_SLOT(41)
  /*  42 */ VOZI_RESERVED_SLOT(42)
  /*  43 */ VOZI_RESERVED_SLOT(43)
  /*  44 */ VOZI_RESERVED_SLOT(44)
  /*  45 */ VOZI_RESERVED_SLOT(45)
  /*  46 */ VOZI_RESERVED_SLOT(46)
  /*  47 */ VOZI_RESERVED_SLOT(47)
  /*  48 */ VOZI_RESERVED_SLOT(48)
  /*  49 */ VOZI_RESERVED_SLOT(49)
  /*  50 */ VOZI_RESERVED_SLOT(50)
  /*  51 */ VOZI_RESERVED_SLOT(51)
  /*  52 */ VOZI_RESERVED_SLOT(52)
  /*  53 */ VOZI_RESERVED_SLOT(53)
  /*  54 */ VOZI_RESERVED_SLOT(54)
  /*  55 */ VOZI_RESERVED_SLOT(55)
  /*  56 */ VOZI_RESERVED_SLOT(56)
  /*  57 */ VOZI_RESERVED_SLOT(57)
  /*  58 */ VOZI_RESERVED_SLOT(58)
  /*  59 */ VOZI_RESERVED_SLOT(59)
  /*  60 */ VOZI_RESERVED_SLOT(60)
  /*  61 */ VOZI_RESERVED_SLOT(61)
  /*  62 */ VOZI_RESERVED_SLOT(62)
  /*  63 */ VOZI_RESERVED_SLOT(63)
  /*  64 */ VOZI_RESERVED_SLOT(64)
  /*  65 */ VOZI_RESERVED_SLOT(65)
  /*  66 */ VOZI_RESERVED_SLOT(66)
  /*  67 */ VOZI_RESERVED_SLOT(67)
  /*  68 */ VOZI_RESERVED_SLOT(68)
  /*  69 */ VOZI_RESERVED_SLOT(69)
  /*  70 */ VOZI_RESERVED_SLOT(70)
  /*  71 */ VOZI_RESERVED_SLOT(71)
  /*  72 */ VOZI_RESERVED_SLOT(72)
  /*  73 */ VOZI_RESERVED_SLOT(73)
  /*  74 */ VOZI_RESERVED_SLOT(74)
  /*  75 */ virtual HRESULT STDMETHODCALLTYPE put_AvcSettingA(LONG value) = 0;
  /*  76 */ VOZI_RESERVED_SLOT(76)
  /*  77 */ VOZI_RESERVED_SLOT(77)
  /*  78 */ VOZI_RESERVED_SLOT(78)
  /*  79 */ VOZI_RESERVED_SLOT(79)
  /*  80 */ VOZI_RESERVED_SLOT(80)
  /*  81 */ VOZI_RESERVED_SLOT(81)
  /*  82 */ VOZI_RESERVED_SLOT(82)
  /*  83 */ VOZI_RESERVED_SLOT(83)
  /*  84 */ VOZI_RESERVED_SLOT(84)
  /*  85 */ VOZI_RESERVED_SLOT(85)
  /*  86 */ VOZI_RESERVED_SLOT(86)
  /*  87 */ VOZI_RESERVED_SLOT(87)
  /*  88 */ VOZI_RESERVED_SLOT(88)
  /*  89 */ VOZI_RESERVED_SLOT(89)
  /*  90 */ VOZI_RESERVED_SLOT(90)
  /*  91 */ VOZI_RESERVED_SLOT(91)
  /*  92 */ VOZI_RESERVED_SLOT(92)
  /*  93 */ VOZI_RESERVED_SLOT(93)
  /*  94 */ VOZI_RESERVED_SLOT(94)
  /*  95 */ virtual HRESULT STDMETHODCALLTYPE put_AvcSettingB(LONG value) = 0;
  /*  96 */ VOZI_RESERVED_SLOT(96)
  /*  97 */ VOZI_RESERVED_SLOT(97)
  /*  98 */ VOZI_RESERVED_SLOT(98)
  /*  99 */ VOZI_RESERVED_SLOT(99)
  /* 100 */ VOZI_RESERVED_SLOT(100)
  /* 101 */ VOZI_RESERVED_SLOT(101)
  /* 102 */ VOZI_RESERVED_SLOT(102)
  /* 103 */ VOZI_RESERVED_SLOT(103)
  /* 104 */ VOZI_RESERVED_SLOT(104)
  /* 105 */ VOZI_RESERVED_SLOT(105)
  /* 106 */ VOZI_RESERVED_SLOT(106)
  /* 107 */ VOZI_RESERVED_SLOT(107)
  /* 108 */ VOZI_RESERVED_SLOT(108)
  /* 109 */ VOZI_RESERVED_SLOT(109)
  /* 110 */ VOZI_RESERVED_SLOT(110)
  /* 111 */ VOZI_RESERVED_SLOT(111)
  /* 112 */ VOZI_RESERVED_SLOT(112)
  /* 113 */ VOZI_RESERVED_SLOT(113)
  /* 114 */ VOZI_RESERVED_SLOT(114)
  /* 115 */ VOZI_RESERVED_SLOT(115)
  /* 116 */ VOZI_RESERVED_SLOT(116)
  /* 117 */ VOZI_RESERVED_SLOT(117)
  /* 118 */ VOZI_RESERVED_SLOT(118)
  /* 119 */ VOZI_RESERVED_SLOT(119)
  /* 120 */ VOZI_RESERVED_SLOT(120)
  /* 121 */ VOZI_RESERVED_SLOT(121)
  /* 122 */ VOZI_RESERVED_SLOT(122)
  /* 123 */ virtual HRESULT STDMETHODCALLTYPE put_AvcSettingC(LONG value) = 0;
  /* 124 */ virtual HRESULT STDMETHODCALLTYPE GetConfigBytes(SAFEARRAY** bytes) = 0;
};
// Numbering goes on from slot 31 of IHostVideoFormat, so adding or removing a slot there would
// move the three settings and GetConfigBytes as well. Success from GetConfigBytes does not promise
// bytes: test the array for null before reading it, and give up a non-null one with
// SafeArrayDestroy.
template <>
struct InterfaceId<IHostVideoFormatEx> {
  static constexpr const IID& value = IID_IHostVideoFormatEx;
};

// Sets the configuration bytes of a video format (copied; null clears them).
struct IHostVideoFormatConfig : IHostVideoFormatEx {
  /* 125 */ VOZI_RESERVED_SLOT(125)
  /* 126 */ VOZI_RESERVED_SLOT(126)
  /* 127 */ VOZI_RESERVED_SLOT(127)
  /* 128 */ VOZI_RESERVED_SLOT(128)
  /* 129 */ VOZI_RESERVED_SLOT(129)
  /* 130 */ VOZI_RESERVED_SLOT(130)
  /* 131 */ VOZI_RESERVED_SLOT(131)
  /* 132 */ VOZI_RESERVED_SLOT(132)
  /* 133 */ VOZI_RESERVED_SLOT(133)
  /* 134 */ VOZI_RESERVED_SLOT(134)
  /* 135 */ VOZI_RESERVED_SLOT(135)
  /* 136 */ VOZI_RESERVED_SLOT(136)
  /* 137 */ VOZI_RESERVED_SLOT(137)
  /* 138 */ VOZI_RESERVED_SLOT(138)
  /* 139 */ VOZI_RESERVED_SLOT(139)
  /* 140 */ VOZI_RESERVED_SLOT(140)
  /* 141 */ VOZI_RESERVED_SLOT(141)
  /* 142 */ VOZI_RESERVED_SLOT(142)
  /* 143 */ VOZI_RESERVED_SLOT(143)
  /* 144 */ VOZI_RESERVED_SLOT(144)
  /* 145 */ VOZI_RESERVED_SLOT(145)
  /* 146 */ VOZI_RESERVED_SLOT(146)
  /* 147 */ VOZI_RESERVED_SLOT(147)
  /* 148 */ VOZI_RESERVED_SLOT(148)
  /* 149 */ VOZI_RESERVED_SLOT(149)
  /* 150 */ VOZI_RESERVED_SLOT(150)
  /* 151 */ VOZI_RESERVED_SLOT(151)
  /* 152 */ VOZI_RESERVED_SLOT(152)
  /* 153 */ VOZI_RESERVED_SLOT(153)
  /* 154 */ VOZI_RESERVED_SLOT(154)
  /* 155 */ VOZI_RESERVED_SLOT(155)
  /* 156 */ VOZI_RESERVED_SLOT(156)
  /* 157 */ VOZI_RESERVED_SLOT(157)
  /* 158 */ VOZI_RESERVED_SLOT(158)
  /* 159 */ VOZI_RESERVED_SLOT(159)
  /* 160 */ VOZI_RESERVED_SLOT(160)
  /* 161 */ VOZI_RESERVED_SLOT(161)
  /* 162 */ VOZI_RESERVED_SLOT(162)
  /* 163 */ VOZI_RESERVED_SLOT(163)
  /* 164 */ VOZI_RESERVED_SLOT(164)
  /* 165 */ VOZI_RESERVED_SLOT(165)
  /* 166 */ VOZI_RESERVED_SLOT(166)
  /* 167 */ VOZI_RESERVED_SLOT(167)
  /* 168 */ VOZI_RESERVED_SLOT(168)
  /* 169 */ VOZI_RESERVED_SLOT(169)
  /* 170 */ VOZI_RESERVED_SLOT(170)
  /* 171 */ VOZI_RESERVED_SLOT(171)
  /* 172 */ VOZI_RESERVED_SLOT(172)
  /* 173 */ VOZI_RESERVED_SLOT(173)
  /* 174 */ VOZI_RESERVED_SLOT(174)
  /* 175 */ VOZI_RESERVED_SLOT(175)
  /* 176 */ VOZI_RESERVED_SLOT(176)
  /* 177 */ VOZI_RESERVED_SLOT(177)
  /* 178 */ VOZI_RESERVED_SLOT(178)
  /* 179 */ VOZI_RESERVED_SLOT(179)
  /* 180 */ VOZI_RESERVED_SLOT(180)
  /* 181 */ VOZI_RESERVED_SLOT(181)
  /* 182 */ VOZI_RESERVED_SLOT(182)
  /* 183 */ virtual HRESULT STDMETHODCALLTYPE SetConfigBytes(SAFEARRAY* bytes) = 0;
};
// As SetConfigBytes copies, the caller keeps its array: bytes fetched with GetConfigBytes from one
// format and set on another still have to be destroyed afterwards. Slot 183 lies at byte 183 * 8 =
// 1464 of a 64-bit vtable (732 in 32-bit), so with one placeholder too few the call would land on
// the wrong method.
template <>
struct InterfaceId<IHostVideoFormatConfig> {
  static constexpr const IID& value = IID_IHostVideoFormatConfig;
};

// An audio stream format (wave format tag, rates in Hz and bit/s).
struct IHostAudioFormat : IDispatch {
  /*   7 */ VOZI_RESERVED_SLOT(7)
  /*   8 */ virtual HRESULT STDMETHODCALLTYPE Clone(IUnknown** copy) = 0;
  /*   9 */ VOZI_RESERVED_SLOT(9)
  /*  10 */ VOZI_RESERVED_SLOT(10)
  /*  11 */ VOZI_RESERVED_SLOT(11)
  /*  12 */ VOZI_RESERVED_SLOT(12)
  /*  13 */ virtual HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* tag) = 0;
  /*  14 */ virtual HRESULT STDMETHODCALLTYPE put_FormatTag(LONG tag) = 0;
  /*  15 */ virtual HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* hz) = 0;
  /*  16 */ virtual HRESULT STDMETHODCALLTYPE put_SampleRate(LONG hz) = 0;
  /*  17 */ virtual HRESULT STDMETHODCALLTYPE get_BitRate(LONG* rate) = 0;
  /*  18 */ virtual HRESULT STDMETHODCALLTYPE put_BitRate(LONG rate) = 0;
  /*  19 */ virtual HRESULT STDMETHODCALLTYPE get_Channels(LONG* channels) = 0;
  /*  20 */ virtual HRESULT STDMETHODCALLTYPE put_Channels(LONG channels) = 0;
  /*  21 */ virtual HRESULT STDMETHODCALLTYPE get_BitsPerSample(LONG* bits) = 0;
  /*  22 */ virtual HRESULT STDMETHODCALLTYPE put_BitsPerSample(LONG bits) = 0;
  /*  23 */ VOZI_RESERVED_SLOT(23)
  /*  24 */ virtual HRESULT STDMETHODCALLTYPE put_BlockAlign(SHORT blockAlign) = 0;
  /*  25 */ VOZI_RESERVED_SLOT(25)
  /*  26 */ virtual HRESULT STDMETHODCALLTYPE get_ChannelMask(LONG* mask) = 0;
  /*  27 */ virtual HRESULT STDMETHODCALLTYPE put_ChannelMask(LONG mask) = 0;
};
// For 16-bit stereo PCM the block align is 2 * 16 / 8 = 4 bytes, and the channel mask for front
// left and front right is 3. put_BlockAlign takes a SHORT while the other setters take a LONG, so
// a computed value has to fit 16 bits. Slots 13 and 14 hold the format tag here but the FourCC in
// IHostVideoFormat, so the two kinds of format are not interchangeable.
template <>
struct InterfaceId<IHostAudioFormat> {
  static constexpr const IID& value = IID_IHostAudioFormat;
};

// AAC settings of an audio format.
struct IHostAacAudioFormat : IHostAudioFormat {
  /*  28 */ VOZI_RESERVED_SLOT(28)
  /*  29 */ VOZI_RESERVED_SLOT(29)
  /*  30 */ VOZI_RESERVED_SLOT(30)
  /*  31 */ VOZI_RESERVED_SLOT(31)
  /*  32 */ VOZI_RESERVED_SLOT(32)
  /*  33 */ VOZI_RESERVED_SLOT(33)
  /*  34 */ VOZI_RESERVED_SLOT(34)
  /*  35 */ VOZI_RESERVED_SLOT(35)
  /*  36 */ VOZI_RESERVED_SLOT(36)
  /*  37 */ VOZI_RESERVED_SLOT(37)
  /*  38 */ VOZI_RESERVED_SLOT(38)
  /*  39 */ VOZI_RESERVED_SLOT(39)
  /*  40 */ virtual HRESULT STDMETHODCALLTYPE put_AacProfile(LONG profile) = 0;
};
// Twelve placeholders, 28 to 39, lead up to put_AacProfile at slot 40, which is itself a
// placeholder in IHostMp3AudioFormat. Both interfaces go on from slot 27 of the common audio
// format, so a pointer to one must not be cast to the other.
template <>
struct InterfaceId<IHostAacAudioFormat> {
  static constexpr const IID& value = IID_IHostAacAudioFormat;
};

// MP3 settings of an audio format; its BitRate is in kbit/s.
struct IHostMp3AudioFormat : IHostAudioFormat {
  /*  28 */ VOZI_RESERVED_SLOT(28)
  /*  29 */ VOZI_RESERVED_SLOT(29)
  /*  30 */ VOZI_RESERVED_SLOT(30)
  /*  31 */ VOZI_RESERVED_SLOT(31)
  /*  32 */ VOZI_RESERVED_SLOT(32)
  /*  33 */ VOZI_RESERVED_SLOT(33)
  /*  34 */ VOZI_RESERVED_SLOT(34)
  /*  35 */ VOZI_RESERVED_SLOT(35)
  /*  36 */ VOZI_RESERVED_SLOT(36)
  /*  37 */ VOZI_RESERVED_SLOT(37)
  /*  38 */ VOZI_RESERVED_SLOT(38)
  /*  39 */ VOZI_RESERVED_SLOT(39)
  /*  40 */ VOZI_RESERVED_SLOT(40)
  /*  41 */ VOZI_RESERVED_SLOT(41)
  /*  42 */ virtual HRESULT STDMETHODCALLTYPE put_Mp3SettingA(LONG value) = 0;
  /*  43 */ VOZI_RESERVED_SLOT(43)
  /*  44 */ VOZI_RESERVED_SLOT(44)
  /*  45 */ VOZI_RESERVED_SLOT(45)
  /*  46 */ VOZI_RESERVED_SLOT(46)
  /*  47 */ VOZI_RESERVED_SLOT(47)
  /*  48 */ VOZI_RESERVED_SLOT(48)
  /*  49 */ VOZI_RESERVED_SLOT(49)
  /*  50 */ virtual HRESULT STDMETHODCALLTYPE put_Mp3SettingB(LONG value) = 0;
  /*  51 */ VOZI_RESERVED_SLOT(51)
  /*  52 */ virtual HRESULT STDMETHODCALLTYPE put_Mp3SettingC(LONG value) = 0;
  /*  53 */ VOZI_RESERVED_SLOT(53)
  /*  54 */ virtual HRESULT STDMETHODCALLTYPE put_Mp3SettingD(LONG value) = 0;
  /*  55 */ VOZI_RESERVED_SLOT(55)
  /*  56 */ virtual HRESULT STDMETHODCALLTYPE put_Mp3SettingE(LONG value) = 0;
  /*  57 */ VOZI_RESERVED_SLOT(57)
  /*  58 */ VOZI_RESERVED_SLOT(58)
  /*  59 */ VOZI_RESERVED_SLOT(59)
  /*  60 */ virtual HRESULT STDMETHODCALLTYPE put_Mp3SettingF(LONG value) = 0;
};
// The inherited put_BitRate changes its unit with the interface: 128 kbit/s is written as 128 here
// but as 128000 on a plain audio format, so a rate carried across needs the factor 1000. The six
// settings are not adjacent; they sit at slots 42, 50, 52, 54, 56 and 60, and the placeholders
// between them must stay.
template <>
struct InterfaceId<IHostMp3AudioFormat> {
  static constexpr const IID& value = IID_IHostMp3AudioFormat;
};

// Handed to the host unexamined.
struct IHostVideoTransformFilter : IDispatch {
};
// With no operation beyond IDispatch, this type only gives the pointer an id of its own.
// GetTransformFilter of the video codec hands out a plain IUnknown, which can be queried with that
// id.
template <>
struct InterfaceId<IHostVideoTransformFilter> {
  static constexpr const IID& value = IID_IHostVideoTransformFilter;
};

// States GetState of the host video codec reports.
constexpr LONG kCodecCompressing = 1;
// EndRunningCodec chooses the closing call by these values: 2 leads to EndDecompress, 1 to
// EndCompress, and another state to neither. Swapping them would end the wrong kind of run.
constexpr LONG kCodecDecompressing = 2;

// The host video codec: decoder while reading, encoder while writing.
// PutInput flags 1 with no sample ends the stream.
struct IHostVideoCodec : IDispatch {
  /*   7 */ virtual HRESULT STDMETHODCALLTYPE GetState(LONG* state) = 0;
  /*   8 */ VOZI_RESERVED_SLOT(8)
  /*   9 */ virtual HRESULT STDMETHODCALLTYPE SetCodecId(LONG codecId) = 0;
  /*  10 */ VOZI_RESERVED_SLOT(10)
  /*  11 */ VOZI_RESERVED_SLOT(11)
  /*  12 */ VOZI_RESERVED_SLOT(12)
  /*  13 */ virtual HRESULT STDMETHODCALLTYPE BeginCompress() = 0;
  /*  14 */ virtual HRESULT STDMETHODCALLTYPE EndCompress() = 0;
  /*  15 */ VOZI_RESERVED_SLOT(15)
  /*  16 */ virtual HRESULT STDMETHODCALLTYPE BeginDecompress() = 0;
  /*  17 */ virtual HRESULT STDMETHODCALLTYPE EndDecompress() = 0;
  /*  18 */ virtual HRESULT STDMETHODCALLTYPE PutInput(LONG flags, IUnknown* sample) = 0;
  /*  19 */ virtual HRESULT STDMETHODCALLTYPE GetOutput(IUnknown** sample) = 0;
  /*  20 */ virtual HRESULT STDMETHODCALLTYPE GetOutputFormat(IUnknown** format) = 0;
  /*  21 */ virtual HRESULT STDMETHODCALLTYPE SetInputFormat(IUnknown* format) = 0;
  /*  22 */ VOZI_RESERVED_SLOT(22)
  /*  23 */ VOZI_RESERVED_SLOT(23)
  /*  24 */ VOZI_RESERVED_SLOT(24)
  /*  25 */ VOZI_RESERVED_SLOT(25)
  /*  26 */ virtual HRESULT STDMETHODCALLTYPE GetTransformFilter(IUnknown** filter) = 0;
};
// A codec may still be in a run from an earlier file, which has to be ended before the next Begin
// call; EndRunningCodec does so from what GetState reports. Each Begin is paired with the End of
// the same direction. Samples and formats cross as IUnknown, so the caller must query the result
// of GetOutput for the frame interface it needs.
template <>
struct InterfaceId<IHostVideoCodec> {
  static constexpr const IID& value = IID_IHostVideoCodec;
};

// The host audio codec: decoder while reading, converter or encoder while writing.
// Convert takes one buffer and gives a converted one, or none while nothing is produced yet.
struct IHostAudioCodec : IDispatch {
  /*   7 */ virtual HRESULT STDMETHODCALLTYPE SetWorkParameter(LONG value) = 0;
  /*   8 */ VOZI_RESERVED_SLOT(8)
  /*   9 */ virtual HRESULT STDMETHODCALLTYPE Convert(IUnknown* input, IUnknown** output) = 0;
  /*  10 */ virtual HRESULT STDMETHODCALLTYPE SetPcmFormat(LONG sampleRate, LONG channels, LONG bitsPerSample, LONG channelMask) = 0;
  /*  11 */ VOZI_RESERVED_SLOT(11)
  /*  12 */ VOZI_RESERVED_SLOT(12)
  /*  13 */ VOZI_RESERVED_SLOT(13)
  /*  14 */ VOZI_RESERVED_SLOT(14)
  /*  15 */ VOZI_RESERVED_SLOT(15)
  /*  16 */ VOZI_RESERVED_SLOT(16)
  /*  17 */ VOZI_RESERVED_SLOT(17)
  /*  18 */ VOZI_RESERVED_SLOT(18)
  /*  19 */ VOZI_RESERVED_SLOT(19)
  /*  20 */ VOZI_RESERVED_SLOT(20)
  /*  21 */ VOZI_RESERVED_SLOT(21)
  /*  22 */ VOZI_RESERVED_SLOT(22)
  /*  23 */ VOZI_RESERVED_SLOT(23)
  /*  24 */ VOZI_RESERVED_SLOT(24)
  /*  25 */ VOZI_RESERVED_SLOT(25)
  /*  26 */ VOZI_RESERVED_SLOT(26)
  /*  27 */ VOZI_RESERVED_SLOT(27)
  /*  28 */ virtual HRESULT STDMETHODCALLTYPE SetTargetFormat(IUnknown* format) = 0;
  /*  29 */ VOZI_RESERVED_SLOT(29)
  /*  30 */ VOZI_RESERVED_SLOT(30)
  /*  31 */ virtual HRESULT STDMETHODCALLTYPE SetParameter(BSTR name, VARIANT value) = 0;
};
// Success from Convert does not by itself mean that there is a buffer, so test the output pointer
// as well as the result. SetParameter takes its name and value as inputs, and by the COM rules the
// caller still owns and frees both after the call. The VARIANT goes by value, so the parameter
// must not become a pointer: that would change the call's binary form.
template <>
struct InterfaceId<IHostAudioCodec> {
  // CreateHostObject creates an object as IUnknown, calls OleRun and only then queries for the
  // wanted id, while CreateHostObjectDirect passes the id straight to CoCreateInstance.
  static constexpr const IID& value = IID_IHostAudioCodec;
};
