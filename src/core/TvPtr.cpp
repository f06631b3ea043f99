// TvPtr.cpp --
//
// The pointer core of the framework's counted pointers.

#include "TvPtr.h"


#include "TvUtils2.h"

namespace Talvenor {

PtrCore::PtrCore(void *ptr) : _ptr(ptr), _refcount(1)
{
}

PtrCore::~PtrCore()
{
    if (!(_refcount <= 0)) {
        Tv_Assert("_refcount <= 0", "TvPtr.cpp", __LINE__);
    }
}

void *PtrCore::pointer() const
{
    return _ptr;
}

void PtrCore::attach()
{
    _refcount++;
}

void *PtrCore::detach()
{
    _refcount--;
    return _refcount <= 0 ? _ptr : nullptr;
}

} // namespace Talvenor
