// TvPtr.h --
//
// The reference count shared by the copies of a counted pointer.  The
// count is a plain int: a counted pointer belongs to one thread at a time.

#ifndef TV_PTR_H
#define TV_PTR_H

namespace Talvenor {

class PtrCore {
public:
    explicit PtrCore(void *ptr);
    // The last holder must have detached: a live count is a fault.
    ~PtrCore();
    PtrCore(const PtrCore &) = delete;
    PtrCore &operator=(const PtrCore &) = delete;

    void *pointer() const;
    void attach();
    // The object when the count reaches 0 (the caller then deletes the
    // object and the core), else NULL.
    void *detach();

private:
    void *_ptr;
    int _refcount;
};

} // namespace Talvenor

#endif
