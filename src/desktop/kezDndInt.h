/*
 * kezDndInt.h --
 *
 *	What the two drag-and-drop units share with their tests and fuzz
 *	targets: the handling of the bytes that arrive from another
 *	application (the target and formats properties, the chunks of a
 *	transfer and their acknowledgements, the older command's target
 *	property), kept apart from the X requests so that it runs without a
 *	display.
 */

#ifndef KEZ_DND_INT_H
#define KEZ_DND_INT_H

#include <X11/Xlib.h>
#include <stddef.h>
#include <tcl.h>

#include "kezHash.h"

/* Transfer states. */
#define KEZ_DND_WAITING (-2)
#define KEZ_DND_COMPLETE 1
#define KEZ_DND_FAILED (-1)

/* One transfer: a drop being handled (target) or a pull being answered
 * (source).  The buffer holds the bytes as they travel (UTF-8). */
struct KezDndTransfer {
    Tcl_DString dString;
    unsigned long peerWindow;
    void *display;
    unsigned long commAtom;
    long packetSize;
    Tcl_TimerToken timerToken;
    int status;
    unsigned int timestamp;
    size_t offset;
    int pullFailed;             /* Target: a pull of this drop failed. */
};

void KezDnd_InitTransfer(KezDndTransfer *tPtr, long packetSize);

/* A root coordinate plus an offset, in 64 bits, held to +-2^30: the
 * anchor and clamping arithmetic that follows cannot overflow, and any
 * point that far off the screen puts a token at the same edge. */
inline int KezDnd_ShiftPoint(int v, long long offset)
{
    const long long limit = 1LL << 30;
    long long sum = v + offset;
    return (int)((sum < -limit) ? -limit : (sum > limit) ? limit : sum);
}

/* Text of a property of type STRING, format 8: its bytes up to the first
 * NUL decoded from UTF-8.  Returns 0 (and an empty text) for any other
 * type or format. */
int KezDnd_PropertyText(int isString, int format, const unsigned char *bytes,
                        unsigned long numBytes, Tcl_DString *textPtr);

/* Reads a target property's text: -1 when malformed (message in interp),
 * else the number of matched formats, appended as list elements to
 * MATCHPTR.  With ALLOWFORMATS (null-terminated) the target's formats are
 * matched against it, else against the keys of GETDATATABLE. */
int KezDnd_MatchTargetText(Tcl_Interp *interp, const char *text,
                           char **allowFormats, Kez_HashTable *getDataTable,
                           int *flagsPtr, Tcl_DString *matchPtr);

/* Target: takes one chunk; returns the transfer's new status. */
int KezDnd_TargetChunk(KezDndTransfer *tPtr, int isString, int format,
                       const unsigned char *bytes, unsigned long numBytes);

/* The received value as a Tcl string. */
void KezDnd_TransferValue(KezDndTransfer *tPtr, Tcl_DString *valuePtr);

/* Source: the bytes of the next chunk (from the offset, at most the packet
 * size), advancing the offset. */
void KezDnd_NextChunk(KezDndTransfer *tPtr, const char **bytesPtr,
                      size_t *numBytesPtr);

/* Source: takes an acknowledgement; returns the new status and, while the
 * transfer goes on or completes, sets the chunk to write next (empty at
 * the end). */
int KezDnd_SourceAck(KezDndTransfer *tPtr, int isString, int format,
                     const unsigned char *bytes, unsigned long numBytes,
                     const char **chunkPtr, size_t *chunkLenPtr);

/* One window of the tree searched for targets during a drag, filled
 * lazily: rectangle in root coordinates, children topmost first. */
struct KezDndWinInfo {
    Window window;
    bool initialized;
    int x1, y1, x2, y2;
    KezDndWinInfo *parent;
    KezDndWinInfo *firstChild;
    KezDndWinInfo *next;
    bool isTarget;              /* dnd: the target property matched. */
    bool lookedAt;              /* dnd: the property was read. */
    int eventFlags;
    char *matches;              /* dnd: pending formats text, or null. */
    Tcl_Obj *listObj;           /* drag&drop: matched property list. */
};

KezDndWinInfo *KezDnd_NewWinInfo(Window window, KezDndWinInfo *parent);
/* Frees the record, its children and the records chained after it. */
void KezDnd_FreeWinInfo(KezDndWinInfo *infoPtr);
/* The deepest window under the root point, skipping the two windows (the
 * drag token), or null when the point is off the root. */
KezDndWinInfo *KezDnd_WindowAt(Display *display, KezDndWinInfo *rootPtr,
                               int x, int y, Window skip1, Window skip2);
/* Reads a property of another client's window (type STRING asked, no
 * delete) under an X error handler; the bytes are the caller's to XFree.
 * Returns 0 on any error. */
int KezDnd_ReadWindowProperty(Display *display, Window window, Atom atom,
                              long length, Atom *typePtr, int *formatPtr,
                              unsigned char **dataPtr,
                              unsigned long *numItemsPtr);

/* Older command: matches a "KezDrag&DropTarget" property against the send
 * list.  Returns 1 with the matched list (new, reference count 0) in
 * *MATCHEDPTR, else 0. */
int KezDragDrop_MatchTarget(Tcl_Interp *interp, int isString, int format,
                            const unsigned char *bytes,
                            unsigned long numBytes, Tcl_Obj *sendList,
                            Tcl_Obj **matchedPtr);

#endif /* KEZ_DND_INT_H */
