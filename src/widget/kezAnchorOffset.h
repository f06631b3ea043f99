/*
 * kezAnchorOffset.h --
 *
 *	Where an anchor falls in a box: the offset from the box's top left
 *	corner to the point of a W x H box that ANCHOR names.  Managers that
 *	place a window smaller than its cavity give the slack as the box;
 *	titles give the box they are anchored in.
 */

#ifndef KEZ_ANCHOR_OFFSET_H
#define KEZ_ANCHOR_OFFSET_H

#include <tk.h>

// T is the caller's coordinate type (int or long): halves are truncated.
// Any value other than the eight directions is the centre.
template <typename T>
inline void KezAnchorOffset(int anchor, T w, T h, T *dxPtr, T *dyPtr)
{
    T dx = 0, dy = 0;
    switch (anchor) {
    case TK_ANCHOR_N: dx = w / 2; break;
    case TK_ANCHOR_NE: dx = w; break;
    case TK_ANCHOR_E: dx = w; dy = h / 2; break;
    case TK_ANCHOR_SE: dx = w; dy = h; break;
    case TK_ANCHOR_S: dx = w / 2; dy = h; break;
    case TK_ANCHOR_SW: dy = h; break;
    case TK_ANCHOR_W: dy = h / 2; break;
    case TK_ANCHOR_NW: break;
    default: dx = w / 2; dy = h / 2; break;
    }
    *dxPtr = dx;
    *dyPtr = dy;
}

#endif // KEZ_ANCHOR_OFFSET_H
