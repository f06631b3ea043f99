/*
 * kezGrPen.h --
 *
 *	Pens of the plotting widgets: named, reference-counted sets of
 *	drawing attributes that elements draw with.  Every pen record begins
 *	with Kez_Pen; the kinds (line, bar, contour) add their attributes
 *	after it.  Each graph keeps its own registry of pens; a deleted pen
 *	that is still referred to stays allocated, invisible to scripts,
 *	until its last reference is released.
 */

#ifndef KEZ_GR_PEN_H
#define KEZ_GR_PEN_H

#include <tcl.h>
#include <tk.h>

#include "kezConfig.h"
#include "kezGraph.h"
#include "kezHash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pen flags.  ACTIVE and NORMAL are also the pen tables' selection bits. */
#define KEZ_PEN_DELETE_PENDING 0x2
#define KEZ_PEN_ACTIVE         0x1000000
#define KEZ_PEN_NORMAL         0x2000000
#define KEZ_PEN_BOTH           (KEZ_PEN_ACTIVE | KEZ_PEN_NORMAL)

typedef int (Kez_PenConfigureProc)(Kez_Graph *graphPtr, Kez_Pen *penPtr);
typedef void (Kez_PenDestroyProc)(Kez_Graph *graphPtr, Kez_Pen *penPtr);

/* The header of every pen record. */
struct Kez_Pen {
    const char *name;           /* Key of hashPtr (owned by the registry);
                                 * NULL for a builtin pen. */
    int classId;                /* 5 bar, 6 contour, 7 line */
    char *typeName;             /* -type; owned */
    unsigned int flags;         /* KEZ_PEN_* */
    int refCount;               /* References from Kez_GetPenFromObj. */
    Kez_HashEntry *hashPtr;     /* Registry entry, or NULL. */
    Kez_ConfigSpec *configSpecs;
    Kez_PenConfigureProc *configProc;
    Kez_PenDestroyProc *destroyProc;
    Kez_Graph *graphPtr;
};

/*
 * Pen constructors by kind.  A kind's unit fills its entry from a
 * file-scope static initializer; a NULL entry means the kind is absent:
 * its default pen is not made and creating such a pen fails with
 * "... pens are not available".  The constructor allocates the zeroed
 * record, takes the name from the entry's key, stores the record as the
 * entry's value and sets the header (not the active/normal bits, which
 * Kez_CreatePen derives from the name).
 */
typedef Kez_Pen *(Kez_PenCreateProc)(Kez_Graph *graphPtr,
                                     Kez_ClassId classId,
                                     Kez_HashEntry *hPtr);
typedef struct {
    Kez_PenCreateProc *barPen;       /* "activeBar": Kez_CreateBarPen */
    Kez_PenCreateProc *contourPen;   /* "activeContour": Kez_CreateContourPen */
    Kez_PenCreateProc *linePen;      /* "activeLine": Kez_CreateLinePen2 */
} Kez_PenClasses;

extern Kez_PenClasses kezPenClasses;

/* The colour field value that stands for the pen's own -color. */
#define KEZ_COLOR_DEFAULT ((XColor *)1)

/* Custom options referring to a pen; client data: the wanted class id. */
extern Kez_CustomOption kezBarPenOption;
extern Kez_CustomOption kezContourPenOption;
extern Kez_CustomOption kezLinePenOption;
/* A colour, null (with the null-ok flag) or KEZ_COLOR_DEFAULT. */
extern Kez_CustomOption kezColorOption;

/* Creates (or revives) and configures a pen; NULL with a message in the
 * graph's interpreter. */
Kez_Pen *Kez_CreatePen(Kez_Graph *graphPtr, const char *penName,
                       Kez_ClassId classId, int objc, Tcl_Obj *const *objv);
/* Creates the default active pens of the kinds that exist. */
int Kez_CreateDefaultPens(Kez_Graph *graphPtr);
/* Takes a reference on the named live pen of the kind; TCL_OK or
 * TCL_ERROR (message only with an interpreter). */
int Kez_GetPenFromObj(Tcl_Interp *interp, Kez_Graph *graphPtr,
                      Tcl_Obj *objPtr, Kez_ClassId classId,
                      Kez_Pen **penPtrPtr);
/* Releases a reference; frees a delete-pending pen at its last one. */
void Kez_FreePen(Kez_Pen *penPtr);
void Kez_DestroyPens(Kez_Graph *graphPtr);
int Kez_PenOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_GR_PEN_H */
