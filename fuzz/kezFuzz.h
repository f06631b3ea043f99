// kezFuzz.h --
//
// The interpreter shared by the runs of one fuzz target: created once, with
// Tcl and the toolkit's Tcl half initialised, as a script would have it;
// and the small helpers the targets share.

#ifndef KEZ_FUZZ_H
#define KEZ_FUZZ_H

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "kez.h"

inline Tcl_Interp *KezFuzzInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (interp == nullptr) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if (Tcl_Init(interp) != TCL_OK || Kez_TclInit(interp) != TCL_OK) {
            fprintf(stderr, "fuzz: can't initialise: %s\n",
                    Tcl_GetStringResult(interp));
            abort();
        }
    }
    return interp;
}

// Arbitrary bytes as the text a script could hold: decoded as UTF-8 the
// way a channel reads a file, so that bytes that are no character become
// characters and a NUL byte Tcl's own form of it.  Tcl's parsers assume
// that form: a list holding a backslash before a broken UTF-8 sequence makes
// Tcl 8.6 write past the element it copies, which no script can cause.
inline Tcl_Obj *KezFuzzText(const char *bytes, size_t size)
{
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8, bytes, (int)size, &ds);
    Tcl_Obj *objPtr = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return objPtr;
}

// Helpers of the targets that drive commands word by word.
namespace kezfuzz {

inline Tcl_Obj *Str(const char *s)
{
    return Tcl_NewStringObj(s, -1);
}

// Runs the command of WORDS at global level, each word as it is (no
// substitution); the words' objects are owned by the command.
inline int Eval(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    for (Tcl_Obj *w : words) {
        Tcl_ListObjAppendElement(nullptr, cmd, w);
    }
    int result = Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    return result;
}

// Writes TEXT as the whole of the file PATH; a fixture that can't be
// written stops the target.
inline void WriteFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        abort();
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

} // namespace kezfuzz

#endif
