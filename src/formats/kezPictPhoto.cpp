// kezPictPhoto.cpp --
//
// The photo pseudo-format (package kez_picture_photo): import copies a Tk
// photo image into a picture image, export one picture into a photo.  It
// has no file form.

#include <tk.h>

#include "kez.h"
#include "kezPictFmt.h"
#include "kezPictInt.h"

namespace {

// Zeroed before parsing, so a null imageObjPtr afterwards means -image was not given. The parser
// stores through the offsets in importSpecs.
struct PhotoImportSwitches {
    Tcl_Obj *imageObjPtr;
};

// index holds the caller's picture number until -index replaces it.
struct PhotoExportSwitches {
    Tcl_Obj *imageObjPtr;
    int index;
};

Kez_SwitchSpec importSpecs[] = {
    {KEZ_SWITCH_OBJ, "-image", "imageName", nullptr,
     offsetof(PhotoImportSwitches, imageObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec exportSpecs[] = {
    {KEZ_SWITCH_OBJ, "-image", "imageName", nullptr,
     offsetof(PhotoExportSwitches, imageObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-index", "int", nullptr,
     offsetof(PhotoExportSwitches, index), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// No byte buffer is claimed as a photo, since a photo is a live Tk image found by name.
int IsPhoto(Kez_DBuffer)
{
    return 0;
}

// A new picture of the photo NAME, or NULL with a message: an empty photo
// and one past the picture limits are refused before any copy.
Kez_Picture PhotoPicture(Tcl_Interp *interp, const char *name)
{
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, name);
    if (photo == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("can't find photo \"%s\"", name));
        return nullptr;
    }
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    if (block.width < 1 || block.height < 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("photo \"%s\" is empty", name));
        return nullptr;
    }
    // The size check takes its sides as doubles and hands back whole numbers in w and h, which the
    // memory message below needs.
    double sides[2] = {(double)block.width, (double)block.height};
    int w, h;
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, sides, &w,
                             &h) != TCL_OK) {
        return nullptr;
    }
    // Has to be in scope before the conversion starts, because Failed() is asked about it
    // afterwards.
    KezPictMayFail mayFail;
    Kez_Picture picture = Kez_PhotoToPicture(photo);
    if (picture == nullptr || mayFail.Failed()) {
        // A failed conversion may still hand back a picture; it is freed here so that the caller
        // sees either a finished picture or NULL.
        if (picture != nullptr) {
            Kez_FreePicture(picture);
        }
        Kez_PictureMemoryError(interp, w, h);
        return nullptr;
    }
    picture->flags &= ~KEZ_PIC_UNINITIALIZED;
    return picture;
}

// The switches start at the fourth word, hence the 3 taken off objc and added to objv. The file
// name parameter is left unset, as a photo has none.
Kez_Chain *ImportPhoto(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                       const char **)
{
    PhotoImportSwitches sw = {};
    Kez_Chain *chain = nullptr;
    if (Kez_ParseSwitches(interp, importSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        if (sw.imageObjPtr == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("no photo specified: use "
                                              "-image switch.",
                                              -1));
        } else {
            Kez_Picture picture =
                PhotoPicture(interp, Tcl_GetString(sw.imageObjPtr));
            if (picture != nullptr) {
                // The chain is made once a picture exists, so a failure returns NULL and leaves no
                // empty chain to free.
                chain = Kez_Chain_Create();
                Kez_Chain_Append(chain, picture);
            }
        }
    }
    // Reached by success and failure alike, to release what the parser stored in sw.
    Kez_FreeSwitches(importSpecs, &sw, 0);
    return chain;
}

// The tests run in order: switch given, picture at that index, photo of that name. The first to
// fail leaves its message and result stays TCL_ERROR; the copy into the photo is tried when all
// three pass.
int ExportPhoto(Tcl_Interp *interp, int index, Kez_Chain *chain, int objc,
                Tcl_Obj *const *objv)
{
    PhotoExportSwitches sw = {};
    // Set before parsing, so that it acts as the default for -index.
    sw.index = index;
    int result = TCL_ERROR;
    if (Kez_ParseSwitches(interp, exportSpecs, objc - 3, objv + 3, &sw, 0) >=
        0) {
        Kez_Picture picture;
        Tk_PhotoHandle photo;
        if (sw.imageObjPtr == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("no photo specified: use "
                                              "-image switch.",
                                              -1));
        } else if ((picture = Kez_GetNthPicture(chain, sw.index)) ==
                   nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("bad picture index.", -1));
        } else if ((photo = Tk_FindPhoto(
                        interp, Tcl_GetString(sw.imageObjPtr))) == nullptr) {
            Tcl_AppendResult(interp, "can't find photo \"",
                             Tcl_GetString(sw.imageObjPtr), "\"",
                             (char *)NULL);
            KezFmtCantConvert(interp, objv[2]);
        } else {
            result = Kez_PutPictureInPhoto(interp, picture, photo);
        }
    }
    Kez_FreeSwitches(exportSpecs, &sw, 0);
    return result;
}

} // namespace

extern "C" int Kez_PicturePhotoInit(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tk", "3.0", 1) == nullptr ||
        Tcl_PkgProvide(interp, "kez_picture_photo", "3.0") != TCL_OK) {
        return TCL_ERROR;
    }
    // The two null slots are the reader and writer of file bytes; import and export carry the
    // whole format.
    return Kez_PictureRegisterFormat(interp, "photo", IsPhoto, nullptr,
                                     nullptr, ImportPhoto, ExportPhoto);
}

// Safe interpreters get the same format: it touches no file.
extern "C" int Kez_PicturePhotoSafeInit(Tcl_Interp *interp)
{
    return Kez_PicturePhotoInit(interp);
}
