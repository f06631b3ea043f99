/*
 * kezImageInt.h --
 *
 *	Tk's image instance (what Tk_GetImage returns) and model records,
 *	which no installed header declares.  The layouts are those of Tk 8.6;
 *	only the Kez_Image_* accessors use them.
 */

#ifndef KEZ_IMAGE_INT_H
#define KEZ_IMAGE_INT_H

#include <tk.h>

#if (TK_MAJOR_VERSION != 8) || (TK_MINOR_VERSION != 6)
#error "the image record layouts below are those of Tk 8.6"
#endif

struct KezTkImageModel;

/* One use of an image in one widget. */
struct KezTkImage {
    Tk_Window tkwin;
    Display *display;
    KezTkImageModel *modelPtr;
    ClientData instanceData;
    Tk_ImageChangedProc *changeProc;
    ClientData widgetClientData;
    KezTkImage *nextPtr;
};

/* The image itself; its type is NULL once the image is deleted. */
struct KezTkImageModel {
    Tk_ImageType *typePtr;
    ClientData modelData;
    int width, height;
    Tcl_HashTable *tablePtr;
    Tcl_HashEntry *hPtr;
    KezTkImage *instancePtr;
    int deleted;
    Tk_Window mainWin;
};

#endif /* KEZ_IMAGE_INT_H */
