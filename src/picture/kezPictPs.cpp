// kezPictPs.cpp --
//
// PostScript of picture images: the image type's PostScript procedure,
// installed when this unit is built in.

#include "kezPictCmdInt.h"
#include "kezPs.h"

#include <cstring>

namespace {

int PictureImagePostscript(ClientData masterData, Tcl_Interp *interp,
                           Tk_Window tkwin, Tk_PostscriptInfo, int x, int y,
                           int width, int height, int prepass)
{
    if (prepass) {
        return TCL_OK;
    }
    PictImage *imgPtr = (PictImage *)masterData;
    Kez_Picture picture = imgPtr->picture;
    if (picture == nullptr) {
        return TCL_OK;
    }
    Kez_Picture blended = nullptr;
    if (picture->flags & KEZ_PIC_BLEND) {
        // Semi-transparent: print it over what the window shows there.
        blended = Kez_DrawableToPicture(tkwin, Tk_WindowId(tkwin), x, y, width,
                                        height, imgPtr->gamma);
        if (blended == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't grab window \"%s\"",
                                                   Tk_PathName(tkwin)));
            return TCL_ERROR;
        }
        Kez_CompositePictures(blended, picture);
        picture = blended;
    }
    Kez_PageSetup setup;
    memset(&setup, 0, sizeof(setup));
    Kez_Ps ps = Kez_Ps_Create(interp, &setup);
    Kez_Ps_DrawPicture(ps, picture, x, y);
    // Appended: the canvas has put its translation into the result already.
    Tcl_AppendObjToObj(Tcl_GetObjResult(interp),
                       Kez_DBuffer_StringObj(Kez_Ps_GetDBuffer(ps)));
    Kez_Ps_Free(ps);
    if (blended != nullptr) {
        Kez_FreePicture(blended);
    }
    return TCL_OK;
}

// The image type's record is constant data, set up before this runs.
struct InstallPostscriptProc {
    InstallPostscriptProc()
    {
        Kez_SetPictureImagePostscriptProc(PictureImagePostscript);
    }
} installPostscriptProc;

} // namespace
