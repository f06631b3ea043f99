/*
 * kezCutbuffer.cpp --
 *
 *	The cutbuffer command: reads, writes and rotates the eight X cut
 *	buffers of the main window's display.
 */

#include <climits>
#include <string>

#include "kez.h"
#include "kezDesktopCmds.h"
#include "kezDesktopInt.h"
#include "kezOp.h"

#include <X11/Xlib.h>
#include <tk.h>

namespace {

// The X request whose BadMatch tells that some buffer was never set.
constexpr int kRotatePropertiesRequest = 114;

// Reads a number in 0..LIMIT; negatives fail through the unsigned compare.
int GetBounded(Tcl_Interp *interp, Tcl_Obj *objPtr, unsigned int limit,
               const char *what, int *valuePtr)
{
    int value;
    if (Tcl_GetIntFromObj(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (static_cast<unsigned int>(value) > limit) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad %s \"%s\"", what,
                                               Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    *valuePtr = value;
    return TCL_OK;
}

typedef int (CutProc)(Display *display, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv);

int GetOp(Display *display, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    int buffer = 0;
    if (objc == 3 &&
        GetBounded(interp, objv[2], 7, "buffer #", &buffer) != TCL_OK) {
        return TCL_ERROR;
    }
    int numBytes = 0;
    char *data = XFetchBuffer(display, &numBytes, buffer);
    if (data == nullptr) {
        return TCL_OK;
    }
    std::string text(data, static_cast<size_t>(numBytes > 0 ? numBytes : 0));
    XFree(data);
    // The NUL that set stores is a terminator; any other shows as a blank.
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    for (char &c : text) {
        if (c == '\0') {
            c = ' ';
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(),
                                              static_cast<int>(text.size())));
    return TCL_OK;
}

int RecordError(ClientData clientData, XErrorEvent *)
{
    *static_cast<int *>(clientData) = 1;
    return 0;
}

int RotateOp(Display *display, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    int count = 1;
    if (objc == 3 &&
        GetBounded(interp, objv[2], 8, "rotate count", &count) != TCL_OK) {
        return TCL_ERROR;
    }
    int failed = 0;
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(
        display, BadMatch, kRotatePropertiesRequest, -1, RecordError, &failed);
    XRotateBuffers(display, count);
    XSync(display, False);
    Tk_DeleteErrorHandler(handler);
    if (failed) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "can't rotate cutbuffers unless all are set", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int SetOp(Display *display, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    int buffer = 0;
    if (objc == 4 &&
        GetBounded(interp, objv[3], 7, "buffer #", &buffer) != TCL_OK) {
        return TCL_ERROR;
    }
    // Stored as UTF-8, so that a NUL of the value is a real NUL byte.
    Tcl_DString ds;
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_UtfToExternalDString(utf8, Tcl_GetString(objv[2]), -1, &ds);
    Tcl_FreeEncoding(utf8);
    int length = Tcl_DStringLength(&ds);
    const char *bytes = Tcl_DStringValue(&ds);
    // A value past the server's request size is refused by the server;
    // the trap turns that into an error instead of ending the process.
    KezXErrorTrap trap(display);
    if (length < INT_MAX) {
        XStoreBuffer(display, bytes, length + 1, buffer);
    }
    bool failed = (length == INT_MAX) || trap.Failed();
    Tcl_DStringFree(&ds);
    if (failed) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't store %d bytes in cut buffer %d", length, buffer));
        return TCL_ERROR;
    }
    return TCL_OK;
}

#define OP(p) reinterpret_cast<Kez_Op>(p)

const Kez_OpSpec cutbufferOps[] = {
    {"get", 1, OP(GetOp), 2, 3, "?buffer?"},
    {"rotate", 1, OP(RotateOp), 2, 3, "?count?"},
    {"set", 1, OP(SetOp), 3, 4, "value ?buffer?"},
};
constexpr int numCutbufferOps = sizeof(cutbufferOps) / sizeof(cutbufferOps[0]);

int CutbufferCmd(ClientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<CutProc *>(
        Kez_GetOpFromObj(interp, numCutbufferOps, cutbufferOps, 1, objc, objv,
                         KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkMain = Tk_MainWindow(interp);
    if (tkMain == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(Tk_Display(tkMain), interp, objc, objv);
}

} // namespace

// Registers ::kez::cutbuffer.
extern "C" int Kez_CutbufferCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"cutbuffer", CutbufferCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &spec);
}
