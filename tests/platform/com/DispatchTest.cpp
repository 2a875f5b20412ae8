/*
 * Tests the COM value layer with no runtime or registry behind it. It covers GUID text both ways,
 * UTF-8 to BSTR and UTF-16 and back, and VARIANT coercion. It then checks a dispatch table behind
 * a small stack-held IDispatch that TDispatchDriver calls by member name. In that path the table
 * looks up names, coerces arguments to the declared types and reports exceptions through
 * EXCEPINFO.
 */
#include "platform/com/ComDispatch.h"

#include <gtest/gtest.h>

using namespace com;

TEST(ComBase, GuidTextRoundTripsAndRejectsMalformedText) {
    GUID guid;
    // Lower-case hex is accepted on input, and GuidToString always writes upper case inside
    // braces.
    ASSERT_TRUE(GuidFromString("{6a1c02d4-3b7e-4f55-9c21-0d8e7f4a2b19}", guid));
    EXPECT_EQ(GuidToString(guid), "{6A1C02D4-3B7E-4F55-9C21-0D8E7F4A2B19}");
    EXPECT_EQ(GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    // Each bad text differs from a good one in one way: it is empty, one digit short, has no
    // braces, has a wrong separator or has a non-hex digit.
    for (const char* bad : {"", "{6A1C02D4-3B7E-4F55-9C21-0D8E7F4A2B1}", "6A1C02D4-3B7E-4F55-9C21-0D8E7F4A2B19",
                            "{6A1C02D4+3B7E-4F55-9C21-0D8E7F4A2B19}", "{6A1C02D4-3B7E-4F55-9C21-0D8E7F4A2BZ9}"})
        EXPECT_FALSE(GuidFromString(bad, guid)) << bad;
}

TEST(ComBase, StringsKeepTheirLengthAndTextThroughUtf16) {
    // The length counts UTF-16 units, not bytes: the 22 ASCII characters plus µ, m, space and €
    // make 26, although the UTF-8 text is 29 bytes long.
    BSTR text = BstrFromText("Ethernet 127.0.50.20, \xC2\xB5m \xE2\x82\xAC");
    EXPECT_EQ(SysStringLen(text), 26u);
    EXPECT_EQ(TextFromBstr(text), "Ethernet 127.0.50.20, \xC2\xB5m \xE2\x82\xAC");
    SysFreeString(text);
    // Freeing a null BSTR must be accepted and do nothing.
    SysFreeString(nullptr);
    // A stray byte that is not UTF-8 is kept as Latin-1 rather than lost.
    EXPECT_EQ(TextFromUtf16(Utf16FromText("a\xB0z")), "a\xC2\xB0z");
}

TEST(ComDispatch, VariantsCoerceAsDispatchArgumentsDo) {
    struct Case {
        Variant from;
        VARTYPE to;
        HRESULT hr;
        std::string text; // the converted value as text, when it converts
    };
    // True becomes -1 as an integer, and 2.5 and 3.5 give 2 and 4, so halves round to even. -1
    // wraps to 4294967295 as unsigned, 1e12 overflows a 32-bit integer, and an empty variant
    // becomes an empty string.
    const Case cases[] = {
        {Variant(true), VT_I4, S_OK, "-1"},       {Variant(0), VT_BOOL, S_OK, "False"},
        {Variant(7), VT_BOOL, S_OK, "True"},      {Variant(2.5), VT_I4, S_OK, "2"},
        {Variant(3.5), VT_I4, S_OK, "4"},         {Variant("42"), VT_UI4, S_OK, "42"},
        {Variant("true"), VT_BOOL, S_OK, "True"}, {Variant("abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Variant(1e12), VT_I4, DISP_E_OVERFLOW, ""}, {Variant(), VT_BSTR, S_OK, ""},
        {Variant(-1), VT_UI4, S_OK, "4294967295"},
    };
    for (const auto& c : cases) {
        Variant out;
        // The conversion runs on the raw VARIANTs so that the HRESULT itself is checked, not a
        // wrapper's result.
        EXPECT_EQ(VariantChangeType(out.Raw(), c.from.Raw(), c.to), c.hr) << c.from.AsString() << " to " << c.to;
        if (c.hr == S_OK) {
            // The text is compared only when the conversion succeeded, because failed cases carry
            // no expected value.
            EXPECT_EQ(out.AsString(), c.text) << c.from.AsString();
        }
    }
}

namespace {
// A small dispatch object over a table, as controls build theirs.
class TCounter : public IDispatch {
public:
    // Count has a getter and a putter, Name has only a getter, and AddText is a method with a BSTR
    // and a BOOL parameter, so each of these kinds is covered.
    TCounter() {
        table.Add({1, "Count", VT_I4, {VT_I4}, nullptr, [this](Variant& r) { return r = Variant(count), S_OK; },
                   [this](const Variant& v) { return count = v.AsInt(), S_OK; }});
        table.Add({2, "Name", VT_BSTR, {}, nullptr, [](Variant& r) { return r = Variant("counter"), S_OK; }, nullptr});
        table.Add({3, "AddText", VT_BOOL, {VT_BSTR, VT_BOOL},
                   [this](std::vector<Variant>& args, Variant& r) {
                       // The arguments arrive in declared order and already coerced, so args[1] is
                       // the BOOL and args[0] the text; with "abc" this adds 3.
                       if (args[1].AsBool()) count += static_cast<int>(args[0].AsString().size());
                       r = Variant(true);
                       return S_OK;
                   },
                   nullptr, nullptr});
    }
    HRESULT QueryInterface(const IID& iid, void** object) override {
        // The comma expression stores the pointer, adds a reference and returns S_OK in one
        // statement.
        if (iid == IID_IUnknown || iid == IID_IDispatch) return *object = this, AddRef(), S_OK;
        return *object = nullptr, E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Release never deletes, because the object lives on the test's stack; refs starts at 1 for
    // that owner.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(unsigned* n) override { return *n = 0, S_OK; }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, unsigned n, LCID, DISPID* ids) override {
        return table.GetIDsOfNames(names, n, ids);
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e,
                   unsigned* a) override {
        return table.Invoke(id, flags, p, r, e, a);
    }
    TDispatchTable table;
    int count = 0;
    ULONG refs = 1;
};
} // namespace

TEST(ComDispatch, DriverCallsMembersByNameWithCoercedArguments) {
    TCounter counter;
    counter.AddRef();
    // The AddRef above gives the driver a reference of its own to hold, so the stack owner's
    // reference is untouched.
    TDispatchDriver driver(ComPtr<IDispatch>::Attach(&counter));
    DISPID id = 0;
    // Name lookup ignores case.
    EXPECT_EQ(driver.GetId("aDDtEXT", id), S_OK);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(driver.GetId("Missing", id), DISP_E_UNKNOWNNAME);

    // The text "5" is coerced to the property's VT_I4 before the putter runs.
    EXPECT_EQ(driver.Put("Count", Variant("5")), S_OK);
    Variant result;
    // Variant(1) is coerced to BOOL true, so the method adds the length 3 to the count of 5,
    // giving 8.
    EXPECT_EQ(driver.Call("AddText", {Variant("abc"), Variant(1)}, &result), S_OK);
    EXPECT_TRUE(result.AsBool());
    EXPECT_EQ(counter.count, 8);
    // One argument against two declared parameters fails before the method runs.
    EXPECT_EQ(driver.Call("AddText", {Variant("abc")}, &result), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(driver.Call("AddText", {Variant("abc"), Variant("maybe")}, &result), DISP_E_TYPEMISMATCH);
    // Both failed calls left the count at 8, so a coercion failure stops the call before the
    // method body.
    EXPECT_EQ(counter.count, 8);

    // A read-only property refuses a put with the "set not supported" error, and nothing changes.
    EXPECT_EQ(driver.Put("Name", Variant("other")), DISP_E_EXCEPTION);
    // The driver keeps the scode that the table wrote into EXCEPINFO for a put on a member with no
    // putter.
    EXPECT_EQ(driver.LastExceptionCode(), Hr(0x800A017F));
    EXPECT_EQ(driver.Get("Name", result), S_OK);
    EXPECT_EQ(result.AsString(), "counter");
}
