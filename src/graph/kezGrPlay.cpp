/*
 * kezGrPlay.cpp --
 *
 *	The playback range of a plotting widget and its region operation.
 *	Line and strip elements ask Kez_PlaybackShows for every data index
 *	they draw, print, label or search.
 */

#include <stddef.h>

#include "kez.h"
#include "kezGrElem.h"
#include "kezGrPlay.h"
#include "kezOp.h"

namespace {

// The defaults are never applied: a new range starts from the values set
// at creation unless the option database gives others.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BOOLEAN, "-enable", "enable", "enable", "0",
     offsetof(Kez_Playback, enabled), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_INT, "-from", "from", "From", "-1", offsetof(Kez_Playback, from),
     KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_INT, "-to", "to", "To", "-1", offsetof(Kez_Playback, to),
     KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Orders the two ends, so a script may give them either way round: -from 20 -to 5 gives first 5
// and last 20. Kez_PlaybackShows reads only first and last, so this must run after a change of
// from or to.
void ComputeRange(Kez_Playback *playPtr)
{
    playPtr->first = (playPtr->from < playPtr->to) ? playPtr->from : playPtr->to;
    playPtr->last = (playPtr->from > playPtr->to) ? playPtr->from : playPtr->to;
    // A range wholly below zero, such as -7 to -3, ends at -1, so no index from 0 up falls inside
    // it.
    if (playPtr->last < 0) {
        playPtr->last = -1;
    }
}

// The table holds the handlers cast to Kez_Op, and Kez_GraphRegionOp casts them back to this type
// before the call, so each handler must have exactly this signature.
typedef int (PlayOpProc)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);

int CgetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin, configSpecs,
                                     reinterpret_cast<char *>(graphPtr->play),
                                     objv[3], 0);
}

// A failing option keeps the ones before it applied, but the range is
// recomputed only after a configure that succeeds.
int ConfigureOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *record = reinterpret_cast<char *>(graphPtr->play);
    // Three words list the options, four describe the one named in objv[3], and more are read as
    // option and value pairs.
    if (objc == 3) {
        return Kez_ConfigureInfoFromObj(interp, graphPtr->tkwin, configSpecs,
                                        record, nullptr, 0);
    }
    if (objc == 4) {
        return Kez_ConfigureInfoFromObj(interp, graphPtr->tkwin, configSpecs,
                                        record, objv[3], 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, configSpecs,
                                   objc - 3, objv + 3, record,
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    ComputeRange(graphPtr->play);
    graphPtr->flags |= CACHE_DIRTY | REDRAW_WORLD;
    Kez_EventuallyRedrawGraph(graphPtr);
    return TCL_OK;
}

// Finds the largest point count among the displayed elements, 0 when there are none. The playback
// range plays no part: elements of 100 and 40 points and a hidden one of 250 give 100.
int MaxpointsOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *)
{
    int maxPoints = 0;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->elements.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(link));
        if (elemPtr->flags & KEZ_ELEM_HIDDEN) {
            continue;
        }
        int n = NUMBEROFPOINTS(elemPtr);
        if (n > maxPoints) {
            maxPoints = n;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(maxPoints));
    return TCL_OK;
}

// Kept in alphabetical order, which the binary search in Kez_GraphRegionOp needs. cget and
// configure share their first letter, so they need two characters to be told apart; maxpoints
// needs one. The counts after the handler bound the words of the whole command, 0 meaning no upper
// bound.
const Kez_OpSpec playOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 4, 4, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 3, 0,
     "?options...?"},
    {"maxpoints", 1, reinterpret_cast<Kez_Op>(MaxpointsOp), 3, 3, ""},
};

} // namespace

/*
 * Makes the graph's playback range: both ends -1, disabled, then the
 * option database.  Returns 1 (message in the interpreter) when the
 * configuration fails, else 0.
 */
extern "C" int
Kez_CreatePlayback(Kez_Graph *graphPtr)
{
    auto *playPtr =
        static_cast<Kez_Playback *>(Kez_AssertCalloc(1, sizeof(Kez_Playback)));
    // Zero is a valid data index, so the ends cannot be left as the zeroed record has them.
    playPtr->from = playPtr->to = -1;
    // Attached before the configuration, so that after a failure the graph still holds the record
    // and Kez_DestroyPlayback can free it.
    graphPtr->play = playPtr;
    if (Kez_ConfigureWidgetFromObj(graphPtr->interp, graphPtr->tkwin,
                                   configSpecs, 0, nullptr,
                                   reinterpret_cast<char *>(playPtr),
                                   0) != TCL_OK) {
        return 1;
    }
    ComputeRange(playPtr);
    return 0;
}

// The options are released while the record still exists, and the pointer is cleared so that a
// second call returns at once.
extern "C" void
Kez_DestroyPlayback(Kez_Graph *graphPtr)
{
    if (graphPtr->play == nullptr) {
        return;
    }
    Kez_FreeOptions(configSpecs, reinterpret_cast<char *>(graphPtr->play),
                    graphPtr->display, 0);
    Kez_Free(graphPtr->play);
    graphPtr->play = nullptr;
}

/* The widget operation "pathName region op ?arg ...?". */
extern "C" int
Kez_GraphRegionOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    if (graphPtr->play == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "the graph has no playback range", -1));
        return TCL_ERROR;
    }
    auto *proc = reinterpret_cast<PlayOpProc *>(Kez_GetOpFromObj(
        interp, sizeof(playOps) / sizeof(playOps[0]), playOps, 2, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(graphPtr, interp, objc, objv);
}

// Both ends are included: a range of 5 to 20 shows 16 indices. A graph with no range, or a
// disabled one, shows every index.
extern "C" int
Kez_PlaybackShows(Kez_Graph *graphPtr, int index)
{
    const Kez_Playback *playPtr = graphPtr->play;
    if (playPtr == nullptr || !playPtr->enabled) {
        return 1;
    }
    return index >= playPtr->first && index <= playPtr->last;
}

namespace {

// The constructor of the static object runs when the program or library is loaded, so the hooks
// are filled without an explicit call.
struct FillPlayHooks {
    FillPlayHooks()
    {
        kezGraphHooks.createPlayback = Kez_CreatePlayback;
        kezGraphHooks.destroyPlayback = Kez_DestroyPlayback;
        kezGraphHooks.regionOp = Kez_GraphRegionOp;
    }
} fillPlayHooks;

} // namespace
