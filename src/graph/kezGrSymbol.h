/*
 * kezGrSymbol.h --
 *
 *	The symbol record that line and contour pens share, and drawing
 *	those symbols on screen in batches that fit the X request size.
 */

#ifndef KEZ_GR_SYMBOL_H
#define KEZ_GR_SYMBOL_H

#include <stddef.h>

#include <algorithm>
#include <vector>

#include <tk.h>

#include "kezUtil.h"

struct Kez_Graph;
struct Kez_Pen;

namespace kezgr {

enum SymbolKind {
    SYMBOL_NONE, SYMBOL_SQUARE, SYMBOL_CIRCLE, SYMBOL_DIAMOND, SYMBOL_PLUS,
    SYMBOL_CROSS, SYMBOL_SPLUS, SYMBOL_SCROSS, SYMBOL_TRIANGLE, SYMBOL_ARROW,
    SYMBOL_IMAGE
};

struct PenSymbol {
    int type;                   // SymbolKind
    int size;                   // -pixels
    XColor *outlineColor;       // or the pen's default-colour marker
    int outlineWidth;
    GC outlineGC;
    XColor *fillColor;          // or the default-colour marker, or null
    GC fillGC;                  // null: symbols are not filled
    Tk_Image image;
};

// PostScript procedures of the graph prologue, by symbol kind.
extern const char *const symbolMacros[SYMBOL_IMAGE + 1];

/*
 * The -symbol option of a pen: a kind's name or abbreviation, empty for
 * none, or "@imageName".  The image is got for GRAPHPTR's window (TKWIN
 * while the graph has none) and tells CHANGEDPROC with CLIENTDATA; on an
 * error *SYMPTR is as it was.
 */
int SymbolFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, PenSymbol *symPtr,
                  Kez_Graph *graphPtr, Tk_Window tkwin,
                  Tk_ImageChangedProc *changedProc, ClientData clientData);
Tcl_Obj *SymbolToObj(const PenSymbol *symPtr);
// Releases the symbol's image and makes it none.
void FreeSymbol(PenSymbol *symPtr);

/*
 * The option procedures of a PEN type's -symbol field "symbol".  The pen
 * is found from its field and is what an image symbol tells CHANGEDPROC
 * of, so that the notification knows whether it is an element's own.
 */
template <typename PEN, Tk_ImageChangedProc *CHANGEDPROC>
struct SymbolOptionProcs {
    static PEN *PenOf(char *record, int offset)
    {
        return reinterpret_cast<PEN *>(record + offset -
                                       offsetof(PEN, symbol));
    }
    static int Parse(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                     Tcl_Obj *objPtr, char *record, int offset, int)
    {
        PEN *penPtr = PenOf(record, offset);
        return SymbolFromObj(interp, objPtr, &penPtr->symbol,
                             penPtr->base.graphPtr, tkwin, CHANGEDPROC,
                             penPtr);
    }
    static Tcl_Obj *Print(ClientData, Tcl_Interp *, Tk_Window, char *record,
                          int offset, int)
    {
        return SymbolToObj(&PenOf(record, offset)->symbol);
    }
    static void Free(ClientData, Display *, char *record, int offset)
    {
        FreeSymbol(&PenOf(record, offset)->symbol);
    }
};

/*
 * An image a pen's symbol shows changed.  A registered pen is no element:
 * its graph is redrawn; an element's own pen, OWNEROFFSET bytes into its
 * element, also remaps the element.
 */
void PenImageChanged(Kez_Pen *penPtr, size_t ownerOffset);

// Sends VALUES in requests of at most MAX elements each.
template <typename T, typename F>
void SendInBatches(const std::vector<T> &values, long max, F send)
{
    size_t step = (max > 0) ? (size_t)max : 1;
    for (size_t i = 0; i < values.size(); i += step) {
        size_t count = std::min(step, values.size() - i);
        send(const_cast<T *>(values.data() + i), (int)count);
    }
}

// The rounding of screen coordinates: the integer part of (v + 1) minus
// 1, so floor(v) above -1.  Values beyond the int range are pinned.
inline int Round(double v)
{
    if (!(v > -2.0e9)) {
        return (v != v) ? 0 : -2000000000;
    }
    if (v > 2.0e9) {
        return 2000000000;
    }
    return (int)(v + 1.0) - 1;
}

// Round() pinned to the 16-bit coordinates of X requests.
inline short RoundShort(double v)
{
    return (short)std::clamp(Round(v), -32768, 32767);
}

inline XPoint XPt(int x, int y)
{
    XPoint p;
    p.x = (short)std::clamp(x, -32768, 32767);
    p.y = (short)std::clamp(y, -32768, 32767);
    return p;
}

// The printed size of a symbol of screen size SIZE: squares and crosses
// are drawn by their inner box, triangles by their height.
double PsSymbolSize(int type, int size);

// Draws the symbol in size SIZE at each centre, whatever SIZE.
void DrawSymbolShapes(Tk_Window tkwin, Drawable drawable,
                      const PenSymbol *symPtr, int size,
                      const std::vector<Kez_Point2d> &centres);

}  // namespace kezgr

#endif /* KEZ_GR_SYMBOL_H */
