// TvSysinfoCmd.cpp --
//
// ::Talvenor::sysinfo: the Linux system information record.  Memory sizes
// are in the record's own memory units, as the system gives them.

#include <sys/sysinfo.h>

#include <cstring>

#include "TvTcl.h"

namespace {

// The values double as indexes into kNames, so both lists must keep the same order; a new field
// needs an entry in each and a case in Value.
enum Field { FREERAM, FREESWAP, LOAD1, LOAD5, LOAD15, PROCS, TOTALRAM, TOTALSWAP, UPTIME };

const char *const kNames[] = {"freeram", "freeswap", "load1", "load5", "load15",
                              "procs", "totalram", "totalswap", "uptime"};
constexpr int kNumNames = sizeof(kNames) / sizeof(kNames[0]);

Tcl_Obj *Value(const struct sysinfo &info, int field)
{
    switch (field) {
    case FREERAM: return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(info.freeram));
    case FREESWAP: return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(info.freeswap));
    // The kernel gives load averages as fixed-point numbers with 16 fraction bits: 98304 / 65536.0
    // is 1.5.
    case LOAD1: return Tcl_NewDoubleObj(static_cast<double>(info.loads[0]) / 65536.0);
    case LOAD5: return Tcl_NewDoubleObj(static_cast<double>(info.loads[1]) / 65536.0);
    case LOAD15: return Tcl_NewDoubleObj(static_cast<double>(info.loads[2]) / 65536.0);
    case PROCS: return Tcl_NewIntObj(info.procs);
    case TOTALRAM: return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(info.totalram));
    case TOTALSWAP: return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(info.totalswap));
    // UPTIME has no case of its own and ends up here.
    default: return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(info.uptime));
    }
}

int SysinfoCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    // The struct keyword is needed because the function sysinfo has the same name.
    struct sysinfo info;
    // One call fills the record for the whole command, so all values returned together come from
    // the same moment.
    if (sysinfo(&info) != 0) {
        Tcl_AppendResult(interp, "oops! can't query system info", (char *)nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // Without arguments the result alternates names and values, ready for "array set".
    if (argc == 1) {
        for (int i = 0; i < kNumNames; i++) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(kNames[i], -1));
            Tcl_ListObjAppendElement(nullptr, list, Value(info, i));
        }
    }
    // With arguments only the values are returned, in the order asked for; a name given twice
    // yields its value twice.
    for (int a = 1; a < argc; a++) {
        int field = -1;
        for (int i = 0; i < kNumNames; i++) {
            // Names must match in full; abbreviations are not accepted.
            if (strcmp(argv[a], kNames[i]) == 0) {
                field = i;
                break;
            }
        }
        if (field < 0) {
            // The list has not been handed to the interpreter yet, so it must be released here
            // together with the values gathered so far.
            Tcl_DecrRefCount(list);
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "bad parameter \"", argv[a], "\": should be one of ", (char *)nullptr);
            for (int i = 0; i < kNumNames; i++) {
                Tcl_AppendResult(interp, i == 0 ? "" : ", ", kNames[i], (char *)nullptr);
            }
            return TCL_ERROR;
        }
        Tcl_ListObjAppendElement(nullptr, list, Value(info, field));
    }
    // From here the interpreter holds the list, so it must not be released.
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

} // namespace

extern "C" int TvSysinfo_Init(Tcl_Interp *interp)
{
    // Registers through the string interface, which is why SysinfoCmd receives its arguments as C
    // strings and not as Tcl_Obj pointers.
    Tcl_CreateCommand(interp, "::Talvenor::sysinfo", SysinfoCmd, nullptr, nullptr);
    return TCL_OK;
}
