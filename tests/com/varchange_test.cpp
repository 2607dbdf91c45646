#include <cmath>
#include <limits>

#include <platform/com/comdef.h>

#include "comdata_fixture.h"

namespace {

class VarChange : public kp::test::TaskMemBalanced {};

_variant_t Null() {
  _variant_t v;
  v.vt = VT_NULL;
  return v;
}
_variant_t Date(double d) { return _variant_t(d, VT_DATE); }
_variant_t Err(LONG code) { return _variant_t(code, VT_ERROR); }
_variant_t Uns(ULONG u) { return _variant_t(u); }
_variant_t I8(LONGLONG v) { return _variant_t(v); }
_variant_t U8(ULONGLONG v) { return _variant_t(v); }
_variant_t I1(int v) { return _variant_t(static_cast<CHAR>(v)); }
_variant_t I2(int v) { return _variant_t(static_cast<SHORT>(v)); }
_variant_t UI1(int v) { return _variant_t(static_cast<BYTE>(v)); }
_variant_t UI2(int v) { return _variant_t(static_cast<USHORT>(v)); }

struct Row {
  _variant_t from;
  VARTYPE to;
  HRESULT hr;
  _variant_t expected;  // checked when hr is S_OK
  USHORT flags = 0;
};

void Check(const std::vector<Row>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    _variant_t out(LONG{777});
    const HRESULT hr = VariantChangeType(&out, &r.from, r.flags, r.to);
    EXPECT_EQ(hr, r.hr) << "row " << i;
    if (hr == S_OK && r.hr == S_OK) {
      EXPECT_TRUE(out == r.expected) << "row " << i << " got vt " << out.vt << ": "
                                     << (out.vt == VT_BSTR ? kp::test::Narrow(out.bstrVal) : "");
    } else if (FAILED(hr)) {
      EXPECT_TRUE(out == _variant_t(LONG{777})) << "row " << i << ": destination changed on failure";
    }
  }
}

TEST_F(VarChange, IntegersAndRanges) {
  Check({
      {LONG{7}, VT_I2, S_OK, I2(7)},
      {LONG{40000}, VT_I2, DISP_E_OVERFLOW, {}},
      {LONG{-1}, VT_UI4, DISP_E_OVERFLOW, {}},
      {LONG{-129}, VT_I1, DISP_E_OVERFLOW, {}},
      {LONG{255}, VT_UI1, S_OK, UI1(255)},
      {LONG{256}, VT_UI1, DISP_E_OVERFLOW, {}},
      {Uns(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, {}},
      {Uns(0xFFFFFFFFu), VT_I8, S_OK, I8(4294967295LL)},
      {I8(std::numeric_limits<LONGLONG>::min()), VT_UI8, DISP_E_OVERFLOW, {}},
      {U8(std::numeric_limits<ULONGLONG>::max()), VT_I8, DISP_E_OVERFLOW, {}},
      {LONG{-5}, VT_INT, S_OK, _variant_t(LONG{-5}, VT_INT)},
      {I8(1LL << 40), VT_R8, S_OK, 1099511627776.0},
      {LONG{5}, VT_DATE, S_OK, Date(5)},
      {LONG{3000000}, VT_DATE, DISP_E_OVERFLOW, {}},
  });
}

TEST_F(VarChange, RealsRoundHalfToEven) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Check({
      {2.5, VT_I4, S_OK, LONG{2}},
      {3.5, VT_I4, S_OK, LONG{4}},
      {-2.5, VT_I4, S_OK, LONG{-2}},
      {-3.5, VT_I4, S_OK, LONG{-4}},
      {2.4999, VT_I4, S_OK, LONG{2}},
      {2.6, VT_I4, S_OK, LONG{3}},
      {126.5, VT_I1, S_OK, I1(126)},
      {127.5, VT_I1, DISP_E_OVERFLOW, {}},  // rounds to 128
      {-128.5, VT_I1, S_OK, I1(-128)},
      {-0.4, VT_UI1, S_OK, UI1(0)},
      {-0.6, VT_UI1, DISP_E_OVERFLOW, {}},
      {4294967295.4, VT_UI4, S_OK, Uns(4294967295u)},
      {9.3e18, VT_I8, DISP_E_OVERFLOW, {}},
      {1.8e19, VT_UI8, S_OK, U8(18000000000000000000ull)},
      {nan, VT_I4, DISP_E_OVERFLOW, {}},
      {1e300, VT_R4, DISP_E_OVERFLOW, {}},
      {Date(1.75), VT_I2, S_OK, I2(2)},
      {0.5, VT_BOOL, S_OK, true},
      {0.0, VT_BOOL, S_OK, false},
  });
}

TEST_F(VarChange, Booleans) {
  Check({
      {true, VT_I4, S_OK, LONG{-1}},
      {true, VT_UI1, S_OK, UI1(255)},
      {true, VT_UI2, S_OK, UI2(65535)},
      {true, VT_R8, S_OK, -1.0},
      {false, VT_I2, S_OK, I2(0)},
      {true, VT_BSTR, S_OK, u"-1"},
      {false, VT_BSTR, S_OK, u"0"},
      {true, VT_BSTR, S_OK, u"True", VARIANT_ALPHABOOL},
      {false, VT_BSTR, S_OK, u"False", VARIANT_ALPHABOOL},
      {LONG{2}, VT_BOOL, S_OK, true},
      {u"True", VT_BOOL, S_OK, true},
      {u" false ", VT_BOOL, S_OK, false},
      {u"0", VT_BOOL, S_OK, false},
      {u"-2", VT_BOOL, S_OK, true},
      {u"yes", VT_BOOL, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST_F(VarChange, TextToNumbers) {
  Check({
      {u" 42 ", VT_I4, S_OK, LONG{42}},
      {u"+5", VT_I4, S_OK, LONG{5}},
      {u"-17", VT_I2, S_OK, I2(-17)},
      {u"3.5", VT_I4, S_OK, LONG{4}},
      {u"2.5", VT_I4, S_OK, LONG{2}},
      {u"1e3", VT_I4, S_OK, LONG{1000}},
      {u"0.25", VT_R8, S_OK, 0.25},
      {u".5", VT_R4, S_OK, 0.5f},
      {u"99999999999", VT_I4, DISP_E_OVERFLOW, {}},
      {u"18446744073709551615", VT_UI8, S_OK, U8(18446744073709551615ull)},
      {u"-9223372036854775808", VT_I8, S_OK, I8(std::numeric_limits<LONGLONG>::min())},
      {u"1e400", VT_R8, DISP_E_OVERFLOW, {}},
      // Exponents at the edge of 64 bits: judged without overflowing the exponent sum.
      {u"10e9223372036854775807", VT_R8, DISP_E_OVERFLOW, {}},
      {u"0.001e-9223372036854775807", VT_R8, S_OK, 0.0},
      {u"", VT_I4, DISP_E_TYPEMISMATCH, {}},
      {u"abc", VT_I4, DISP_E_TYPEMISMATCH, {}},
      {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, {}},
      {u"inf", VT_R8, DISP_E_TYPEMISMATCH, {}},
      {u"0x10", VT_I4, DISP_E_TYPEMISMATCH, {}},
      {u"+-1", VT_I4, DISP_E_TYPEMISMATCH, {}},
      {u"\uFF13", VT_I4, DISP_E_TYPEMISMATCH, {}},  // full-width digit
      {_bstr_t(), VT_I4, DISP_E_TYPEMISMATCH, {}},  // NULL BSTR is ""
  });
}

TEST_F(VarChange, NumbersToText) {
  Check({
      {LONG{42}, VT_BSTR, S_OK, u"42"},
      {I8(std::numeric_limits<LONGLONG>::min()), VT_BSTR, S_OK, u"-9223372036854775808"},
      {U8(std::numeric_limits<ULONGLONG>::max()), VT_BSTR, S_OK, u"18446744073709551615"},
      {I1(-3), VT_BSTR, S_OK, u"-3"},
      {3.5, VT_BSTR, S_OK, u"3.5"},
      {0.1, VT_BSTR, S_OK, u"0.1"},
      {1.0 / 3, VT_BSTR, S_OK, u"0.333333333333333"},
      {1e20, VT_BSTR, S_OK, u"1E+20"},
      {1e-5, VT_BSTR, S_OK, u"1E-05"},
      {0.0001, VT_BSTR, S_OK, u"0.0001"},
      {123456789012345678.0, VT_BSTR, S_OK, u"1.23456789012346E+17"},
      {-0.0, VT_BSTR, S_OK, u"0"},
      {0.1f, VT_BSTR, S_OK, u"0.1"},
  });
}

TEST_F(VarChange, DatesAndText) {
  constexpr double kDay = 45356;  // 2024-03-05
  const double kTime = (10 * 3600 + 20 * 60 + 30) / 86400.0;
  Check({
      {Date(kDay + kTime), VT_BSTR, S_OK, u"2024-03-05 10:20:30"},
      {Date(kDay), VT_BSTR, S_OK, u"2024-03-05"},
      {Date(0.5), VT_BSTR, S_OK, u"12:00:00"},
      {Date(0), VT_BSTR, S_OK, u"00:00:00"},
      {Date(-1.25), VT_BSTR, S_OK, u"1899-12-29 06:00:00"},
      {Date(1e7), VT_BSTR, DISP_E_OVERFLOW, {}},
      {u"2024-03-05", VT_DATE, S_OK, Date(kDay)},
      {u"12:00:00", VT_DATE, S_OK, Date(0.5)},
      {u"2024-02-30", VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {u"2024-03-05T10:20:30", VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {u"25:00:00", VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {u"45356", VT_DATE, DISP_E_TYPEMISMATCH, {}},
  });
  _variant_t parsed, text(u"2024-03-05 10:20:30");
  ASSERT_EQ(VariantChangeType(&parsed, &text, 0, VT_DATE), S_OK);
  EXPECT_NEAR(parsed.date, kDay + kTime, 1e-9);
}

TEST_F(VarChange, EmptyNullAndErrorRules) {
  Check({
      {_variant_t(), VT_I4, S_OK, LONG{0}},
      {_variant_t(), VT_R8, S_OK, 0.0},
      {_variant_t(), VT_BOOL, S_OK, false},
      {_variant_t(), VT_BSTR, S_OK, u""},
      {_variant_t(), VT_NULL, S_OK, Null()},
      {Null(), VT_NULL, S_OK, Null()},
      {Null(), VT_EMPTY, S_OK, _variant_t()},
      {Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {LONG{1}, VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {Err(5), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {LONG{5}, VT_ERROR, DISP_E_TYPEMISMATCH, {}},
      {Err(5), VT_ERROR, S_OK, Err(5)},
      {LONG{1}, VT_LPWSTR, DISP_E_BADVARTYPE, {}},
      {LONG{1}, VT_CLSID, DISP_E_BADVARTYPE, {}},
      {LONG{1}, VT_UNKNOWN, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST_F(VarChange, InPlaceAndByReference) {
  _variant_t v(LONG{12});
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_TRUE(v == _variant_t(u"12"));
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);  // the BSTR is freed
  EXPECT_TRUE(v == _variant_t(12.0));

  LONG target = 300;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  _variant_t out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I2), S_OK);
  EXPECT_TRUE(out == I2(300));
}

TEST_F(VarChange, InterfacesThroughQueryInterface) {
  kp::test::Probe probe;
  {
    _variant_t unk(probe.unknown());
    _variant_t out;
    EXPECT_EQ(VariantChangeType(&out, &unk, 0, VT_DISPATCH), E_NOINTERFACE);  // no IDispatch
    EXPECT_EQ(out.vt, VT_EMPTY);

    VARIANT disp;  // an object seen as IDispatch converts back through IUnknown
    VariantInit(&disp);
    disp.vt = VT_DISPATCH;
    disp.punkVal = probe.unknown();
    ASSERT_EQ(VariantChangeType(&out, &disp, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(out.vt, VT_UNKNOWN);
    EXPECT_EQ(out.punkVal, probe.unknown());
    EXPECT_EQ(probe.refs(), 2u);
    EXPECT_EQ(VariantChangeType(&out, &unk, 0, VT_I4), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(probe.refs(), 0u);
}

}  // namespace
