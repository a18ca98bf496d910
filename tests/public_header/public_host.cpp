// Compiled with include/ as its only project include folder: if a public
// header needed anything from src/, this file would not build.
#include "public_host.h"

#include <gtest/gtest.h>

#include "voziridarud3/com_interfaces.h"
#include "voziridarud3/com_ptr.h"
#include "voziridarud3/com_types.h"

// Takes the steps a COM host takes: class object, instance, then the instance's other interfaces.
// ASSERT guards the pointers used further down, and its failure returns from this function only,
// so the caller runs on.
void DriveThroughPublicHeaders(DllGetClassObjectFunction getClassObject) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_CFLVFile3, IidOf<IClassFactory>(), factory.put_void()), S_OK);
  ComPtr<IOrvoVideoFileTemplate> file;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOrvoVideoFileTemplate, file.put_void()), S_OK);
  // Starts at a value the check rejects, so a getter that returns S_OK without writing its result
  // still fails.
  LONG status = -1;
  EXPECT_EQ(file->get_Status(&status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file->put_SeekMode(1), S_OK);
  LONG mode = -1;
  EXPECT_EQ(file->get_SeekMode(&mode), S_OK);
  EXPECT_EQ(mode, 1);
  LONG formats = 0;
  EXPECT_EQ(file->get_availableVideoFormatsCount(&formats), S_OK);
  EXPECT_EQ(formats, 3);
  // Both interfaces must share one address: the cast back has to give the very pointer the factory
  // returned.
  auto dual = file.As<IFLVFile3>();
  EXPECT_EQ(static_cast<IOrvoVideoFileTemplate*>(dual.get()), file.get());
  auto container = file.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IFLVFile3Events, point.put()), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__IFLVFile3Events);
}
