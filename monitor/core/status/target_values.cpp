#include "target_values.h"

#include "c_registry_key.h"


namespace {

// A decimal number of a string value; false when the value is missing, empty or not a number.
bool DecimalValue(const WCHAR* subkey, const WCHAR* name, int* out) {
    CRegistryKey key(HKEY_CURRENT_USER, subkey, FALSE, KEY_READ);
    if (!key.IsOpen())
        return false;
    CRefString text = key.QueryString(name, u"");
    if (text.IsEmpty())
        return false;
    WCHAR* end = nullptr;
    long v = wcstol(text, &end, 10);
    if (end == text.GetString())
        return false;
    *out = static_cast<int>(v);
    return true;
}

} // namespace

int GetNation() {
    int nation;
    if (DecimalValue(u"Software\\Orvex\\WLN3\\Debug", u"Debug_Nation", &nation))
        return nation;
    if (DecimalValue(u"Control Panel\\International\\Geo", u"Nation", &nation))
        return nation;
    return -1;
}
