// The platform's own COM classes, which CoGetClassObject finds before the registry (as system servers
// are always present on Windows).
#pragma once

#include "vkr/win/com.h"

namespace vkr::com {

// Creates a new object and queries it for riid; the platform's class factory wraps it.
using ClassCreator = HRESULT (*)(REFIID riid, void** ppv);
// Called from static initialisers of the areas that own the classes.
bool registerBuiltinClass(const CLSID& clsid, ClassCreator creator);

} // namespace vkr::com
