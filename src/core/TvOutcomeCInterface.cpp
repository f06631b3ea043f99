// TvOutcomeCInterface.cpp --
//
// Outcome handles.  The handle owns its object: every store frees what it
// held first, so a handle never leaks an earlier outcome.

#include "TvOutcomeCInterface.h"

#include <new>

#include "talvenor.h"

namespace {

// Gives plain C callers a one-pointer handle on a heap-allocated Talvenor::Outcome. A handle has
// to go through TalvenorOutcomeInit before any other call, because the storing calls delete
// whatever its pointer holds. TalvenorOutcomeNew or TvOutcomeToCOutcome then fills it, the error,
// clear and context calls work on the held object through Held, and TalvenorOutcomeFree empties
// the handle again.
Talvenor::Outcome *Held(TalvenorOutcome *handle)
{
    return static_cast<Talvenor::Outcome *>(handle->_status);
}

void DropHeld(TalvenorOutcome *handle)
{
    // Deleting a null pointer does nothing, so an empty handle passes through here unharmed;
    // nulling the pointer afterwards keeps a second free from deleting the same object twice.
    delete Held(handle);
    handle->_status = nullptr;
}

} // namespace

extern "C" int TalvenorOutcomeInit(TalvenorOutcome *handle)
{
    if (handle == nullptr) {
        return -1;
    }
    handle->_status = nullptr;
    return 0;
}

extern "C" int TalvenorOutcomeFree(TalvenorOutcome *handle)
{
    DropHeld(handle);
    return 0;
}

extern "C" int TalvenorOutcomeNew(TalvenorOutcome *handle)
{
    if (handle == nullptr) {
        return -1;
    }
    DropHeld(handle);
    // The nothrow form turns a failed allocation into -1. The old outcome is gone by then, so the
    // handle is left empty.
    Talvenor::Outcome *outcome = new (std::nothrow) Talvenor::Outcome(nullptr);
    if (outcome == nullptr) {
        return -1;
    }
    handle->_status = outcome;
    return 0;
}

int TvOutcomeToCOutcome(const Talvenor::Outcome *outcome, TalvenorOutcome *handle)
{
    if (outcome == nullptr || handle == nullptr) {
        return -1;
    }
    DropHeld(handle);
    Talvenor::Outcome *copy = new (std::nothrow) Talvenor::Outcome(*outcome);
    if (copy == nullptr) {
        return -1;
    }
    handle->_status = copy;
    return 0;
}

extern "C" int TalvenorOutcomeError(TalvenorOutcome *handle, const char *errmsg, int status)
{
    if (handle == nullptr || Held(handle) == nullptr) {
        return -1;
    }
    Held(handle)->error(errmsg, status);
    return 0;
}

extern "C" int TalvenorOutcomeClear(TalvenorOutcome *handle)
{
    if (handle == nullptr || Held(handle) == nullptr) {
        return -1;
    }
    Held(handle)->clear();
    return 0;
}

extern "C" int TalvenorOutcomeAddContext(TalvenorOutcome *handle, const char *msg)
{
    if (handle == nullptr || Held(handle) == nullptr) {
        return -1;
    }
    Held(handle)->addContext(msg);
    return 0;
}

extern "C" const char *TalvenorOutcomeRemark(TalvenorOutcome *handle)
{
    if (handle == nullptr || Held(handle) == nullptr) {
        return nullptr;
    }
    return Held(handle)->remark();
}

extern "C" const char *TalvenorOutcomeContext(TalvenorOutcome *handle)
{
    if (handle == nullptr || Held(handle) == nullptr) {
        return nullptr;
    }
    return Held(handle)->context();
}

extern "C" int TalvenorOutcomeCheck(TalvenorOutcome *handle)
{
    // Tells only whether an outcome is held, not whether it records an error.
    return Held(handle) != nullptr ? 1 : 0;
}
