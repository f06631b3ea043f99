// Reads arbitrary text through the option value parsers that need no
// window: scroll words (xview and yview), dash lists, PostScript distances,
// bounding boxes, counts, positions, sides and the fill, resize and state
// words.  The first byte picks the parser; for scroll words the next 16
// bytes give the offset, world, window and unit sizes and the mode.  Never
// a crash; a scroll offset read stays inside an int and a dash list holds
// no zero before its end.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kezFuzz.h"
#include "kezConfig.h"
#include "kezGrMisc.h"
#include "kezPictImage.h"
#include "kezPs.h"
#include "kezUtil.h"

namespace {

// The string's list elements, or nothing when it isn't a list.
struct Words {
    Tcl_Obj *list;
    int objc = 0;
    Tcl_Obj **objv = nullptr;
    explicit Words(Tcl_Obj *objPtr) : list(objPtr)
    {
        Tcl_IncrRefCount(list);
        if (Tcl_ListObjGetElements(nullptr, list, &objc, &objv) != TCL_OK) {
            objc = -1;
        }
    }
    ~Words() { Tcl_DecrRefCount(list); }
};

int32_t Int32(const unsigned char *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

void ScrollInfo(Tcl_Interp *interp, const unsigned char *data, size_t size)
{
    if (size < 17) {
        return;
    }
    static const int modes[] = {KEZ_SCROLL_MODE_CANVAS, KEZ_SCROLL_MODE_LISTBOX,
                                KEZ_SCROLL_MODE_HIERBOX, 0};
    int offset = Int32(data);
    int world = Int32(data + 4);
    int window = Int32(data + 8);
    int units = Int32(data + 12);
    int mode = modes[data[16] % 4];
    std::string text(reinterpret_cast<const char *>(data + 17), size - 17);
    text.resize(strlen(text.c_str()));
    Words words(KezFuzzText(text.data(), text.size()));
    if (words.objc < 0) {
        return;
    }
    Kez_GetScrollInfoFromObj(interp, words.objc, words.objv, &offset, world,
                             window, units, mode);
}

void Dashes(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    Kez_Dashes dashes;
    memset(&dashes, 0xAA, sizeof(dashes));
    if (Kez_GetDashesFromObj(interp, objPtr, &dashes) != TCL_OK) {
        return;
    }
    // The lengths end at the first zero and the last byte is always one.
    bool ended = false;
    for (unsigned char v : dashes.values) {
        if (ended && v != 0) {
            abort();
        }
        ended = ended || v == 0;
    }
    if (!ended) {
        abort();
    }
}

void Others(Tcl_Interp *interp, int which, Tcl_Obj *objPtr)
{
    switch (which) {
    case 0: {
        int pica;
        if (Kez_Ps_GetPicaFromObj(interp, objPtr, &pica) == TCL_OK && pica < 0) {
            abort();
        }
        break;
    }
    case 1: {
        Words words(objPtr);
        Kez_PictRegion region;
        if (words.objc >= 0 &&
            Kez_GetBBoxFromObjv(interp, words.objc, words.objv, &region) == TCL_OK &&
            (region.width < 0 || region.height < 0)) {
            abort();
        }
        break;
    }
    case 2: {
        long value;
        for (int check : {KEZ_COUNT_NNEG, KEZ_COUNT_POS, KEZ_COUNT_ANY}) {
            Kez_GetCountFromObj(interp, objPtr, check, &value);
        }
        Kez_GetPositionFromObj(interp, objPtr, &value);
        Kez_GetLongFromObj(interp, objPtr, &value);
        double d;
        Kez_GetDoubleFromObj(interp, objPtr, &d);
        break;
    }
    default: {
        int value;
        Kez_GetSideFromObj(interp, objPtr, &value);
        Kez_GetFillFromObj(interp, objPtr, &value);
        Kez_GetResizeFromObj(interp, objPtr, &value);
        Kez_GetStateFromObj(interp, objPtr, &value);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    if (size == 0) {
        return 0;
    }
    int which = data[0] % 6;
    if (which == 0) {
        ScrollInfo(interp, data + 1, size - 1);
    } else {
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        text.resize(strlen(text.c_str()));
        // A fresh object each time: the parsers cache internal forms.
        Tcl_Obj *objPtr = KezFuzzText(text.data(), text.size());
        Tcl_IncrRefCount(objPtr);
        if (which == 1) {
            Dashes(interp, objPtr);
        } else {
            Others(interp, which - 2, objPtr);
        }
        Tcl_DecrRefCount(objPtr);
    }
    Tcl_ResetResult(interp);
    return 0;
}
