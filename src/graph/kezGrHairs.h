/*
 * kezGrHairs.h --
 *
 *	Crosshairs of a plotting widget: two lines across the plot area drawn
 *	straight onto the window with an exclusive-or GC, so that drawing them
 *	again erases them.  The graph's redraw and the legend take them off
 *	around every copy to the window and put them back afterwards.
 */

#ifndef KEZ_GR_HAIRS_H
#define KEZ_GR_HAIRS_H

#include "kezGraph.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of Kez_Crosshairs. */
#define KEZ_XHAIRS_HIDDEN 0x1
#define KEZ_XHAIRS_DRAWN  0x40

struct Kez_Crosshairs {
    int flags;
    int x, y;                   /* Hot spot in window coordinates. */
    int lineWidth;
    Kez_Dashes dashes;
    XSegment segArr[2];         /* Vertical, then horizontal. */
    XColor *colorPtr;
    GC gc;                      /* Private, exclusive-or. */
};

int Kez_CreateCrosshairs(Kez_Graph *graphPtr);
void Kez_DestroyCrosshairs(Kez_Graph *graphPtr);
void Kez_ConfigureCrosshairs(Kez_Graph *graphPtr);
void Kez_EnableCrosshairs(Kez_Graph *graphPtr);
void Kez_DisableCrosshairs(Kez_Graph *graphPtr);
void Kez_UpdateCrosshairs(Kez_Graph *graphPtr);
int Kez_CrosshairsOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_GR_HAIRS_H */
