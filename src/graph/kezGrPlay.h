/*
 * kezGrPlay.h --
 *
 *	The playback range of a plotting widget: a window of data indices
 *	outside which line and strip elements draw, print, label and search
 *	nothing while the range is enabled.  Scripts set it through the
 *	widget's region operation.
 */

#ifndef KEZ_GR_PLAY_H
#define KEZ_GR_PLAY_H

#include <tcl.h>

#include "kezGraph.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Kez_Playback {
    int enabled;                /* -enable */
    int from;                   /* -from: one end, a data index */
    int to;                     /* -to: the other end */
    int first;                  /* min(from, to) */
    int last;                   /* max(from, to), or -1 when negative */
};

/* Makes the graph's range from the option database; 1 on failure (the
 * message in the graph's interpreter), else 0. */
int Kez_CreatePlayback(Kez_Graph *graphPtr);
void Kez_DestroyPlayback(Kez_Graph *graphPtr);
/* The region operation; OBJV[2] is the operation word. */
int Kez_GraphRegionOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv);

/* 0 when the enabled range hides data index INDEX, else 1. */
int Kez_PlaybackShows(Kez_Graph *graphPtr, int index);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_GR_PLAY_H */
