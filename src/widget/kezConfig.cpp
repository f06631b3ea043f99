/*
 * kezConfig.cpp --
 *
 *	The widget option engine: option/value pairs parsed into the fields of
 *	a widget's record by static option tables, unset options filled from
 *	the option database or the table's defaults, descriptions and values
 *	for configure and cget, release of the fields' resources, and the
 *	shared value parsers (distances, pads, states, fill, resize, dashes and
 *	limits).
 *
 *	The engine keeps no state of its own: the marks of which rows the last
 *	configure call gave live in the shared tables.
 */

#include <ctype.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <tk.h>

#include "kez.h"
#include "kezConfig.h"
#include "kezIntFits.h"
#include "kezPicture.h"
#include "kezUtil.h"
#include "kezWindow.h"

namespace {

/* The low byte of a caller's flags holds call flags, not selection bits. */
constexpr int kSelectionMask = ~0xff;

/* Screen distances past this cannot be drawn by X (16-bit coordinates). */
constexpr int kMaxDistance = 32766;

/* Field access at a byte offset of the caller's record. */
template <typename T>
T &
Field(char *record, int offset)
{
    // The table is trusted to pair each row type with a field of the matching C type. Nothing
    // checks it here: a row with the wrong type or offset would write over neighbouring fields.
    return *reinterpret_cast<T *>(record + offset);
}

/* Mask of the bit-mask types: the low 32 bits of the custom word. */
int
RowMask(const Kez_ConfigSpec *specPtr)
{
    // For these rows customPtr carries a number instead of an address. A null pointer gives mask
    // 0, which a KEZ_OPT_BOOLEAN row takes to mean that it owns the whole int.
    return static_cast<int>(
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(specPtr->customPtr)));
}

// A row must carry all the wanted selection bits and none of the hated ones. With needFlags 0x300,
// a row that has only 0x100 is hidden, while needFlags 0 accepts any row as far as selection goes.
bool
RowVisible(const Kez_ConfigSpec *specPtr, int needFlags, int hateFlags)
{
    return ((specPtr->specFlags & needFlags) == needFlags) &&
           ((specPtr->specFlags & hateFlags) == 0);
}

/* Rows meant only for the other kind of display are hidden. */
int
HateFlags(Tk_Window tkwin)
{
    // Without a window there is no depth to judge by, so neither kind of row is filtered out.
    if (tkwin == nullptr) {
        return 0;
    }
    // Depth 1 is a monochrome display. The two flags are row flags, and the one returned here also
    // becomes part of the lookup cache's filter word.
    return (Tk_Depth(tkwin) < 2) ? KEZ_OPT_F_COLOR_ONLY : KEZ_OPT_F_MONO_ONLY;
}

// The number is read at full width first, and KezStoreInt decides whether it goes into an int.
// Callers pass a local variable and copy it to the record only on TCL_OK.
int
GetInt(Tcl_Interp *interp, Tcl_Obj *objPtr, int *valuePtr)
{
    Tcl_WideInt value;

    if (Tcl_GetWideIntFromObj(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    return KezStoreInt(interp, value, valuePtr);
}

// As GetInt, but Kez_GetCountFromObj applies the sign check selected by CHECK before the value is
// narrowed.
int
GetCountInt(Tcl_Interp *interp, Tcl_Obj *objPtr, int check, int *valuePtr)
{
    long value;

    if (Kez_GetCountFromObj(interp, objPtr, check, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    return KezStoreInt(interp, value, valuePtr);
}

/* Doubles past the float range would become another number. */
int
GetFloat(Tcl_Interp *interp, Tcl_Obj *objPtr, float *valuePtr)
{
    double d;

    if (Tcl_GetDoubleFromObj(interp, objPtr, &d) != TCL_OK) {
        return TCL_ERROR;
    }
    // Infinities and NaN skip the test because a float can hold them. 1e39 is finite but above
    // FLT_MAX (about 3.4e38), so it fails, while a tiny value such as 1e-50 is accepted and rounds
    // to 0.
    if (isfinite(d) && fabs(d) > FLT_MAX) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "floating-point value too large to represent", -1));
        }
        return TCL_ERROR;
    }
    *valuePtr = static_cast<float>(d);
    return TCL_OK;
}

/*
 * Plugged-in procedures of the option types whose values other units own.
 */
/* Pixels come from the picture engine, which is always there. */
int
ParsePixel(Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr, void *valuePtr)
{
    Kez_Pixel pixel;

    if (Kez_GetPixelFromObj(interp, objPtr, &pixel) != TCL_OK) {
        return TCL_ERROR;
    }
    // Only the 32-bit value goes into the field, not the Kez_Pixel around it. The destination is
    // untyped, hence the byte copy, and PrintPixel reads it back the same way.
    memcpy(valuePtr, &pixel.u32, sizeof(pixel.u32));
    return TCL_OK;
}

Tcl_Obj *
PrintPixel(const void *valuePtr)
{
    Kez_Pixel pixel;

    memcpy(&pixel.u32, valuePtr, sizeof(pixel.u32));
    return Tcl_NewStringObj(Kez_NameOfPixel(&pixel), -1);
}

// One option type whose parsing, printing and freeing can be replaced at run time. The row code
// calls through procs, while builtIn is kept so that Kez_SetOptionTypeProcs can restore it.
struct PluggedType {
    int type;
    // Used only in the "not available" message.
    const char *what;
    Kez_OptionTypeProcs builtIn;
    Kez_OptionTypeProcs procs;
};

// The table is shared by the whole process. It must have an entry for each type that the row code
// passes to FindPluggedType, since that code uses the result without a null test. Types with null
// procedures report "not available" when given a value, until another unit installs its own.
PluggedType pluggedTypes[] = {
    {KEZ_OPT_FONT, "font", {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr}},
    {KEZ_OPT_BACKGROUND, "background", {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr}},
    {KEZ_OPT_PAINTBRUSH, "paint brush", {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr}},
    {KEZ_OPT_PIXEL, "pixel", {ParsePixel, PrintPixel, nullptr},
     {ParsePixel, PrintPixel, nullptr}},
};

// Returns null for a type that can't be plugged in; Kez_SetOptionTypeProcs relies on that to
// refuse such types.
PluggedType *
FindPluggedType(int type)
{
    for (PluggedType &p : pluggedTypes) {
        if (p.type == type) {
            return &p;
        }
    }
    return nullptr;
}

int
NotAvailable(Tcl_Interp *interp, const PluggedType *typePtr)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s values are not available",
                                               typePtr->what));
    }
    return TCL_ERROR;
}

/* Handle types: the new handle is made first, the old one freed after. */
int
ParsePluggedHandle(Tcl_Interp *interp, Tk_Window tkwin, int type,
                   Tcl_Obj *objPtr, bool isNull, void **fieldPtr)
{
    const PluggedType *typePtr = FindPluggedType(type);
    void *newValue = nullptr;

    // A null value needs no parser, so a handle option can be cleared even while no procedures are
    // installed for its type.
    if (!isNull) {
        if (typePtr->procs.parseProc == nullptr) {
            return NotAvailable(interp, typePtr);
        }
        // The parser writes to a local variable, so a failure leaves the record with its old,
        // still valid handle.
        if ((*typePtr->procs.parseProc)(interp, tkwin, objPtr, &newValue) !=
            TCL_OK) {
            return TCL_ERROR;
        }
    }
    // The free procedure gets the address of the field rather than the handle, so the old handle
    // must still be in the field when it runs. Storing the new one first would make it free the
    // wrong handle.
    if ((*fieldPtr != nullptr) && (typePtr->procs.freeProc != nullptr)) {
        (*typePtr->procs.freeProc)(Tk_Display(tkwin), fieldPtr);
    }
    *fieldPtr = newValue;
    return TCL_OK;
}

Tcl_Obj *
PrintPlugged(int type, const void *fieldPtr)
{
    const PluggedType *typePtr = FindPluggedType(type);

    // A type without a print procedure shows as an empty string, so listing all options doesn't
    // fail because of it.
    if (typePtr->procs.printProc == nullptr) {
        return Tcl_NewStringObj("", 0);
    }
    return (*typePtr->procs.printProc)(fieldPtr);
}

/*
 * Finds the row named by OBJPTR: an exact switch name, or a unique prefix
 * met before any exact match.  Synonyms are resolved to the first
 * non-synonym row with the same database name.  Returns NULL (with a
 * message when INTERP is not NULL) when there is none.
 */
Kez_ConfigSpec *
SearchConfigSpec(Tcl_Interp *interp, Kez_ConfigSpec *specs, Tcl_Obj *objPtr,
               int needFlags, int hateFlags)
{
    int length;
    const char *name = Tcl_GetStringFromObj(objPtr, &length);
    Kez_ConfigSpec *matchPtr = nullptr;

    // A dash and at least one more character are needed. An empty name or a lone "-" would be a
    // prefix of too many switches, so it skips the walk and is reported as unknown.
    if (length >= 2) {
        char c = name[1];
        for (Kez_ConfigSpec *sp = specs; sp->type != KEZ_OPT_END; sp++) {
            // The second character is compared first as a cheap rejection, because switch names
            // share their leading dash. Visibility is part of the match, so a hidden row can
            // neither be found nor make a prefix ambiguous.
            if ((sp->switchName == nullptr) || (sp->switchName[0] == '\0') ||
                (sp->switchName[1] != c) ||
                (strncmp(sp->switchName, name, length) != 0) ||
                !RowVisible(sp, needFlags, hateFlags)) {
                continue;
            }
            // The strncmp above matched all of the given characters, so this index is at most the
            // position of the switch name's terminator.
            if (sp->switchName[length] == '\0') {
                matchPtr = sp;
                goto gotMatch;
            }
            // The second prefix match ends the search at once, without looking for an exact name
            // further on. With the rows -fillcolor, -fillrule, -fill in that order, "-fill" is
            // ambiguous; placed second or earlier, the exact row is reached in time. Keep short
            // names ahead of the longer ones that extend them.
            if (matchPtr != nullptr) {
                if (interp != nullptr) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "ambiguous option \"%s\"", name));
                }
                return nullptr;
            }
            matchPtr = sp;
        }
    }
    if (matchPtr == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("unknown option \"%s\"", name));
        }
        return nullptr;
    }
gotMatch:
    if (matchPtr->type == KEZ_OPT_SYNONYM) {
        // The address comparison is a shortcut that works once InitRow has turned the names into
        // uids. strcmp covers a table that hasn't been through a configure call yet.
        for (Kez_ConfigSpec *sp = specs; sp->type != KEZ_OPT_END; sp++) {
            if ((sp->type != KEZ_OPT_SYNONYM) && (sp->dbName != nullptr) &&
                (matchPtr->dbName != nullptr) &&
                ((sp->dbName == matchPtr->dbName) ||
                 (strcmp(sp->dbName, matchPtr->dbName) == 0)) &&
                RowVisible(sp, needFlags, hateFlags)) {
                return sp;
            }
        }
        // This is also the outcome when the target row exists but the selection bits or the
        // display depth hide it.
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "couldn't find synonym for option \"%s\"", name));
        }
        return nullptr;
    }
    return matchPtr;
}

/*
 * Option names are looked up once per name object: the row found is kept
 * in the object's internal form together with the table and the filter
 * flags it was found with, so that configuring the same words again (as
 * scripts and widgets do) skips the walk over the table.
 */
void FreeOptionIntRep(Tcl_Obj *) {}

// A plain copy is enough because the internal form owns nothing: it holds the address of a table
// and a packed number. FreeOptionIntRep is empty for the same reason.
void
DupOptionIntRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr)
{
    dupPtr->internalRep = srcPtr->internalRep;
    dupPtr->typePtr = srcPtr->typePtr;
}

// There is no procedure to rebuild the string from the internal form, so an object of this type
// must have its string before the type is set. FindAndCacheConfigSpec sees to that.
const Tcl_ObjType optionObjType = {
    "kezoption", FreeOptionIntRep, DupOptionIntRep, nullptr, nullptr,
};

// The row's index takes the upper 32 bits of the pointer and the filter flags the lower 32.
static_assert(sizeof(void *) >= 8, "the cache packs two ints in a pointer");

// Row 5 found with filter 0x101 packs into 0x500000101. The filter goes through uint32_t so that a
// set top bit isn't sign-extended over the row index.
uintptr_t
CacheKey(Kez_ConfigSpec *specs, Kez_ConfigSpec *row, int filter)
{
    return (static_cast<uintptr_t>(row - specs) << 32) |
           static_cast<uint32_t>(filter);
}

/* The search of FindConfigSpec when the name's cache can't answer. */
[[gnu::noinline]] Kez_ConfigSpec *
FindAndCacheConfigSpec(Tcl_Interp *interp, Kez_ConfigSpec *specs,
                       Tcl_Obj *objPtr, int needFlags, int hateFlags,
                       int filter)
{
    Kez_ConfigSpec *sp =
        SearchConfigSpec(interp, specs, objPtr, needFlags, hateFlags);
    // Only hits are cached. A name that isn't found is searched again each time, which also
    // produces its error message again.
    if (sp != nullptr) {
        // The string stays: the internal form only remembers the row.
        Tcl_GetString(objPtr);
        // The old internal form, perhaps a list or a number, is released while typePtr still names
        // its owner. The string was fetched just before, since it may have existed only in that
        // form.
        if ((objPtr->typePtr != nullptr) &&
            (objPtr->typePtr->freeIntRepProc != nullptr)) {
            objPtr->typePtr->freeIntRepProc(objPtr);
        }
        // What is remembered is the final row, after prefix matching and synonym lookup, so a
        // later hit skips both walks.
        objPtr->internalRep.twoPtrValue.ptr1 = specs;
        objPtr->internalRep.twoPtrValue.ptr2 =
            reinterpret_cast<void *>(CacheKey(specs, sp, filter));
        objPtr->typePtr = &optionObjType;
    }
    return sp;
}

inline Kez_ConfigSpec *
FindConfigSpec(Tcl_Interp *interp, Kez_ConfigSpec *specs, Tcl_Obj *objPtr,
               int needFlags, int hateFlags)
{
    // Selection bits start at 0x100 and the depth filter is in the low
    // byte, so together they are one word.
    int filter = needFlags | hateFlags;

    // The type has to be checked first, because other types use the same two words for their own
    // data. The table is recognised by address, so a name used with two tables in turn is searched
    // again at each change.
    if ((objPtr->typePtr == &optionObjType) &&
        (objPtr->internalRep.twoPtrValue.ptr1 == specs)) {
        uintptr_t key = reinterpret_cast<uintptr_t>(
            objPtr->internalRep.twoPtrValue.ptr2);
        // The filter must agree as well, since the same name may lead to another row under other
        // selection bits or on a monochrome display. A hit isn't checked again against the row, so
        // a table must keep its address, row order and visibility flags as long as names refer to
        // it.
        if (static_cast<int>(static_cast<uint32_t>(key)) == filter) {
            return specs + (key >> 32);
        }
    }
    return FindAndCacheConfigSpec(interp, specs, objPtr, needFlags, hateFlags,
                                  filter);
}

/*
 * The value types most rows have, parsed without the set-up the others
 * need (a null value, the text of string-based types).  Sets *RESULTPTR
 * and returns true for those types; false for the others.
 */
[[gnu::always_inline]] inline bool
ConfigPlainRow(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *sp,
               Tcl_Obj *objPtr, char *record, int *resultPtr)
{
    int result = TCL_OK;

    switch (sp->type) {
    case KEZ_OPT_ANCHOR: {
        Tk_Anchor anchor;
        // Here and in the cases below, the parser fills a local variable and the field is written
        // only on TCL_OK. That is how a bad value leaves the record unchanged. Enumerations are
        // stored as int, so their record fields must be int too.
        if ((result = Tk_GetAnchorFromObj(interp, objPtr, &anchor)) == TCL_OK) {
            Field<int>(record, sp->offset) = anchor;
        }
        break;
    }
    case KEZ_OPT_BOOLEAN:
    case KEZ_OPT_BITMASK:
    case KEZ_OPT_BITMASK_INVERT: {
        int state;
        if ((result = Tcl_GetBooleanFromObj(interp, objPtr, &state)) != TCL_OK) {
            break;
        }
        int mask = RowMask(sp);
        int &field = Field<int>(record, sp->offset);
        // The flip makes a true value clear the bits and a false one set them. FormatConfigValue
        // negates again, so the user reads back what was given.
        if (sp->type == KEZ_OPT_BITMASK_INVERT) {
            state = !state;
        }
        // A boolean row without a mask owns the whole int and stores 0 or 1. Otherwise only the
        // masked bits change, so several rows can share one word: field 0x5 with mask 0x4 and a
        // false value becomes 0x1.
        if ((sp->type == KEZ_OPT_BOOLEAN) && (mask == 0)) {
            field = state ? 1 : 0;
        } else if (state) {
            field |= mask;
        } else {
            field &= ~mask;
        }
        break;
    }
    case KEZ_OPT_DOUBLE:
    case KEZ_OPT_MM: {
        double d;
        // Millimetres need the window, because a distance given in pixels is converted with the
        // size of its screen.
        result = (sp->type == KEZ_OPT_DOUBLE)
                     ? Tcl_GetDoubleFromObj(interp, objPtr, &d)
                     : Tk_GetMMFromObj(interp, tkwin, objPtr, &d);
        if (result == TCL_OK) {
            Field<double>(record, sp->offset) = d;
        }
        break;
    }
    case KEZ_OPT_INT: {
        int value;
        if ((result = GetInt(interp, objPtr, &value)) == TCL_OK) {
            Field<int>(record, sp->offset) = value;
        }
        break;
    }
    case KEZ_OPT_INT_NNEG:
    case KEZ_OPT_INT_POS: {
        int value;
        int check = (sp->type == KEZ_OPT_INT_NNEG) ? KEZ_COUNT_NNEG
                                                   : KEZ_COUNT_POS;
        if ((result = GetCountInt(interp, objPtr, check, &value)) == TCL_OK) {
            Field<int>(record, sp->offset) = value;
        }
        break;
    }
    case KEZ_OPT_JUSTIFY: {
        Tk_Justify justify;
        if ((result = Tk_GetJustifyFromObj(interp, objPtr, &justify)) ==
            TCL_OK) {
            Field<int>(record, sp->offset) = justify;
        }
        break;
    }
    case KEZ_OPT_RELIEF: {
        int relief;
        if ((result = Tk_GetReliefFromObj(interp, objPtr, &relief)) == TCL_OK) {
            Field<int>(record, sp->offset) = relief;
        }
        break;
    }
    case KEZ_OPT_PIXELS_NNEG:
    case KEZ_OPT_PIXELS_POS:
    case KEZ_OPT_PIXELS: {
        int check = (sp->type == KEZ_OPT_PIXELS_NNEG) ? KEZ_PIXELS_NNEG
                    : (sp->type == KEZ_OPT_PIXELS_POS) ? KEZ_PIXELS_POS
                                                       : KEZ_PIXELS_ANY;
        int value;
        if ((result = Kez_GetPixelsFromObj(interp, tkwin, objPtr, check,
                                           &value)) == TCL_OK) {
            Field<int>(record, sp->offset) = value;
        }
        break;
    }
    default:
        // *RESULTPTR isn't set here. The caller must pass the row on to ConfigOtherRow and must
        // not read the result.
        return false;
    }
    *resultPtr = result;
    return true;
}

/* Parses OBJPTR into the field of a row of the other types. */
[[gnu::noinline]] int
ConfigOtherRow(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *sp,
               Tcl_Obj *objPtr, char *record)
{
    bool isNull = (objPtr == nullptr);
    // An empty string counts as null only for rows that allow it. In other rows it goes to the
    // type's parser like any other text, and a missing OBJPTR is null whatever the flags say.
    if (!isNull && (sp->specFlags & KEZ_OPT_F_NULL_OK)) {
        int length;
        Tcl_GetStringFromObj(objPtr, &length);
        isNull = (length == 0);
    }
    char *fieldPtr = record + sp->offset;
    Tcl_Obj *emptyObjPtr = nullptr;
    if (objPtr == nullptr) {
        // Parsers below need a value; a null one is the empty string.
        objPtr = emptyObjPtr = Tcl_NewObj();
        Tcl_IncrRefCount(emptyObjPtr);
    }
    // Only the string-based types read the text; the others keep the
    // value's cached internal form.
    const char *string = nullptr;
    switch (sp->type) {
    case KEZ_OPT_CAP_STYLE:
    case KEZ_OPT_JOIN_STYLE:
    case KEZ_OPT_COLOR:
    case KEZ_OPT_STRING:
    case KEZ_OPT_UID:
    case KEZ_OPT_WINDOW:
    case KEZ_OPT_LIST:
        string = Tcl_GetString(objPtr);
        break;
    default:
        break;
    }
    int result = TCL_OK;

    switch (sp->type) {
    case KEZ_OPT_ACTIVE_CURSOR:
    case KEZ_OPT_CURSOR: {
        Tk_Cursor cursor = nullptr;
        if (!isNull) {
            // The new resource is obtained before the old one is given up, here and in the other
            // Tk resource cases. A failure keeps the old one, and setting the same value again
            // doesn't drop Tk's reference count to zero and recreate it.
            cursor = Tk_AllocCursorFromObj(interp, tkwin, objPtr);
            if (cursor == nullptr) {
                result = TCL_ERROR;
                break;
            }
        }
        Tk_Cursor &old = Field<Tk_Cursor>(record, sp->offset);
        if (old != nullptr) {
            Tk_FreeCursor(Tk_Display(tkwin), old);
        }
        old = cursor;
        // This type also changes the window itself. Clearing the option removes the window's own
        // cursor, so that of its parent shows through.
        if (sp->type == KEZ_OPT_ACTIVE_CURSOR) {
            if (cursor != nullptr) {
                Tk_DefineCursor(tkwin, cursor);
            } else {
                Tk_UndefineCursor(tkwin);
            }
        }
        break;
    }
    case KEZ_OPT_BITMAP: {
        Pixmap bitmap = None;
        if (!isNull) {
            bitmap = Tk_AllocBitmapFromObj(interp, tkwin, objPtr);
            if (bitmap == None) {
                result = TCL_ERROR;
                break;
            }
        }
        // Bitmaps are X identifiers rather than pointers, so an empty field is None, and releasing
        // one needs the display.
        Pixmap &old = Field<Pixmap>(record, sp->offset);
        if (old != None) {
            Tk_FreeBitmap(Tk_Display(tkwin), old);
        }
        old = bitmap;
        break;
    }
    case KEZ_OPT_BORDER: {
        Tk_3DBorder border = nullptr;
        if (!isNull) {
            border = Tk_Alloc3DBorderFromObj(interp, tkwin, objPtr);
            if (border == nullptr) {
                result = TCL_ERROR;
                break;
            }
        }
        Tk_3DBorder &old = Field<Tk_3DBorder>(record, sp->offset);
        if (old != nullptr) {
            Tk_Free3DBorder(old);
        }
        old = border;
        break;
    }
    case KEZ_OPT_CAP_STYLE:
    case KEZ_OPT_JOIN_STYLE: {
        int style;
        result = (sp->type == KEZ_OPT_CAP_STYLE)
                     ? Tk_GetCapStyle(interp, string, &style)
                     : Tk_GetJoinStyle(interp, string, &style);
        if (result == TCL_OK) {
            Field<int>(record, sp->offset) = style;
        }
        break;
    }
    case KEZ_OPT_COLOR: {
        XColor *color = nullptr;
        if (!isNull) {
            color = Tk_GetColor(interp, tkwin, Tk_GetUid(string));
            if (color == nullptr) {
                result = TCL_ERROR;
                break;
            }
        }
        XColor *&old = Field<XColor *>(record, sp->offset);
        if (old != nullptr) {
            Tk_FreeColor(old);
        }
        old = color;
        break;
    }
    case KEZ_OPT_CUSTOM: {
        // The procedure gets the start of the record and the offset, and does the storing itself.
        // It sees an empty object instead of a null value, and the row's flags tell it whether
        // empty means null. Leaving the field unchanged on failure is up to the procedure.
        Kez_CustomOption *cp = sp->customPtr;
        result = (*cp->parseProc)(cp->clientData, interp, tkwin, objPtr,
                                  record, sp->offset, sp->specFlags);
        break;
    }
    case KEZ_OPT_FONT:
    case KEZ_OPT_BACKGROUND:
    case KEZ_OPT_PAINTBRUSH:
        result = ParsePluggedHandle(interp, tkwin, sp->type, objPtr, isNull,
                                    &Field<void *>(record, sp->offset));
        break;
    case KEZ_OPT_PIXEL: {
        // A pixel is a plain 32-bit value and not a handle: there is nothing to free and no null
        // state. An empty value therefore goes to the parser, and without a parser even that is
        // refused.
        const PluggedType *typePtr = FindPluggedType(sp->type);
        uint32_t pixel;
        if (typePtr->procs.parseProc == nullptr) {
            result = NotAvailable(interp, typePtr);
            break;
        }
        result = (*typePtr->procs.parseProc)(interp, tkwin, objPtr, &pixel);
        if (result == TCL_OK) {
            memcpy(fieldPtr, &pixel, sizeof(pixel));
        }
        break;
    }
    case KEZ_OPT_STRING: {
        char *&old = Field<char *>(record, sp->offset);
        // The same text again (widgets reconfigure with their own values)
        // keeps the copy.
        if (!isNull && (old != nullptr) && (strcmp(old, string) == 0)) {
            break;
        }
        // STRING still belongs to the value object, so the copy is what the record owns. FreeRow
        // releases it with Kez_Free, which must stay the partner of the allocation here.
        char *copy = isNull ? nullptr : Kez_AssertStrdup(string);
        if (old != nullptr) {
            Kez_Free(old);
        }
        old = copy;
        break;
    }
    case KEZ_OPT_UID: {
        // The old uid can be released first because STRING points into the value object and
        // doesn't depend on it. There is no failing parse between the release and the store.
        Kez_Uid &old = Field<Kez_Uid>(record, sp->offset);
        if (old != nullptr) {
            Kez_FreeUid(old);
        }
        old = isNull ? nullptr : Kez_GetUid(string);
        break;
    }
    case KEZ_OPT_WINDOW: {
        Tk_Window window = nullptr;
        if (!isNull) {
            // The record only borrows the window: no reference is taken, and FreeRow leaves the
            // field alone.
            window = Tk_NameToWindow(interp, string, tkwin);
            if (window == nullptr) {
                result = TCL_ERROR;
                break;
            }
        }
        Field<Tk_Window>(record, sp->offset) = window;
        break;
    }
    case KEZ_OPT_DASHES: {
        Kez_Dashes dashes;
        // Only the lengths are copied, because the parser doesn't fill the dash offset. Assigning
        // the whole struct would replace the record's offset with an unset one.
        if ((result = Kez_GetDashesFromObj(interp, objPtr, &dashes)) ==
            TCL_OK) {
            memcpy(Field<Kez_Dashes>(record, sp->offset).values,
                   dashes.values, sizeof(dashes.values));
        }
        break;
    }
    case KEZ_OPT_FILL:
    case KEZ_OPT_RESIZE:
    case KEZ_OPT_SIDE:
    case KEZ_OPT_STATE: {
        int value;
        switch (sp->type) {
        case KEZ_OPT_FILL:
            result = Kez_GetFillFromObj(interp, objPtr, &value);
            break;
        case KEZ_OPT_RESIZE:
            result = Kez_GetResizeFromObj(interp, objPtr, &value);
            break;
        case KEZ_OPT_SIDE:
            result = Kez_GetSideFromObj(interp, objPtr, &value);
            break;
        default:
            result = Kez_GetStateFromObj(interp, objPtr, &value);
            break;
        }
        if (result == TCL_OK) {
            Field<int>(record, sp->offset) = value;
        }
        break;
    }
    case KEZ_OPT_FLOAT: {
        float value;
        if ((result = GetFloat(interp, objPtr, &value)) == TCL_OK) {
            Field<float>(record, sp->offset) = value;
        }
        break;
    }
    case KEZ_OPT_LIST: {
        int argc;
        const char **argv = nullptr;
        // Tcl_SplitList returns one block that holds both the pointers and their strings, so a
        // single Tcl_Free releases it all. The count is dropped because the array ends in a null
        // pointer.
        if (!isNull && (Tcl_SplitList(interp, string, &argc, &argv) != TCL_OK)) {
            result = TCL_ERROR;
            break;
        }
        char **&old = Field<char **>(record, sp->offset);
        if (old != nullptr) {
            Tcl_Free(reinterpret_cast<char *>(old));
        }
        old = const_cast<char **>(argv);
        break;
    }
    case KEZ_OPT_LISTOBJ:
    case KEZ_OPT_OBJ: {
        Tcl_Obj *newObjPtr = nullptr;
        if (!isNull) {
            if (sp->type == KEZ_OPT_LISTOBJ) {
                int objc;
                Tcl_Obj **objv;
                // The elements aren't used. The call only proves that the value is a list, and the
                // object itself is stored.
                if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) !=
                    TCL_OK) {
                    result = TCL_ERROR;
                    break;
                }
            }
            newObjPtr = objPtr;
            // The new reference is taken before the old one is dropped. When the field already
            // holds this same object, the other order could free it in between.
            Tcl_IncrRefCount(newObjPtr);
        }
        Tcl_Obj *&old = Field<Tcl_Obj *>(record, sp->offset);
        if (old != nullptr) {
            Tcl_DecrRefCount(old);
        }
        old = newObjPtr;
        break;
    }
    case KEZ_OPT_LONG:
    case KEZ_OPT_LONG_NNEG:
    case KEZ_OPT_LONG_POS:
    case KEZ_OPT_POSITION: {
        long value;
        switch (sp->type) {
        case KEZ_OPT_LONG:
            result = Kez_GetLongFromObj(interp, objPtr, &value);
            break;
        case KEZ_OPT_LONG_NNEG:
            result = Kez_GetCountFromObj(interp, objPtr, KEZ_COUNT_NNEG, &value);
            break;
        case KEZ_OPT_LONG_POS:
            result = Kez_GetCountFromObj(interp, objPtr, KEZ_COUNT_POS, &value);
            break;
        default:
            result = Kez_GetPositionFromObj(interp, objPtr, &value);
            break;
        }
        if (result == TCL_OK) {
            Field<long>(record, sp->offset) = value;
        }
        break;
    }
    case KEZ_OPT_PAD: {
        Kez_Pad pad;
        if ((result = Kez_GetPadFromObj(interp, tkwin, objPtr, &pad)) == TCL_OK) {
            Field<Kez_Pad>(record, sp->offset) = pad;
        }
        break;
    }
    case KEZ_OPT_TK_FONT: {
        Tk_Font font = nullptr;
        if (!isNull) {
            font = Tk_AllocFontFromObj(interp, tkwin, objPtr);
            if (font == nullptr) {
                result = TCL_ERROR;
                break;
            }
        }
        Tk_Font &old = Field<Tk_Font>(record, sp->offset);
        if (old != nullptr) {
            Tk_FreeFont(old);
        }
        old = font;
        break;
    }
    default:
        // Callers try ConfigPlainRow first, so only a type that neither function parses arrives
        // here. A synonym row handed directly to Kez_ConfigureRowFromObj is one such case.
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad config table: unknown type %d", sp->type));
        }
        result = TCL_ERROR;
        break;
    }
    if (emptyObjPtr != nullptr) {
        Tcl_DecrRefCount(emptyObjPtr);
    }
    return result;
}

/* A null value parses as the empty string (the types holding a pointer
 * store a null). */
[[gnu::noinline]] int
ConfigNullRow(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *sp,
              char *record)
{
    Tcl_Obj *emptyObjPtr = Tcl_NewObj();
    Tcl_IncrRefCount(emptyObjPtr);
    int result;
    // The plain types get an empty object to parse. The others get the null itself, which
    // ConfigOtherRow treats as a null value even in rows that don't accept an empty string.
    if (!ConfigPlainRow(interp, tkwin, sp, emptyObjPtr, record, &result)) {
        result = ConfigOtherRow(interp, tkwin, sp, nullptr, record);
    }
    Tcl_DecrRefCount(emptyObjPtr);
    return result;
}

/* Parses OBJPTR into the field of one row.  A failure leaves the field
 * unchanged. */
[[gnu::always_inline]] inline int
ConfigRow(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *sp,
          Tcl_Obj *objPtr, char *record)
{
    // The null case is kept out of line, so the common path is one test and one switch before the
    // value is stored.
    if (objPtr == nullptr) {
        return ConfigNullRow(interp, tkwin, sp, record);
    }
    int result;
    if (ConfigPlainRow(interp, tkwin, sp, objPtr, record, &result)) {
        return result;
    }
    return ConfigOtherRow(interp, tkwin, sp, objPtr, record);
}

/* Applies the value to the row and to each following row that has no
 * switch name of its own. */
[[gnu::always_inline]] inline int
DoConfig(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *sp,
         Tcl_Obj *objPtr, char *record)
{
    // One switch can fill several fields this way: a named row followed by two unnamed ones parses
    // the value three times, each with its own type and offset. If a later row fails, the earlier
    // ones keep the new value. The end row has no name either, hence the test on its type.
    do {
        if (ConfigRow(interp, tkwin, sp, objPtr, record) != TCL_OK) {
            return TCL_ERROR;
        }
        sp++;
    } while ((sp->switchName == nullptr) && (sp->type != KEZ_OPT_END));
    return TCL_OK;
}

// Null resources and strings print as "", which is also the text that clears a row that allows
// null.
Tcl_Obj *
NewStringOrEmpty(const char *string)
{
    return Tcl_NewStringObj((string != nullptr) ? string : "", -1);
}

/* The current value of a row, as a new object. */
Tcl_Obj *
FormatConfigValue(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *sp,
                  char *record)
{
    char *fieldPtr = record + sp->offset;

    switch (sp->type) {
    case KEZ_OPT_ACTIVE_CURSOR:
    case KEZ_OPT_CURSOR: {
        Tk_Cursor cursor = Field<Tk_Cursor>(record, sp->offset);
        return NewStringOrEmpty(
            (cursor != nullptr) ? Tk_NameOfCursor(Tk_Display(tkwin), cursor)
                                : nullptr);
    }
    case KEZ_OPT_ANCHOR:
        return Tcl_NewStringObj(
            Tk_NameOfAnchor(static_cast<Tk_Anchor>(Field<int>(record, sp->offset))),
            -1);
    case KEZ_OPT_BITMAP: {
        Pixmap bitmap = Field<Pixmap>(record, sp->offset);
        return NewStringOrEmpty(
            (bitmap != None) ? Tk_NameOfBitmap(Tk_Display(tkwin), bitmap)
                             : nullptr);
    }
    case KEZ_OPT_BOOLEAN: {
        // With a mask, the masked bits needn't equal 1: field 6 with mask 4 gives 4, which
        // Tcl_NewBooleanObj takes as true.
        int mask = RowMask(sp);
        int field = Field<int>(record, sp->offset);
        return Tcl_NewBooleanObj((mask != 0) ? (field & mask) : field);
    }
    case KEZ_OPT_BITMASK:
        return Tcl_NewBooleanObj(Field<int>(record, sp->offset) & RowMask(sp));
    case KEZ_OPT_BITMASK_INVERT:
        return Tcl_NewBooleanObj(
            !(Field<int>(record, sp->offset) & RowMask(sp)));
    case KEZ_OPT_BORDER: {
        Tk_3DBorder border = Field<Tk_3DBorder>(record, sp->offset);
        return NewStringOrEmpty((border != nullptr) ? Tk_NameOf3DBorder(border)
                                                    : nullptr);
    }
    case KEZ_OPT_CAP_STYLE:
        return Tcl_NewStringObj(
            Tk_NameOfCapStyle(Field<int>(record, sp->offset)), -1);
    case KEZ_OPT_JOIN_STYLE:
        return Tcl_NewStringObj(
            Tk_NameOfJoinStyle(Field<int>(record, sp->offset)), -1);
    case KEZ_OPT_COLOR: {
        XColor *color = Field<XColor *>(record, sp->offset);
        return NewStringOrEmpty((color != nullptr) ? Tk_NameOfColor(color)
                                                   : nullptr);
    }
    case KEZ_OPT_CUSTOM: {
        Kez_CustomOption *cp = sp->customPtr;
        // A print procedure may return null, and the value then shows as empty.
        Tcl_Obj *objPtr = (*cp->printProc)(cp->clientData, interp, tkwin,
                                           record, sp->offset, sp->specFlags);
        return (objPtr != nullptr) ? objPtr : Tcl_NewObj();
    }
    case KEZ_OPT_DOUBLE:
    case KEZ_OPT_MM:
        return Tcl_NewDoubleObj(Field<double>(record, sp->offset));
    case KEZ_OPT_FLOAT:
        return Tcl_NewDoubleObj(Field<float>(record, sp->offset));
    case KEZ_OPT_FONT:
    case KEZ_OPT_BACKGROUND:
    case KEZ_OPT_PAINTBRUSH:
        // The print procedures of handle types aren't called with an empty field. A pixel has no
        // such empty state, so its case below goes straight to the printer.
        if (Field<void *>(record, sp->offset) == nullptr) {
            return Tcl_NewObj();
        }
        return PrintPlugged(sp->type, fieldPtr);
    case KEZ_OPT_PIXEL:
        return PrintPlugged(sp->type, fieldPtr);
    case KEZ_OPT_INT:
    case KEZ_OPT_INT_NNEG:
    case KEZ_OPT_INT_POS:
    case KEZ_OPT_PIXELS_NNEG:
    case KEZ_OPT_PIXELS_POS:
    case KEZ_OPT_PIXELS:
        return Tcl_NewIntObj(Field<int>(record, sp->offset));
    case KEZ_OPT_JUSTIFY:
        return Tcl_NewStringObj(
            Tk_NameOfJustify(static_cast<Tk_Justify>(Field<int>(record, sp->offset))),
            -1);
    case KEZ_OPT_RELIEF:
        return Tcl_NewStringObj(Tk_NameOfRelief(Field<int>(record, sp->offset)),
                                -1);
    case KEZ_OPT_STRING:
        return NewStringOrEmpty(Field<char *>(record, sp->offset));
    case KEZ_OPT_UID:
        return NewStringOrEmpty(Field<Kez_Uid>(record, sp->offset));
    case KEZ_OPT_WINDOW: {
        Tk_Window window = Field<Tk_Window>(record, sp->offset);
        return NewStringOrEmpty((window != nullptr) ? Tk_PathName(window)
                                                    : nullptr);
    }
    case KEZ_OPT_DASHES: {
        const Kez_Dashes &dashes = Field<Kez_Dashes>(record, sp->offset);
        // The lengths end at the first zero or at the end of the array. A named pattern comes back
        // as numbers, "dash" as "5 2", and a solid line comes back as an empty list.
        // Kez_GetDashesFromObj accepts both forms again.
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        for (size_t i = 0; (i < sizeof(dashes.values)) && (dashes.values[i] != 0);
             i++) {
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                     Tcl_NewIntObj(dashes.values[i]));
        }
        return listObjPtr;
    }
    case KEZ_OPT_FILL:
        return Tcl_NewStringObj(Kez_NameOfFill(Field<int>(record, sp->offset)),
                                -1);
    case KEZ_OPT_RESIZE:
        return Tcl_NewStringObj(
            Kez_NameOfResize(Field<int>(record, sp->offset)), -1);
    case KEZ_OPT_SIDE:
        return Tcl_NewStringObj(Kez_NameOfSide(Field<int>(record, sp->offset)),
                                -1);
    case KEZ_OPT_STATE:
        return Tcl_NewStringObj(
            Kez_NameOfState(Field<int>(record, sp->offset)), -1);
    case KEZ_OPT_LIST: {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        char **strings = Field<char **>(record, sp->offset);
        // A null field gives an empty list, the same as a split list with no elements.
        for (char **p = strings; (p != nullptr) && (*p != nullptr); p++) {
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                     Tcl_NewStringObj(*p, -1));
        }
        return listObjPtr;
    }
    case KEZ_OPT_LISTOBJ:
    case KEZ_OPT_OBJ: {
        // The record's own object is handed out, still counted by the record. The caller must
        // treat it as shared: take a reference before keeping it, and don't change it in place.
        Tcl_Obj *objPtr = Field<Tcl_Obj *>(record, sp->offset);
        return (objPtr != nullptr) ? objPtr : Tcl_NewObj();
    }
    case KEZ_OPT_LONG:
    case KEZ_OPT_LONG_NNEG:
    case KEZ_OPT_LONG_POS:
    case KEZ_OPT_POSITION:
        return Tcl_NewLongObj(Field<long>(record, sp->offset));
    case KEZ_OPT_PAD: {
        const Kez_Pad &pad = Field<Kez_Pad>(record, sp->offset);
        // Both sides are printed even when one distance was given, so a pad set with "3" reads
        // back as "3 3".
        Tcl_Obj *objv[2] = {Tcl_NewIntObj(pad.side1), Tcl_NewIntObj(pad.side2)};
        return Tcl_NewListObj(2, objv);
    }
    case KEZ_OPT_TK_FONT: {
        Tk_Font font = Field<Tk_Font>(record, sp->offset);
        return NewStringOrEmpty((font != nullptr) ? Tk_NameOfFont(font)
                                                  : nullptr);
    }
    // FindConfigSpec resolves synonyms and FormatConfigInfo returns before asking for their value,
    // so only Kez_FormatRowValue can lead here.
    case KEZ_OPT_SYNONYM:
        return Tcl_NewObj();
    default:
        return Tcl_NewStringObj("?? unknown type ??", -1);
    }
}

/* The description of a row: switch, database name and class, default and
 * value; a synonym row gives only its switch and database name. */
Tcl_Obj *
FormatConfigInfo(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *sp,
                 char *record)
{
    Tcl_Obj *objv[5];

    objv[0] = NewStringOrEmpty(sp->switchName);
    objv[1] = NewStringOrEmpty(sp->dbName);
    // Such rows appear when all options are listed. A synonym asked for by name has already been
    // resolved, so the full description of its target is returned instead.
    if (sp->type == KEZ_OPT_SYNONYM) {
        return Tcl_NewListObj(2, objv);
    }
    objv[2] = NewStringOrEmpty(sp->dbClass);
    objv[3] = NewStringOrEmpty(sp->defValue);
    objv[4] = FormatConfigValue(interp, tkwin, sp, record);
    return Tcl_NewListObj(5, objv);
}

/* Turns the row's database strings into shared uids once per process. */
void
InitRow(Kez_ConfigSpec *sp)
{
    // The flag stays in the static table, so the work is done once however many widgets use the
    // table.
    if (sp->specFlags & KEZ_OPT_F_INIT) {
        return;
    }
    // Rows without a switch name take their value from the named row before them and aren't looked
    // up in the database, so their strings are left as they are.
    if (sp->switchName != nullptr) {
        if (sp->dbName != nullptr) {
            sp->dbName = Tk_GetUid(sp->dbName);
        }
        if (sp->dbClass != nullptr) {
            sp->dbClass = Tk_GetUid(sp->dbClass);
        }
        if (sp->defValue != nullptr) {
            sp->defValue = Tk_GetUid(sp->defValue);
        }
    }
    sp->specFlags |= KEZ_OPT_F_INIT;
}

/* Applies one database or default string; on failure tells where the
 * string came from. */
int
ApplyString(Tcl_Interp *interp, Tk_Window tkwin, const char *pathName,
            Kez_ConfigSpec *sp, const char *value, const char *source,
            char *record)
{
    Tcl_Obj *objPtr = Tcl_NewStringObj(value, -1);
    // The object needs a reference of its own while it is parsed. A parser that takes and drops
    // one would otherwise free the object while the following unnamed rows still have to read it.
    Tcl_IncrRefCount(objPtr);
    int result = DoConfig(interp, tkwin, sp, objPtr, record);
    Tcl_DecrRefCount(objPtr);
    // The parser's message stays and the origin is added to the error trace, which tells a user
    // that the bad value came from the database or the table and not from the command. Long names
    // are cut to 50 characters.
    if ((result != TCL_OK) && (interp != nullptr)) {
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
            "\n    (%s \"%.50s\" in widget \"%.50s\")", source,
            (sp->dbName != nullptr) ? sp->dbName : "", pathName));
    }
    return result;
}

bool
WindowDead(Tk_Window tkwin)
{
    // This reads the window's structure, so the memory must still be there. The callers ensure it
    // by holding the window before any row whose parser could destroy it.
    return (reinterpret_cast<Tk_FakeWin *>(tkwin)->flags & TK_ALREADY_DEAD) !=
           0;
}

/* Configures the rows of one call; the window is held by the caller.  A
 * row that destroys the window ends the call with that row's result: the
 * caller finds the window gone, and no later row reads it. */
int
ConfigureRows(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *specs,
              int objc, Tcl_Obj *const *objv, char *record, int flags);

/* Releases the field of one row and sets it to null. */
void
FreeRow(Kez_ConfigSpec *sp, char *record, Display *display)
{
    char *fieldPtr = record + sp->offset;

    switch (sp->type) {
    case KEZ_OPT_ACTIVE_CURSOR:
    case KEZ_OPT_CURSOR: {
        Tk_Cursor &cursor = Field<Tk_Cursor>(record, sp->offset);
        // The test and the reset belong together: after the release the field reads as empty, so
        // freeing the record again or configuring it later doesn't release the resource twice.
        if (cursor != nullptr) {
            Tk_FreeCursor(display, cursor);
            cursor = nullptr;
        }
        break;
    }
    case KEZ_OPT_BITMAP: {
        Pixmap &bitmap = Field<Pixmap>(record, sp->offset);
        if (bitmap != None) {
            Tk_FreeBitmap(display, bitmap);
            bitmap = None;
        }
        break;
    }
    case KEZ_OPT_BORDER: {
        Tk_3DBorder &border = Field<Tk_3DBorder>(record, sp->offset);
        if (border != nullptr) {
            Tk_Free3DBorder(border);
            border = nullptr;
        }
        break;
    }
    case KEZ_OPT_COLOR: {
        XColor *&color = Field<XColor *>(record, sp->offset);
        if (color != nullptr) {
            Tk_FreeColor(color);
            color = nullptr;
        }
        break;
    }
    case KEZ_OPT_CUSTOM: {
        Kez_CustomOption *cp = sp->customPtr;
        // The field is read as a pointer, so a custom option with a free procedure must keep a
        // pointer-sized value there. A null one is skipped. The engine doesn't reset the field
        // afterwards, so that is left to the free procedure.
        if ((cp->freeProc != nullptr) && (Field<void *>(record, sp->offset) != nullptr)) {
            (*cp->freeProc)(cp->clientData, display, record, sp->offset);
        }
        break;
    }
    case KEZ_OPT_FONT:
    case KEZ_OPT_BACKGROUND:
    case KEZ_OPT_PAINTBRUSH: {
        void *&handle = Field<void *>(record, sp->offset);
        const PluggedType *typePtr = FindPluggedType(sp->type);
        if (handle != nullptr) {
            // The procedure gets the field's address and reads the handle from it, so the field
            // may be reset only afterwards. Without a procedure the handle is just forgotten.
            if (typePtr->procs.freeProc != nullptr) {
                (*typePtr->procs.freeProc)(display, fieldPtr);
            }
            handle = nullptr;
        }
        break;
    }
    case KEZ_OPT_STRING: {
        char *&string = Field<char *>(record, sp->offset);
        if (string != nullptr) {
            Kez_Free(string);
            string = nullptr;
        }
        break;
    }
    case KEZ_OPT_UID: {
        Kez_Uid &uid = Field<Kez_Uid>(record, sp->offset);
        if (uid != nullptr) {
            Kez_FreeUid(uid);
            uid = nullptr;
        }
        break;
    }
    case KEZ_OPT_LIST: {
        char **&strings = Field<char **>(record, sp->offset);
        if (strings != nullptr) {
            Tcl_Free(reinterpret_cast<char *>(strings));
            strings = nullptr;
        }
        break;
    }
    case KEZ_OPT_LISTOBJ:
    case KEZ_OPT_OBJ: {
        Tcl_Obj *&objPtr = Field<Tcl_Obj *>(record, sp->offset);
        if (objPtr != nullptr) {
            Tcl_DecrRefCount(objPtr);
            objPtr = nullptr;
        }
        break;
    }
    case KEZ_OPT_TK_FONT: {
        Tk_Font &font = Field<Tk_Font>(record, sp->offset);
        if (font != nullptr) {
            Tk_FreeFont(font);
            font = nullptr;
        }
        break;
    }
    // Numbers, enumerations, dashes, pads and windows own nothing, so their fields keep their
    // values.
    default:
        break;
    }
}

int
ErrorMessage(Tcl_Interp *interp, const char *fmt, Tcl_Obj *objPtr)
{
    // FMT must contain exactly one %s, which takes the text of OBJPTR. A null INTERP only drops
    // the message; TCL_ERROR is returned either way, so callers can return this call directly.
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(fmt, Tcl_GetString(objPtr)));
    }
    return TCL_ERROR;
}

/* Words parsed by any non-empty prefix; the first character picks the
 * candidate. */
struct Word {
    const char *name;
    int value;
};

// Sets no message on failure: each caller knows its list of words and writes its own. *VALUEPTR is
// then left alone.
int
GetWord(const Word *words, size_t numWords, Tcl_Obj *objPtr, int *valuePtr)
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);

    if (length == 0) {
        return TCL_ERROR;
    }
    // The first match in table order wins, with no check for ambiguity. In the tables of this unit
    // the words start with different letters, so one letter is enough: "d" gives "disabled". A new
    // word that shares a first letter would be hidden behind the earlier one for short prefixes.
    for (size_t i = 0; i < numWords; i++) {
        const Word &w = words[i];
        if ((w.name[0] == string[0]) &&
            (static_cast<size_t>(length) <= strlen(w.name)) &&
            (strncmp(string, w.name, length) == 0)) {
            *valuePtr = w.value;
            return TCL_OK;
        }
    }
    return TCL_ERROR;
}

} // namespace

// The procedures are copied, so the caller's struct needn't stay around. A null pointer brings
// back the built-in ones. The change holds for the whole process, and handles already stored in
// records will be freed by whatever procedure is installed at that time.
extern "C" int
Kez_SetOptionTypeProcs(int type, const Kez_OptionTypeProcs *procsPtr)
{
    PluggedType *typePtr = FindPluggedType(type);

    if (typePtr == nullptr) {
        return TCL_ERROR;
    }
    if (procsPtr == nullptr) {
        typePtr->procs = typePtr->builtIn;
    } else {
        typePtr->procs = *procsPtr;
    }
    return TCL_OK;
}

/*
 * Applies objc/2 option/value pairs to RECORD and, unless
 * KEZ_OPT_OBJV_ONLY, fills every other visible row from the option
 * database or its default.  Pairs are applied one by one: on failure the
 * earlier ones stay applied.  Marks the given rows in the table.
 */
extern "C" int
Kez_ConfigureWidgetFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                           Kez_ConfigSpec *specs, int objc,
                           Tcl_Obj *const *objv, char *record, int flags)
{
    // The window is required because the depth filter, the database lookup and many of the parsers
    // use it.
    if (tkwin == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("NULL main window", -1));
        }
        return TCL_ERROR;
    }
    return ConfigureRows(interp, tkwin, specs, objc, objv, record, flags);
}

namespace {

/*
 * A parse procedure that runs a script (a custom option's, or one another
 * unit plugged in) may destroy the window.  Its record is held from the
 * first such row to the end of the call; rows before it can't destroy
 * anything, and most calls meet none, so they skip the cost of holding.
 */
bool
ParseMayRunScript(int type)
{
    // KEZ_OPT_PIXEL is listed because its built-in parser can be replaced. A new type whose parser
    // can run a script must be added here, or WindowDead could read a window that has already been
    // freed.
    switch (type) {
    case KEZ_OPT_CUSTOM:
    case KEZ_OPT_FONT:
    case KEZ_OPT_BACKGROUND:
    case KEZ_OPT_PAINTBRUSH:
    case KEZ_OPT_PIXEL:
        return true;
    default:
        return false;
    }
}

// Keeps the memory of the window valid for the life of this object, even if a script destroys the
// window. ConfigureRows creates one per call and passes it on to the default pass, so a single
// hold covers both passes.
class WindowHold {
  public:
    explicit WindowHold(Tk_Window tkwin) : tkwin_(tkwin) {}
    ~WindowHold()
    {
        // Releasing in the destructor covers all the return paths of ConfigureRows. If the window
        // was destroyed meanwhile, this is where its memory may go, so nothing may read it
        // afterwards.
        if (held_) {
            Tcl_Release(tkwin_);
        }
    }
    // A copy would release the window a second time for a single Tcl_Preserve.
    WindowHold(const WindowHold &) = delete;
    WindowHold &operator=(const WindowHold &) = delete;

    /* Holds the window before the rows DoConfig applies from SP on. */
    void Before(const Kez_ConfigSpec *sp)
    {
        // One hold per call is enough, and it matches the single release in the destructor.
        if (held_) {
            return;
        }
        // This walks the same group of rows as DoConfig, so that an unnamed custom row behind a
        // plain named one is noticed too. The two loop conditions must stay alike.
        do {
            if (ParseMayRunScript(sp->type)) {
                Tcl_Preserve(tkwin_);
                held_ = true;
                return;
            }
            sp++;
        } while ((sp->switchName == nullptr) && (sp->type != KEZ_OPT_END));
    }

  private:
    Tk_Window tkwin_;
    bool held_ = false;
};

/* The database and default pass of ConfigureRows.  The window's name is
 * copied first: the messages name the window after a row that may have
 * destroyed it (Tk frees the name with it). */
int
ConfigureUnspecifiedRows(Tcl_Interp *interp, Tk_Window tkwin,
                         WindowHold &hold, Kez_ConfigSpec *specs,
                         char *record, int needFlags, int hateFlags)
{
    Tcl_DString pathName;
    Tcl_DStringInit(&pathName);
    Tcl_DStringAppend(&pathName, Tk_PathName(tkwin), -1);
    int result = TCL_OK;
    for (Kez_ConfigSpec *sp = specs; sp->type != KEZ_OPT_END; sp++) {
        // Rows without a name are filled through the named row before them, and a synonym through
        // its target. Visiting them here would set the same field twice or parse a row that has no
        // value type.
        if ((sp->specFlags & KEZ_OPT_F_SPECIFIED) ||
            (sp->switchName == nullptr) || (sp->type == KEZ_OPT_SYNONYM) ||
            !RowVisible(sp, needFlags, hateFlags)) {
            continue;
        }
        const char *value = nullptr;
        // A database entry takes precedence over the table's default. It is applied even to rows
        // marked KEZ_OPT_F_DONT_SET_DEFAULT, as that flag is only tested for the default below.
        if (sp->dbName != nullptr) {
            value = Tk_GetOption(tkwin, sp->dbName, sp->dbClass);
        }
        const char *source = nullptr;
        if (value != nullptr) {
            source = "database entry for";
        } else if ((sp->defValue != nullptr) &&
                   !(sp->specFlags & KEZ_OPT_F_DONT_SET_DEFAULT)) {
            value = sp->defValue;
            source = "default value for";
        } else {
            // With neither an entry nor a usable default, the field keeps what the record already
            // holds.
            continue;
        }
        hold.Before(sp);
        result = ApplyString(interp, tkwin, Tcl_DStringValue(&pathName), sp,
                             value, source, record);
        // If a row destroyed the window, its own result is returned, which may well be TCL_OK. The
        // loop is left with break and not with return so that the copied path name is still freed.
        if ((result != TCL_OK) || WindowDead(tkwin)) {
            break;
        }
    }
    Tcl_DStringFree(&pathName);
    return result;
}

int
ConfigureRows(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *specs,
              int objc, Tcl_Obj *const *objv, char *record, int flags)
{
    // Declared before any row is parsed, so the hold outlasts the last use of the window in this
    // function.
    WindowHold hold(tkwin);
    int needFlags = flags & kSelectionMask;
    int hateFlags = HateFlags(tkwin);

    // Rows are initialised together, by the first configure call.
    bool initialized = (specs->type == KEZ_OPT_END) ||
                       (specs->specFlags & KEZ_OPT_F_INIT);
    for (Kez_ConfigSpec *sp = specs; sp->type != KEZ_OPT_END; sp++) {
        if (!initialized) {
            InitRow(sp);
        }
        // All marks are cleared before the first pair is applied, so afterwards they describe this
        // call alone. They belong to the table and not to the widget: ask Kez_ConfigModified
        // before another widget with the same table is configured.
        sp->specFlags &= ~KEZ_OPT_F_SPECIFIED;
    }
    for (int i = 0; i < objc; i += 2) {
        Kez_ConfigSpec *sp =
            FindConfigSpec(interp, specs, objv[i], needFlags, hateFlags);
        if (sp == nullptr) {
            return TCL_ERROR;
        }
        // A missing value is noticed only when its turn comes. With the words "-a 1 -b", the first
        // option is already applied when the error about -b is returned. An unknown name is
        // reported before a missing value.
        if (i + 1 >= objc) {
            return ErrorMessage(interp, "value for \"%s\" missing", objv[i]);
        }
        hold.Before(sp);
        int result = DoConfig(interp, tkwin, sp, objv[i + 1], record);
        // The remaining pairs and the default pass are dropped and the row isn't marked. TCL_OK
        // therefore doesn't promise that the window still exists or that all the options were
        // applied.
        if (result == TCL_OK && WindowDead(tkwin)) {
            return TCL_OK;
        }
        if (result != TCL_OK) {
            if (interp != nullptr) {
                // The name shown is that of the row found, so an abbreviation or a synonym appears
                // as the full option name.
                Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
                    "\n    (processing \"%.40s\" option)", sp->switchName));
            }
            return TCL_ERROR;
        }
        // The mark goes on the resolved row, so Kez_ConfigModified has to be asked for the real
        // option name and not for the synonym the user typed. Unnamed rows that were filled along
        // with it aren't marked.
        sp->specFlags |= KEZ_OPT_F_SPECIFIED;
    }
    // Without this flag, the options not given are set again from the database or their defaults.
    // A later configure of an existing widget needs the flag to keep the values set before.
    if (flags & KEZ_OPT_OBJV_ONLY) {
        return TCL_OK;
    }
    return ConfigureUnspecifiedRows(interp, tkwin, hold, specs, record,
                                    needFlags, hateFlags);
}

} // namespace

/* Sets the result to the description of the option named by OBJPTR, or
 * with a NULL OBJPTR to the list of all visible descriptions. */
extern "C" int
Kez_ConfigureInfoFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                         Kez_ConfigSpec *specs, char *record, Tcl_Obj *objPtr,
                         int flags)
{
    int needFlags = flags & kSelectionMask;
    int hateFlags = HateFlags(tkwin);

    // The old result is cleared first, and INTERP is used without a test, so unlike the configure
    // calls this one needs an interpreter.
    Tcl_ResetResult(interp);
    if (objPtr != nullptr) {
        Kez_ConfigSpec *sp =
            FindConfigSpec(interp, specs, objPtr, needFlags, hateFlags);
        if (sp == nullptr) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, FormatConfigInfo(interp, tkwin, sp, record));
        return TCL_OK;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_ConfigSpec *sp = specs; sp->type != KEZ_OPT_END; sp++) {
        // Unnamed rows are details of the option before them and stay out of the list. Synonyms
        // are included, as pairs of switch and database name.
        if ((sp->switchName == nullptr) || !RowVisible(sp, needFlags, hateFlags)) {
            continue;
        }
        Tcl_ListObjAppendElement(interp, listObjPtr,
                                 FormatConfigInfo(interp, tkwin, sp, record));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

/* Sets the result to the current value of the option named by OBJPTR. */
extern "C" int
Kez_ConfigureValueFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                          Kez_ConfigSpec *specs, char *record, Tcl_Obj *objPtr,
                          int flags)
{
    // A synonym or a unique prefix works here as well, and the filter is built as in
    // ConfigureRows, so a name cached by one call serves the other.
    Kez_ConfigSpec *sp = FindConfigSpec(interp, specs, objPtr,
                                        flags & kSelectionMask,
                                        HateFlags(tkwin));
    if (sp == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, FormatConfigValue(interp, tkwin, sp, record));
    return TCL_OK;
}

extern "C" void
Kez_FreeOptions(Kez_ConfigSpec *specs, char *record, Display *display,
                int needFlags)
{
    // There is no depth filter and no test for a switch name, so unnamed rows and rows hidden on
    // this display are released too. NEEDFLAGS is used whole, without dropping the low byte, and 0
    // selects all the rows. The display is passed in, so no window is needed.
    for (Kez_ConfigSpec *sp = specs; sp->type != KEZ_OPT_END; sp++) {
        if ((sp->specFlags & needFlags) == needFlags) {
            FreeRow(sp, record, display);
        }
    }
}

// Tells whether the last configure call on this table was given an option matching one of the
// patterns, such as "-*color". The argument list must end with a null of type const char *,
// because va_arg reads each argument as one. Values from the database or the defaults don't count.
extern "C" int
Kez_ConfigModified(Kez_ConfigSpec *specs, ...)
{
    va_list args;
    const char *pattern;

    va_start(args, specs);
    while ((pattern = va_arg(args, const char *)) != nullptr) {
        for (Kez_ConfigSpec *sp = specs; sp->type != KEZ_OPT_END; sp++) {
            if ((sp->switchName != nullptr) &&
                (sp->specFlags & KEZ_OPT_F_SPECIFIED) &&
                Tcl_StringMatch(sp->switchName, pattern)) {
                // The argument list has to be closed on this early return as well.
                va_end(args);
                return 1;
            }
        }
    }
    va_end(args);
    return 0;
}

/*
 * Configures a component that has no window of its own through a
 * temporary internal window named after it, so that the option database
 * can address the component by name and class.
 */
extern "C" int
Kez_ConfigureComponentFromObj(Tcl_Interp *interp, Tk_Window parent,
                              const char *name, const char *className,
                              Kez_ConfigSpec *specs, int objc,
                              Tcl_Obj *const *objv, char *record, int flags)
{
    Tcl_DString ds;

    Tcl_DStringInit(&ds);
    Tcl_DStringAppend(&ds, name, -1);
    char *tmpName = Tcl_DStringValue(&ds);
    // Tk refuses window names that begin with an upper-case letter, so a component called "Axis"
    // becomes "axis". The change is made inside the string buffer, before anything is appended
    // that could move it.
    if (tmpName[0] != '\0') {
        tmpName[0] = static_cast<char>(
            tolower(static_cast<unsigned char>(tmpName[0])));
    }
    // Creating a second child with the same name would fail. With the suffix, database entries
    // that use the component's name no longer match for this call, while those that use its class
    // still do.
    if (Kez_FindChild(parent, Tcl_DStringValue(&ds)) != nullptr) {
        Tcl_DStringAppend(&ds, "-temp", -1);
    }
    // The null screen name makes this an internal child and not a toplevel, so it gets the
    // parent's screen and depth. It isn't mapped here and serves only for lookups and parsing.
    Tk_Window tkwin =
        Tk_CreateWindow(interp, parent, Tcl_DStringValue(&ds), nullptr);
    if (tkwin == nullptr) {
        // The buffer still holds the name the message needs, so it is freed only after this.
        // INTERP is used without a test here.
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't create temporary window \"%s\" in \"%s\"",
            Tcl_DStringValue(&ds), Tk_PathName(parent)));
        Tcl_DStringFree(&ds);
        return TCL_ERROR;
    }
    Tcl_DStringFree(&ds);
    KEZ_ASSERT(Tk_Depth(tkwin) == Tk_Depth(parent));
    // The class must be set before the configure call, since database entries by class are matched
    // against it.
    Tk_SetClass(tkwin, className);
    // A parse procedure may destroy the parent, and with it the window.
    Tcl_Preserve(tkwin);
    int result = Kez_ConfigureWidgetFromObj(interp, tkwin, specs, objc, objv,
                                            record, flags);
    // Destroying the parent destroys this window too, so it may already be gone. The flag can
    // still be read only because of the Tcl_Preserve above, and the release must therefore come
    // last.
    if (!(reinterpret_cast<Tk_FakeWin *>(tkwin)->flags & TK_ALREADY_DEAD)) {
        Tk_DestroyWindow(tkwin);
    }
    Tcl_Release(tkwin);
    return result;
}

extern "C" int
Kez_ObjIsOption(Kez_ConfigSpec *specs, Tcl_Obj *objPtr, int flags)
{
    // The null interpreter suppresses error messages; an ambiguous prefix simply counts as no
    // option. The depth filter is 0, so options hidden on this display count as well. On a name
    // found here, a later configure call uses another filter word and searches once more.
    return FindConfigSpec(nullptr, specs, objPtr, flags & kSelectionMask, 0) !=
           nullptr;
}

extern "C" int
Kez_ConfigureRowFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                        Kez_ConfigSpec *specPtr, Tcl_Obj *objPtr,
                        char *record)
{
    // Handles exactly one row: unnamed rows after it aren't filled, visibility isn't checked,
    // nothing is marked and the window isn't held. A caller whose row runs a script has to hold
    // the window itself.
    return ConfigRow(interp, tkwin, specPtr, objPtr, record);
}

extern "C" Tcl_Obj *
Kez_FormatRowValue(Tcl_Interp *interp, Tk_Window tkwin,
                   Kez_ConfigSpec *specPtr, char *record)
{
    return FormatConfigValue(interp, tkwin, specPtr, record);
}

/*
 * Reads a screen distance that fits X's 16-bit coordinates and passes
 * CHECK.  Tk turns distances an int can't hold into INT_MIN: those are
 * too big as well, whatever their sign.
 */
extern "C" int
Kez_GetPixelsFromObj(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                     int check, int *valuePtr)
{
    int value;

    if (Tk_GetPixelsFromObj(interp, tkwin, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    if ((value > kMaxDistance) || (value == INT_MIN)) {
        return ErrorMessage(interp,
                            "bad distance \"%s\": too big to represent",
                            objPtr);
    }
    // The sign checks see the distance after Tk has rounded it to whole pixels, so "0.4" becomes
    // 0, which passes KEZ_PIXELS_NNEG but fails KEZ_PIXELS_POS below.
    if ((check == KEZ_PIXELS_NNEG) && (value < 0)) {
        return ErrorMessage(interp, "bad distance \"%s\": can't be negative",
                            objPtr);
    }
    if ((check == KEZ_PIXELS_POS) && (value <= 0)) {
        return ErrorMessage(interp, "bad distance \"%s\": must be positive",
                            objPtr);
    }
    *valuePtr = value;
    return TCL_OK;
}

/* A list of one distance (both sides) or two (left/top, right/bottom). */
extern "C" int
Kez_GetPadFromObj(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                  Kez_Pad *padPtr)
{
    int objc;
    Tcl_Obj **objv;

    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // An empty list is refused too, so a pad can't be cleared with an empty string; "0" does that.
    if ((objc < 1) || (objc > 2)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "wrong # elements in padding list", -1));
        }
        return TCL_ERROR;
    }
    int side1, side2;
    if (Kez_GetPixelsFromObj(interp, tkwin, objv[0], KEZ_PIXELS_NNEG,
                             &side1) != TCL_OK) {
        return TCL_ERROR;
    }
    // Copying the first side gives the one-element form its second side: "3" means 3 and 3, and "3
    // 5" means 3 and 5. Both are kept in local variables, so a bad second element leaves *PADPTR
    // unchanged.
    side2 = side1;
    if ((objc == 2) && (Kez_GetPixelsFromObj(interp, tkwin, objv[1],
                                             KEZ_PIXELS_NNEG, &side2) !=
                        TCL_OK)) {
        return TCL_ERROR;
    }
    // The casts lose nothing, since both distances have been checked to lie between 0 and 32766.
    padPtr->side1 = static_cast<unsigned short>(side1);
    padPtr->side2 = static_cast<unsigned short>(side2);
    return TCL_OK;
}

extern "C" int
Kez_GetStateFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *statePtr)
{
    static const Word words[] = {{"normal", KEZ_STATE_NORMAL},
                                 {"active", KEZ_STATE_ACTIVE},
                                 {"disabled", KEZ_STATE_DISABLED}};
    // The count must follow the table when a word is added. On failure this replaces the missing
    // message of GetWord with one that lists the choices.
    if (GetWord(words, 3, objPtr, statePtr) != TCL_OK) {
        return ErrorMessage(interp,
            "bad state \"%s\": should be normal, active, or disabled", objPtr);
    }
    return TCL_OK;
}

extern "C" const char *
Kez_NameOfState(int state)
{
    switch (state) {
    case KEZ_STATE_NORMAL:
        return "normal";
    case KEZ_STATE_ACTIVE:
        return "active";
    case KEZ_STATE_DISABLED:
        return "disabled";
    default:
        // An unknown value still gives printable text, so showing a record with an odd state
        // doesn't fail. Kez_GetStateFromObj doesn't accept this text back.
        return "???";
    }
}

extern "C" int
Kez_GetFillFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *fillPtr)
{
    static const Word words[] = {{"none", KEZ_FILL_NONE},
                                 {"x", KEZ_FILL_X},
                                 {"y", KEZ_FILL_Y},
                                 {"both", KEZ_FILL_BOTH}};
    if (GetWord(words, 4, objPtr, fillPtr) != TCL_OK) {
        return ErrorMessage(interp, "bad argument \"%s\": should be \"none\", "
                                    "\"x\", \"y\", or \"both\"", objPtr);
    }
    return TCL_OK;
}

extern "C" const char *
Kez_NameOfFill(int fill)
{
    switch (fill) {
    case KEZ_FILL_NONE:
        return "none";
    case KEZ_FILL_X:
        return "x";
    case KEZ_FILL_Y:
        return "y";
    case KEZ_FILL_BOTH:
        return "both";
    default:
        return "unknown value";
    }
}

extern "C" int
Kez_GetResizeFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, int *resizePtr)
{
    static const Word words[] = {{"none", KEZ_RESIZE_NONE},
                                 {"expand", KEZ_RESIZE_EXPAND},
                                 {"shrink", KEZ_RESIZE_SHRINK},
                                 {"both", KEZ_RESIZE_BOTH}};
    if (GetWord(words, 4, objPtr, resizePtr) != TCL_OK) {
        return ErrorMessage(interp, "bad resize argument \"%s\": should be "
                                    "\"none\", \"expand\", \"shrink\", or "
                                    "\"both\"", objPtr);
    }
    return TCL_OK;
}

extern "C" const char *
Kez_NameOfResize(int resize)
{
    // Bits outside the mask are ignored, so other flags kept in the same int don't disturb the
    // name.
    switch (resize & KEZ_RESIZE_BOTH) {
    case KEZ_RESIZE_NONE:
        return "none";
    case KEZ_RESIZE_EXPAND:
        return "expand";
    case KEZ_RESIZE_SHRINK:
        return "shrink";
    default:
        return "both";
    }
}

/*
 * Reads a dash list: a named pattern or a list of up to 11 lengths of 1 to
 * 255 (a lone 0 is a solid line).  Writes only the lengths, and only on
 * success; the dash offset is the caller's.
 */
extern "C" int
Kez_GetDashesFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                     Kez_Dashes *dashesPtr)
{
    static const struct {
        const char *name;
        // Five bytes hold the longest pattern, four lengths and the zero that ends them.
        unsigned char values[5];
    } patterns[] = {
        {"dot", {1, 0}},
        {"dash", {5, 2, 0}},
        {"dashdot", {2, 4, 2, 0}},
        {"dashdotdot", {2, 4, 2, 2, 0}},
    };
    // Room for 11 lengths and a closing zero. Clearing the array first means that any shorter list
    // is terminated as well.
    unsigned char values[12] = {0};

    // No value and an empty string both mean a solid line, stored as all zeros.
    if (objPtr == nullptr) {
        memcpy(dashesPtr->values, values, sizeof(values));
        return TCL_OK;
    }
    const char *string = Tcl_GetString(objPtr);
    if (string[0] == '\0') {
        memcpy(dashesPtr->values, values, sizeof(values));
        return TCL_OK;
    }
    for (const auto &p : patterns) {
        // Pattern names must be given in full, unlike the words read by GetWord. A shortened name
        // such as "das" goes on to the list parser and fails there as a bad integer.
        if (strcmp(string, p.name) == 0) {
            memcpy(values, p.values, sizeof(p.values));
            memcpy(dashesPtr->values, values, sizeof(values));
            return TCL_OK;
        }
    }
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // A twelfth length would take the place of the closing zero that readers of the array stop at.
    if (objc > 11) {
        return ErrorMessage(interp, "too many values in dash list \"%s\"",
                            objPtr);
    }
    for (int i = 0; i < objc; i++) {
        Tcl_WideInt value;
        if (Tcl_GetWideIntFromObj(interp, objv[i], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        if ((value == 0) && (objc == 1)) {
            break;              // A lone 0 is a solid line.
        }
        // A zero inside a longer list would end the pattern early, and 256 would become 0 in an
        // unsigned char. Both are refused before the cast.
        if ((value < 1) || (value > 255)) {
            return ErrorMessage(interp, "dash value \"%s\" is out of range",
                                objv[i]);
        }
        values[i] = static_cast<unsigned char>(value);
    }
    memcpy(dashesPtr->values, values, sizeof(values));
    return TCL_OK;
}

extern "C" void
Kez_ResetLimits(Kez_Limits *limitsPtr)
{
    // With no flag set, the three numbers are placeholders and not values the user gave, and
    // LimitsPrintProc shows each of them as empty.
    limitsPtr->flags = 0;
    limitsPtr->min = KEZ_LIMITS_MIN;
    limitsPtr->max = KEZ_LIMITS_MAX;
    limitsPtr->nom = KEZ_LIMITS_NOM;
}

/*
 * Reads {min max nominal}; empty elements stay unset.  An unset nominal
 * is not range-checked, so that a printed limits value (which shows unset
 * elements as "") reads back as itself.  Writes the record only on
 * success.
 */
extern "C" int
Kez_GetLimitsFromObj(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                     Kez_Limits *limitsPtr)
{
    Kez_Limits limits;

    // Starting from the reset values gives elements that are empty or left out a usable number,
    // and an empty list yields limits with nothing set.
    Kez_ResetLimits(&limits);
    if (objPtr == nullptr) {
        *limitsPtr = limits;
        return TCL_OK;
    }
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 3) {
        return ErrorMessage(interp, "wrong # limits \"%s\"", objPtr);
    }
    // The index doubles as the bit number in the flags below, so this order must agree with
    // KEZ_LIMITS_MIN_SET, KEZ_LIMITS_MAX_SET and KEZ_LIMITS_NOM_SET as bits 0, 1 and 2.
    // LimitsPrintProc depends on the same order.
    int values[3] = {limits.min, limits.max, limits.nom};
    for (int i = 0; i < objc; i++) {
        int length;
        Tcl_GetStringFromObj(objv[i], &length);
        if (length == 0) {
            continue;
        }
        int value;
        if (Tk_GetPixelsFromObj(interp, tkwin, objv[i], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        // The cast turns a negative distance into a very large number, -1 into 4294967295, so one
        // comparison refuses both negative and too large values.
        if (static_cast<unsigned int>(value) > KEZ_LIMITS_MAX) {
            return ErrorMessage(interp, "bad limit \"%s\"", objv[i]);
        }
        values[i] = value;
        limits.flags |= (1 << i);
    }
    limits.min = values[0];
    limits.max = values[1];
    limits.nom = values[2];
    // A single value fixes the size: "10" gives a minimum and a maximum of 10, both marked as set,
    // and the nominal stays unset.
    if (objc == 1) {
        limits.max = limits.min;
        limits.flags |= KEZ_LIMITS_MIN_SET | KEZ_LIMITS_MAX_SET;
    } else if (objc >= 2) {
        // An unset minimum or maximum takes part with its reset value, so a half-open range needs
        // no case of its own. "20 10" fails here, and "10 50 60" fails the nominal test below.
        if (limits.max < limits.min) {
            return ErrorMessage(interp, "bad range \"%s\": min > max", objPtr);
        }
        if ((limits.flags & KEZ_LIMITS_NOM_SET) &&
            ((limits.nom < limits.min) || (limits.nom > limits.max))) {
            return ErrorMessage(interp, "nominal value \"%s\" out of range",
                                objPtr);
        }
    }
    *limitsPtr = limits;
    return TCL_OK;
}

namespace {

int
LimitsParseProc(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                Tcl_Obj *objPtr, char *record, int offset, int)
{
    // The record's field is passed directly, which is fine because Kez_GetLimitsFromObj writes it
    // only on success; a failed configure keeps the old limits.
    return Kez_GetLimitsFromObj(interp, tkwin, objPtr,
                                &Field<Kez_Limits>(record, offset));
}

Tcl_Obj *
LimitsPrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                int offset, int)
{
    const Kez_Limits &limits = Field<Kez_Limits>(record, offset);
    const int values[3] = {limits.min, limits.max, limits.nom};
    Tcl_Obj *objv[3];

    for (int i = 0; i < 3; i++) {
        // Limits set with "10" print as "10 10 {}". Reading that back takes the three-element path
        // and gives the same numbers and flags.
        objv[i] = (limits.flags & (1 << i)) ? Tcl_NewIntObj(values[i])
                                            : Tcl_NewObj();
    }
    return Tcl_NewListObj(3, objv);
}

} // namespace

// No free procedure is needed because the limits lie in the record itself and own nothing. It must
// stay null: otherwise FreeRow would read the start of the struct as a pointer.
Kez_CustomOption kezLimitsOption = {LimitsParseProc, LimitsPrintProc, nullptr,
                                    nullptr};
