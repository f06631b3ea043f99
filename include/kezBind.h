/*
 * kezBind.h --
 *
 *	Item binding tables: widgets that draw their own items let scripts
 *	bind event sequences to items and tags, as Tk's canvas does.  A table
 *	watches the widget window's input events, tracks the item under the
 *	pointer through the widget's pick procedure, makes enter and leave
 *	events when that item changes, sends key events to a focus item and
 *	dispatches each event to the bindings of the item's tags.
 */

#ifndef KEZ_BIND_H
#define KEZ_BIND_H

#include <tcl.h>
#include <tk.h>

#include "kezChain.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kez_BindTableStruct *Kez_BindTable;

/* Returns the item at X, Y (or NULL) and stores its context word. */
typedef ClientData (Kez_BindPickProc)(ClientData clientData, int x, int y,
                                      ClientData *contextPtr);
/* Appends the item's binding tags (Tk uids) to TAGS. */
typedef void (Kez_BindAppendTagsProc)(Kez_BindTable table, ClientData item,
                                      ClientData context, Kez_Chain *tags);

/* Table flags. */
#define KEZ_BIND_REPICK_IN_PROGRESS 0x1
#define KEZ_BIND_LEFT_GRABBED_ITEM  0x2

struct Kez_BindTableStruct {
    unsigned int flags;
    Tk_BindingTable bindingTable;
    ClientData currentItem;
    ClientData currentContext;
    ClientData newItem;
    ClientData newContext;
    ClientData focusItem;       /* Receives key events; set by the widget. */
    ClientData focusContext;
    XEvent pickEvent;           /* The last event used for picking. */
    int activePick;
    int state;                  /* Button and modifier state. */
    ClientData clientData;      /* The widget, handed to the pick procedure. */
    Tk_Window tkwin;
    Kez_BindPickProc *pickProc;
    Kez_BindAppendTagsProc *tagProc; /* May be NULL: "all" and the item. */
};

Kez_BindTable Kez_CreateBindingTable(Tcl_Interp *interp, Tk_Window tkwin,
                                     ClientData clientData,
                                     Kez_BindPickProc *pickProc,
                                     Kez_BindAppendTagsProc *tagProc);
void Kez_DestroyBindingTable(Kez_BindTable table);
void Kez_MoveBindingTable(Kez_BindTable table, Tk_Window tkwin);
ClientData Kez_PickCurrentItem(Kez_BindTable table);
void Kez_DeleteBindings(Kez_BindTable table, ClientData object);
int Kez_ConfigureBindingsFromObj(Tcl_Interp *interp, Kez_BindTable table,
                                 ClientData item, int objc,
                                 Tcl_Obj *const *objv);
int Kez_ConfigureBindings(Tcl_Interp *interp, Kez_BindTable table,
                          ClientData item, int argc, const char **argv);

/* Registers the command ::kez::sendevent. */
int Kez_SendEventCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_BIND_H */
