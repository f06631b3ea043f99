// kezTkInit.cpp --
//
// Start-up of the toolkit's Tk half (package kez_tk): the image type, the
// canvas item and screen-configuration support, the table of widget and
// desktop command families, and the static picture format packages.

#include "kez.h"
#include "kezInitInt.h"
#include "kezAfm.h"
#include "kezBg.h"
#include "kezBind.h"
#include "kezBitmap.h"
#include "kezCombo.h"
#include "kezDesktop.h"
#include "kezDesktopCmds.h"
#include "kezGraph.h"
#include "kezHtext.h"
#include "kezPaintBrush.h"
#include "kezPalette.h"
#include "kezPaneset.h"
#include "kezPicture.h"
#include "kezPictImage.h"
#include "kezTable.h"
#include "kezTableView.h"
#include "kezTabset.h"
#include "kezTed.h"
#include "kezTreeViewInit.h"
#include "kezWindow.h"

#include <tk.h>

namespace {

#ifdef KEZ_TEST_INIT_HOOK
// Test builds only: fails when the global variable kez_test_fail_tkinit
// exists, after registering a command in each of the two namespaces.
int TestFailingTkInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"testtkinit", nullptr, nullptr, nullptr};
    spec.cmdProc = [](ClientData, Tcl_Interp *, int, Tcl_Obj *const *) {
        return TCL_OK;
    };
    if (Kez_InitCmd(interp, "::kez::tk", &spec) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_GetVar2(interp, "kez_test_fail_tkinit", nullptr,
                    TCL_GLOBAL_ONLY)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("test tk init failed", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}
#endif

// The command families of the Tk half, run in this order.
Tcl_AppInitProc *cmdProcs[] = {
#ifdef KEZ_TEST_INIT_HOOK
    TestFailingTkInitProc,
#endif
    Kez_AfmCmdInitProc,
    Kez_BackgroundCmdInitProc,
    Kez_BeepCmdInitProc,
    Kez_BitmapCmdInitProc,
    Kez_BusyCmdInitProc,
    Kez_ComboButtonInitProc,
    Kez_ComboEditorInitProc,
    Kez_ComboEntryInitProc,
    Kez_ComboMenuInitProc,
    Kez_ComboTreeInitProc,
    Kez_ContainerCmdInitProc,
    Kez_CutbufferCmdInitProc,
    Kez_DndCmdInitProc,
    Kez_DragDropCmdInitProc,
    Kez_DrawersetCmdInitProc,
    Kez_GrabCmdInitProc,
    Kez_GraphCmdInitProc,
    Kez_HtextCmdInitProc,
    Kez_ListViewInitProc,
    Kez_PaletteCmdInitProc,
    Kez_PanesetCmdInitProc,
    Kez_FilmstripCmdInitProc,
    Kez_PictureCmdInitProc,
    Kez_ScrollsetCmdInitProc,
    Kez_SendEventCmdInitProc,
    Kez_TreeViewCmdInitProc,
    Kez_TableMgrCmdInitProc,
    Kez_TabsetCmdInitProc,
    Kez_FrameCmdInitProc,
    Kez_ButtonCmdInitProc,
    Kez_ScrollbarCmdInitProc,
    Kez_WinopCmdInitProc,
    Kez_TedCmdInitProc,
    Kez_ArcBallCmdInitProc,
    Kez_TableViewCmdInitProc,
    Kez_PaintBrushCmdInitProc,
    Kez_KioskCmdInitProc,
    nullptr,
};

// The picture formats compiled into the windowing shell, in load order.
const KezStaticPackage tkPackages[] = {
    {"kez_picture_bmp", Kez_PictureBmpInit, Kez_PictureBmpSafeInit},
    {"kez_picture_gif", Kez_PictureGifInit, Kez_PictureGifSafeInit},
    {"kez_picture_jpg", Kez_PictureJpgInit, Kez_PictureJpgSafeInit},
    {"kez_picture_pbm", Kez_PicturePbmInit, Kez_PicturePbmSafeInit},
    {"kez_picture_pdf", Kez_PicturePdfInit, Kez_PicturePdfSafeInit},
    {"kez_picture_photo", Kez_PicturePhotoInit, Kez_PicturePhotoSafeInit},
    {"kez_picture_png", Kez_PicturePngInit, Kez_PicturePngSafeInit},
    {"kez_picture_ps", Kez_PicturePsInit, Kez_PicturePsSafeInit},
    {"kez_picture_tga", Kez_PictureTgaInit, Kez_PictureTgaSafeInit},
    {"kez_picture_tif", Kez_PictureTifInit, Kez_PictureTifSafeInit},
    {"kez_picture_xbm", Kez_PictureXbmInit, Kez_PictureXbmSafeInit},
    {"kez_picture_xpm", Kez_PictureXpmInit, Kez_PictureXpmSafeInit},
    {nullptr, nullptr, nullptr},
};

} // namespace

// Initialises the Tk half in INTERP.  Fails without Tk, and on a second run
// in one interpreter because ::kez::tk exists already; when a command
// family fails, ::kez (holding both halves) is deleted.
extern "C" int Kez_TkInit(Tcl_Interp *interp)
{
    if (Tcl_PkgPresent(interp, "Tk", "8.5.10", 0) == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("Tk package must be loaded", -1));
        return TCL_ERROR;
    }
    if (Tcl_PkgRequire(interp, "kez_tcl", KEZ_VERSION, 1) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_CreateNamespace(interp, "::kez::tk", nullptr, nullptr) ==
        nullptr) {
        return TCL_ERROR;
    }
    Tcl_Namespace *nsPtr =
        Tcl_FindNamespace(interp, "::kez", nullptr, TCL_LEAVE_ERR_MSG);
    if (nsPtr == nullptr) {
        return TCL_ERROR;
    }
    Kez_InitXRandrConfig(interp);
    Kez_RegisterEpsCanvasItem();
    for (Tcl_AppInitProc **procPtr = cmdProcs; *procPtr != nullptr;
         procPtr++) {
        if ((**procPtr)(interp) != TCL_OK) {
            // ::kez holds the Tcl half too: with it gone, kez_tcl is no
            // longer there either.  The failing family's message stays.
            Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
            Tcl_DeleteNamespace(nsPtr);
            Tcl_Obj *words[3] = {Tcl_NewStringObj("::package", -1),
                                 Tcl_NewStringObj("forget", -1),
                                 Tcl_NewStringObj("kez_tcl", -1)};
            Tcl_Obj *cmdObj = Tcl_NewListObj(3, words);
            Tcl_IncrRefCount(cmdObj);
            Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL);
            Tcl_DecrRefCount(cmdObj);
            return Tcl_RestoreInterpState(interp, state);
        }
    }
    // Registered once the families have succeeded: the image type is the
    // whole thread's, and a failed start-up leaves none behind.  The
    // registration runs the processor test, which picks the pixel
    // operations and sets ::kez::cpu_info.
    Kez_RegisterPictureImageType(interp);
    return Tcl_PkgProvide(interp, "kez_tk", KEZ_VERSION);
}

extern "C" int Kez_TkSafeInit(Tcl_Interp *interp)
{
    return Kez_TkInit(interp);
}

extern "C" int Kez_tk_Init(Tcl_Interp *interp)
{
    return Kez_TkInit(interp);
}

extern "C" int Kez_tk_SafeInit(Tcl_Interp *interp)
{
    return Kez_TkInit(interp);
}

extern "C" int Kez_tk_Unload(Tcl_Interp *, int)
{
    return TCL_OK;
}

extern "C" int Kez_tk_SafeUnload(Tcl_Interp *, int)
{
    return TCL_OK;
}

// Initialises and declares the static picture format packages in order.
extern "C" int Kez_TkPkgsInit(Tcl_Interp *interp)
{
    return KezInitStaticPackages(interp, "kez_tk", tkPackages);
}
