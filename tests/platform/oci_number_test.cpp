// The stand-in client's NUMBER entries against published byte forms and exact arithmetic results.
#include <cstdint>
#include <cstring>
#include <limits>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciTest;

// The two characters between the quotes are the decimal separator and then the group separator,
// here a point and a blank. Calls pass sizeof kNls - 1 so that the terminating NUL is not counted
// as part of the setting.
const char kNls[] = "NLS_NUMERIC_CHARACTERS='. '";

// Num and Text convert through the client under test with the same separators, so expected texts
// are written with a point. Hex reads the bytes directly, which keeps a mistake shared by both
// conversions from cancelling itself out.
class OciNumber : public OciTest {
 protected:
  // A failed conversion is reported but does not stop the test, because a function that returns a
  // value cannot use ASSERT.
  OCINumber Num(const std::string& text) {
    OCINumber n;
    // The filler makes bytes that the conversion leaves unwritten differ from zero, so they cannot
    // pass for a properly cleared number.
    memset(&n, 0xEE, sizeof n);
    const char* fmt = "TM";
    EXPECT_EQ(
        L().OCINumberFromText(err_, T(text), static_cast<ub4>(text.size()), T(fmt), 2, T(kNls), sizeof kNls - 1, &n),
        OCI_SUCCESS)
        << text << ": " << LastError();
    return n;
  }
  // A failure comes back as text, so the caller's comparison fails and prints the client's error.
  // The size is the buffer's capacity going in and the text's length coming out, and the string is
  // built from that length.
  std::string Text(const OCINumber& n) {
    OraText buf[100];
    ub4 size = sizeof buf;
    sword rc = L().OCINumberToText(err_, &n, T("TM"), 2, T(kNls), sizeof kNls - 1, &size, buf);
    if (rc != OCI_SUCCESS) return "error: " + LastError();
    return std::string(reinterpret_cast<char*>(buf), size);
  }
  // The first byte counts the bytes after it, hence the <= in the loop: for 1 it is 2, and three
  // bytes are printed, "02 C1 02". The limit of 22 is the whole OCINumber and stops a wrong length
  // byte from reading past it.
  static std::string Hex(const OCINumber& n) {
    std::string s;
    char b[4];
    for (int i = 0; i <= n.OCINumberPart[0] && i < 22; ++i) {
      snprintf(b, sizeof b, "%s%02X", i ? " " : "", n.OCINumberPart[i]);
      s += b;
    }
    return s;
  }
  // The pointer is into the string's own storage, so it holds no longer than that string. A
  // temporary lasts until the end of the full call it is passed to.
  static const OraText* T(const std::string& s) { return reinterpret_cast<const OraText*>(s.c_str()); }
  static const OraText* T(const char* s) { return reinterpret_cast<const OraText*>(s); }
};

// Digits are stored in pairs counted from the decimal point: 1234.5 gives 12, 34 and 50, each
// stored plus one as 0D 23 33. A negative value stores 101 minus each pair, so -1234.5 gives 59 43
// 33, followed by the terminator 66. 12345 and 123.45 share their mantissa and differ only in the
// exponent byte.
TEST_F(OciNumber, BytesMatchThePublishedNumberFormat) {
  struct Case {
    const char* text;
    const char* hex;  // length byte first
  } cases[] = {
      {"0", "01 80"},
      {"1", "02 C1 02"},
      {"-1", "03 3E 64 66"},
      {"5", "02 C1 06"},
      {"-5", "03 3E 60 66"},
      {"100", "02 C2 02"},
      {"0.01", "02 C0 02"},
      {"0.5", "02 C0 33"},
      {"1234.5", "04 C2 0D 23 33"},
      {"-1234.5", "05 3D 59 43 33 66"},
      {"12345", "04 C3 02 18 2E"},
      {"123.45", "04 C2 02 18 2E"},
      {"-123.45", "05 3D 64 4E 38 66"},
      {"2767", "03 C2 1C 44"},
      {"-2767", "04 3D 4A 22 66"},
      {"100000", "02 C3 0B"},
      {"1234567", "05 C4 02 18 2E 44"},
      {"1e125", "02 FF 0B"},
      {"-1e-130", "03 7F 64 66"},
      {"1e-130", "02 80 02"},
      {"99999999999999999999999999999999999999", "14 D3 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64"},
      // Twenty mantissa bytes: a negative value has no room for the terminator.
      {"-1234567890123456789012345678901234567890",
       "15 2B 59 43 2D 17 0B 59 43 2D 17 0B 59 43 2D 17 0B 59 43 2D 17 0B"},
  };
  for (const Case& c : cases) {
    OCINumber n = Num(c.text);
    // The length byte is compared too, so a trailing zero pair left in the mantissa fails: 100
    // must be "02 C2 02".
    EXPECT_EQ(Hex(n), c.hex) << c.text;
  }
}

// The inputs cover what parsing must accept (a plus sign, leading zeros, surrounding blanks, an
// exponent), and the outputs what TM leaves out: the zero before the point, trailing zeros and the
// sign of zero. 38 nines are still written in full, while 1e125 turns to exponent form.
TEST_F(OciNumber, TextMinimumFormat) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1234.5", "1234.5"},
      {"0", "0"},
      {"-0", "0"},
      {"0.5", ".5"},
      {"-0.05", "-.05"},
      {"1.500", "1.5"},
      {"+007", "7"},
      {"1e125", "1E+125"},
      {"-1e-130", "-1E-130"},
      {"1.5e3", "1500"},
      {"  42  ", "42"},
      {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(Num(c.in)), c.out) << c.in;
}

// Results keep at most 40 significant digits. 1 - 1e-39 needs 39 nines and stays exact, while 1 -
// 1e-41 would need 41 and rounds back to 1. In 1 / 7 the digits after the fortieth are 57..., so
// the final 8 becomes 9.
TEST_F(OciNumber, ArithmeticIsExactAndRoundsTheFortiethDigit) {
  // The remainder takes the sign of the dividend: -11 mod 4 is -3 and 11 mod -4 is 3. 1e100 mod 7
  // must be 4 although the whole quotient has far more than 40 digits, so the remainder cannot
  // come from a rounded division.
  enum Op { kAdd, kMul, kDiv, kMod };
  struct Case {
    Op op;
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {kAdd, "0.1", "0.2", ".3"},
      {kAdd, "-1234.5", "1234.5", "0"},
      {kAdd, "99999999999999999999999999999999999999", "1", "100000000000000000000000000000000000000"},
      {kAdd, "123456789012345678901234567890", "0.000000000123", "123456789012345678901234567890.0000000001"},
      {kAdd, "1", "-1e-39", ".999999999999999999999999999999999999999"},
      {kAdd, "1", "-1e-41", "1"},
      {kAdd, "1", "-1e-100", "1"},
      {kAdd, "1e125", "1e-130", "1E+125"},
      {kAdd, "1e-130", "-1e-130", "0"},
      {kMul, "1.5", "2", "3"},
      {kMul, "-0.5", "0.5", "-.25"},
      {kMul, "99999999999999999999", "99999999999999999999", "9999999999999999999800000000000000000001"},
      {kMul, "0", "-7", "0"},
      {kDiv, "1", "3", ".3333333333333333333333333333333333333333"},
      {kDiv, "2", "3", ".6666666666666666666666666666666666666667"},
      {kDiv, "10", "3", "3.33333333333333333333333333333333333333"},
      {kDiv, "1", "7", ".1428571428571428571428571428571428571429"},
      {kDiv, "-7", "2", "-3.5"},
      {kDiv, "12345", "100", "123.45"},
      {kMod, "11", "4", "3"},
      {kMod, "-11", "4", "-3"},
      {kMod, "11", "-4", "3"},
      {kMod, "5.5", "2", "1.5"},
      {kMod, "1e100", "7", "4"},
      {kMod, "3", "7", "3"},
  };
  for (const Case& c : cases) {
    OCINumber a = Num(c.a), b = Num(c.b), r;
    sword rc = c.op == kAdd   ? L().OCINumberAdd(err_, &a, &b, &r)
               : c.op == kMul ? L().OCINumberMul(err_, &a, &b, &r)
               : c.op == kDiv ? L().OCINumberDiv(err_, &a, &b, &r)
                              : L().OCINumberMod(err_, &a, &b, &r);
    // Stops here on failure, so that a result the call may not have written is never turned into
    // text.
    ASSERT_EQ(rc, OCI_SUCCESS) << c.a << " op " << c.b << ": " << LastError();
    EXPECT_EQ(Text(r), c.want) << c.a << " op " << c.b;
  }
}

// Covers three kinds of refusal: an impossible operation, a result out of range and an unusable
// argument. The first two leave a message on the error handle; a wrong error handle can only be
// told through the return code.
TEST_F(OciNumber, ArithmeticErrors) {
  OCINumber one = Num("1"), zero = Num("0"), big = Num("1e100"), r;
  sb4 code = 0;
  EXPECT_EQ(L().OCINumberDiv(err_, &one, &zero, &r), OCI_ERROR);
  EXPECT_EQ(LastError(&code), "ORA-01476: divisor is equal to zero");
  EXPECT_EQ(code, 1476);
  EXPECT_EQ(L().OCINumberMod(err_, &one, &zero, &r), OCI_ERROR);
  // The product would be 1e200, beyond the largest exponent a NUMBER can hold.
  EXPECT_EQ(L().OCINumberMul(err_, &big, &big, &r), OCI_ERROR);
  EXPECT_EQ(LastError(&code), "ORA-22053: overflow error");
  OCINumber bad;
  memset(&bad, 0, sizeof bad);  // length 0: not a number
  EXPECT_EQ(L().OCINumberAdd(err_, &bad, &one, &r), OCI_ERROR);
  EXPECT_EQ(L().OCINumberAdd(nullptr, &one, &one, &r), OCI_INVALID_HANDLE);
  // A live handle of another type must be refused as well, so a check for null alone is not
  // enough.
  EXPECT_EQ(L().OCINumberAdd(reinterpret_cast<OCIError*>(env_), &one, &one, &r), OCI_INVALID_HANDLE);
}

TEST_F(OciNumber, UnaryOperations) {
  OCINumber r;
  OCINumber x = Num("-1234.5678");
  ASSERT_EQ(L().OCINumberNeg(err_, &x, &r), OCI_SUCCESS);
  EXPECT_EQ(Text(r), "1234.5678");
  // 9 is no possible sign, so a call that succeeds without writing its result is noticed.
  sword sign = 9;
  ASSERT_EQ(L().OCINumberSign(err_, &x, &sign), OCI_SUCCESS);
  EXPECT_EQ(sign, -1);
  OCINumber z = Num("0");
  ASSERT_EQ(L().OCINumberSign(err_, &z, &sign), OCI_SUCCESS);
  EXPECT_EQ(sign, 0);
  boolean is_zero = FALSE;
  ASSERT_EQ(L().OCINumberIsZero(err_, &z, &is_zero), OCI_SUCCESS);
  EXPECT_TRUE(is_zero);
  ASSERT_EQ(L().OCINumberIsZero(err_, &x, &is_zero), OCI_SUCCESS);
  EXPECT_FALSE(is_zero);

  // Digits are cut, not rounded: 1234.5678 to 2 places is 1234.56, where rounding would give
  // 1234.57. Negative places clear digits left of the point, so -2 turns 1234.5 into 1200.
  struct Trunc {
    const char* in;
    sword places;
    const char* out;
  } truncs[] = {{"1234.5678", 2, "1234.56"},
                {"-1234.5678", 0, "-1234"},
                {"1234.5", -2, "1200"},
                {"0.999", 0, "0"},
                {"12.5", 5, "12.5"}};
  for (const Trunc& t : truncs) {
    OCINumber n = Num(t.in);
    ASSERT_EQ(L().OCINumberTrunc(err_, &n, t.places, &r), OCI_SUCCESS);
    EXPECT_EQ(Text(r), t.out) << t.in << " " << t.places;
  }
  // A shift multiplies by a power of ten. Odd shifts such as 1.5 by 3 regroup the digit pairs, so
  // changing the exponent byte is not enough for them.
  struct Shift {
    const char* in;
    sword digits;
    const char* out;
  } shifts[] = {{"12345", -2, "123.45"}, {"1.5", 3, "1500"}, {"-7", -1, "-.7"}, {"25", 2, "2500"}};
  for (const Shift& s : shifts) {
    OCINumber n = Num(s.in);
    ASSERT_EQ(L().OCINumberShift(err_, &n, s.digits, &r), OCI_SUCCESS);
    EXPECT_EQ(Text(r), s.out) << s.in << " " << s.digits;
  }
  // Just the sign of the comparison result is relied on. 2 against 10 would come out the wrong way
  // round if the values were compared as text.
  OCINumber a = Num("2"), b = Num("10"), c = Num("-3");
  sword cmp = 0;
  ASSERT_EQ(L().OCINumberCmp(err_, &a, &b, &cmp), OCI_SUCCESS);
  EXPECT_LT(cmp, 0);
  ASSERT_EQ(L().OCINumberCmp(err_, &a, &c, &cmp), OCI_SUCCESS);
  EXPECT_GT(cmp, 0);
  ASSERT_EQ(L().OCINumberAssign(err_, &x, &r), OCI_SUCCESS);
  ASSERT_EQ(L().OCINumberCmp(err_, &x, &r, &cmp), OCI_SUCCESS);
  EXPECT_EQ(cmp, 0);
}

// The byte count and the signed flag together tell the client how to read or write the caller's
// integer, so each call must pass the pair that matches its variable.
TEST_F(OciNumber, Integers) {
  OCINumber n;
  // The magnitude of this value does not fit an int64_t, so a conversion that simply negates it
  // first would overflow.
  int64_t min64 = std::numeric_limits<int64_t>::min();
  ASSERT_EQ(L().OCINumberFromInt(err_, &min64, 8, OCI_NUMBER_SIGNED, &n), OCI_SUCCESS);
  EXPECT_EQ(Text(n), "-9223372036854775808");
  int64_t back = 0;
  ASSERT_EQ(L().OCINumberToInt(err_, &n, 8, OCI_NUMBER_SIGNED, &back), OCI_SUCCESS);
  EXPECT_EQ(back, min64);
  uint64_t max64 = std::numeric_limits<uint64_t>::max();
  ASSERT_EQ(L().OCINumberFromInt(err_, &max64, 8, OCI_NUMBER_UNSIGNED, &n), OCI_SUCCESS);
  EXPECT_EQ(Text(n), "18446744073709551615");
  uint64_t uback = 0;
  ASSERT_EQ(L().OCINumberToInt(err_, &n, 8, OCI_NUMBER_UNSIGNED, &uback), OCI_SUCCESS);
  EXPECT_EQ(uback, max64);
  // n still holds 2^64 - 1, which fits eight unsigned bytes but not eight signed ones.
  ASSERT_EQ(L().OCINumberToInt(err_, &n, 8, OCI_NUMBER_SIGNED, &back), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-22053: overflow error");
  // Read as signed, the same byte would be -56. Going back into one signed byte must fail, since
  // that ends at 127.
  unsigned char byte = 200;
  ASSERT_EQ(L().OCINumberFromInt(err_, &byte, 1, OCI_NUMBER_UNSIGNED, &n), OCI_SUCCESS);
  EXPECT_EQ(Text(n), "200");
  signed char sbyte = 0;
  EXPECT_EQ(L().OCINumberToInt(err_, &n, 1, OCI_NUMBER_SIGNED, &sbyte), OCI_ERROR);
  int32_t i32 = -5;
  ASSERT_EQ(L().OCINumberFromInt(err_, &i32, 4, OCI_NUMBER_SIGNED, &n), OCI_SUCCESS);
  EXPECT_EQ(Hex(n), "03 3E 60 66");
  uint32_t u32 = 0;
  EXPECT_EQ(L().OCINumberToInt(err_, &n, 4, OCI_NUMBER_UNSIGNED, &u32), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-22063: reading negative value into unsigned");
  OCINumber f = Num("-2.9");
  int16_t i16 = 0;
  ASSERT_EQ(L().OCINumberToInt(err_, &f, 2, OCI_NUMBER_SIGNED, &i16), OCI_SUCCESS);
  EXPECT_EQ(i16, -2);  // towards zero
  // A width of three bytes matches none of the integer sizes used above and is refused.
  EXPECT_EQ(L().OCINumberFromInt(err_, &i32, 3, OCI_NUMBER_SIGNED, &n), OCI_ERROR);
}

// The double nearest to 0.1 is not exactly 0.1, yet the text must be .1 and the way back must give
// the identical double, hence the exact comparison.
TEST_F(OciNumber, Reals) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0.1, ".1"}, {1.75, "1.75"}, {-1e-5, "-.00001"}, {123456789.125, "123456789.125"}, {0.0, "0"}};
  for (const Case& c : cases) {
    OCINumber n;
    ASSERT_EQ(L().OCINumberFromReal(err_, &c.v, sizeof c.v, &n), OCI_SUCCESS);
    EXPECT_EQ(Text(n), c.text);
    double back = -1;
    ASSERT_EQ(L().OCINumberToReal(err_, &n, sizeof back, &back), OCI_SUCCESS);
    EXPECT_EQ(back, c.v);
  }
  // The size argument tells float from double. Widened to double first, 0.1f would show its error
  // as 0.100000001..., so it has to be converted with float precision.
  float f = 0.1f;
  OCINumber n;
  ASSERT_EQ(L().OCINumberFromReal(err_, &f, sizeof f, &n), OCI_SUCCESS);
  EXPECT_EQ(Text(n), ".1");
  float fb = 0;
  ASSERT_EQ(L().OCINumberToReal(err_, &n, sizeof fb, &fb), OCI_SUCCESS);
  EXPECT_EQ(fb, 0.1f);
  // Infinity has no finite decimal value to store, so the call must fail.
  double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(L().OCINumberFromReal(err_, &inf, sizeof inf, &n), OCI_ERROR);
}

TEST_F(OciNumber, FromTextWithDigitMasksAndNlsCharacters) {
  // The masks the Oracle statements use: 38 integral and 24 fraction digits, and 35 digits without decimals.
  std::string wide = std::string(38, '9') + "." + std::string(24, '9');
  std::string narrow(35, '9');
  // The mask is held by pointer, so the strings above must outlive the table. Where ok is false,
  // want is not looked at.
  struct Case {
    std::string text;
    const std::string* mask;
    bool nls;
    bool ok;
    const char* want;
  } cases[] = {
      {"1234.5", &wide, true, true, "1234.5"},
      {"-0.000000000000000000000001", &wide, true, true, "-.000000000000000000000001"},
      {std::string(38, '9'), &wide, true, true, "99999999999999999999999999999999999999"},
      {std::string(39, '9'), &wide, true, false, ""},
      {"1." + std::string(25, '1'), &wide, true, false, ""},
      {"1 234", &wide, true, false, ""},
      {"12a", &wide, true, false, ""},
      {"", &wide, true, false, ""},
      {"123", &narrow, false, true, "123"},
      {"1.5", &narrow, false, false, ""},
  };
  for (const Case& c : cases) {
    OCINumber n;
    // One digit beyond the mask is an error, not a rounding: 39 nines against 38 integral places,
    // 25 decimals against 24. The blank in "1 234" is the group separator of kNls, but the mask
    // has no place for one.
    sword rc = L().OCINumberFromText(err_, T(c.text), static_cast<ub4>(c.text.size()), T(*c.mask),
                                     static_cast<ub4>(c.mask->size()), c.nls ? T(kNls) : nullptr,
                                     c.nls ? sizeof kNls - 1 : 0, &n);
    if (c.ok) {
      ASSERT_EQ(rc, OCI_SUCCESS) << c.text << ": " << LastError();
      EXPECT_EQ(Text(n), c.want);
    } else {
      EXPECT_EQ(rc, OCI_ERROR) << c.text;
      EXPECT_EQ(LastError(), "ORA-01722: invalid number") << c.text;
    }
  }
  // Here the comma is the decimal separator and the point the group separator, so 1234,5 is the
  // number 1234.5.
  const char comma[] = "NLS_NUMERIC_CHARACTERS=',.'";
  OCINumber n;
  ASSERT_EQ(L().OCINumberFromText(err_, T("1234,5"), 6, T("TM"), 2, T(comma), sizeof comma - 1, &n), OCI_SUCCESS);
  OraText buf[40];
  ub4 size = sizeof buf;
  ASSERT_EQ(L().OCINumberToText(err_, &n, T("TM"), 2, T(comma), sizeof comma - 1, &size, buf), OCI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), "1234,5");
  // The previous call left the text's length, 6, in size, so the capacity has to be set anew
  // before each call.
  size = 3;  // too small for the text
  EXPECT_EQ(L().OCINumberToText(err_, &n, T("TM"), 2, T(comma), sizeof comma - 1, &size, buf), OCI_ERROR);
}

// Without FM, one position is kept for the sign: a blank for 1234.5, the minus for -1234.5. FM
// drops that blank and the trailing zero. 12345 does not fit 999, so its three digits and the sign
// position are filled with four # signs.
TEST_F(OciNumber, ToTextWithDigitMasks) {
  struct Case {
    const char* value;
    const char* mask;
    const char* want;
  } cases[] = {
      {"1234.5", "9999.99", " 1234.50"}, {"-1234.5", "9999.99", "-1234.50"}, {"1234.5", "FM9999.99", "1234.5"},
      {"12345", "999", "####"},          {"0.5", "0.99", " 0.50"},           {"1234567", "9G999G999", " 1,234,567"},
  };
  for (const Case& c : cases) {
    OCINumber n = Num(c.value);
    OraText buf[64];
    ub4 size = sizeof buf;
    // No NLS setting is passed, so G takes the default group separator, which the last case
    // expects to be a comma.
    ASSERT_EQ(L().OCINumberToText(err_, &n, T(c.mask), static_cast<ub4>(strlen(c.mask)), nullptr, 0, &size, buf),
              OCI_SUCCESS)
        << c.value << " " << c.mask;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.want) << c.value << " " << c.mask;
  }
}

}  // namespace
