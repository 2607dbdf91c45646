#include <gtest/gtest.h>

#include <platform/com/comtypes.h>

namespace {

struct IProbe : IUnknown {};
}  // namespace
KP_DEFINE_IID(IProbe, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

namespace {

TEST(ComTypes, GuidLiteralsAndInterfaceIds) {
  constexpr GUID g = kp::com::MakeGuid("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  static_assert(g.Data1 == 0x0A1B2C3D && g.Data2 == 0x4E5F && g.Data3 == 0x6071);
  static_assert(g.Data4[0] == 0x82 && g.Data4[7] == 0xF9);
  EXPECT_EQ(__uuidof(IProbe), g);
  EXPECT_EQ(__uuidof(IProbe*), IID_IProbe);
  IProbe** pp = nullptr;
  EXPECT_EQ(*static_cast<const GUID*>(&KP_UUIDOF(decltype(**pp))), g);
  EXPECT_FALSE(IsEqualGUID(IID_IUnknown, IID_IClassFactory));
}

TEST(ComTypes, LayoutsKeepTheirPlatformSizes) {
  EXPECT_EQ(sizeof(VARIANT), 24u);
  EXPECT_EQ(sizeof(PROPVARIANT), 24u);
  EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
  EXPECT_EQ(VARIANT_TRUE, -1);
}

}  // namespace
