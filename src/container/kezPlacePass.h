// kezPlacePass.h --
//
// One placement pass of a container's windows.  Tk delivers <Configure>,
// <Map> and <Unmap> at once from inside Tk_MoveResizeWindow, Tk_MapWindow
// and Tk_UnmapWindow, so every such call may run a binding that destroys
// the container, a managed window or the interpreter, or changes what the
// container manages.  The pass holds the container record and the
// interpreter; after each call that can run a script the placing code asks
// Broken() and, when it is true, touches none of the records or windows it
// had in hand.

#ifndef KEZ_PLACE_PASS_H
#define KEZ_PLACE_PASS_H

#include <tcl.h>
#include <tk.h>

// RECORD is freed through Tcl_EventuallyFree and has `tkwin` (NULL once
// its window is destroyed), `interp`, and `epoch`, a count of the changes
// of what it manages that a pass must not survive.
template <typename Record>
class KezPlacePass {
  public:
    explicit KezPlacePass(Record *recPtr)
        : recPtr_(recPtr), interp_(recPtr->interp), epoch_(recPtr->epoch)
    {
        Tcl_Preserve(recPtr_);
        Tcl_Preserve(interp_);
    }
    ~KezPlacePass()
    {
        Tcl_Release(interp_);
        Tcl_Release(recPtr_);
    }
    KezPlacePass(const KezPlacePass &) = delete;
    KezPlacePass &operator=(const KezPlacePass &) = delete;

    bool Broken() const
    {
        return recPtr_->tkwin == nullptr || recPtr_->epoch != epoch_;
    }

  private:
    Record *recPtr_;
    Tcl_Interp *interp_;
    unsigned long epoch_;
};

#endif // KEZ_PLACE_PASS_H
