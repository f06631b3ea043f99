// kezGrUtil.h --
//
// Small helpers the plotting units share among themselves and with no one
// else: pieces of operations and set-up that several kinds of component
// (elements, markers, axes, pens, the legend) do alike.

#ifndef KEZ_GR_UTIL_H
#define KEZ_GR_UTIL_H

#include <stdio.h>

#include <tcl.h>
#include <tk.h>

#include "kezBg.h"
#include "kezConfig.h"
#include "kezHash.h"
#include "kezPaintBrush.h"
#include "kezGrPen.h"
#include "kezText.h"

namespace kezgr {

/*
 * Appends NAME to LISTOBJPTR when it matches one of the glob patterns
 * OBJV[FIRST..OBJC-1]; with no pattern every name is appended.  The
 * "names" operations of the components.
 */
inline void AppendIfNameMatches(Tcl_Obj *listObjPtr, const char *name,
                                int first, int objc, Tcl_Obj *const *objv)
{
    bool match = (first >= objc);
    for (int i = first; i < objc && !match; i++) {
        match = Tcl_StringMatch(name, Tcl_GetString(objv[i]));
    }
    if (match) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewStringObj(name, -1));
    }
}

// The names in a binding-tag table, as a new list: "bind" with no tag.
inline Tcl_Obj *BindTagList(Kez_HashTable *tablePtr)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        const char *tag = Kez_GetHashKey(tablePtr, hPtr);
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewStringObj(tag, -1));
    }
    return listObjPtr;
}

// The table's own copy of the binding tag NAME, entered on first use.
inline const char *InternBindTag(Kez_HashTable *tablePtr, const char *name)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, name, &isNew);
    return Kez_GetHashKey(tablePtr, hPtr);
}

// A text style before its options are read: upright, left-justified, no
// underline nor length limit, anchored at ANCHOR.
inline void InitTextStyle(Kez_TextStyle *tsPtr, int anchor)
{
    tsPtr->state = 0;
    tsPtr->angle = 0.0f;
    tsPtr->anchor = anchor;
    tsPtr->justify = TK_JUSTIFY_LEFT;
    tsPtr->underline = -1;
    tsPtr->maxLength = -1;
}

// The class and procedures of a new (zeroed) pen of GRAPHPTR.
inline void InitPenBase(Kez_Pen *penPtr, Kez_Graph *graphPtr, int classId,
                        Kez_ConfigSpec *specs,
                        Kez_PenConfigureProc *configProc,
                        Kez_PenDestroyProc *destroyProc)
{
    penPtr->classId = classId;
    penPtr->configSpecs = specs;
    penPtr->configProc = configProc;
    penPtr->destroyProc = destroyProc;
    penPtr->graphPtr = graphPtr;
}

/*
 * "configure" with no option word or one in OBJV[0..OBJC-1]: sets the
 * result to the description of every option of RECORD or of that one,
 * puts the code in *RESULTPTR and is true; false when there are options
 * to set.
 */
inline bool ConfigureInfo(Tcl_Interp *interp, Tk_Window tkwin,
                          Kez_ConfigSpec *specs, char *record, int objc,
                          Tcl_Obj *const *objv, int flags, int *resultPtr)
{
    if (objc > 1) {
        return false;
    }
    *resultPtr = Kez_ConfigureInfoFromObj(interp, tkwin, specs, record,
                                          (objc == 1) ? objv[0] : nullptr,
                                          flags);
    return true;
}

// A point's value label of its formatted x and y, as -valueshow SHOW asks.
inline void JoinValueLabel(int show, const char *xText, const char *yText,
                           char *buf, size_t size)
{
    switch (show) {
    case KEZ_FILL_X:
        snprintf(buf, size, "%s", xText);
        break;
    case KEZ_FILL_Y:
        snprintf(buf, size, "%s", yText);
        break;
    default:
        snprintf(buf, size, "%s,%s", xText, yText);
        break;
    }
}

/*
 * The -valueformat option of a pen: empty for none, else a format
 * ISVALID accepts, copied into *FIELDPTR (the old one freed).  The print
 * and free procedures of the option go with it.
 */
int ValueFormatFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, char **fieldPtr,
                       bool (*isValid)(const char *format));
Tcl_Obj *ValueFormatToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                          int offset, int);
void FreeValueFormat(ClientData, Display *, char *record, int offset);

/*
 * The -background of a bar pen or of a line element's area: a background
 * (or colour), else a paint brush, in *BGPTR or *BRUSHPTR (the other one
 * null); empty for none, both null.  TCL_ERROR with the option's message
 * when it is neither.  The caller releases the old values on TCL_OK.
 */
int BgOrBrushFromObj(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                     Kez_Bg *bgPtr, Kez_PaintBrush *brushPtr);
// The name of the background or brush of that option, else "".
Tcl_Obj *BgOrBrushToObj(Kez_Bg bg, Kez_PaintBrush brush);

template <bool (*ISVALID)(const char *format)>
int ObjToValueFormat(ClientData, Tcl_Interp *interp, Tk_Window,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    return ValueFormatFromObj(interp, objPtr,
                              reinterpret_cast<char **>(record + offset),
                              ISVALID);
}

}  // namespace kezgr

#endif /* KEZ_GR_UTIL_H */
