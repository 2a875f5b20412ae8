#pragma once
// Variants and late-bound dispatch: IDispatch, the argument packet and a table-driven
// implementation helper for dispatch interfaces whose members are known by id and name.

#include "platform/com/ComBase.h"

#include <functional>
#include <string>
#include <vector>

namespace com {

using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI4 = 19;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        std::int16_t iVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
    };
    VARIANT() : dblVal(0) {}
};

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts between the integer, Boolean, real and string types the way dispatch arguments are
// coerced; DISP_E_TYPEMISMATCH when the value has no such form.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, VARTYPE vt);

// Owning wrapper for building and reading variants in C++ code.
class Variant {
public:
    Variant() = default;
    Variant(bool value);
    Variant(int value);
    Variant(std::uint32_t value);
    Variant(double value);
    Variant(const char* text);
    Variant(const std::string& text);
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(Variant other) noexcept;
    ~Variant();

    VARTYPE Type() const { return v_.vt; }
    bool IsEmpty() const { return v_.vt == VT_EMPTY; }
    bool AsBool() const;
    std::int32_t AsInt() const;
    std::uint32_t AsUInt() const;
    double AsDouble() const;
    std::string AsString() const;

    VARIANT* Raw() { return &v_; }
    const VARIANT* Raw() const { return &v_; }

private:
    VARIANT v_;
};

using WORD = std::uint16_t;
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

// Arguments are stored last to first, as callers of IDispatch pass them.
struct DISPPARAMS {
    VARIANT* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    unsigned cArgs = 0;
    unsigned cNamedArgs = 0;
};

struct EXCEPINFO {
    WORD wCode = 0;
    BSTR bstrSource = nullptr;
    BSTR bstrDescription = nullptr;
    HRESULT scode = 0;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(unsigned* count) = 0;
    virtual HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* names, unsigned count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, unsigned* argErr) = 0;

protected:
    ~IDispatch() = default;
};

// One member of a dispatch interface. A property has a getter and, unless read-only, a setter;
// a method has an invoker. Arguments arrive first to last, already coerced to `argTypes`.
struct TDispatchMember {
    DISPID id = 0;
    std::string name;
    VARTYPE resultType = VT_EMPTY;
    std::vector<VARTYPE> argTypes; // method arguments, or the property's value type for a put
    std::function<HRESULT(std::vector<Variant>& args, Variant& result)> method;
    std::function<HRESULT(Variant& result)> get;
    std::function<HRESULT(const Variant& value)> put;
};

// Looks members up by id and by name (ignoring case) and runs Invoke with argument coercion.
class TDispatchTable {
public:
    void Add(TDispatchMember member);
    const std::vector<TDispatchMember>& Members() const { return members_; }
    const TDispatchMember* Find(DISPID id) const;

    HRESULT GetIDsOfNames(const OLECHAR* const* names, unsigned count, DISPID* ids) const;
    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                   unsigned* argErr) const;

private:
    std::vector<TDispatchMember> members_;
};

// Fills an EXCEPINFO for a member that raises an error, and returns DISP_E_EXCEPTION.
HRESULT RaiseDispatchException(EXCEPINFO* excepInfo, HRESULT scode, const std::string& description);

// Late-bound calls on an IDispatch by member name, as a host calls a control.
class TDispatchDriver {
public:
    explicit TDispatchDriver(ComPtr<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {}
    HRESULT GetId(const std::string& name, DISPID& id) const;
    HRESULT Call(const std::string& name, const std::vector<Variant>& args, Variant* result = nullptr) const;
    HRESULT Get(const std::string& name, Variant& value) const;
    HRESULT Put(const std::string& name, const Variant& value) const;
    // The same by dispatch id, as a host that knows the interface calls it.
    HRESULT Call(DISPID id, const std::vector<Variant>& args, Variant* result = nullptr) const;
    HRESULT Get(DISPID id, Variant& value) const;
    HRESULT Put(DISPID id, const Variant& value) const;
    // The scode of the last exception a member raised.
    HRESULT LastExceptionCode() const { return lastException_; }
    IDispatch* Raw() const { return dispatch_.Get(); }

private:
    HRESULT InvokeByName(const std::string& name, WORD flags, const std::vector<Variant>& args,
                         Variant* result) const;
    HRESULT InvokeById(DISPID id, WORD flags, const std::vector<Variant>& args, Variant* result) const;
    ComPtr<IDispatch> dispatch_;
    mutable HRESULT lastException_ = S_OK;
};

} // namespace com
