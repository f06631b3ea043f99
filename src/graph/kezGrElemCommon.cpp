/*
 * kezGrElemCommon.cpp --
 *
 *	What several element kinds do alike: the symbol option of line and
 *	contour pens and the notice of its image changing, the value-label
 *	format option of line and bar pens, and the background-or-brush
 *	option of bar pens and line areas.
 */

#include "kez.h"
#include "kezWindow.h"
#include "kezUtil.h"

#include "kezGraph.h"
#include "kezGrElem.h"
#include "kezGrPen.h"
#include "kezGrSymbol.h"
#include "kezGrUtil.h"

#include <string.h>

namespace kezgr {

namespace {

// A row matches a typed prefix of its name that has at least minChars characters. "sq" selects
// square, while a lone "s" selects nothing because scross, splus and square each need two.
struct SymbolRow {
    const char *name;
    int minChars;               // 0: only as "@imageName"
    int type;
};

// Searched in this (alphabetical) order: the first row the value
// abbreviates, within its shortest abbreviation, wins.
constexpr SymbolRow symbolTable[] = {
    {"arrow", 1, SYMBOL_ARROW},     {"circle", 2, SYMBOL_CIRCLE},
    {"cross", 2, SYMBOL_CROSS},     {"diamond", 1, SYMBOL_DIAMOND},
    {"image", 0, SYMBOL_IMAGE},     {"none", 1, SYMBOL_NONE},
    {"plus", 1, SYMBOL_PLUS},       {"scross", 2, SYMBOL_SCROSS},
    {"splus", 2, SYMBOL_SPLUS},     {"square", 2, SYMBOL_SQUARE},
    {"triangle", 1, SYMBOL_TRIANGLE},
};

// Returns nullptr for a type without a row; SymbolToObj turns that into its placeholder text.
const char *NameOfSymbol(int type)
{
    for (const SymbolRow &s : symbolTable) {
        if (s.type == type) {
            return s.name;
        }
    }
    return nullptr;
}

// Leaves the type alone, so a caller must set it afterwards, or the record could still say
// SYMBOL_IMAGE with no image. Clearing the pointer makes a repeated call harmless.
void ReleaseSymbolImage(PenSymbol *symPtr)
{
    if (symPtr->image != nullptr) {
        Tk_FreeImage(symPtr->image);
        symPtr->image = nullptr;
    }
}

}  // namespace

// The bound comes from SYMBOL_IMAGE: raising that constant without adding a string here leaves
// null entries at the end.
const char *const symbolMacros[SYMBOL_IMAGE + 1] = {
    "Li", "Sq", "Ci", "Di", "Pl", "Cr", "Sp", "Sc", "Tr", "Ar", "Bm",
};

// Changes the symbol only once the value is accepted, so a rejected value leaves the previous type
// and image in place. An empty value means no symbol.
int SymbolFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, PenSymbol *symPtr,
                  Kez_Graph *graphPtr, Tk_Window tkwin,
                  Tk_ImageChangedProc *changedProc, ClientData clientData)
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    if (length == 0) {
        ReleaseSymbolImage(symPtr);
        symPtr->type = SYMBOL_NONE;
        return TCL_OK;
    }
    if (string[0] == '@') {
        // Options of a new element or pen are parsed with a temporary
        // window: the image instance must keep the graph's own.
        Tk_Window imageWin = graphPtr->tkwin;
        // The new image is obtained before the old one is released; a failed lookup therefore
        // keeps the old image, with the error left by Tk.
        Tk_Image image = Tk_GetImage(interp,
                                     (imageWin != nullptr) ? imageWin : tkwin,
                                     string + 1, changedProc, clientData);
        if (image == nullptr) {
            return TCL_ERROR;
        }
        ReleaseSymbolImage(symPtr);
        symPtr->image = image;
        symPtr->type = SYMBOL_IMAGE;
        return TCL_OK;
    }
    for (const SymbolRow &s : symbolTable) {
        if (s.minChars == 0 || s.minChars > length || s.name[0] != string[0]) {
            continue;
        }
        // Comparing over the typed length accepts abbreviations and still rejects overlong words:
        // "ci" matches circle, but "circles" fails at the terminating null of the name.
        if (strncmp(s.name, string, (size_t)length) == 0) {
            ReleaseSymbolImage(symPtr);
            symPtr->type = s.type;
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "bad symbol type \"%s\": should be \"none\", \"circle\", "
        "\"square\", \"diamond\", \"plus\", \"cross\", \"splus\", "
        "\"scross\", \"triangle\", \"arrow\" or @imageName ", string));
    return TCL_ERROR;
}

Tcl_Obj *SymbolToObj(const PenSymbol *symPtr)
{
    if (symPtr->type == SYMBOL_IMAGE && symPtr->image != nullptr) {
        return Tcl_ObjPrintf("@%s", Kez_Image_Name(symPtr->image));
    }
    // The table name "image" is withheld here because SymbolFromObj would not accept it back
    // without the "@" form.
    const char *name = (symPtr->type == SYMBOL_IMAGE)
                           ? nullptr : NameOfSymbol(symPtr->type);
    return Tcl_NewStringObj((name != nullptr) ? name : "?unknown symbol type?",
                            -1);
}

void FreeSymbol(PenSymbol *symPtr)
{
    ReleaseSymbolImage(symPtr);
    symPtr->type = SYMBOL_NONE;
}

// A pen with neither name nor hash entry is taken to lie inside an element record, ownerOffset
// bytes from its start. Subtracting the offset recovers the element, which is then flagged for
// mapping. For other pens the offset is ignored and no element is flagged.
void PenImageChanged(Kez_Pen *penPtr, size_t ownerOffset)
{
    Kez_Graph *graphPtr = penPtr->graphPtr;
    if (penPtr->name == nullptr && penPtr->hashPtr == nullptr) {
        auto *elemPtr = reinterpret_cast<Kez_Element *>(
            reinterpret_cast<char *>(penPtr) - ownerOffset);
        elemPtr->flags |= KEZ_ELEM_MAP_ITEM;
    }
    // Set even when there is no window, so the cache is not taken as current later; only the
    // redraw needs a window.
    graphPtr->flags |= CACHE_DIRTY;
    if (graphPtr->tkwin != nullptr) {
        Kez_EventuallyRedrawGraph(graphPtr);
    }
}

// The field owns its string. The old one is freed only after isValid has accepted the new one, so
// an error keeps the previous format. An empty value skips the check and stores a null pointer.
int ValueFormatFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, char **fieldPtr,
                       bool (*isValid)(const char *format))
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    char *format = nullptr;
    if (length > 0) {
        if (!isValid(string)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad value format \"%s\": should be one floating-point "
                "conversion such as \"%%g\" or \"%%.2f\"", string));
            return TCL_ERROR;
        }
        format = Kez_AssertStrdup(string);
    }
    Kez_Free(*fieldPtr);
    *fieldPtr = format;
    return TCL_OK;
}

Tcl_Obj *ValueFormatToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                          int offset, int)
{
    // The offset locates a char pointer within the record, not the characters themselves.
    const char *format = *reinterpret_cast<char **>(record + offset);
    return Tcl_NewStringObj((format != nullptr) ? format : "", -1);
}

void FreeValueFormat(ClientData, Display *, char *record, int offset)
{
    char **fieldPtr = reinterpret_cast<char **>(record + offset);
    // The pointer is cleared after the free so that ValueFormatToObj then reports an empty string
    // instead of reading released memory.
    Kez_Free(*fieldPtr);
    *fieldPtr = nullptr;
}

// Both results are cleared first without releasing what they held, so the caller must keep any
// earlier handles it still has to free. An empty value succeeds with both null.
int BgOrBrushFromObj(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                     Kez_Bg *bgPtr, Kez_PaintBrush *brushPtr)
{
    *bgPtr = nullptr;
    *brushPtr = nullptr;
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    if (length == 0) {
        return TCL_OK;
    }
    // The brush lookup runs only if the background lookup fails, so a name valid as both yields a
    // background.
    if (Kez_GetBgFromObj(interp, tkwin, objPtr, bgPtr) != TCL_OK &&
        Kez_GetPaintBrushFromObj(interp, objPtr, brushPtr) != TCL_OK) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad color argument \"%s\": should be a color name, "
            "background, or paintbrush", string));
        return TCL_ERROR;
    }
    // When a brush is found, the failed background lookup may have left an error message in the
    // interpreter; it must not accompany TCL_OK.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Tests the background first, in the same order as parsing; with neither set, the empty string
// returned parses back to the same state.
Tcl_Obj *BgOrBrushToObj(Kez_Bg bg, Kez_PaintBrush brush)
{
    if (bg != nullptr) {
        return Tcl_NewStringObj(Kez_Bg_Name(bg), -1);
    }
    if (brush != nullptr) {
        const char *name = Kez_GetBrushName(brush);
        return Tcl_NewStringObj((name != nullptr) ? name : "", -1);
    }
    return Tcl_NewStringObj("", -1);
}

}  // namespace kezgr
