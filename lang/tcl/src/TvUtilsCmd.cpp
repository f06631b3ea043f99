// TvUtilsCmd.cpp --
//
// ::Talvenor::Utils::progress: a progress line on standard output, written
// by the core library's progress.

#include <cstdlib>
#include <cstring>

#include "TvTcl.h"
#include "talvenorc.h"

namespace {

// Checks the word count, passes the number and optional message to the core library's progress,
// and turns a nonzero return into a Tcl error.
int ProgressCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    Tcl_ResetResult(interp);
    // The count includes the command word: 2 is the value alone, 4 adds -mesg and its text, and 3
    // is refused.
    if (argc != 2 && argc != 4) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " <value> ?-mesg message?\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    int value = static_cast<int>(strtol(argv[1], nullptr, 10));
    const char *message = nullptr;
    if (argc == 4 && strncmp(argv[2], "-mesg", 5) == 0) {
        message = argv[3];
    }
    if (progress(value, message) != 0) {
        Tcl_AppendResult(interp, "error while printing progress to stdout", (char *)nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

extern "C" int TvUtils_Init(Tcl_Interp *interp)
{
    Tcl_CreateCommand(interp, "::Talvenor::Utils::progress", ProgressCmd, nullptr, nullptr);
    return TCL_OK;
}
