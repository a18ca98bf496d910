// The object's table of methods as a client in C calls it: slots in order
// and COM's calling convention (on 32-bit Windows a C++ virtual call would
// otherwise pass the object in a register, where a C caller does not).
#include <gtest/gtest.h>

#include "c_client.h"
#include "support/component_module.h"

namespace {

TEST(CClient, CallsThroughTheTableReachTheObject) {
  ComPtr<IUnknown> object;
  ASSERT_EQ(CreateLinkedFLVFile3(IID_IUnknown, object.put_void()), S_OK);
  EXPECT_EQ(DriveFLVFile3FromC(object.get(), &IID_IFLVFile3), 0);
  // What the C client set is what a C++ client reads.
  ComPtr<IFLVFile3> file;
  ASSERT_EQ(object->QueryInterface(IID_IFLVFile3, file.put_void()), S_OK);
  LONG mode = 0;
  VARIANT_BOOL compressed = VARIANT_FALSE;
  EXPECT_EQ(file->get_SeekMode(&mode), S_OK);
  EXPECT_EQ(file->get_CompressedVideo(&compressed), S_OK);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(compressed, VARIANT_TRUE);
  // Both references the C client took are given back.
  object->AddRef();
  EXPECT_EQ(object->Release(), 2u);
}

}  // namespace
