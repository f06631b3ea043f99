/*
 * kezGrLegd.h --
 *
 *	The legend of a plotting widget: one entry (symbol and label) per
 *	labelled element, laid out in a grid in a margin, inside the plot
 *	area, at a window position or in a window of its own.  Entries can be
 *	activated, focused and selected like list-box items, carry item
 *	bindings and export their selection as the PRIMARY selection.
 *
 *	The widget reaches the legend through kezGraphHooks; the legend
 *	calls the element framework directly.
 */

#ifndef KEZ_GR_LEGD_H
#define KEZ_GR_LEGD_H

#include <tcl.h>
#include <tk.h>

#include "kezBg.h"
#include "kezBind.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezHash.h"
#include "kezPs.h"
#include "kezText.h"
#include "kezGraph.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Legend flags. */
#define KEZ_LEGEND_HIDDEN         0x1
#define KEZ_LEGEND_REDRAW_PENDING 0x4       /* own redraw at idle time */
#define KEZ_LEGEND_FOCUS          0x80      /* own window has the focus */
#define KEZ_LEGEND_SELECT_CLEAR   0x10000
#define KEZ_LEGEND_SELECT_SET     0x80000
#define KEZ_LEGEND_SELECT_TOGGLE  (KEZ_LEGEND_SELECT_SET | KEZ_LEGEND_SELECT_CLEAR)
#define KEZ_LEGEND_SELECT_MASK    KEZ_LEGEND_SELECT_TOGGLE
#define KEZ_LEGEND_EXPORT_SELECTION 0x20000
#define KEZ_LEGEND_SELECT_PENDING 0x40000   /* -selectcommand at idle */
#define KEZ_LEGEND_RAISED         0x200000
#define KEZ_LEGEND_CHANGE_PENDING 0x400000  /* -command at idle */

/* -selectmode values. */
#define KEZ_LEGEND_SELECT_MODE_SINGLE   1
#define KEZ_LEGEND_SELECT_MODE_MULTIPLE 2

/* The legend record, one per graph (Kez_Graph.legend). */
struct Kez_Legend {
    Kez_GraphObj obj;                   /* class id 4, "Legend" */
    unsigned int flags;                 /* KEZ_LEGEND_* */
    int entryCount;                     /* Labelled elements, by the map. */
    short columns, rows;                /* The computed grid. */
    short width, height;                /* Total size in pixels. */
    short entryWidth, entryHeight;      /* One entry cell. */
    int site;                           /* KEZ_LEGEND_RIGHT .. WINDOW */
    short requestedX, requestedY;       /* "@x,y"; KEZ_UNSET_POSITION */
    int anchor;                         /* -anchor (Tk_Anchor) */
    int x, y;                           /* Origin of the box in the drawable. */
    Tcl_Command windowCommand;          /* Command of a legend window. */
    int requestedColumns, requestedRows; /* -columns, -rows (0: computed) */
    Kez_Pad ipadx, ipady, padx, pady;   /* Inner pad of entries, outer pad. */
    Tk_Window tkwin;                    /* The graph's window or its own. */
    Kez_TextStyle entryStyle;           /* Labels; font -font */
    XColor *foreground;                 /* -foreground */
    Kez_Bg activeBackground;            /* -activebackground */
    XColor *activeForeground;           /* -activeforeground */
    int activeRelief;                   /* -activerelief */
    int entryBorderWidth;               /* -activeborderwidth */
    Kez_Bg background;                  /* -background, or NULL */
    int borderWidth, relief;            /* -borderwidth, -relief */
    Kez_BindTable bindTable;            /* Item bindings of the entries. */
    int selectRelief, selectBorderWidth;
    XColor *selectForeground, *noFocusSelectForeground;
    Kez_Bg selectBackground, noFocusSelectBackground;
    XColor *focusColor;                 /* -focusforeground */
    Kez_Dashes focusDashes;             /* -focusdashes */
    GC focusGC;                         /* Private: the focus rectangle. */
    const char *takeFocus;              /* -takefocus */
    Kez_Element *focusEntry;
    Kez_Element *selectionAnchor, *selectionMark;
    Kez_Element *firstSelected, *lastSelected; /* No operation sets them. */
    Kez_Element *activeEntry;
    Tcl_Obj *selectCommand;             /* -selectcommand, or NULL */
    int selectMode;                     /* KEZ_LEGEND_SELECT_MODE_* */
    Kez_HashTable selectionTable;       /* One-word keys: element -> link. */
    Kez_Chain selectionChain;           /* Selected, in selection order. */
    const char *title;                  /* -title, or NULL */
    short titleWidth, titleHeight;
    Kez_TextStyle titleStyle;           /* -titlecolor, -titlefont */
    Tcl_Obj *command;                   /* -command, or NULL */
};

/* Creates the graph's legend; TCL_ERROR with a message on failure (the
 * record then stays attached to the graph for Kez_DestroyLegend). */
int Kez_CreateLegend(Kez_Graph *graphPtr);
/* Frees the legend and its window; nothing when the graph has none. */
void Kez_DestroyLegend(Kez_Graph *graphPtr);
/* Applies the legend's options after a configuration. */
void Kez_ConfigureLegend(Kez_Graph *graphPtr);
/* Computes the grid and size for a plot area of the given size. */
void Kez_MapLegend(Kez_Graph *graphPtr, int plotWidth, int plotHeight);
void Kez_DrawLegend(Kez_Graph *graphPtr, Drawable drawable);
void Kez_LegendToPostScript(Kez_Graph *graphPtr, Kez_Ps ps);
/* The graph's "legend" operation; objv[0] is the path name. */
int Kez_LegendOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv);
/* Schedules -command and, for a legend with its own window, its redraw. */
void Kez_Legend_EventuallyRedraw(Kez_Graph *graphPtr);
int Kez_Legend_Site(Kez_Graph *graphPtr);
int Kez_Legend_Width(Kez_Graph *graphPtr);
int Kez_Legend_Height(Kez_Graph *graphPtr);
int Kez_Legend_X(Kez_Graph *graphPtr);
int Kez_Legend_Y(Kez_Graph *graphPtr);
int Kez_Legend_IsHidden(Kez_Graph *graphPtr);
int Kez_Legend_IsRaised(Kez_Graph *graphPtr);
/* An element is being destroyed: deletes its entry bindings and forgets
 * it as active, focus, anchor, mark and selected entry. */
void Kez_Legend_RemoveElement(Kez_Graph *graphPtr, Kez_Element *elemPtr);
/* The graph's window is being destroyed: a binding table on it lets go. */
void Kez_Legend_GraphWindowGone(Kez_Graph *graphPtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_GR_LEGD_H */
