// kezFileCmd.cpp --
//
// The file command, which groups base64, crc32 and csv as its operations
// (the same behaviour as the stand-alone commands, with the words shifted
// by one), and the argument helpers those commands share.

#include "kezFileCmd.h"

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
