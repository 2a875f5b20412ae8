/*
 * Implements the variant helpers, the owning Variant wrapper, the table-driven dispatch server
 * side and the late-bound client side. A client call on TDispatchDriver reverses its arguments
 * into a DISPPARAMS packet and calls IDispatch::Invoke. A TDispatchTable-backed control looks the
 * id up, turns the packet back into first-to-last order and coerces each argument with
 * VariantChangeType. It then runs the member's method, getter or setter. Variant owns any BSTR it
 * holds, and VariantClear frees it. Shallow VARIANT copies are used only where a Variant still
 * owns the string.
 */
#include "platform/com/ComDispatch.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace com {

namespace {

// Folds only ASCII a–z; other bytes, including UTF-8 sequences, must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The numeric value of a variant, for coercion; false when it has none.
bool NumberOf(const VARIANT& v, double& value) {
    // VT_EMPTY counts as 0, and a Boolean maps to -1 or 0, so True becomes -1 when coerced to an
    // integer.
    switch (v.vt) {
    case VT_EMPTY: value = 0; return true;
    case VT_I2: value = v.iVal; return true;
    case VT_I4: value = v.lVal; return true;
    case VT_UI4: value = v.ulVal; return true;
    case VT_R8: value = v.dblVal; return true;
    case VT_BOOL: value = v.boolVal ? -1 : 0; return true;
    // Example: " +12 " is trimmed to "+12", loses its plus sign (from_chars rejects one) and
    // parses as 12; " TRUE " gives -1.
    case VT_BSTR: {
        std::string text = TextFromBstr(v.bstrVal);
        while (!text.empty() && text.front() == ' ') text.erase(text.begin());
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (EqualsIgnoringCase(text, "true")) return value = -1, true;
        if (EqualsIgnoringCase(text, "false")) return value = 0, true;
        if (!text.empty() && text.front() == '+') text.erase(text.begin());
        if (text.empty()) return false;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole trimmed text must be consumed, so "12abc" is not a number.
        return ec == std::errc() && end == text.data() + text.size();
    }
    default: return false;
    }
}

std::string TextOf(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

} // namespace

void VariantInit(VARIANT* v) {
    v->vt = VT_EMPTY;
    v->dblVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_POINTER;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_POINTER;
    if (dest == src) return S_OK;
    // The BSTR the destination held is freed first; then the union is copied bit for bit and the
    // string, if any, is duplicated below so each variant owns its own.
    VariantClear(dest);
    *dest = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!dest->bstrVal) {
            // When duplication fails, the destination is left empty rather than sharing the
            // source's string.
            VariantInit(dest);
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, VARTYPE vt) {
    if (!dest || !src) return E_POINTER;
    // Same-type requests are plain copies, so a BSTR-to-BSTR change duplicates the string without
    // reparsing it.
    if (src->vt == vt) return VariantCopy(dest, src);
    VARIANT out;
    VariantInit(&out);
    out.vt = vt;
    if (vt == VT_BSTR) {
        std::string text;
        // Booleans become "True" or "False" rather than "-1" or "0"; an empty source gives an
        // empty string.
        if (src->vt == VT_BOOL) {
            text = src->boolVal ? "True" : "False";
        } else if (src->vt != VT_EMPTY) {
            double value = 0;
            if (!NumberOf(*src, value)) return DISP_E_TYPEMISMATCH;
            text = TextOf(value);
        }
        out.bstrVal = BstrFromText(text);
    } else {
        double value = 0;
        if (!NumberOf(*src, value)) return DISP_E_TYPEMISMATCH;
        // NaN has no integer or Boolean form; only VT_R8 passes it through.
        if (std::isnan(value) && vt != VT_R8) return DISP_E_OVERFLOW;
        const double rounded = std::nearbyint(value); // halves to even, as the automation rules do
        switch (vt) {
        case VT_BOOL: out.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_R8: out.dblVal = value; break;
        case VT_I2:
            // Range checks use the rounded value, so 32767.4 fits VT_I2 while 40000 gives
            // DISP_E_OVERFLOW.
            if (rounded < std::numeric_limits<std::int16_t>::min() || rounded > std::numeric_limits<std::int16_t>::max())
                return DISP_E_OVERFLOW;
            out.iVal = static_cast<std::int16_t>(rounded);
            break;
        case VT_I4:
            if (rounded < std::numeric_limits<std::int32_t>::min() || rounded > std::numeric_limits<std::int32_t>::max())
                return DISP_E_OVERFLOW;
            out.lVal = static_cast<std::int32_t>(rounded);
            break;
        case VT_UI4:
            // A negative 32-bit integer keeps its bits, as unsigned arguments are passed on.
            if (rounded < std::numeric_limits<std::int32_t>::min() || rounded > std::numeric_limits<std::uint32_t>::max())
                return DISP_E_OVERFLOW;
            // Example: -1 becomes 4294967295, the same bits as the int32 -1.
            out.ulVal = rounded < 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded))
                                    : static_cast<std::uint32_t>(rounded);
            break;
        default: return DISP_E_TYPEMISMATCH;
        }
    }
    // dest is changed only on success, so on any failure above it keeps its old value.
    VariantClear(dest);
    *dest = out;
    return S_OK;
}

Variant::Variant(bool value) {
    v_.vt = VT_BOOL;
    v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
Variant::Variant(int value) {
    v_.vt = VT_I4;
    v_.lVal = value;
}
Variant::Variant(std::uint32_t value) {
    v_.vt = VT_UI4;
    v_.ulVal = value;
}
Variant::Variant(double value) {
    v_.vt = VT_R8;
    v_.dblVal = value;
}
// A null pointer gives an empty string rather than failing.
Variant::Variant(const char* text) : Variant(std::string(text ? text : "")) {}
Variant::Variant(const std::string& text) {
    v_.vt = VT_BSTR;
    v_.bstrVal = BstrFromText(text);
}
Variant::Variant(const Variant& other) { VariantCopy(&v_, &other.v_); }
// The source is reset to empty so its destructor does not free the BSTR that was moved out.
Variant::Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
// Takes its argument by value and swaps: the old contents are released when the parameter goes.
Variant& Variant::operator=(Variant other) noexcept {
    std::swap(v_, other.v_);
    return *this;
}
Variant::~Variant() { VariantClear(&v_); }

bool Variant::AsBool() const {
    VARIANT out;
    // A value that cannot be coerced reads as false, as AsInt, AsUInt and AsDouble read it as 0
    // and AsString as empty, so failure cannot be told apart from a real zero.
    return SUCCEEDED(VariantChangeType(&out, &v_, VT_BOOL)) && out.boolVal != 0;
}

std::int32_t Variant::AsInt() const {
    VARIANT out;
    return SUCCEEDED(VariantChangeType(&out, &v_, VT_I4)) ? out.lVal : 0;
}

std::uint32_t Variant::AsUInt() const {
    VARIANT out;
    return SUCCEEDED(VariantChangeType(&out, &v_, VT_UI4)) ? out.ulVal : 0;
}

double Variant::AsDouble() const {
    VARIANT out;
    return SUCCEEDED(VariantChangeType(&out, &v_, VT_R8)) ? out.dblVal : 0;
}

std::string Variant::AsString() const {
    VARIANT out;
    if (FAILED(VariantChangeType(&out, &v_, VT_BSTR))) return {};
    std::string text = TextFromBstr(out.bstrVal);
    // The temporary BSTR from the conversion is owned here and freed once copied into text.
    VariantClear(&out);
    return text;
}

void TDispatchTable::Add(TDispatchMember member) { members_.push_back(std::move(member)); }

// Linear scan; with duplicate ids the first added member wins.
const TDispatchMember* TDispatchTable::Find(DISPID id) const {
    for (const auto& member : members_)
        if (member.id == id) return &member;
    return nullptr;
}

HRESULT TDispatchTable::GetIDsOfNames(const OLECHAR* const* names, unsigned count, DISPID* ids) const {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    HRESULT hr = S_OK;
    const std::string name = TextFromBstr(names[0]);
    // Every member is checked and a later match overwrites an earlier one, so with duplicate names
    // the last added member's id is returned.
    ids[0] = DISPID_UNKNOWN;
    for (const auto& member : members_)
        if (EqualsIgnoringCase(member.name, name)) ids[0] = member.id;
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // Named arguments are not used by these interfaces.
    for (unsigned i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TDispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                               unsigned* argErr) const {
    const TDispatchMember* member = Find(id);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none;
    if (!params) params = &none;
    // The only named argument accepted is the one that marks the value of a property put.
    if (params->cNamedArgs > 0 && !(flags & DISPATCH_PROPERTYPUT)) return DISP_E_BADPARAMCOUNT;

    // Arguments arrive last to first; coerce each into the declared type, first to last.
    auto collect = [&](const std::vector<VARTYPE>& types, std::vector<Variant>& args) -> HRESULT {
        // The count must match exactly; there are no optional arguments.
        if (params->cArgs != types.size()) return DISP_E_BADPARAMCOUNT;
        args.resize(types.size());
        for (unsigned i = 0; i < types.size(); ++i) {
            // Example: with three arguments, i = 0 reads rgvarg[2], the first argument the caller
            // wrote.
            const VARIANT& source = params->rgvarg[params->cArgs - 1 - i];
            const HRESULT hr = VariantChangeType(args[i].Raw(), &source, types[i]);
            if (FAILED(hr)) {
                // argErr reports the position in the caller's last-to-first array.
                if (argErr) *argErr = params->cArgs - 1 - i;
                return hr;
            }
        }
        return S_OK;
    };
    auto deliver = [&](Variant& value) {
        if (!result) return;
        VariantClear(result);
        VariantCopy(result, value.Raw());
    };

    // A put is tried first whatever other flags are set; a member with neither getter nor setter
    // is reported as not found rather than as read-only.
    if (flags & DISPATCH_PROPERTYPUT) {
        if (!member->put) {
            if (!member->get) return DISP_E_MEMBERNOTFOUND;
            return RaiseDispatchException(excepInfo, Hr(0x800A017F), "Set not supported");
        }
        std::vector<Variant> args;
        const HRESULT hr = collect(member->argTypes, args);
        if (FAILED(hr)) return hr;
        return member->put(args.front());
    }
    if (member->method && (flags & DISPATCH_METHOD)) {
        std::vector<Variant> args;
        HRESULT hr = collect(member->argTypes, args);
        if (FAILED(hr)) return hr;
        Variant value;
        hr = member->method(args, value);
        if (SUCCEEDED(hr)) deliver(value);
        return hr;
    }
    // A property may also be read with DISPATCH_METHOD, as a host that calls it like a method
    // does.
    if (member->get && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) {
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        Variant value;
        const HRESULT hr = member->get(value);
        if (SUCCEEDED(hr)) deliver(value);
        return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
}

// The caller of Invoke owns the description string and must free it.
HRESULT RaiseDispatchException(EXCEPINFO* excepInfo, HRESULT scode, const std::string& description) {
    if (excepInfo) {
        excepInfo->wCode = 0;
        excepInfo->scode = scode;
        excepInfo->bstrSource = nullptr;
        excepInfo->bstrDescription = BstrFromText(description);
    }
    return DISP_E_EXCEPTION;
}

HRESULT TDispatchDriver::GetId(const std::string& name, DISPID& id) const {
    if (!dispatch_) return E_POINTER;
    const std::u16string wide = Utf16FromText(name);
    const OLECHAR* names[] = {wide.c_str()};
    // A fixed locale id is passed; TDispatchTable ignores the locale.
    return dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0x0409, &id);
}

HRESULT TDispatchDriver::InvokeByName(const std::string& name, WORD flags, const std::vector<Variant>& args,
                                      Variant* result) const {
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = GetId(name, id);
    if (FAILED(hr)) return hr;
    return InvokeById(id, flags, args, result);
}

HRESULT TDispatchDriver::InvokeById(DISPID id, WORD flags, const std::vector<Variant>& args, Variant* result) const {
    if (!dispatch_) return E_POINTER;
    std::vector<VARIANT> raw(args.size());
    // Reverses into the last-to-first layout IDispatch expects; raw holds bit copies whose strings
    // stay owned by args, and VARIANT has no destructor, so nothing is freed twice.
    for (size_t i = 0; i < args.size(); ++i) raw[args.size() - 1 - i] = *args[i].Raw(); // shallow: args own them
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params;
    params.rgvarg = raw.empty() ? nullptr : raw.data();
    params.cArgs = static_cast<unsigned>(raw.size());
    if (flags & DISPATCH_PROPERTYPUT) {
        // A put marks its single argument as the property's value with the DISPID_PROPERTYPUT
        // named argument, which TDispatchTable::Invoke requires for puts.
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    Variant value;
    EXCEPINFO info;
    unsigned argErr = 0;
    const HRESULT hr = dispatch_->Invoke(id, IID_NULL, 0x0409, flags, &params, value.Raw(), &info, &argErr);
    // Only the scode is kept; the source and description strings are freed whether or not a member
    // filled them.
    if (hr == DISP_E_EXCEPTION) lastException_ = info.scode;
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    if (result) *result = std::move(value);
    return hr;
}

HRESULT TDispatchDriver::Call(const std::string& name, const std::vector<Variant>& args, Variant* result) const {
    return InvokeByName(name, DISPATCH_METHOD, args, result);
}

HRESULT TDispatchDriver::Get(const std::string& name, Variant& value) const {
    return InvokeByName(name, DISPATCH_PROPERTYGET, {}, &value);
}

HRESULT TDispatchDriver::Put(const std::string& name, const Variant& value) const {
    return InvokeByName(name, DISPATCH_PROPERTYPUT, {value}, nullptr);
}

HRESULT TDispatchDriver::Call(DISPID id, const std::vector<Variant>& args, Variant* result) const {
    return InvokeById(id, DISPATCH_METHOD, args, result);
}

HRESULT TDispatchDriver::Get(DISPID id, Variant& value) const {
    return InvokeById(id, DISPATCH_PROPERTYGET, {}, &value);
}

HRESULT TDispatchDriver::Put(DISPID id, const Variant& value) const {
    return InvokeById(id, DISPATCH_PROPERTYPUT, {value}, nullptr);
}

} // namespace com
