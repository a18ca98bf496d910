// The reference host as a registered COM server. scripts/test-windows runs
// regsvr32 refhost.dll before this program; the program registers no class
// of its own, so every host object below comes from the system's
// CoCreateInstance, which loads refhost.dll by what the registry says.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_interfaces.h"
#include "platform/bstr.h"
#include "platform/class_table.h"
#include "platform/inproc_module.h"
#include "voziridarud3/voziridarud3.h"

namespace {

// The file holding the object's interface table ("" when none does).
std::string ModuleOf(IUnknown* object) { return ModuleFileName(*reinterpret_cast<void* const*>(object)); }

// A path with no separator comes back whole: find_last_of answers npos, and npos + 1 wraps to 0.
// For "C:\host\refhost.dll" the last backslash is at index 7, so the name starts at index 8.
std::string FileName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// refhost.dll's exports, from the module the system loaded for clsid.
InprocServerExports ServerOf(REFCLSID clsid) {
  // The object comes first because creating it makes COM load the DLL; the object's interface
  // table then tells which file that was. It is released when this function returns, so it does
  // not count against the unload checks of the callers.
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK)
      << "is refhost.dll registered (regsvr32)?";
  std::string error;
  auto module = object ? LoadInprocServer(ModuleOf(object.get()), &error) : std::nullopt;
  EXPECT_TRUE(module.has_value()) << error;
  // A failure is recorded by the EXPECT above and does not end the test here, so callers assert
  // that the pointers they need are not null before calling through them.
  return module.value_or(InprocServerExports{});
}

// The ids are held by reference, so an entry must name GUID constants that outlive the table, not
// temporaries.
struct ServedClass {
  const char* name;
  const CLSID& clsid;
  const IID& iid;
};

constexpr ServedClass kServed[] = {
    {"HostVideoCodec", CLSID_HostVideoCodec, IID_IHostVideoCodec},
    {"HostAudioCodec", CLSID_HostAudioCodec, IID_IHostAudioCodec},
    {"HostCompressedFrame", CLSID_HostCompressedFrame, IID_IHostCompressedFrame},
    {"HostPictureFrame", CLSID_HostPictureFrame, IID_IHostPictureFrame},
    {"HostAudioBuffer", CLSID_HostAudioBuffer, IID_IHostAudioBuffer},
    {"HostVideoFormat", CLSID_HostVideoFormat, IID_IHostVideoFormatConfig},
    {"HostAvcVideoFormat", CLSID_HostAvcVideoFormat, IID_IHostVideoFormatEx},
    {"HostPcmAudioFormat", CLSID_HostPcmAudioFormat, IID_IHostAudioFormat},
    {"HostAacAudioFormat", CLSID_HostAacAudioFormat, IID_IHostAacAudioFormat},
    {"HostMp3AudioFormat", CLSID_HostMp3AudioFormat, IID_IHostMp3AudioFormat},
};

TEST(RefHostServer, TheSystemCreatesEveryClassFromTheRegisteredModule) {
  std::string server;
  for (const ServedClass& served : kServed) {
    SCOPED_TRACE(served.name);
    // Holds whichever interface served.iid names; IUnknown's methods lead every COM interface, so
    // the calls below work for each row.
    ComPtr<IUnknown> object;
    // Any server context, as the component asks.
    ASSERT_EQ(CoCreateInstance(served.clsid, nullptr, CLSCTX_ALL, served.iid, object.put_void()), S_OK);
    ASSERT_TRUE(object);
    EXPECT_EQ(OleRun(object.get()), S_OK);
    const std::string module = ModuleOf(object.get());
    EXPECT_EQ(FileName(module), "refhost.dll");
    // The first class sets the path and the later ones must match it in full, so two copies of
    // refhost.dll in different folders would fail here although the name check passes.
    if (server.empty()) server = module;
    EXPECT_EQ(module, server);

    // Starts as a non-null marker that is never dereferenced, so the null check below proves that
    // the refused call cleared the out pointer. The call asks for IID_IUnknown, the one interface
    // COM allows with an outer object, so the refusal can only be about aggregation.
    IUnknown* aggregated = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(CoCreateInstance(served.clsid, object.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
  }

  // The object works across the module boundary.
  ComPtr<IHostVideoFormat> format;
  ASSERT_EQ(CoCreateInstance(CLSID_HostVideoFormat, nullptr, CLSCTX_INPROC_SERVER, IID_IHostVideoFormat,
                             format.put_void()),
            S_OK);
  LONG width = 0;
  EXPECT_EQ(format->put_Width(352), S_OK);
  EXPECT_EQ(format->get_Width(&width), S_OK);
  EXPECT_EQ(width, 352);
}

TEST(RefHostServer, ClassObjectsAndTheUnloadRule) {
  // Nothing of the server may be held at this point: the first canUnloadNow below expects S_OK.
  const InprocServerExports server = ServerOf(CLSID_HostAudioBuffer);
  ASSERT_NE(server.getClassObject, nullptr);
  ASSERT_NE(server.canUnloadNow, nullptr);
  ASSERT_NE(server.registerServer, nullptr);
  ASSERT_NE(server.unregisterServer, nullptr);
  EXPECT_EQ(server.canUnloadNow(), S_OK);

  IUnknown* none = reinterpret_cast<IUnknown*>(0x1);
  // CFLVFile3 is the component's class, not one the host serves, so it stands for an unknown class
  // id.
  EXPECT_EQ(server.getClassObject(CLSID_CFLVFile3, IID_IClassFactory, reinterpret_cast<void**>(&none)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(server.getClassObject(CLSID_HostAudioBuffer, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(server.canUnloadNow(), S_FALSE);  // a factory is held
  ComPtr<IHostAudioBuffer> buffer;
  // From here the module is held three ways, by factory, object and lock. They are let go one at a
  // time, so each S_FALSE below shows that what remains is enough to keep the module loaded.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IHostAudioBuffer, buffer.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory.Reset();
  EXPECT_EQ(server.canUnloadNow(), S_FALSE);  // an object and a lock
  buffer.Reset();
  EXPECT_EQ(server.canUnloadNow(), S_FALSE);  // the lock
  // The lock belongs to the module, not to the factory that took it: that one is gone, and a new
  // one takes the lock back. Without this step the last check would still see S_FALSE.
  ASSERT_EQ(server.getClassObject(CLSID_HostAudioBuffer, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory.Reset();
  EXPECT_EQ(server.canUnloadNow(), S_OK);
}

// The component, loaded by path, reads a file with the registered host's
// formats, samples and FFmpeg-backed decoders; when it is gone, so is every
// host object.
TEST(RefHostServer, TheComponentDecodesWithTheRegisteredHost) {
  const InprocServerExports server = ServerOf(CLSID_HostPictureFrame);
  ASSERT_NE(server.canUnloadNow, nullptr);
  std::string error;
  const auto component = LoadInprocServer(VOZI_MODULE_PATH, &error);
  ASSERT_TRUE(component.has_value()) << error;
  {
    // The inner block ends the life of the file and of all it handed out before the last
    // canUnloadNow; a pointer declared outside it would keep the answer at S_FALSE.
    ComPtr<IFLVFile3> file;
    ASSERT_EQ(CreateInstanceFromModule(*component, CLSID_CFLVFile3, nullptr, IID_IFLVFile3, file.put_void()), S_OK);
    CBstr path(Utf8ToUtf16(VOZI_TEST_DATA_DIR "/h264_aac.flv"));
    ASSERT_EQ(file->OpenFile(path.get()), S_OK);

    ComPtr<IUnknown> format;
    ASSERT_EQ(file->get_videoFormat(format.put()), S_OK);
    EXPECT_EQ(FileName(ModuleOf(format.get())), "refhost.dll");

    ComPtr<IUnknown> video;
    ASSERT_EQ(file->ReadVideo(video.put()), S_OK);
    auto picture = video.As<IHostPictureFrame>();
    ASSERT_TRUE(picture);
    EXPECT_EQ(FileName(ModuleOf(picture.get())), "refhost.dll");
    LONG width = 0, height = 0;
    picture->get_Width(&width);
    picture->get_Height(&height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);

    ComPtr<IUnknown> audio;
    ASSERT_EQ(file->ReadAudio(100.0, audio.put()), S_OK);
    auto buffer = audio.As<IHostAudioBuffer>();
    ASSERT_TRUE(buffer);
    LONG size = 0;
    BYTE* data = nullptr;
    buffer->get_Size(&size);
    buffer->get_Data(&data);
    ASSERT_GT(size, 18);
    ASSERT_NE(data, nullptr);
    // The buffer starts with its format, whose first two bytes are the tag. Size and pointer are
    // asserted before the copy, and memcpy needs no alignment of data.
    std::uint16_t formatTag = 0;
    std::memcpy(&formatTag, data, sizeof formatTag);
    EXPECT_EQ(formatTag, 1) << "decoded to PCM";
    // Shows that the host counts these objects, so the S_OK after the block means they were really
    // released.
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(server.canUnloadNow(), S_OK);
}

}  // namespace
