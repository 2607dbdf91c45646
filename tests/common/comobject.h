// A new ATL object of class C for a test, held by a smart pointer.
#pragma once

#include <gtest/gtest.h>

#include <platform/atl/atlbase.h>

template <class C>
CComPtr<CComObject<C>> MakeComObject() {
  CComObject<C>* p = nullptr;
  EXPECT_EQ(CComObject<C>::CreateInstance(&p), S_OK);
  return CComPtr<CComObject<C>>(p);
}
