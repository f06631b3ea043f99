/*
 * kezConfig.h --
 *
 *	The widget option engine: static option tables parsed into the fields
 *	of a widget's record, with option-database and built-in defaults,
 *	option descriptions and values for configure and cget, release of the
 *	resources the fields hold, and the question which options the last
 *	configure call touched.  Also the value parsers that many widgets
 *	share (distances, pads, states, fill, resize, dashes, limits) and the
 *	string-based custom options for Tk's own option tables.
 *
 *	Tables are shared by all instances of a widget kind and are written
 *	by the engine (its bookkeeping flags), so they are static, not const.
 */

#ifndef KEZ_CONFIG_H
#define KEZ_CONFIG_H

#include <stdint.h>
#include <tcl.h>
#include <tk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Option types: what a field holds and how a value is parsed. */
typedef enum {
    KEZ_OPT_ACTIVE_CURSOR,      /* 0: Tk_Cursor, defined on the window */
    KEZ_OPT_ANCHOR,             /* 1: int */
    KEZ_OPT_BITMAP,             /* 2: Pixmap */
    KEZ_OPT_BOOLEAN,            /* 3: int; mask in custom sets/clears bits */
    KEZ_OPT_BORDER,             /* 4: Tk_3DBorder */
    KEZ_OPT_CAP_STYLE,          /* 5: int */
    KEZ_OPT_COLOR,              /* 6: XColor * */
    KEZ_OPT_CURSOR,             /* 7: Tk_Cursor */
    KEZ_OPT_CUSTOM,             /* 8: any; the Kez_CustomOption's field */
    KEZ_OPT_DOUBLE,             /* 9: double */
    KEZ_OPT_FONT,               /* 10: Kez_Font * (plugged in) */
    KEZ_OPT_INT,                /* 11: int */
    KEZ_OPT_JOIN_STYLE,         /* 12: int */
    KEZ_OPT_JUSTIFY,            /* 13: int */
    KEZ_OPT_MM,                 /* 14: double, millimetres */
    KEZ_OPT_RELIEF,             /* 15: int */
    KEZ_OPT_STRING,             /* 16: char *, owned copy */
    KEZ_OPT_SYNONYM,            /* 17: stands for the row with its dbName */
    KEZ_OPT_UID,                /* 18: Kez_Uid */
    KEZ_OPT_WINDOW,             /* 19: Tk_Window */
    KEZ_OPT_BITMASK,            /* 20: int; sets/clears the mask */
    KEZ_OPT_BITMASK_INVERT,     /* 21: int; clears/sets the mask */
    KEZ_OPT_DASHES,             /* 22: Kez_Dashes in place */
    KEZ_OPT_FILL,               /* 23: int */
    KEZ_OPT_FLOAT,              /* 24: float */
    KEZ_OPT_INT_NNEG,           /* 25: int >= 0 */
    KEZ_OPT_INT_POS,            /* 26: int > 0 */
    KEZ_OPT_LIST,               /* 27: char **, one Tcl_Alloc'ed block */
    KEZ_OPT_LISTOBJ,            /* 28: Tcl_Obj *, a valid list */
    KEZ_OPT_LONG,               /* 29: long */
    KEZ_OPT_LONG_NNEG,          /* 30: long >= 0 */
    KEZ_OPT_LONG_POS,           /* 31: long > 0 */
    KEZ_OPT_OBJ,                /* 32: Tcl_Obj * */
    KEZ_OPT_PAD,                /* 33: Kez_Pad in place */
    KEZ_OPT_PIXELS_NNEG,        /* 34: int, distance >= 0 */
    KEZ_OPT_PIXELS_POS,         /* 35: int, distance > 0 */
    KEZ_OPT_PIXELS,             /* 36: int, any distance */
    KEZ_OPT_POSITION,           /* 37: long, "end" is -1 */
    KEZ_OPT_RESIZE,             /* 38: int */
    KEZ_OPT_SIDE,               /* 39: int */
    KEZ_OPT_STATE,              /* 40: int */
    KEZ_OPT_BACKGROUND,         /* 41: Kez_Bg (plugged in) */
    KEZ_OPT_PAINTBRUSH,         /* 42: Kez_PaintBrush * (plugged in) */
    KEZ_OPT_PIXEL,              /* 43: Kez_Pixel in place (plugged in) */
    KEZ_OPT_TK_FONT,            /* 44: Tk_Font */
    KEZ_OPT_END                 /* 45: ends the table */
} Kez_OptionType;

/* Row flags (low byte of specFlags). */
#define KEZ_OPT_F_INIT              0x1   /* set by the engine */
#define KEZ_OPT_F_NULL_OK           0x2   /* "" stores a null */
#define KEZ_OPT_F_COLOR_ONLY        0x4   /* hidden below depth 2 */
#define KEZ_OPT_F_MONO_ONLY         0x8   /* hidden from depth 2 up */
#define KEZ_OPT_F_DONT_SET_DEFAULT  0x10  /* built-in default never applied */
#define KEZ_OPT_F_SPECIFIED         0x20  /* given in the last configure */
#define KEZ_OPT_F_USER_BIT          0x100 /* first caller selection bit */

/* Call flag: apply the given pairs only (no database, no defaults). */
#define KEZ_OPT_OBJV_ONLY           0x1

/* Custom option procedures. */
typedef int (Kez_OptionParseProc)(ClientData clientData, Tcl_Interp *interp,
                                  Tk_Window tkwin, Tcl_Obj *objPtr,
                                  char *record, int offset, int flags);
typedef Tcl_Obj *(Kez_OptionPrintProc)(ClientData clientData,
                                       Tcl_Interp *interp, Tk_Window tkwin,
                                       char *record, int offset, int flags);
typedef void (Kez_OptionFreeProc)(ClientData clientData, Display *display,
                                  char *record, int offset);

typedef struct {
    Kez_OptionParseProc *parseProc;
    Kez_OptionPrintProc *printProc;
    Kez_OptionFreeProc *freeProc;       /* May be NULL. */
    ClientData clientData;
} Kez_CustomOption;

/* One row of an option table. */
typedef struct {
    int type;                   /* Kez_OptionType */
    const char *switchName;     /* NULL: takes the value of the row before */
    const char *dbName;
    const char *dbClass;
    const char *defValue;
    int offset;                 /* Byte offset of the field in the record */
    int specFlags;
    Kez_CustomOption *customPtr; /* Or a bit mask (see KEZ_OPT_MASK) */
} Kez_ConfigSpec;

/* Rows of the bit-mask types carry their mask in the custom word. */
#define KEZ_OPT_MASK(m) ((Kez_CustomOption *)(intptr_t)(m))

/* Two screen distances: left (or top), then right (or bottom). */
typedef struct {
    unsigned short side1, side2;
} Kez_Pad;

/* Up to 11 dash lengths (1..255) ended by 0; a 0 first byte is solid. */
typedef struct {
    unsigned char values[12];
    int offset;
} Kez_Dashes;

#define Kez_LineIsDashed(d) ((d).values[0] != 0)

/* Size limits: which were given, then max, min and nominal. */
#define KEZ_LIMITS_MIN_SET  0x1
#define KEZ_LIMITS_MAX_SET  0x2
#define KEZ_LIMITS_NOM_SET  0x4
#define KEZ_LIMITS_MIN      0
#define KEZ_LIMITS_MAX      32767
#define KEZ_LIMITS_NOM      (-1000)

typedef struct {
    int flags;
    int max, min, nom;
} Kez_Limits;

/* Checks of Kez_GetPixelsFromObj. */
#define KEZ_PIXELS_NNEG 0
#define KEZ_PIXELS_POS  1
#define KEZ_PIXELS_ANY  2

#define KEZ_STATE_NORMAL   0
#define KEZ_STATE_ACTIVE   1
#define KEZ_STATE_DISABLED 2

#define KEZ_FILL_NONE 0
#define KEZ_FILL_X    1
#define KEZ_FILL_Y    2
#define KEZ_FILL_BOTH 3

/* Resize modes are a bit pair: 1 may grow, 2 may shrink. */
#define KEZ_RESIZE_NONE   0
#define KEZ_RESIZE_EXPAND 1
#define KEZ_RESIZE_SHRINK 2
#define KEZ_RESIZE_BOTH   3

/*
 * The engine.  Each returns TCL_OK, or TCL_ERROR with the message in the
 * interpreter result.  FLAGS holds the caller's selection bits (0x100 and
 * up: all must be in a row's specFlags for the row to be seen) and the
 * call flags in its low byte.
 */
int Kez_ConfigureWidgetFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                               Kez_ConfigSpec *specs, int objc,
                               Tcl_Obj *const *objv, char *record, int flags);
int Kez_ConfigureInfoFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                             Kez_ConfigSpec *specs, char *record,
                             Tcl_Obj *objPtr, int flags);
int Kez_ConfigureValueFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                              Kez_ConfigSpec *specs, char *record,
                              Tcl_Obj *objPtr, int flags);
/* Releases the fields of the rows holding all bits of NEEDFLAGS (0: all)
 * and sets them to null. */
void Kez_FreeOptions(Kez_ConfigSpec *specs, char *record, Display *display,
                     int needFlags);
/* 1 when a row matching one of the glob patterns (NULL-terminated) was
 * given in the last configure call with SPECS. */
int Kez_ConfigModified(Kez_ConfigSpec *specs, ...)
#if defined(__GNUC__)
    __attribute__((sentinel))
#endif
    ;
int Kez_ConfigureComponentFromObj(Tcl_Interp *interp, Tk_Window parent,
                                  const char *name, const char *className,
                                  Kez_ConfigSpec *specs, int objc,
                                  Tcl_Obj *const *objv, char *record,
                                  int flags);
/* 1 when OBJPTR names a visible row (no depth filter); no message. */
int Kez_ObjIsOption(Kez_ConfigSpec *specs, Tcl_Obj *objPtr, int flags);
/* One row on its own, for a custom option that keeps its value in another
 * record than the one configured: parses OBJPTR (NULL: the empty value)
 * into the row's field of RECORD as a configure call would (a failure
 * leaves the field unchanged), and gives the field's value as cget would.
 * Kez_FreeOptions on a table of such rows releases them. */
int Kez_ConfigureRowFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                            Kez_ConfigSpec *specPtr, Tcl_Obj *objPtr,
                            char *record);
Tcl_Obj *Kez_FormatRowValue(Tcl_Interp *interp, Tk_Window tkwin,
                            Kez_ConfigSpec *specPtr, char *record);

/* Shared value parsers. */
int Kez_GetPixelsFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                         Tcl_Obj *objPtr, int check, int *valuePtr);
int Kez_GetPadFromObj(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                      Kez_Pad *padPtr);
int Kez_GetStateFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *statePtr);
const char *Kez_NameOfState(int state);
int Kez_GetFillFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *fillPtr);
const char *Kez_NameOfFill(int fill);
int Kez_GetResizeFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                         int *resizePtr);
const char *Kez_NameOfResize(int resize);
int Kez_GetDashesFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                         Kez_Dashes *dashesPtr);
void Kez_ResetLimits(Kez_Limits *limitsPtr);
int Kez_GetLimitsFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                         Tcl_Obj *objPtr, Kez_Limits *limitsPtr);

/* Custom option of a Kez_Limits field, printed as {min max nominal}. */
extern Kez_CustomOption kezLimitsOption;

/*
 * Option types whose values belong to other units (fonts, backgrounds,
 * paint brushes, pixels) reach them through procedures those units plug
 * in; until then such a row fails with "... values are not available".
 * Pixels come plugged with the picture engine's parser and names.
 * VALUEPTR points at the field: a pointer-sized handle, or for
 * KEZ_OPT_PIXEL the 32-bit pixel.  The parse procedure stores the new
 * value only on success; the engine frees the old handle afterwards.
 */
typedef int (Kez_OptionTypeParseProc)(Tcl_Interp *interp, Tk_Window tkwin,
                                      Tcl_Obj *objPtr, void *valuePtr);
typedef Tcl_Obj *(Kez_OptionTypePrintProc)(const void *valuePtr);
typedef void (Kez_OptionTypeFreeProc)(Display *display, void *valuePtr);

typedef struct {
    Kez_OptionTypeParseProc *parseProc;
    Kez_OptionTypePrintProc *printProc;
    Kez_OptionTypeFreeProc *freeProc;   /* May be NULL (pixels). */
} Kez_OptionTypeProcs;

/* Plugs in (or with NULL restores the built-in) procedures of TYPE, one of
 * KEZ_OPT_FONT, KEZ_OPT_BACKGROUND, KEZ_OPT_PAINTBRUSH and KEZ_OPT_PIXEL;
 * returns TCL_ERROR for any other type.  Process-wide. */
int Kez_SetOptionTypeProcs(int type, const Kez_OptionTypeProcs *procsPtr);

/*
 * String-based options for Tk's own option tables (Tk_ConfigSpec).
 */
int Kez_GetPixels(Tcl_Interp *interp, Tk_Window tkwin, const char *string,
                  int check, int *valuePtr);
extern Tk_CustomOption kezDistanceOption;
extern Tk_CustomOption kezPadOption;
int Kez_OldConfigModified(Tk_ConfigSpec *specs, ...)
#if defined(__GNUC__)
    __attribute__((sentinel))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* KEZ_CONFIG_H */
