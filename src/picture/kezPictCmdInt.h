// kezPictCmdInt.h --
//
// The picture image's master record, shared by the image type and its
// instance operations (kezPictCmd.cpp), the frame lists and transitions
// (kezPictFrames.cpp) and the snapshots (kezPhoto.cpp).

#ifndef KEZ_PICT_CMD_INT_H
#define KEZ_PICT_CMD_INT_H

#include <tcl.h>
#include <tk.h>

#include "kezHash.h"
#include "kezSwitch.h"
#include "kezPictImage.h"

// Source kinds (low 4 bits of the flags) and option bits.
#define PICT_SOURCE_FILE   0x1
#define PICT_SOURCE_IMAGE  0x2
#define PICT_SOURCE_WINDOW 0x4
#define PICT_SOURCE_DATA   0x8
#define PICT_SOURCE_MASK   0xF
#define PICT_MAXPECT       0x200
#define PICT_DITHER        0x400
#define PICT_SHARPEN       0x1000
#define PICT_BUSY          0x2000
#define PICT_RAISE         0x4000
#define PICT_NOTIFY_IDLE   0x8000  // a change notice waits for idle time

struct PictTransition;

struct PictImage {
    Tk_ImageMaster imgToken;
    Tcl_Interp *interp;
    Display *display;
    Colormap colormap;
    Tcl_Command cmdToken;
    int flags;
    Kez_Chain *chain;
    Kez_Picture picture;
    float angle;
    int reqWidth, reqHeight;
    Kez_ResampleFilter filter;
    float gamma;
    char *name;
    int index;
    Tcl_TimerToken timerToken;
    int interval;
    Kez_PictFormat *fmtPtr;
    Kez_HashTable instTable;
    // The running timed transition, so that deleting the image or
    // replacing its result frame can stop it.
    PictTransition *transition;
    int deleted;
};

typedef int (PictOpProc)(PictImage *imgPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);

// The frame at the current index (or NULL), also stored as the current
// picture.
Kez_Picture KezPictCurrent(PictImage *imgPtr);
// Makes PICTURE the frame at the current index (appending when there is
// none); the image owns it.
void KezPictSetCurrentFrame(PictImage *imgPtr, Kez_Picture picture);
// Frees a picture leaving the frame list, stopping a transition drawing
// into it.
void KezPictDropPicture(PictImage *imgPtr, Kez_Picture picture);
void KezPictCancelTimers(PictImage *imgPtr);
// Forgets the pixmaps in which instances keep the shown picture.
void KezPictDropCaches(PictImage *imgPtr);
void KezPictEnsureFrame(PictImage *imgPtr, int width, int height);

int KezPictListOp(PictImage *, Tcl_Interp *, int, Tcl_Obj *const *);
int KezPictWipeOp(PictImage *, Tcl_Interp *, int, Tcl_Obj *const *);
int KezPictDissolveOp(PictImage *, Tcl_Interp *, int, Tcl_Obj *const *);
int KezPictCrossFadeOp(PictImage *, Tcl_Interp *, int, Tcl_Obj *const *);
int KezPictSnapOp(PictImage *, Tcl_Interp *, int, Tcl_Obj *const *);
// The Tk window named WORD when it holds one of the plotting widgets and
// their snapshot hook is in, else NULL.  Such a window can be snapped by
// drawing it into a pixmap.
Tk_Window KezPictGraphWindow(Tcl_Interp *interp, const char *word);

// Checks a script's size against 1..32767: "bad WHAT \"value\"".
int KezPictCheckSize(Tcl_Interp *interp, const char *what, Tcl_Obj *objPtr,
                     long value);

// Checks a computed size against 1..32767: "bad width \"W\"" or
// "bad height \"H\"".
int KezPictCheckDimensions(Tcl_Interp *interp, int w, int h);

// The switches of resample and snap.
struct KezPictResampleSwitches {
    Kez_ResampleFilter filter, hFilter, vFilter;
    Kez_PictRegion from;
    int width, height;
    int flags;
};

// The filters of a resampling from FROMWIDTH x FROMHEIGHT to W x H: the
// -hfilter or -vfilter given, else -filter, else one that suits enlarging
// or reducing.
void KezPictChooseFilters(const KezPictResampleSwitches *swPtr, int fromWidth,
                          int fromHeight, int w, int h,
                          Kez_ResampleFilter *hfPtr, Kez_ResampleFilter *vfPtr);

extern Kez_SwitchCustom kezPictBBoxSwitch;
extern Kez_SwitchCustom kezPictFilterSwitch;
extern Kez_SwitchCustom kezPictPixelsSwitch;
// linear, or logarithmic (abbreviated to 3 letters or more): 0 or 1.
extern Kez_SwitchCustom kezPictScaleSwitch;

#endif
