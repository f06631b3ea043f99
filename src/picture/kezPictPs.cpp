// kezPictPs.cpp --
//
// PostScript of picture images: the image type's PostScript procedure,
// installed when this unit is built in.

#include "kezPictCmdInt.h"
#include "kezPs.h"

#include <algorithm>
#include <cstring>
#include <string>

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
        // Semi-transparent: print it over what the window shows there.  The
        // picture may reach past the window (a canvas smaller than the
        // picture, or the picture enlarged since): there it prints over
        // white paper.  The copies are as large as a script made the
        // picture, so running out of memory is its error.
        std::string grabError =
            std::string("can't grab window \"") + Tk_PathName(tkwin) + "\"";
        Kez_Picture under = Kez_SnapDrawable(
            interp, tkwin, nullptr, Tk_WindowId(tkwin), x, y, width, height,
            imgPtr->gamma, grabError.c_str());
        if (under == nullptr) {
            return TCL_ERROR;
        }
        blended = Kez_CreatePictureOrNull(picture->width, picture->height);
        if (blended == nullptr) {
            Kez_FreePicture(under);
            return Kez_PictureMemoryError(interp, picture->width,
                                          picture->height);
        }
        Kez_Pixel paper;
        paper.u32 = 0xFFFFFFFF;
        Kez_BlankPicture(blended, paper);
        Kez_CopyRegion(blended, under, 0, 0, std::min(under->width, blended->width),
                       std::min(under->height, blended->height), 0, 0);
        Kez_FreePicture(under);
        // Compositing premultiplies its source: a copy, so that printing
        // leaves the image's own pixels as they are.
        Kez_Picture over = Kez_ClonePictureOrNull(picture);
        if (over == nullptr) {
            Kez_FreePicture(blended);
            return Kez_PictureMemoryError(interp, picture->width,
                                          picture->height);
        }
        Kez_CompositeRegion(blended, over, 0, 0, over->width, over->height, 0,
                            0);
        Kez_FreePicture(over);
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
