// Internal side of the handle table: every area registers its kernel objects here.
#pragma once

#include "vkr/win/types.h"

#include <memory>

namespace vkr {

// Base of everything a HANDLE can name. Objects are shared: DuplicateHandle gives a second handle to
// the same object, and the object goes when its last handle (and last internal user) lets go.
class KernelObject {
public:
    virtual ~KernelObject();
    virtual const char* kindName() const = 0;
};

namespace handles {

// Returns a fresh handle (a multiple of 4, never null or INVALID_HANDLE_VALUE).
HANDLE insert(std::shared_ptr<KernelObject> object, DWORD flags = 0, DWORD access = 0);
// Null when the handle is not in the table. Pseudo-handles are resolved through the resolver below.
std::shared_ptr<KernelObject> get(HANDLE handle);
template <class T> std::shared_ptr<T> get(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(get(handle));
}
// Removes the handle; false when it is unknown or protected from close (last error is not touched).
bool remove(HANDLE handle);
bool flags(HANDLE handle, DWORD* flags, DWORD* access);
bool setFlags(HANDLE handle, DWORD mask, DWORD flags);

// The kernel-object area installs this to give meaning to GetCurrentProcess()/GetCurrentThread().
using PseudoResolver = std::shared_ptr<KernelObject> (*)(HANDLE pseudo);
void setPseudoResolver(PseudoResolver resolver);

} // namespace handles
} // namespace vkr
