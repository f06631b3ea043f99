// kezFileCmd.cpp --
//
// The file command, which groups base64, crc32 and csv as its operations
// (the same behaviour as the stand-alone commands, with the words shifted
// by one), and the argument helpers those commands share.

#include "kezFileCmd.h"

#include <cerrno>

#include "kez.h"
#include "kezOp.h"

void KezWrongArgs(Tcl_Interp *interp, Tcl_Obj *cmdObj, const char *opName,
                  const char *usage)
{
    Tcl_AppendResult(interp, "wrong # args: should be \"",
                     Tcl_GetString(cmdObj), nullptr);
    if (opName != nullptr) {
        Tcl_AppendResult(interp, " ", opName, nullptr);
    }
    Tcl_AppendResult(interp, usage, "\"", nullptr);
}

int KezGetReadChannel(Tcl_Interp *interp, const char *name,
                      Tcl_Channel *chanPtr)
{
    *chanPtr = nullptr;
    // "@" alone is an ordinary file name.
    if (name[0] != '@' || name[1] == '\0') {
        return TCL_OK;
    }
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, name + 1, &mode);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    if ((mode & TCL_READABLE) == 0) {
        Tcl_AppendResult(interp, "channel \"", name,
                         "\" not opened for reading", nullptr);
        return TCL_ERROR;
    }
    *chanPtr = chan;
    return TCL_OK;
}

namespace {

// The message of a failed read: what a channel handler reported when it
// failed (it comes as its return options followed by the message; Tcl
// itself only keeps "invalid argument" for it), else the system's text.
// A new object.
Tcl_Obj *ReadErrorMessage(Tcl_Interp *interp, Tcl_Channel chan)
{
    Tcl_Obj *caughtObj = nullptr;
    Tcl_GetChannelError(chan, &caughtObj);
    if (caughtObj == nullptr) {
        Tcl_GetChannelErrorInterp(interp, &caughtObj);
    }
    if (caughtObj == nullptr) {
        return Tcl_NewStringObj(Tcl_PosixError(interp), -1);
    }
    Tcl_Obj *msgObj = caughtObj;
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(nullptr, caughtObj, &n, &elems) == TCL_OK &&
        n % 2 == 1) {
        msgObj = elems[n - 1];
    }
    msgObj = Tcl_DuplicateObj(msgObj);
    Tcl_DecrRefCount(caughtObj);
    return msgObj;
}

void SetReadError(Tcl_Interp *interp, const char *format, const char *name,
                  Tcl_Obj *msgObj)
{
    Tcl_IncrRefCount(msgObj);
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf(format, name, Tcl_GetString(msgObj)));
    Tcl_DecrRefCount(msgObj);
}

} // namespace

int KezReadChannel(Tcl_Interp *interp, Tcl_Channel chan, const char *name,
                   const char *format, int chunk, KezFeedProc *feed,
                   void *data)
{
    // A channel that scripts can name may be closed by one of them (a
    // channel handler) in the middle of a read.  With a reference of ours
    // that only takes its name away, and our release closes it.  A channel
    // opened by the caller is out of reach of scripts.
    const bool scriptVisible = Tcl_IsChannelRegistered(interp, chan) != 0;
    if (scriptVisible) {
        Tcl_RegisterChannel(nullptr, chan);
    }
    Tcl_Obj *pieceObj = Tcl_NewObj();
    Tcl_IncrRefCount(pieceObj);
    int result = TCL_OK;
    for (;;) {
        int n = Tcl_ReadChars(chan, pieceObj, chunk, 0);
        if (scriptVisible && !Tcl_IsChannelRegistered(interp, chan)) {
            SetReadError(interp, format, name,
                         Tcl_NewStringObj("channel was closed during the read",
                                          -1));
            result = TCL_ERROR;
            break;
        }
        // A non-blocking channel without data would spin here for ever,
        // and what came so far is not the whole input.
        if (n == 0 && !Tcl_Eof(chan) && Tcl_InputBlocked(chan)) {
            Tcl_SetErrno(EAGAIN);
            n = -1;
        }
        if (n < 0) {
            SetReadError(interp, format, name, ReadErrorMessage(interp, chan));
            result = TCL_ERROR;
            break;
        }
        if (n == 0) {
            break;
        }
        if (feed(data, pieceObj) != TCL_OK) {
            result = TCL_ERROR;
            break;
        }
    }
    Tcl_DecrRefCount(pieceObj);
    if (scriptVisible) {
        Tcl_UnregisterChannel(nullptr, chan);
    }
    return result;
}

namespace {

using FileOpProc = int(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

int Base64Op(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return KezBase64Words(interp, objc, objv, 2, "base64");
}

int Crc32Op(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return KezCrc32Words(interp, objc, objv, 2, "crc32");
}

int CsvOp(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return KezCsvWords(interp, objc, objv, 2, "csv");
}

Kez_Op AsOp(FileOpProc *proc)
{
    return reinterpret_cast<Kez_Op>(proc);
}

// Sorted by name: the lookup is a binary search.
const Kez_OpSpec fileOps[] = {
    {"base64", 1, AsOp(Base64Op), 3, 0, "encode|decode fileName"},
    {"crc32", 2, AsOp(Crc32Op), 3, 4, "?fileName? ?-data string?"},
    {"csv", 2, AsOp(CsvOp), 3, 4, "?fileName? ?-data string?"},
};
constexpr int numFileOps = sizeof(fileOps) / sizeof(fileOps[0]);

int FileCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kez_Op op = Kez_GetOpFromObj(interp, numFileOps, fileOps, 1, objc, objv,
                                 KEZ_OP_BINARY_SEARCH);
    if (op == nullptr) {
        return TCL_ERROR;
    }
    return reinterpret_cast<FileOpProc *>(op)(interp, objc, objv);
}

} // namespace

// Registers ::kez::file.
extern "C" int Kez_FileCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"file", FileCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
