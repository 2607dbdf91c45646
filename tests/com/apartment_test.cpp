#include <gtest/gtest.h>

#include <thread>

#include <platform/com/objbase.h>

namespace {

using kp::com::Apartment;

// Leaves the calling thread outside any apartment whatever the test did.
void LeaveAll() {
  while (kp::com::ApartmentInitCount() > 0) CoUninitialize();
}

TEST(Apartment, CountsPerThreadAndRefusesAChangeOfModel) {
  LeaveAll();
  EXPECT_EQ(kp::com::CurrentApartment(), Apartment::None);
  CoUninitialize();  // unbalanced: harmless
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  EXPECT_EQ(kp::com::ApartmentInitCount(), 2u);  // the refusals took no count
  EXPECT_EQ(kp::com::CurrentApartment(), Apartment::MultiThreaded);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(kp::com::CurrentApartment(), Apartment::None);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);  // free to choose again once left
  EXPECT_EQ(kp::com::CurrentApartment(), Apartment::SingleThreaded);
  CoUninitialize();
}

TEST(Apartment, RejectsReservedPointerAndUnknownFlags) {
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
  EXPECT_EQ(kp::com::ApartmentInitCount(), 0u);
}

TEST(ApartmentThreads, EachThreadJoinsOnItsOwn) {
  LeaveAll();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  HRESULT other = E_FAIL;
  std::thread t([&] {
    other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
  });
  t.join();
  EXPECT_EQ(other, S_OK);
  EXPECT_EQ(kp::com::CurrentApartment(), Apartment::SingleThreaded);
  CoUninitialize();
}

}  // namespace
