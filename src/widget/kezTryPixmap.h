/*
 * kezTryPixmap.h --
 *
 *	Off-screen buffers for widgets that may grow very large (a table
 *	editor, a tabset): the X server may refuse a pixmap that big, and
 *	its refusal must not end the process.  The caller draws without a
 *	buffer when none is given.
 */

#ifndef KEZ_TRY_PIXMAP_H
#define KEZ_TRY_PIXMAP_H

#include <X11/Xproto.h>
#include <tk.h>

inline int KezTryPixmapErrorProc(ClientData clientData, XErrorEvent *)
{
    *static_cast<bool *>(clientData) = true;
    return 0;
}

/* A pixmap of W x H, or None when the server refuses it.  Small ones
 * (under 4 M pixels) are asked for plainly: only a large request is
 * worth the round trip that catches a refusal. */
inline Pixmap KezTryPixmap(Display *display, Drawable d, int w, int h,
                           int depth)
{
    if (static_cast<long long>(w) * h < (1LL << 22)) {
        return Tk_GetPixmap(display, d, w, h, depth);
    }
    bool failed = false;
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(
        display, -1, X_CreatePixmap, -1, KezTryPixmapErrorProc, &failed);
    Pixmap pixmap = Tk_GetPixmap(display, d, w, h, depth);
    XSync(display, False);
    Tk_DeleteErrorHandler(handler);
    return failed ? None : pixmap;
}

#endif /* KEZ_TRY_PIXMAP_H */
