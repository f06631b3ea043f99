// kezPictFrames.cpp --
//
// The frame list of a picture image ("$img list ...", played on a timer)
// and the timed transitions wipe, dissolve and crossfade.  A transition
// works on copies of its pictures taken when it starts, draws into the
// image's current frame, and stops as soon as that frame is replaced or
// the image is deleted, so no timer ever touches a freed picture.

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kez.h"
#include "kezOp.h"
#include "kezPictCmdInt.h"
#include "kezPictInt.h"
#include "kezSwitch.h"

// One running wipe, dissolve or crossfade. StartTransition fills it on the stack, copies it to the
// heap, and either frees it at once or hands it to the timer, which redraws until EndTransition or
// KezPictCancelTimers frees it. While a timer runs, imgPtr->transition points here and PICT_BUSY
// is set; the two are set and cleared together.
struct PictTransition {
    PictImage *imgPtr;
    // Clones owned by the transition. One of them may be NULL when that side is a colour, but
    // never both; a dissolve always has a TO, since a colour target is turned into a picture.
    Kez_Picture from, to;
    // Drawn into by each step but not owned once it is the image's current frame, so
    // FreeTransition leaves it alone.
    Kez_Picture result;
    Kez_Pixel fromColor, toColor;
    Tcl_TimerToken timerToken;
    int scale;
    int direction;
    // Milliseconds between steps. At 0, the default, one step is drawn and no timer is created.
    int delay;
    int numSteps;
    // The step drawn last, or at first the one to start from (-goto). Progress is step / numSteps.
    int step;
    // Used by the dissolve only, as are the next two fields: the pixel count of the whole picture.
    long numPixels;
    long position;
    long numDone;
    Tcl_Interp *interp;
    Tcl_Obj *varNameObj;
    int kind;                   // 0 wipe, 1 dissolve, 2 crossfade
    // Set by KezPictDropPicture when the result is freed by someone else, so that the next timer
    // tick ends the transition without reading it.
    int resultGone;
};

namespace {

// These values are stored in PictTransition.kind, so their order must match the numbers given
// there. DrawStep handles CROSSFADE in its default case.
enum { WIPE, DISSOLVE, CROSSFADE };

// Releases the timer, both clones, the reference on the variable name and the record itself. The
// variable is not set here; a caller that still needs the name must take it out first, as
// EndTransition does.
void FreeTransition(PictTransition *tPtr)
{
    if (tPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(tPtr->timerToken);
    }
    if (tPtr->from != nullptr) {
        Kez_FreePicture(tPtr->from);
    }
    if (tPtr->to != nullptr) {
        Kez_FreePicture(tPtr->to);
    }
    if (tPtr->varNameObj != nullptr) {
        Tcl_DecrRefCount(tPtr->varNameObj);
    }
    Kez_Free(tPtr);
}

} // namespace

// Frees a picture that belongs to the image. A running transition is only marked here, not freed:
// its timer is still pending and cleans up on its next tick.
void KezPictDropPicture(PictImage *imgPtr, Kez_Picture picture)
{
    if (picture == nullptr) {
        return;
    }
    if (imgPtr->transition != nullptr &&
        imgPtr->transition->result == picture) {
        imgPtr->transition->resultGone = 1;
    }
    // A later picture may reuse the address: no pixmap may stand for it.
    KezPictDropCaches(imgPtr);
    Kez_FreePicture(picture);
}

// Stops both the frame list's timer and any transition, whose -variable is then left unset. Both
// tokens are cleared, so calling it again does nothing.
void KezPictCancelTimers(PictImage *imgPtr)
{
    if (imgPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(imgPtr->timerToken);
        imgPtr->timerToken = nullptr;
    }
    if (imgPtr->transition != nullptr) {
        FreeTransition(imgPtr->transition);
        imgPtr->transition = nullptr;
        imgPtr->flags &= ~PICT_BUSY;
    }
}

namespace {

// ---------------------------------------------------------------------------
// Frame list
// ---------------------------------------------------------------------------

int GetFrameIndex(Tcl_Interp *interp, PictImage *imgPtr, Tcl_Obj *objPtr,
                  int *indexPtr)
{
    // An empty list has length 0, so "end" becomes -1 and is refused below like any other index
    // outside 0..length-1.
    long length = (long)Kez_Chain_GetLength(imgPtr->chain);
    const char *string = Tcl_GetString(objPtr);
    long index;
    if (strcmp(string, "end") == 0) {
        index = length - 1;
    } else {
        Tcl_WideInt w;
        // No interpreter is passed, so that the error message is the one written here and not
        // Tcl's own.
        if (Tcl_GetWideIntFromObj(nullptr, objPtr, &w) != TCL_OK) {
            Tcl_AppendResult(interp, "invalid image index \"", string, "\"",
                             (char *)NULL);
            return TCL_ERROR;
        }
        // The range is checked while the number is still wide: where long has 32 bits, a huge
        // value could otherwise be cut down to a valid index. With 3 frames, 4294967297 becomes -1
        // here and not 1.
        index = (w < -1 || w > length) ? -1 : (long)w;
    }
    if (index < 0 || index >= length) {
        Tcl_AppendResult(interp, "invalid image index \"", string, "\"",
                         (char *)NULL);
        return TCL_ERROR;
    }
    *indexPtr = (int)index;
    return TCL_OK;
}

// Keeps index and picture in step; the list operations and the timer change frames through here.
// The chain still owns the picture.
void ShowFrame(PictImage *imgPtr, int index)
{
    imgPtr->index = index;
    imgPtr->picture = Kez_GetNthPicture(imgPtr->chain, index);
    Kez_NotifyImageChanged(imgPtr);
}

// Goes back to frame 0 after frames were removed or replaced. The caller passes the size of the
// former frame because that frame may already be freed. The list may be empty now, so
// KezPictEnsureFrame runs before the change is announced.
int FirstFrameAfterEdit(PictImage *imgPtr, int lastWidth, int lastHeight)
{
    imgPtr->index = 0;
    imgPtr->picture = Kez_GetNthPicture(imgPtr->chain, 0);
    KezPictEnsureFrame(imgPtr, lastWidth, lastHeight);
    Kez_NotifyImageChanged(imgPtr);
    return TCL_OK;
}

// Appends clones, so the list never shares a picture with the image it was read from. The names
// are handled one by one: if the third fails, the first two are already in the list.
int ListAppendOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        Kez_Picture src;
        if (Kez_GetPictureFromObj(interp, objv[i], &src) != TCL_OK) {
            return TCL_ERROR;
        }
        Kez_Picture copy = Kez_ClonePictureOrNull(src);
        if (copy == nullptr) {
            return Kez_PictureMemoryError(interp, src->width, src->height);
        }
        if (imgPtr->chain == nullptr) {
            // The chain is created on first use, only once there is a picture to put in it.
            imgPtr->chain = Kez_Chain_Create();
        }
        Kez_Chain_Append(imgPtr->chain, copy);
    }
    return TCL_OK;
}

// Shows the given frame, if any, and returns the index that is current afterwards. A bad index
// leaves the frame as it was.
int ListCurrentOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    if (objc == 4) {
        int index;
        if (GetFrameIndex(interp, imgPtr, objv[3], &index) != TCL_OK) {
            return TCL_ERROR;
        }
        ShowFrame(imgPtr, index);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(imgPtr->index));
    return TCL_OK;
}

int ListDelayOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    if (objc == 4) {
        int delay;
        if (Tcl_GetIntFromObj(interp, objv[3], &delay) != TCL_OK) {
            return TCL_ERROR;
        }
        // A pending timer is not rescheduled, so the new interval counts from the next tick on.
        // Values below 1 are accepted and make ListTimerProc use each picture's own delay.
        imgPtr->interval = delay;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(imgPtr->interval));
    return TCL_OK;
}

// Must be called before frames are dropped, since it reads the current picture. Without one the
// size is 16 by 16.
void LastSize(PictImage *imgPtr, int *wPtr, int *hPtr)
{
    Kez_Picture p = imgPtr->picture;
    *wPtr = (p != nullptr) ? p->width : 16;
    *hPtr = (p != nullptr) ? p->height : 16;
}

// Removes frames FIRST..LAST; returns the link after the range (or NULL).
Kez_ChainLink *DeleteRange(PictImage *imgPtr, int first, int last,
                           Kez_ChainLink **beforePtr)
{
    // With frames 0 to 4 and the range 1..2, *beforePtr is the link of frame 0 and the result is
    // the link of frame 3. Either is NULL when the range touches that end of the list.
    Kez_ChainLink *link = Kez_Chain_GetNthLink(imgPtr->chain, first);
    *beforePtr = (link != nullptr) ? Kez_Chain_PrevLink(link) : nullptr;
    for (int i = first; i <= last && link != nullptr; i++) {
        // The next link is read first, because deleting the link makes it unusable.
        Kez_ChainLink *next = Kez_Chain_NextLink(link);
        KezPictDropPicture(imgPtr, (Kez_Picture)Kez_Chain_GetValue(link));
        Kez_Chain_DeleteLink(imgPtr->chain, link);
        link = next;
    }
    return link;
}

// Deletes one frame or an inclusive range, then shows frame 0. Both indices are checked before
// anything is removed, and a range that runs backwards is accepted and does nothing.
int ListDeleteOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    int first, last;
    if (GetFrameIndex(interp, imgPtr, objv[3], &first) != TCL_OK) {
        return TCL_ERROR;
    }
    last = first;
    if (objc == 5 &&
        GetFrameIndex(interp, imgPtr, objv[4], &last) != TCL_OK) {
        return TCL_ERROR;
    }
    if (last < first) {
        return TCL_OK;
    }
    int w, h;
    LastSize(imgPtr, &w, &h);
    // The current picture may lie in the range about to be freed, so the pointer is cleared first;
    // FirstFrameAfterEdit sets it again.
    imgPtr->picture = nullptr;
    Kez_ChainLink *before;
    DeleteRange(imgPtr, first, last, &before);
    return FirstFrameAfterEdit(imgPtr, w, h);
}

int ListLengthOp(PictImage *imgPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp,
                     Tcl_NewWideIntObj(Kez_Chain_GetLength(imgPtr->chain)));
    return TCL_OK;
}

// Wraps at the end: with 3 frames, index 2 is followed by 0.
int ListNextOp(PictImage *imgPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    int n = (int)Kez_Chain_GetLength(imgPtr->chain);
    int index = imgPtr->index + 1;
    if (index >= n) {
        index = 0;
    }
    ShowFrame(imgPtr, index);
    return TCL_OK;
}

int ListPreviousOp(PictImage *imgPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    int n = (int)Kez_Chain_GetLength(imgPtr->chain);
    int index = imgPtr->index - 1;
    if (index < 0) {
        // Going back from frame 0 leads to the last one, index 2 of 3. An empty list stays at
        // index 0.
        index = (n > 0) ? n - 1 : 0;
    }
    ShowFrame(imgPtr, index);
    return TCL_OK;
}

// Replaces the inclusive range by clones of the named images, of which there may be more or fewer
// than the frames removed; with no names it only deletes.
int ListReplaceOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    int first, last;
    if (GetFrameIndex(interp, imgPtr, objv[3], &first) != TCL_OK ||
        GetFrameIndex(interp, imgPtr, objv[4], &last) != TCL_OK) {
        return TCL_ERROR;
    }
    if (last < first) {
        return TCL_OK;
    }
    // The names are read first: a bad one changes nothing.
    int result = TCL_OK;
    // Holds the clones until all of them exist. On failure they are freed with this chain and the
    // image's own list has not been touched.
    Kez_Chain *copies = Kez_Chain_Create();
    for (int i = 5; i < objc; i++) {
        Kez_Picture src;
        if (Kez_GetPictureFromObj(interp, objv[i], &src) != TCL_OK) {
            result = TCL_ERROR;
            break;
        }
        Kez_Picture copy = Kez_ClonePictureOrNull(src);
        if (copy == nullptr) {
            Kez_PictureMemoryError(interp, src->width, src->height);
            result = TCL_ERROR;
            break;
        }
        Kez_Chain_Append(copies, copy);
    }
    if (result != TCL_OK) {
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(copies); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            Kez_FreePicture((Kez_Picture)Kez_Chain_GetValue(l));
        }
        Kez_Chain_Destroy(copies);
        return result;
    }
    int w, h;
    LastSize(imgPtr, &w, &h);
    imgPtr->picture = nullptr;
    Kez_ChainLink *before;
    Kez_ChainLink *after = DeleteRange(imgPtr, first, last, &before);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(copies); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        Kez_ChainLink *link = Kez_Chain_NewLink();
        Kez_Chain_SetValue(link, Kez_Chain_GetValue(l));
        // The first clone goes after the link before the range, or else before the link after it;
        // with neither, the list is empty and it becomes the only link. Replacing 0..1 of A B C by
        // X Y puts X before C, then Y after X, giving X Y C.
        if (before != nullptr) {
            Kez_Chain_LinkAfter(imgPtr->chain, link, before);
        } else if (after != nullptr) {
            Kez_Chain_LinkBefore(imgPtr->chain, link, after);
        } else {
            Kez_Chain_LinkAfter(imgPtr->chain, link, nullptr);
        }
        // Later clones follow the one just inserted, which keeps them in the order of the
        // arguments.
        before = link;
    }
    // The pictures now belong to the image's chain, so only the temporary chain is destroyed and
    // they are not freed.
    Kez_Chain_Destroy(copies);
    FirstFrameAfterEdit(imgPtr, w, h);
    return result;
}

// Shows the next frame, wrapping to 0, and schedules itself again, so the animation runs until
// ListStopOp or KezPictCancelTimers deletes the timer.
void ListTimerProc(ClientData clientData)
{
    PictImage *imgPtr = (PictImage *)clientData;
    // The timer has fired and its token is dead; it must not be handed to Tcl_DeleteTimerHandler
    // by anything that runs before the new one is stored.
    imgPtr->timerToken = nullptr;
    int n = (int)Kez_Chain_GetLength(imgPtr->chain);
    int index = imgPtr->index + 1;
    if (index >= n) {
        index = 0;
    }
    ShowFrame(imgPtr, index);
    int delay = imgPtr->interval;
    // An interval of 1 or more overrides the picture's delay. With interval 0 and a picture delay
    // of 100, the frame stays for 100 milliseconds; with interval 40 it stays for 40.
    if (delay < 1) {
        delay = (imgPtr->picture != nullptr) ? imgPtr->picture->delay : 0;
    }
    imgPtr->timerToken =
        Tcl_CreateTimerHandler(std::max(delay, 0), ListTimerProc, imgPtr);
}

int ListStartOp(PictImage *imgPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    // Starting a list that already plays does nothing; a second timer would overwrite the token of
    // the first, which could then no longer be stopped.
    if (imgPtr->timerToken == nullptr) {
        int delay = (imgPtr->picture != nullptr) ? imgPtr->picture->delay : 0;
        imgPtr->timerToken =
            Tcl_CreateTimerHandler(std::max(delay, 0), ListTimerProc, imgPtr);
    }
    return TCL_OK;
}

int ListStopOp(PictImage *imgPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    if (imgPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(imgPtr->timerToken);
        imgPtr->timerToken = nullptr;
    }
    return TCL_OK;
}

// Must stay sorted by name for the binary search. The number after the name is the shortest
// abbreviation accepted: "delay" and "delete" differ only at their fourth letter, "start" and
// "stop" at their third. The two numbers after the procedure bound objc, with 0 for no upper
// limit.
const Kez_OpSpec listOps[] = {
    {"append", 2, (Kez_Op)ListAppendOp, 3, 0, "?image...?"},
    {"current", 1, (Kez_Op)ListCurrentOp, 3, 4, "?index?"},
    {"delay", 4, (Kez_Op)ListDelayOp, 3, 4, "?milliseconds?"},
    {"delete", 4, (Kez_Op)ListDeleteOp, 4, 5, "first ?last?"},
    {"length", 1, (Kez_Op)ListLengthOp, 3, 3, ""},
    {"next", 1, (Kez_Op)ListNextOp, 3, 3, ""},
    {"previous", 1, (Kez_Op)ListPreviousOp, 3, 3, ""},
    {"replace", 1, (Kez_Op)ListReplaceOp, 5, 0, "first last ?image...?"},
    {"start", 3, (Kez_Op)ListStartOp, 3, 3, ""},
    {"stop", 3, (Kez_Op)ListStopOp, 3, 3, ""},
};

} // namespace

int KezPictListOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    Kez_Op proc = Kez_GetOpFromObj(interp, sizeof(listOps) / sizeof(listOps[0]),
                                   listOps, 2, objc, objv,
                                   KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // The table stores the procedures as Kez_Op; they must be cast back to their real type before
    // the call.
    return ((PictOpProc *)proc)(imgPtr, interp, objc, objv);
}

// ---------------------------------------------------------------------------
// Transitions
// ---------------------------------------------------------------------------

namespace {

// Stores the direction as an int at OFFSET in the record. Only a single letter is accepted, so "n"
// works and "north" is an error. As -1 stands for no match, no KEZ_WIPE_ value may be negative.
int ParseDirection(ClientData, Tcl_Interp *interp, const char *,
                   Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *s = Tcl_GetString(objPtr);
    int dir = -1;
    if (s[0] != '\0' && s[1] == '\0') {
        switch (s[0]) {
        case 'n':
            dir = KEZ_WIPE_NORTH;
            break;
        case 'e':
            dir = KEZ_WIPE_EAST;
            break;
        case 's':
            dir = KEZ_WIPE_SOUTH;
            break;
        case 'w':
            dir = KEZ_WIPE_WEST;
            break;
        }
    }
    if (dir < 0) {
        Tcl_AppendResult(interp, "unknown direction \"", s,
                         "\": should be n, s, e, or w.", (char *)NULL);
        return TCL_ERROR;
    }
    *(int *)(record + offset) = dir;
    return TCL_OK;
}

Kez_SwitchCustom directionSwitch = {ParseDirection, nullptr, nullptr,
                                    nullptr};

// The offsets make the parser write straight into a PictTransition; -goto sets the step to start
// from. The positive type of -steps matters, as Fraction divides by it.
Kez_SwitchSpec wipeSwitches[] = {
    {KEZ_SWITCH_INT_NNEG, "-delay", "milliseconds", nullptr,
     offsetof(PictTransition, delay), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-direction", "n|s|e|w", nullptr,
     offsetof(PictTransition, direction), 0, 0, &directionSwitch},
    {KEZ_SWITCH_INT_NNEG, "-goto", "step", nullptr,
     offsetof(PictTransition, step), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-scale", "linear|logarithmic", nullptr,
     offsetof(PictTransition, scale), 0, 0, &kezPictScaleSwitch},
    {KEZ_SWITCH_INT_POS, "-steps", "numSteps", nullptr,
     offsetof(PictTransition, numSteps), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-variable", "varName", nullptr,
     offsetof(PictTransition, varNameObj), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Shared by dissolve and crossfade: the wipe's switches without -direction.
Kez_SwitchSpec fadeSwitches[] = {
    {KEZ_SWITCH_INT_NNEG, "-delay", "milliseconds", nullptr,
     offsetof(PictTransition, delay), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-goto", "step", nullptr,
     offsetof(PictTransition, step), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-scale", "linear|logarithmic", nullptr,
     offsetof(PictTransition, scale), 0, 0, &kezPictScaleSwitch},
    {KEZ_SWITCH_INT_POS, "-steps", "numSteps", nullptr,
     offsetof(PictTransition, numSteps), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-variable", "varName", nullptr,
     offsetof(PictTransition, varNameObj), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Progress from 0 to 1, capped for a step beyond the last. The logarithmic scale keeps both ends
// but moves faster at first: step 5 of 10 gives log10(5.5), about 0.74, where the linear scale
// gives 0.5.
double Fraction(PictTransition *tPtr)
{
    double f = (double)tPtr->step / tPtr->numSteps;
    if (f > 1.0) {
        f = 1.0;
    }
    if (tPtr->scale == 1) {
        f = log10(9.0 * f + 1.0);
    }
    return f;
}

// Fills the result with what the dissolve starts from. Later steps only copy pixels of TO over it,
// so this must come before the first DrawStep.
void DissolveStart(PictTransition *tPtr)
{
    if (tPtr->from != nullptr) {
        Kez_CopyPictures(tPtr->result, tPtr->from);
    } else {
        Kez_BlankPicture(tPtr->result, tPtr->fromColor);
    }
}

// Draws the state for the current step into the result. Wipe and crossfade compute it afresh from
// the two sources, while a dissolve adds to what earlier steps left there.
void DrawStep(PictTransition *tPtr)
{
    double fraction = Fraction(tPtr);
    switch (tPtr->kind) {
    case WIPE:
        // The wipe's last band stays one column short of the end.
        if (fraction >= 1.0) {
            Kez_CopyPictures(tPtr->result, tPtr->to);
        } else {
            Kez_WipePictures(tPtr->result, tPtr->from, tPtr->to,
                             tPtr->direction, fraction);
        }
        break;
    case DISSOLVE: {
        // POSITION is the pseudo-random sequence's state, NUMDONE the
        // pixels already copied.
        long target = (long)(tPtr->numPixels * fraction);
        if (target < tPtr->numDone) {
            DissolveStart(tPtr);
            tPtr->position = 1;
            tPtr->numDone = 0;
        }
        // Only the pixels that are new since the last step are copied. For 100 pixels in 10 linear
        // steps, step 5 has target 50 and numDone 40, so count is 10. A position of 0 means the
        // sequence has run out.
        if (target > tPtr->numDone && tPtr->position != 0) {
            long count = target - tPtr->numDone;
            tPtr->position = Kez_Dissolve2(tPtr->result, tPtr->to,
                                           tPtr->position,
                                           tPtr->position + count - 1);
            tPtr->numDone = target;
        }
        // The last step copies the whole picture, so the end result does not depend on how far the
        // sequence got.
        if (fraction >= 1.0) {
            Kez_CopyPictures(tPtr->result, tPtr->to);
        }
        break;
    }
    default:
        // StartTransition refuses two colours, so at least one side is a picture here, and the
        // last branch can rely on TO.
        if (tPtr->from != nullptr && tPtr->to != nullptr) {
            Kez_CrossFadePictures(tPtr->result, tPtr->from, tPtr->to,
                                  fraction);
        } else if (tPtr->from != nullptr) {
            Kez_FadeToColor(tPtr->result, tPtr->from, &tPtr->toColor,
                            fraction);
        } else {
            Kez_FadeFromColor(tPtr->result, tPtr->to, &tPtr->fromColor,
                              fraction);
        }
        break;
    }
}

// Ends TPTR: the image is no longer busy, and the -variable is set last,
// when nothing of the transition is touched any more.
void EndTransition(PictTransition *tPtr)
{
    PictImage *imgPtr = tPtr->imgPtr;
    imgPtr->flags &= ~PICT_BUSY;
    imgPtr->transition = nullptr;
    Tcl_Interp *interp = tPtr->interp;
    Tcl_Obj *varNameObj = tPtr->varNameObj;
    // The name is taken out of the record so that FreeTransition does not release it; its
    // reference is dropped below.
    tPtr->varNameObj = nullptr;
    tPtr->timerToken = nullptr;
    FreeTransition(tPtr);
    if (varNameObj != nullptr) {
        // Setting the variable can run traces, and those may start a new transition on this image
        // or delete the interpreter. The interpreter is therefore preserved until the call
        // returns.
        Tcl_Preserve(interp);
        Tcl_ObjSetVar2(interp, varNameObj, nullptr, Tcl_NewIntObj(1),
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
        Tcl_Release(interp);
        Tcl_DecrRefCount(varNameObj);
    }
}

// Advances by one step and draws it, or ends the transition. With 10 steps, a wipe draws step 1 at
// the start and steps 2 to 10 here; the next tick reaches 11 and ends it, so the -variable is set
// one delay after the last drawing.
void TransitionTimerProc(ClientData clientData)
{
    PictTransition *tPtr = (PictTransition *)clientData;
    PictImage *imgPtr = tPtr->imgPtr;
    tPtr->timerToken = nullptr;
    tPtr->step++;
    // The result frame replaced, or resized by another operation: the
    // transition has nothing left to draw into.
    Kez_Picture current = KezPictCurrent(imgPtr);
    // The clones keep the size the transition began with, which makes either of them a fair
    // measure for the result.
    Kez_Picture ref = (tPtr->from != nullptr) ? tPtr->from : tPtr->to;
    // The order matters: resultGone and the comparison come before the result's size is read, as
    // it may be freed. Comparing addresses alone is not enough, since a new picture can get the
    // old address.
    if (tPtr->resultGone || current != tPtr->result ||
        tPtr->result->width != ref->width ||
        tPtr->result->height != ref->height ||
        tPtr->step > tPtr->numSteps) {
        EndTransition(tPtr);
        return;
    }
    DrawStep(tPtr);
    Kez_NotifyImageChanged(imgPtr);
    tPtr->timerToken =
        Tcl_CreateTimerHandler(tPtr->delay, TransitionTimerProc, tPtr);
}

// Common start of the three transitions: parses the arguments, clones the sources, draws the first
// step and makes the result the current frame. Errors are all found before the image is changed.
int StartTransition(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv, int kind)
{
    const char *name = (imgPtr->name != nullptr) ? imgPtr->name : "";
    if (imgPtr->flags & PICT_BUSY) {
        if (kind == CROSSFADE) {
            Tcl_AppendResult(interp, "what? image \"", name, "\" is busy.",
                             (char *)NULL);
        } else {
            if (kind == DISSOLVE) {
                Kez_Warn("image is busy\n");
            }
            Tcl_AppendResult(interp, "image \"", name, "\" is busy.",
                             (char *)NULL);
        }
        return TCL_ERROR;
    }
    PictTransition tr;
    memset(&tr, 0, sizeof(tr));
    tr.imgPtr = imgPtr;
    tr.interp = interp;
    tr.kind = kind;
    tr.fromColor.u32 = 0xFFFFFFFF;
    tr.toColor.u32 = 0xFF000000;
    tr.direction = KEZ_WIPE_EAST;
    tr.numSteps = 10;
    // A dissolve first shows its starting picture unaltered; the other kinds begin one step in.
    // The -goto switch overrides this.
    tr.step = (kind == DISSOLVE) ? 0 : 1;
    Kez_Picture from = nullptr, to = nullptr;
    if (kind == WIPE) {
        if (Kez_GetPictureFromObj(interp, objv[2], &from) != TCL_OK ||
            Kez_GetPictureFromObj(interp, objv[3], &to) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        // A colour is tried first and without an error message, so a word that parses as a colour
        // is never looked up as an image. FROM or TO staying NULL is what marks a colour from here
        // on.
        if (Kez_GetPixelFromObj(nullptr, objv[2], &tr.fromColor) != TCL_OK &&
            Kez_GetPictureFromObj(interp, objv[2], &from) != TCL_OK) {
            return TCL_ERROR;
        }
        if (Kez_GetPixelFromObj(nullptr, objv[3], &tr.toColor) != TCL_OK &&
            Kez_GetPictureFromObj(interp, objv[3], &to) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Kez_SwitchSpec *specs = (kind == WIPE) ? wipeSwitches : fadeSwitches;
    if (Kez_ParseSwitches(interp, specs, objc - 4, objv + 4, &tr, 0) < 0) {
        Kez_FreeSwitches(specs, &tr, 0);
        return TCL_ERROR;
    }
    // The variable's name is kept past the release of the switches.
    Tcl_Obj *varNameObj = tr.varNameObj;
    if (varNameObj != nullptr) {
        Tcl_IncrRefCount(varNameObj);
    }
    Kez_FreeSwitches(specs, &tr, 0);
    tr.varNameObj = varNameObj;
    // For errors after the switches are parsed: releases the reference taken on the variable's
    // name.
    auto fail = [&]() {
        if (tr.varNameObj != nullptr) {
            Tcl_DecrRefCount(tr.varNameObj);
        }
        return TCL_ERROR;
    };
    Kez_Picture current = KezPictCurrent(imgPtr);
    if (from != nullptr && from == current) {
        if (kind == DISSOLVE) {
            Tcl_AppendResult(interp, "\"from\" picture can not be \"", name,
                             "\".", (char *)NULL);
        } else {
            Tcl_AppendResult(interp, "from picture can not be \"", name,
                             "\"", (char *)NULL);
        }
        return fail();
    }
    if (to != nullptr && to == current) {
        if (kind == DISSOLVE) {
            Tcl_AppendResult(interp, "\"to\" picture can not be \"", name,
                             "\".", (char *)NULL);
        } else {
            Tcl_AppendResult(interp, "to picture can not be \"", name, "\"",
                             (char *)NULL);
        }
        return fail();
    }
    if (from == nullptr && to == nullptr) {
        Tcl_AppendResult(interp,
                         (kind == DISSOLVE) ? "either \"from\" or \"to\" must "
                                            : "either from or to must ",
                         "be a picture image.", (char *)NULL);
        return fail();
    }
    if (from != nullptr && to != nullptr &&
        (from->width != to->width || from->height != to->height)) {
        Tcl_AppendResult(interp, "from and to picture ",
                         "must be the same size.", (char *)NULL);
        return fail();
    }
    // Never NULL after the checks above, and when both pictures exist they have the same size.
    Kez_Picture ref = (from != nullptr) ? from : to;
    // Two or three pictures of the frame's size: when memory for one runs
    // out, nothing has changed.
    {
        KezPictMayFail mayFail;
        tr.from = (from != nullptr) ? Kez_ClonePicture(from) : nullptr;
        tr.to = (to != nullptr) ? Kez_ClonePicture(to) : nullptr;
        if (kind == DISSOLVE && tr.to == nullptr && !mayFail.Failed()) {
            // Dissolving to a colour: the pixels come from a picture of it.
            tr.to = Kez_CreatePicture(ref->width, ref->height);
            if (tr.to != nullptr) {
                Kez_BlankPicture(tr.to, tr.toColor);
            }
        }
        tr.result = mayFail.Failed()
                        ? nullptr
                        : Kez_CreatePicture(ref->width, ref->height);
        if (mayFail.Failed()) {
            // Any of the three may have been made before memory ran out, so each is freed if it
            // exists.
            Kez_Picture made[3] = {tr.from, tr.to, tr.result};
            for (Kez_Picture p : made) {
                if (p != nullptr) {
                    Kez_FreePicture(p);
                }
            }
            mayFail.Error(interp);
            return fail();
        }
    }
    // With -steps 10, -goto 15 becomes 10. A dissolve keeps its step: Fraction caps the progress
    // at 1, so the finished picture is drawn and the next tick ends it.
    if (kind != DISSOLVE && tr.step > tr.numSteps) {
        tr.step = tr.numSteps;
    }
    if (kind == DISSOLVE) {
        tr.numPixels = (long)ref->width * ref->height;
        tr.position = 1;
        DissolveStart(&tr);
    }
    // The timer outlives this call, so it needs a copy on the heap. Nothing after this point
    // returns an error.
    PictTransition *tPtr =
        (PictTransition *)Kez_AssertMalloc(sizeof(PictTransition));
    *tPtr = tr;
    // The step is drawn before the result becomes the current frame, so the image never shows an
    // undrawn picture.
    DrawStep(tPtr);
    KezPictSetCurrentFrame(imgPtr, tPtr->result);
    Kez_NotifyImageChanged(imgPtr);
    if (tPtr->delay >= 1) {
        imgPtr->flags |= PICT_BUSY;
        imgPtr->transition = tPtr;
        tPtr->timerToken =
            Tcl_CreateTimerHandler(tPtr->delay, TransitionTimerProc, tPtr);
    } else {
        // Without a delay the one step is the whole operation: -goto 5 -steps 10 leaves a
        // half-finished picture in the image. The result stays, as the image has it now.
        FreeTransition(tPtr);
    }
    return TCL_OK;
}

} // namespace

// Both sources must be picture images; a colour is not accepted for a wipe.
int KezPictWipeOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    return StartTransition(imgPtr, interp, objc, objv, WIPE);
}

// Either source may be a colour, but not both.
int KezPictDissolveOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    return StartTransition(imgPtr, interp, objc, objv, DISSOLVE);
}

// Takes colours like a dissolve. With one of them a colour, DrawStep fades to or from it instead
// of blending two pictures.
int KezPictCrossFadeOp(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv)
{
    return StartTransition(imgPtr, interp, objc, objv, CROSSFADE);
}
