// kezDebug.cpp --
//
// The debug command: a plain execution trace for script authors.  Every
// command the interpreter executes up to a nesting level is printed to
// Tcl's stderr channel, its text as written and its words after
// substitution.  Glob patterns on the command name can narrow the printing
// to matching commands and the commands they run directly.

#include "kez.h"
#include "kezChain.h"

#include <tclTomMath.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char debugDataKey[] = "KEZ Debug Command Data";

// Nesting levels that carry a mark; deeper commands are printed only
// without patterns.
constexpr int numMarkLevels = 2048;

// The level that "debug on" (any true boolean) sets.
constexpr int defaultOnLevel = 10000;

// Everything is kept per interpreter, so that the trace of one
// interpreter is never touched from another.
struct DebugInfo {
    Kez_Chain patterns;         // Tcl_Obj * (reference held), in the order
                                // added, no duplicates.
    Tcl_Interp *interp;
    uint8_t *marks;             // numMarkLevels bits; a set mark prints
                                // its level.
    int level;                  // 0: no trace.
    Tcl_Trace trace;            // Exists exactly while level > 0.
    bool stderrLost;            // The missing stderr channel was reported
                                // as a background error.
};

bool IsMarked(const DebugInfo *infoPtr, int level)
{
    return (infoPtr->marks[level >> 3] & (1u << (level & 7))) != 0;
}

void SetMark(DebugInfo *infoPtr, int level)
{
    infoPtr->marks[level >> 3] |= static_cast<uint8_t>(1u << (level & 7));
}

void ClearMarksAbove(DebugInfo *infoPtr, int level)
{
    for (int i = (level < 0) ? 0 : level + 1; i < numMarkLevels; i++) {
        infoPtr->marks[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
    }
}

void SkipSpace(const char **pPtr)
{
    while (isspace(static_cast<unsigned char>(**pPtr))) {
        (*pPtr)++;
    }
}

// The most lines of one text that are printed: long procedure bodies
// would otherwise bury the trace.
constexpr int maxLines = 7;

// Appends TEXT split at its newlines, the first line after FIRSTPREFIX and
// the others after five spaces.  After the seventh line only DOTS is
// appended, when something of the text is left.
void AppendLines(Tcl_DString *dsPtr, const char *text, const char *firstPrefix,
                 const char *dots)
{
    const char *p = text;
    SkipSpace(&p);
    int count = 0;
    for (const char *q = strchr(p, '\n'); q != nullptr;
         q = strchr(p, '\n')) {
        if (count == maxLines) {
            Tcl_DStringAppend(dsPtr, dots, -1);
            return;
        }
        Tcl_DStringAppend(dsPtr, (count == 0) ? firstPrefix : "     ", -1);
        Tcl_DStringAppend(dsPtr, p, static_cast<int>(q - p));
        Tcl_DStringAppend(dsPtr, "\n", 1);
        count++;
        p = q + 1;
    }
    SkipSpace(&p);
    if (*p == '\0') {
        return;
    }
    if (count == maxLines) {
        Tcl_DStringAppend(dsPtr, dots, -1);
        return;
    }
    Tcl_DStringAppend(dsPtr, (count == 0) ? firstPrefix : "     ", -1);
    Tcl_DStringAppend(dsPtr, p, -1);
    Tcl_DStringAppend(dsPtr, "\n", 1);
}

// Writes the command's text and its words to stderr in one write.
int PrintCommand(DebugInfo *infoPtr, Tcl_Interp *interp, int level,
                 const char *command, int objc, Tcl_Obj *const objv[])
{
    Tcl_Channel errChannel = Tcl_GetStdChannel(TCL_STDERR);
    if (errChannel == nullptr) {
        // Reported once until the channel is back: the background error
        // handler's own commands are traced too, and a report for each of
        // them would feed the handler forever.
        if (!infoPtr->stderrLost) {
            infoPtr->stderrLost = true;
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("can't get stderr channel", -1));
            Tcl_BackgroundError(interp);
        }
        // The traced command fails with the same message.
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("can't get stderr channel", -1));
        return TCL_ERROR;
    }
    infoPtr->stderrLost = false;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    char prefix[TCL_INTEGER_SPACE + 8];
    snprintf(prefix, sizeof(prefix), "%-2d-> ", level);
    AppendLines(&ds, command, prefix, "     ...\n");

    Tcl_Obj *wordsPtr = Tcl_NewListObj(objc, objv);
    Tcl_IncrRefCount(wordsPtr);
    AppendLines(&ds, Tcl_GetString(wordsPtr), "  <- ", "      ...\n");
    Tcl_DecrRefCount(wordsPtr);
    Tcl_DStringAppend(&ds, "\n", 1);

    Tcl_WriteChars(errChannel, Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_Flush(errChannel);
    Tcl_DStringFree(&ds);
    return TCL_OK;
}

// Decides, with the patterns, whether the command at LEVEL is printed and
// updates the marks: a matching command marks its own level (so that the
// commands after it at that level are printed) and the next one (so that
// the commands it runs directly are printed).
bool ShouldPrint(DebugInfo *infoPtr, int level, Tcl_Obj *nameObjPtr)
{
    ClearMarksAbove(infoPtr, level);
    if (Kez_Chain_GetLength(&infoPtr->patterns) == 0) {
        return true;
    }
    bool inRange = (level >= 0 && level < numMarkLevels);
    const char *name = Tcl_GetString(nameObjPtr);
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(&infoPtr->patterns);
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *patternPtr = static_cast<Tcl_Obj *>(Kez_Chain_GetValue(linkPtr));
        if (Tcl_StringMatch(name, Tcl_GetString(patternPtr))) {
            if (!inRange) {
                return false;
            }
            SetMark(infoPtr, level);
            if (level + 1 < numMarkLevels) {
                SetMark(infoPtr, level + 1);
            }
            return true;
        }
    }
    return inRange && IsMarked(infoPtr, level);
}

// The command trace, called before each command up to the trace level.
int DebugProc(ClientData clientData, Tcl_Interp *interp, int level,
              const char *command, Tcl_Command, int objc,
              Tcl_Obj *const objv[])
{
    auto *infoPtr = static_cast<DebugInfo *>(clientData);
    if (objc < 1 || !ShouldPrint(infoPtr, level, objv[0])) {
        return TCL_OK;
    }
    return PrintCommand(infoPtr, interp, level, command, objc, objv);
}

// Tcl may delete the trace itself (interpreter deletion): forget it then.
void DebugTraceDeleteProc(ClientData clientData)
{
    static_cast<DebugInfo *>(clientData)->trace = nullptr;
}

void SetLevel(DebugInfo *infoPtr, int level)
{
    if (infoPtr->trace != nullptr) {
        Tcl_DeleteTrace(infoPtr->interp, infoPtr->trace);
        infoPtr->trace = nullptr;
    }
    if (level > 0) {
        infoPtr->trace = Tcl_CreateObjTrace(infoPtr->interp, level, 0,
                                            DebugProc, infoPtr,
                                            DebugTraceDeleteProc);
    }
    infoPtr->level = level;
}

Kez_ChainLink *FindPattern(DebugInfo *infoPtr, const char *pattern)
{
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(&infoPtr->patterns);
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        auto *objPtr = static_cast<Tcl_Obj *>(Kez_Chain_GetValue(linkPtr));
        if (strcmp(Tcl_GetString(objPtr), pattern) == 0) {
            return linkPtr;
        }
    }
    return nullptr;
}

void SetPatternsResult(Tcl_Interp *interp, DebugInfo *infoPtr)
{
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(&infoPtr->patterns);
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        Tcl_ListObjAppendElement(
            interp, listPtr, static_cast<Tcl_Obj *>(Kez_Chain_GetValue(linkPtr)));
    }
    Tcl_SetObjResult(interp, listPtr);
}

bool IsPrefixOf(const char *word, int length, const char *name)
{
    return length > 0 && strncmp(word, name, static_cast<size_t>(length)) == 0;
}

// An integer word as a level: negative ones give 0, those beyond an int
// the deepest level.  Integers of any size count, so that one too large
// for an int is never taken for a boolean (which would make a negative
// one "on") nor wrapped into the int range.  False when OBJPTR is no
// integer.
bool GetLevelFromInteger(Tcl_Obj *objPtr, int *levelPtr)
{
    mp_int big;
    if (Tcl_GetBignumFromObj(nullptr, objPtr, &big) != TCL_OK) {
        return false;
    }
    const bool negative = mp_isneg(&big);
    mp_clear(&big);
    Tcl_WideInt wide;
    if (negative) {
        *levelPtr = 0;
    } else if (Tcl_GetWideIntFromObj(nullptr, objPtr, &wide) == TCL_OK &&
               wide >= 0 && wide <= INT_MAX) {
        *levelPtr = static_cast<int>(wide);
    } else {
        *levelPtr = INT_MAX;
    }
    return true;
}

// debug ?level?, debug watch ?pattern ...?, debug ignore ?pattern ...?
int DebugCmd(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const objv[])
{
    auto *infoPtr = static_cast<DebugInfo *>(clientData);
    if (objc == 1) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(infoPtr->level));
        return TCL_OK;
    }
    int length;
    const char *word = Tcl_GetStringFromObj(objv[1], &length);
    if (IsPrefixOf(word, length, "watch")) {
        for (int i = 2; i < objc; i++) {
            if (FindPattern(infoPtr, Tcl_GetString(objv[i])) == nullptr) {
                Tcl_IncrRefCount(objv[i]);
                Kez_Chain_Append(&infoPtr->patterns, objv[i]);
            }
        }
        SetPatternsResult(interp, infoPtr);
        return TCL_OK;
    }
    if (IsPrefixOf(word, length, "ignore")) {
        for (int i = 2; i < objc; i++) {
            Kez_ChainLink *linkPtr =
                FindPattern(infoPtr, Tcl_GetString(objv[i]));
            if (linkPtr != nullptr) {
                Tcl_DecrRefCount(
                    static_cast<Tcl_Obj *>(Kez_Chain_GetValue(linkPtr)));
                Kez_Chain_DeleteLink(&infoPtr->patterns, linkPtr);
            }
        }
        SetPatternsResult(interp, infoPtr);
        return TCL_OK;
    }
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?level?");
        return TCL_ERROR;
    }
    int level;
    if (!GetLevelFromInteger(objv[1], &level)) {
        int state;
        if (Tcl_GetBooleanFromObj(nullptr, objv[1], &state) != TCL_OK) {
            return Tcl_GetIntFromObj(interp, objv[1], &level);
        }
        level = state ? defaultOnLevel : 0;
    }
    SetLevel(infoPtr, level);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(level));
    return TCL_OK;
}

void DebugInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *infoPtr = static_cast<DebugInfo *>(clientData);
    SetLevel(infoPtr, 0);
    for (Kez_ChainLink *linkPtr = Kez_Chain_FirstLink(&infoPtr->patterns);
         linkPtr != nullptr; linkPtr = Kez_Chain_NextLink(linkPtr)) {
        Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Kez_Chain_GetValue(linkPtr)));
    }
    Kez_Chain_Reset(&infoPtr->patterns);
    Kez_Free(infoPtr->marks);
    Kez_Free(infoPtr);
}

DebugInfo *GetDebugInfo(Tcl_Interp *interp)
{
    auto *infoPtr = static_cast<DebugInfo *>(
        Tcl_GetAssocData(interp, debugDataKey, nullptr));
    if (infoPtr == nullptr) {
        infoPtr = static_cast<DebugInfo *>(
            Kez_AssertCalloc(1, sizeof(DebugInfo)));
        Kez_Chain_Init(&infoPtr->patterns);
        infoPtr->marks = static_cast<uint8_t *>(
            Kez_AssertCalloc(numMarkLevels / 8, sizeof(uint8_t)));
        infoPtr->interp = interp;
        Tcl_SetAssocData(interp, debugDataKey, DebugInterpDeleteProc, infoPtr);
    }
    return infoPtr;
}

} // namespace

// Registers the command ::kez::debug with the interpreter's debug record,
// made on first use and freed with the interpreter.
extern "C" int Kez_DebugCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"debug", DebugCmd, nullptr, nullptr};
    cmdSpec.clientData = GetDebugInfo(interp);
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
