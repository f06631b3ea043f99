// kezVecCmd.cpp --
//
// The vector and simplify commands, and the instance command of a vector
// with its operations that store, restructure, sort, compute and generate
// values.  Reading from channels, export and print are in kezVecIO.cpp,
// the Fourier transforms in kezVecFFT.cpp.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kezOp.h"
#include "kezUtil.h"
#include "kezVecInt.h"

using namespace kezvec;

namespace {

// A null name gives an empty pair of quotes instead of reaching the std::string constructor, which
// must not be handed a null pointer.
std::string
Quoted(const char *s)
{
    // A destroyed vector that an operation still holds has no name.
    return std::string("\"") + (s != nullptr ? s : "") + "\"";
}

void
SetMessage(Tcl_Interp *interp, const std::string &message)
{
    // The length is passed along, so Tcl takes the text as counted bytes rather than scanning for
    // a terminator. The new object replaces whatever result the interpreter held.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(),
                                              static_cast<int>(message.size())));
}

// Stands in for vecPtr->name where the text goes to a function that measures it, such as
// Tcl_NewStringObj with length -1: a null name becomes an empty string there. The pointer belongs
// to the vector, so it must be used before anything can destroy it.
const char *
VecName(Kez_Vector *vecPtr)
{
    return (vecPtr->name != nullptr) ? vecPtr->name : "";
}

// An operand vector named by a word; the only message is "can't find".
int
FindOperand(Tcl_Interp *interp, Kez_Vector *vecPtr, Tcl_Obj *objPtr,
            Kez_Vector **resultPtr)
{
    const char *name = Tcl_GetString(objPtr);
    if (Kez_Vec_Find(vecPtr->dataPtr, name, resultPtr) != TCL_OK) {
        // Replaces any message the lookup may have left, so operations that take operand vectors
        // all report a failed lookup in the same words.
        SetMessage(interp, "can't find vector " + Quoted(name));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// An item of set, append or arithmetic names a vector only when the whole
// item is the reference: a vector named 1 must not turn {1 2 3} into it.
Kez_Vector *
ItemVector(Kez_Vector *vecPtr, Tcl_Obj *objPtr)
{
    // A pure list of several elements can't be one reference; asking for
    // its text would format every element.
    if (objPtr->bytes == nullptr && objPtr->typePtr != nullptr &&
        strcmp(objPtr->typePtr->name, "list") == 0) {
        int n;
        // A list of exactly one element goes on, because its text can be just the reference: the
        // value of [list x] reads as x. An empty list can't name a vector, so it returns here
        // together with the longer ones.
        if (Tcl_ListObjLength(nullptr, objPtr, &n) == TCL_OK && n != 1) {
            return nullptr;
        }
    }
    const char *string = Tcl_GetString(objPtr);
    const char *end;
    // No interpreter is passed: failing to find a vector is the normal case for a list of numbers,
    // and no error message should be left behind by it. The parser reports through end where the
    // reference stopped.
    Kez_Vector *v = Kez_Vec_ParseElement(nullptr, vecPtr->dataPtr, string, &end,
                                         NS_SEARCH_BOTH);
    // Text left after the reference means that the item is not one reference, so the caller falls
    // back to reading it as a list or a number.
    if (v == nullptr || *end != '\0') {
        return nullptr;
    }
    return v;
}

// Both bounds are inclusive. An empty vector is passed as first 0 and last -1, which yields an
// empty list; first 1 and last 3 yields three elements. The bounds are not checked against the
// vector, so the caller must have done that. The returned list has no reference yet and is meant
// to go straight to Tcl_SetObjResult.
Tcl_Obj *
ListOfValues(const double *values, int first, int last)
{
    if (last < first) {
        return Tcl_NewListObj(0, nullptr);
    }
    int n = last - first + 1;
    std::vector<Tcl_Obj *> objs(n);
    for (int i = 0; i < n; i++) {
        objs[i] = Tcl_NewDoubleObj(values[first + i]);
    }
    return Tcl_NewListObj(n, objs.data());
}

// ---------------------------------------------------------------------
// The index switch of values, export and print.

int
ObjToIndex(ClientData clientData, Tcl_Interp *interp, const char *,
           Tcl_Obj *objPtr, char *record, int offset, int)
{
    // The vector arrives through kezVecIndexSwitch.clientData, which the operation has to set
    // before it parses its switches.
    auto *vecPtr = static_cast<Kez_Vector *>(clientData);
    int index;
    if (Kez_Vec_GetIndex(interp, vecPtr, Tcl_GetString(objPtr), &index,
                         INDEX_CHECK, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    // An index equal to the length can come back from the lookup, because value set uses that
    // place to append. Reading needs an existing element, so for a vector of 5 values index 5 is
    // refused here and 4 is the highest accepted.
    if (index == vecPtr->length) {
        SetMessage(interp, "index " + Quoted(Tcl_GetString(objPtr)) +
                               " is out of range");
        return TCL_ERROR;
    }
    *reinterpret_cast<int *>(record + offset) = index;
    return TCL_OK;
}

}  // namespace

// One record is shared by every switch table that takes an index. Its clientData is filled in by
// each operation with its own vector just before parsing, as ValuesOp does; without that step, the
// index would be checked against the vector of an earlier call.
Kez_SwitchCustom kezVecIndexSwitch = {ObjToIndex, nullptr, nullptr, nullptr};

namespace {

// ---------------------------------------------------------------------
// The vector command.

struct CreateSwitches {
    // Null both when -variable is not given and when it is given as an empty string. The two cases
    // mean different things, so the code also looks at the KEZ_SWITCH_F_SPECIFIED flag of the
    // switch's table entry.
    char *varName;
    // Read by VectorOldForm, where it replaces the vector's own name as the name of its command.
    // It can serve just one vector, so that form refuses it when several are named.
    char *cmdName;
    // Copied into the vector. Operations that rewrite other vectors, such as split and sort, test
    // it there to decide whether to call Kez_Vec_FlushCache after the change.
    int flush;
    // Copied into the vector's freeOnUnset field.
    int watchUnset;
    // Starts at 0 because the record is zeroed before parsing; VectorCreateOp takes 0 as not given
    // and leaves the new vector empty.
    int length;
};

// The -variable entry has to stay first: VectorCreateOp and VectorOldForm read
// createSwitches[0].flags to tell an empty -variable from an absent one. The table isn't const
// because the parser records in those flags which switches it has seen.
Kez_SwitchSpec createSwitches[] = {
    {KEZ_SWITCH_STRING, "-variable", "varName", nullptr,
     offsetof(CreateSwitches, varName), 0, 0, nullptr},
    {KEZ_SWITCH_STRING, "-command", "command", nullptr,
     offsetof(CreateSwitches, cmdName), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-watchunset", "bool", nullptr,
     offsetof(CreateSwitches, watchUnset), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-flush", "bool", nullptr,
     offsetof(CreateSwitches, flush), 0, 0, nullptr},
    {KEZ_SWITCH_INT_POS, "-length", "length", nullptr,
     offsetof(CreateSwitches, length), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The true signature of the procedures in vectorCmdOps. They are stored there cast to Kez_Op, and
// VectorCmd casts them back to this type before the call, so each procedure in the table must
// match it exactly.
typedef int (VectorCmdProc)(Kez_VectorInterpData *dataPtr, Tcl_Interp *interp,
                            int objc, Tcl_Obj *const *objv);

// Tests the part of a name that follows the namespace qualifiers. One character outside the
// allowed set fails the whole name, while an empty string passes, as there is nothing in it to
// refuse.
bool
ValidNameTail(const char *tail)
{
    for (const char *p = tail; *p != '\0'; p++) {
        // isalnum is undefined for negative arguments, and a plain char may be negative for bytes
        // above 127, so the byte is made unsigned first.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(isalnum(c) || c == '_' || c == ':' || c == '@' || c == '.')) {
            return false;
        }
    }
    return true;
}

// Generates PREFIX vectorN SUFFIX, qualified, that names no vector and no
// command.
int
GenerateName(Tcl_Interp *interp, Kez_VectorInterpData *dataPtr,
             const std::string &prefix, const std::string &suffix,
             std::string &result)
{
    // The text around "#auto" obeys the rule of every vector name, so that
    // the generated vector can be found again by its name.
    std::string probe = prefix + "vector" + suffix;
    // The probe leaves out the number, since digits are allowed in any name. With prefix "::a::b"
    // and suffix "c" it is "::a::bvectorc"; the last "::" is at position 3, so the tail that gets
    // checked is "bvectorc".
    size_t sep = probe.rfind("::");
    std::string tail = (sep == std::string::npos) ? probe : probe.substr(sep + 2);
    if (!ValidNameTail(tail.c_str())) {
        SetMessage(interp, "bad vector name " + Quoted(tail.c_str()) +
                               ": must contain only digits, letters, "
                               "underscore, or period");
        return TCL_ERROR;
    }
    for (;;) {
        // Each round takes a new number, so a name in use just leads to the next try, and this
        // bound is what ends the loop if no free name turns up. The highest number handed out is
        // 2147483646. The counter is kept per interpreter and advances even when a name is
        // rejected.
        if (dataPtr->nextId >= 2147483646u) {
            SetMessage(interp, "can't generate a vector name: "
                               "the counter is exhausted");
            return TCL_ERROR;
        }
        dataPtr->nextId++;
        std::string name =
            prefix + "vector" + std::to_string(dataPtr->nextId) + suffix;
        Kez_ObjectName objName;
        if (!Kez_ParseObjectName(interp, name.c_str(), &objName, 0)) {
            return TCL_ERROR;
        }
        Tcl_DString ds;
        // Copied into a string of its own before the DString is released, as the qualified text
        // may live in the DString's buffer.
        std::string qual = Kez_MakeQualifiedName(&objName, &ds);
        Tcl_DStringFree(&ds);
        // Commands are checked as well as vectors, because Tcl_CreateObjCommand replaces an
        // existing command of the same name: a generated name must not wipe out a procedure of the
        // user.
        if (!Kez_VectorExists2(interp, qual.c_str()) &&
            !Kez_CommandExists(interp, qual.c_str())) {
            result = qual;
            return TCL_OK;
        }
    }
}

// Tcl calls this when the instance command goes away, for example after it is renamed to an empty
// string, and the vector goes with it. The token is cleared first so that Kez_Vec_Free finds no
// command left to delete; otherwise the two would try to delete the same command.
void
InstDeleteProc(ClientData clientData)
{
    auto *vecPtr = static_cast<Kez_Vector *>(clientData);
    vecPtr->cmdToken = nullptr;
    Kez_Vec_Free(vecPtr);
}

// The name is settled and checked first, then the switches are parsed, and only after that is the
// table entry, the vector and its command made. Errors up to that point therefore leave no vector
// behind, and a failure in mapping the array or setting the length frees the new vector again. A
// first word that starts with a dash is taken as a switch, which leaves the name to be generated.
int
VectorCreateOp(Kez_VectorInterpData *dataPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    int argStart = 2;
    std::string qualName;
    if (objc > 2 && Tcl_GetString(objv[2])[0] != '-') {
        argStart = 3;
        const char *given = Tcl_GetString(objv[2]);
        // The marker may stand anywhere in the word. For "a#autob" the text before it is "a" and,
        // 5 characters on, the text after it is "b", so the first candidate is "avector1b" when
        // the counter stands at 0.
        const char *at = strstr(given, "#auto");
        if (at != nullptr) {
            if (GenerateName(interp, dataPtr, std::string(given, at - given),
                             at + 5, qualName) != TCL_OK) {
                return TCL_ERROR;
            }
        } else {
            Kez_ObjectName objName;
            if (!Kez_ParseObjectName(interp, given, &objName, 0)) {
                return TCL_ERROR;
            }
            // Only the tail is tested: the namespace part has already been split off by the name
            // parser.
            if (!ValidNameTail(objName.name)) {
                SetMessage(interp, "bad vector name " + Quoted(objName.name) +
                                       ": must contain only digits, letters, "
                                       "underscore, or period");
                return TCL_ERROR;
            }
            Tcl_DString ds;
            qualName = Kez_MakeQualifiedName(&objName, &ds);
            Tcl_DStringFree(&ds);
            // An existing vector is an error here. The older form differs: there Kez_Vec_Create
            // may hand back a vector that exists already, which is then changed.
            if (Kez_VectorExists2(interp, qualName.c_str())) {
                SetMessage(interp, "a vector " + Quoted(qualName.c_str()) +
                                       " already exists");
                return TCL_ERROR;
            }
            // Creating the instance command would silently replace a command of this name, so the
            // name is refused while nothing has been made yet.
            if (Kez_CommandExists(interp, qualName.c_str())) {
                SetMessage(interp,
                           "a command " + Quoted(given) + " already exists");
                return TCL_ERROR;
            }
        }
    } else if (GenerateName(interp, dataPtr, "", "", qualName) != TCL_OK) {
        return TCL_ERROR;
    }
    CreateSwitches switches = {};
    if (Kez_ParseSwitches(interp, createSwitches, objc - argStart,
                          objv + argStart, &switches, 0) < 0) {
        // Switches parsed before the failing one may already hold allocated values, so the record
        // is released on the error path too. Each later exit from this procedure does the same.
        Kez_FreeSwitches(createSwitches, &switches, 0);
        return TCL_ERROR;
    }
    // Unless -variable says otherwise, the array that mirrors the vector gets the vector's own
    // qualified name.
    std::string varName = qualName;
    // The parser stores an empty text as NULL; an empty -variable asks for
    // no array at all.
    if (switches.varName == nullptr &&
        (createSwitches[0].flags & KEZ_SWITCH_F_SPECIFIED)) {
        varName.clear();
    } else if (switches.varName != nullptr) {
        Kez_ObjectName objName;
        if (!Kez_ParseObjectName(interp, switches.varName, &objName, 0)) {
            Kez_FreeSwitches(createSwitches, &switches, 0);
            return TCL_ERROR;
        }
        Tcl_DString ds;
        // The name is qualified like the vector's own, so a relative -variable is tied to a
        // namespace now and does not depend on where later code runs.
        varName = Kez_MakeQualifiedName(&objName, &ds);
        Tcl_DStringFree(&ds);
    }
    // The entry comes first because the vector's name is the key stored in it. If the vector can't
    // be allocated, the entry is deleted again so that the name stays free.
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&dataPtr->vectorTable, qualName.c_str(), &isNew);
    Kez_Vector *vecPtr = Kez_Vec_New(dataPtr);
    if (vecPtr == nullptr) {
        Kez_DeleteHashEntry(&dataPtr->vectorTable, hPtr);
        Kez_FreeSwitches(createSwitches, &switches, 0);
        SetMessage(interp, "can't allocate vector " + Quoted(qualName.c_str()));
        return TCL_ERROR;
    }
    vecPtr->hashPtr = hPtr;
    // Points at the key held by the table rather than at a copy, so the name is valid for as long
    // as the entry exists.
    vecPtr->name = Kez_GetHashKey(&dataPtr->vectorTable, hPtr);
    Kez_SetHashValue(hPtr, vecPtr);
    vecPtr->cmdToken = Tcl_CreateObjCommand(interp, vecPtr->name,
                                            Kez_Vec_InstCmd, vecPtr,
                                            InstDeleteProc);
    // Mapping may run unset traces of an old variable that destroy the new
    // vector.
    VecHold hold(vecPtr);
    int result = TCL_OK;
    // An empty name means that no array was wanted, so the mapping step is skipped.
    if (!varName.empty()) {
        result = Kez_Vec_MapVariable(interp, vecPtr, varName.c_str());
    }
    if (result == TCL_OK) {
        vecPtr->offset = 0;
        vecPtr->freeOnUnset = switches.watchUnset;
        vecPtr->flush = switches.flush;
        if (switches.length > 0) {
            result = Kez_Vec_ChangeLength(interp, vecPtr, switches.length);
        }
    }
    Kez_FreeSwitches(createSwitches, &switches, 0);
    if (result != TCL_OK) {
        // A vector whose array or length could not be set is not made:
        // left behind, it would hold the name against a second attempt.
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
        // Freeing can run code that overwrites the interpreter's result. The error is therefore
        // saved before this call and put back after it, and Tcl_RestoreInterpState returns the
        // saved TCL_ERROR status.
        Kez_Vec_Free(vecPtr);
        return Tcl_RestoreInterpState(interp, state);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(vecPtr->name, -1));
    return TCL_OK;
}

// Works through the names in order and stops at the first that isn't found. With "destroy a b c"
// and no vector b, a is gone already and c still exists. With no names at all it does nothing and
// succeeds.
int
VectorDestroyOp(Kez_VectorInterpData *dataPtr, Tcl_Interp *, int objc,
                Tcl_Obj *const *objv)
{
    for (int i = 2; i < objc; i++) {
        Kez_Vector *vecPtr;
        if (Kez_Vec_Find(dataPtr, Tcl_GetString(objv[i]), &vecPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        Kez_Vec_Free(vecPtr);
    }
    return TCL_OK;
}

// Passes no destination vector, where InstExprOp passes its own vector to receive the result.
int
VectorExprOp(Kez_VectorInterpData *, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    return Kez_ExprVector(interp, Tcl_GetString(objv[2]), nullptr);
}

// The names come in the order of the hash table, which is not sorted. The pattern is matched
// against the key, and that is the qualified name, so the pattern has to cover the namespace part
// too.
int
VectorNamesOp(Kez_VectorInterpData *dataPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    const char *pattern = (objc > 2) ? Tcl_GetString(objv[2]) : nullptr;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->vectorTable,
                                                  &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        const char *name = Kez_GetHashKey(&dataPtr->vectorTable, hPtr);
        // An entry without a vector belongs to one being destroyed.
        if (Kez_GetHashValue(hPtr) == nullptr) {
            continue;
        }
        if (pattern == nullptr || Tcl_StringMatch(name, pattern)) {
            Tcl_ListObjAppendElement(interp, listObjPtr,
                                     Tcl_NewStringObj(name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

const Kez_OpSpec vectorCmdOps[] = {
    {"create", 1, reinterpret_cast<Kez_Op>(VectorCreateOp), 2, 0,
     "?vecName? ?switches...?"},
    {"destroy", 1, reinterpret_cast<Kez_Op>(VectorDestroyOp), 2, 0,
     "?vecName...?"},
    {"expr", 1, reinterpret_cast<Kez_Op>(VectorExprOp), 3, 3, "expression"},
    {"names", 1, reinterpret_cast<Kez_Op>(VectorNamesOp), 2, 3, "?pattern?..."},
};
// Counted from the table, so a new row needs no change here. The rows must stay in byte order of
// their names, because VectorCmd asks for a binary search. The two numbers after each procedure
// count words from the command name on: expr takes exactly 3, and a maximum of 0 sets no upper
// limit.
const int numVectorCmdOps = sizeof(vectorCmdOps) / sizeof(vectorCmdOps[0]);

// The older form: vector x y(10) z(1:5) ?switches?
int
VectorOldForm(Kez_VectorInterpData *dataPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    // Every word before the first one that starts with a dash is a vector specification, and the
    // rest are switches. In "vector x y -flush yes" the scan stops at position 3, which gives a
    // count of 2.
    int argStart = 1;
    while (argStart < objc && Tcl_GetString(objv[argStart])[0] != '-') {
        argStart++;
    }
    int count = argStart - 1;
    if (count == 0) {
        SetMessage(interp, "no vector names supplied");
        return TCL_ERROR;
    }
    CreateSwitches switches = {};
    if (Kez_ParseSwitches(interp, createSwitches, objc - argStart,
                          objv + argStart, &switches, 0) < 0) {
        Kez_FreeSwitches(createSwitches, &switches, 0);
        return TCL_ERROR;
    }
    // Every return after the switches are parsed goes through this, so the strings they hold are
    // released on success and on failure alike.
    auto done = [&](int code) {
        Kez_FreeSwitches(createSwitches, &switches, 0);
        return code;
    };
    // One command name or one array can't serve several vectors, so both switches are refused
    // before the first vector is made.
    if (count > 1 && switches.cmdName != nullptr) {
        SetMessage(interp, "can't specify more than one vector with "
                           "\"-command\" switch");
        return done(TCL_ERROR);
    }
    if (count > 1 && switches.varName != nullptr) {
        SetMessage(interp, "can't specify more than one vector with "
                           "\"-variable\" switch");
        return done(TCL_ERROR);
    }
    Kez_Vector *vecPtr = nullptr;
    // The vectors are made one after another while the specifications are read. An error in a
    // later word leaves the vectors of the earlier words in place.
    for (int i = 1; i <= count; i++) {
        const char *spec = Tcl_GetString(objv[i]);
        const char *open = strchr(spec, '(');
        const char *close = strchr(spec, ')');
        // Parentheses must come as a pair and in order: "x(3", "x3)" and "x)3(" are all refused,
        // while a plain "x" has neither and passes.
        if ((open == nullptr) != (close == nullptr) ||
            (open != nullptr && close < open)) {
            SetMessage(interp, "bad vector specification " + Quoted(spec));
            return done(TCL_ERROR);
        }
        // The specification sets the offset and the size. "x" gives offset 0 and size 0; "x(10)"
        // gives size 10; "x(1:5)" gives offset 1 and size 5 - 1 + 1 = 5; "x(3:)" gives offset 3
        // and leaves the size at 0.
        int size = 0, first = 0;
        std::string name = spec;
        if (open != nullptr) {
            std::string inside(open + 1, close - open - 1);
            name.assign(spec, open - spec);
            size_t colon = inside.find(':');
            if (colon == std::string::npos) {
                if (Tcl_GetInt(interp, inside.c_str(), &size) != TCL_OK) {
                    return done(TCL_ERROR);
                }
            } else {
                std::string a = inside.substr(0, colon);
                std::string b = inside.substr(colon + 1);
                if (Tcl_GetInt(interp, a.c_str(), &first) != TCL_OK) {
                    return done(TCL_ERROR);
                }
                if (!b.empty()) {
                    int last;
                    if (Tcl_GetInt(interp, b.c_str(), &last) != TCL_OK) {
                        return done(TCL_ERROR);
                    }
                    if (last < first) {
                        SetMessage(interp, "bad vector range " + Quoted(spec));
                        return done(TCL_ERROR);
                    }
                    // Widened to long, because the span of two ints may not fit an int: with a
                    // 64-bit long, the range from -2147483648 to 2147483647 comes to 4294967296
                    // and is then refused instead of wrapping.
                    long n = static_cast<long>(last) - first + 1;
                    if (n > INT_MAX) {
                        SetMessage(interp, "bad vector range " + Quoted(spec));
                        return done(TCL_ERROR);
                    }
                    size = static_cast<int>(n);
                }
            }
            if (size < 0) {
                SetMessage(interp, "bad vector size " + Quoted(spec));
                return done(TCL_ERROR);
            }
        }
        int isNew;
        // The command takes the vector's own name unless -command is given. The array does
        // likewise, except that an empty -variable is passed on as an empty name.
        const char *cmdName = (switches.cmdName != nullptr) ? switches.cmdName
                                                            : name.c_str();
        const char *varName = (switches.varName != nullptr) ? switches.varName
                              : (createSwitches[0].flags & KEZ_SWITCH_F_SPECIFIED)
                                  ? ""
                                  : name.c_str();
        vecPtr = Kez_Vec_Create(dataPtr, name.c_str(), cmdName, varName, &isNew);
        if (vecPtr == nullptr) {
            return done(TCL_ERROR);
        }
        // An existing vector named again takes over the settings of this call. Its length stays as
        // it was when the specification gives no size, because a size of 0 skips the length
        // change.
        vecPtr->freeOnUnset = switches.watchUnset;
        vecPtr->flush = switches.flush;
        vecPtr->offset = first;
        if (size > 0 && Kez_Vec_ChangeLength(interp, vecPtr, size) != TCL_OK) {
            return done(TCL_ERROR);
        }
        if (!isNew) {
            Kez_Vec_Changed(vecPtr);
        }
    }
    // With several vectors the result is the name of the last one.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(VecName(vecPtr), -1));
    return done(TCL_OK);
}

int
VectorCmd(ClientData clientData, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<Kez_VectorInterpData *>(clientData);
    VecFoundScope found(objc < 2 ||
                        strcmp(Tcl_GetString(objv[1]), "destroy") != 0);
    // Just an operation name spelled in full selects the newer form. An abbreviation does not:
    // "vector cre" goes to VectorOldForm and makes a vector called cre. A call without arguments
    // goes to the operation lookup.
    bool isOp = (objc == 1);
    if (objc > 1) {
        const char *word = Tcl_GetString(objv[1]);
        for (int i = 0; i < numVectorCmdOps; i++) {
            if (strcmp(word, vectorCmdOps[i].name) == 0) {
                isOp = true;
            }
        }
    }
    if (!isOp) {
        return VectorOldForm(dataPtr, interp, objc, objv);
    }
    auto *proc = reinterpret_cast<VectorCmdProc *>(
        Kez_GetOpFromObj(interp, numVectorCmdOps, vectorCmdOps, 1, objc, objv,
                         KEZ_OP_BINARY_SEARCH));
    // The lookup has failed and reported why, so the error is simply passed up.
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(dataPtr, interp, objc, objv);
}

// ---------------------------------------------------------------------
// Line simplification.

int
SimplifyPoints(Tcl_Interp *interp, const double *x, const double *y, int n,
               double tolerance, std::vector<int> &kept)
{
    // Kez_SimplifyLine works on an array of points, so the two coordinate arrays are woven
    // together first. Both x and y must hold at least N values; the callers compare the lengths
    // before they call.
    auto *points =
        static_cast<Kez_Point2d *>(Kez_Malloc(sizeof(Kez_Point2d) * n));
    if (points == nullptr) {
        SetMessage(interp, "can't allocate \"" + std::to_string(n) +
                               "\" points");
        return TCL_ERROR;
    }
    // Room for N indices, since it may turn out that no point can be dropped.
    auto *indices = static_cast<int *>(Kez_Malloc(sizeof(int) * n));
    if (indices == nullptr) {
        Kez_Free(points);
        SetMessage(interp, "can't allocate \"" + std::to_string(n) +
                               "\" indices for simplication array");
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        points[i].x = x[i];
        points[i].y = y[i];
    }
    // The result is the number of points kept, and the indices filled in are positions in x and y.
    // They are copied to the caller's vector so that both work arrays can be released here.
    int k = Kez_SimplifyLine(points, 0, n - 1, tolerance, indices);
    kept.assign(indices, indices + k);
    Kez_Free(points);
    Kez_Free(indices);
    return TCL_OK;
}

int
SimplifyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc != 5 && objc != 6) {
        SetMessage(interp, std::string("wrong # arguments: should be \"") +
                               Tcl_GetString(objv[0]) +
                               " simplify x y rx ry ?tol?");
        return TCL_ERROR;
    }
    VecFoundScope found;
    Kez_Vector *x, *y, *rx, *ry;
    // All four vectors must exist already: the output vectors rx and ry are looked up like the
    // inputs and not created.
    if (Kez_GetVectorFromObj(interp, objv[1], &x) != TCL_OK ||
        Kez_GetVectorFromObj(interp, objv[2], &y) != TCL_OK ||
        Kez_GetVectorFromObj(interp, objv[3], &rx) != TCL_OK ||
        Kez_GetVectorFromObj(interp, objv[4], &ry) != TCL_OK) {
        return TCL_ERROR;
    }
    // The default differs from that of the instance operation simplify, which uses 10.0.
    double tolerance = 0.05;
    if (objc == 6 &&
        Tcl_GetDoubleFromObj(interp, objv[5], &tolerance) != TCL_OK) {
        return TCL_ERROR;
    }
    // With fewer than three points there is no inner point that could be dropped.
    if (x->length < 3) {
        SetMessage(interp, "length of vector " + Quoted(Tcl_GetString(objv[1])) +
                               " is < 3");
        return TCL_ERROR;
    }
    if (x->length != y->length) {
        SetMessage(interp, "vectors " + Quoted(Tcl_GetString(objv[1])) +
                               " and \"" + Tcl_GetString(objv[2]) +
                               " have different lengths");
        return TCL_ERROR;
    }
    std::vector<int> kept;
    // The points are copied: rx or ry may be x or y.
    std::vector<double> xs(x->values, x->values + x->length);
    std::vector<double> ys(y->values, y->values + y->length);
    int n = x->length;
    if (SimplifyPoints(interp, xs.data(), ys.data(), n, tolerance, kept) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    int k = static_cast<int>(kept.size());
    // Both outputs get their final length and pass Kez_Vec_Own before either is written, so a
    // failure here returns before the first coordinate is stored.
    if (Kez_ResizeVector(rx, k) != TCL_OK || Kez_ResizeVector(ry, k) != TCL_OK ||
        Kez_Vec_Own(interp, rx, 0) != TCL_OK ||
        Kez_Vec_Own(interp, ry, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int j = 0; j < k; j++) {
        // kept[j] is a position in the copied inputs. If points 0, 4 and 9 are kept, rx receives
        // xs[0], xs[4] and xs[9], and ry the matching ys.
        rx->values[j] = xs[kept[j]];
        ry->values[j] = ys[kept[j]];
    }
    // The storage, its size and its free procedure are the vector's own, handed back unchanged;
    // what is new is the contents and the length k.
    Kez_ResetVector(rx, rx->values, k, rx->size, rx->freeProc);
    Kez_ResetVector(ry, ry->values, k, ry->size, ry->freeProc);
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Instance operations: values, structure and sorting.

// The element types read without Tcl's conversion.
struct NumberTypes {
    // Tcl_GetObjType gives a null pointer for a type that isn't registered, so users of these
    // fields must test them before comparing.
    const Tcl_ObjType *doubleType = Tcl_GetObjType("double");
    const Tcl_ObjType *intType = Tcl_GetObjType("int");
};

const NumberTypes &
GetNumberTypes()
{
    // Initialised at the first call, when Tcl is already running, rather than at program start;
    // later calls reuse the two pointers and skip the lookup by name.
    static const NumberTypes types;
    return types;
}

// Reads an element as Kez_Vec_GetDouble would, when that runs no user
// code: a number already (the usual case: lists built by lappend or expr),
// or text of a number or of a NaN.  False for anything else, whose reading
// may evaluate an expression that calls procedures.
inline bool
QuickDouble(const NumberTypes &types, Tcl_Obj *objPtr, double *valuePtr)
{
    // The null test matters: an object that is plain text has a null typePtr, which would equal an
    // unregistered type, and a value that was never stored would be read.
    if (objPtr->typePtr == types.doubleType && types.doubleType != nullptr) {
        // A NaN is the one value that differs from itself, so this test turns any NaN into kezNaN,
        // whatever bits it came with.
        double value = objPtr->internalRep.doubleValue;
        *valuePtr = (value == value) ? value : kezNaN;
        return true;
    }
    if (objPtr->typePtr == types.intType && types.intType != nullptr) {
        *valuePtr = static_cast<double>(objPtr->internalRep.longValue);
        return true;
    }
    // Without an interpreter a failure leaves no message, which suits a first attempt. Success on
    // text such as "1.5" also caches the number in the object, so a second reading takes one of
    // the short paths above.
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, valuePtr) == TCL_OK) {
        return true;
    }
    // Tcl refuses a NaN after reading it as a double.
    if (objPtr->typePtr == types.doubleType && types.doubleType != nullptr &&
        std::isnan(objPtr->internalRep.doubleValue)) {
        *valuePtr = kezNaN;
        return true;
    }
    return false;
}

// Converts ELEMS[0..N-1] into OUT while each reads without user code;
// returns how many did.  The loop waits on each element's record: the
// records a few elements on are fetched meanwhile.
int
ConvertQuick(const NumberTypes &types, Tcl_Obj *const *elems, int n,
             double *out)
{
    constexpr int ahead = 48;
    for (int i = 0; i < n; i++) {
        // The bound keeps the look-ahead inside the array near its end. The prefetch is a mere
        // hint to the processor, so changing the distance affects speed and not results.
        if (i + ahead < n) {
            __builtin_prefetch(elems[i + ahead]);
        }
        if (!QuickDouble(types, elems[i], out + i)) {
            // This is both the index of the element that needs more work and the number of values
            // ready in OUT. The callers hand it to ConvertRest as the place to go on from.
            return i;
        }
    }
    return n;
}

// Converts ELEMS[FROM..N-1] into OUT[FROM..] in order, up to the first that
// fails (its message is left in the interpreter, *CODEPTR set); returns
// the count converted from 0.  A conversion may run user code (an
// expression calling a procedure) that changes any vector, so OUT must be
// out of every vector's reach; and the list it came from may lose its
// element array meanwhile, so the elements are held here.
int
ConvertRest(Tcl_Interp *interp, const NumberTypes &types,
            Tcl_Obj *const *elems, int from, int n, double *out, int *codePtr)
{
    std::vector<Tcl_Obj *> held(elems + from, elems + n);
    for (Tcl_Obj *objPtr : held) {
        Tcl_IncrRefCount(objPtr);
    }
    // Counts positions in the whole list, not in the part held here. With from 3 and a failure at
    // element 7, OUT[3..6] have been written and 7 is returned.
    int i = from;
    *codePtr = TCL_OK;
    for (Tcl_Obj *objPtr : held) {
        // The cheap reading is tried again for each element, so one expression in a long list
        // doesn't send the plain numbers after it through the slower conversion.
        if (!QuickDouble(types, objPtr, out + i) &&
            Kez_Vec_GetDouble(interp, objPtr, out + i) != TCL_OK) {
            *codePtr = TCL_ERROR;
            break;
        }
        i++;
    }
    // All held elements are released, including those after a failing one that were never
    // converted.
    for (Tcl_Obj *objPtr : held) {
        Tcl_DecrRefCount(objPtr);
    }
    return i;
}

// Values under this many are copied into storage that can hold them
// instead of replacing it.
constexpr int kSmallSet = 4096;

// The length becomes that of the list, whose elements are converted in
// order; the elements before a failing one stay stored.  Into an empty
// vector the values are converted straight into its storage.  Otherwise
// the values in use stay as they were until the end (an element's
// conversion may run user code that reads them), so the list goes into a
// new block that then becomes the storage.
int
SetFromList(Kez_Vector *vecPtr, Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    int n;
    Tcl_Obj **elems;
    // A word that isn't a proper list fails here, before anything in the vector has been touched.
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n == 0) {
        return Kez_Vec_SetLength(interp, vecPtr, 0);
    }
    const NumberTypes &types = GetNumberTypes();
    // Growing user storage would release it: its owner keeps it unless the
    // values need more room.
    bool inPlace = vecPtr->length == 0 &&
                   (n <= vecPtr->size || vecPtr->freeProc == TCL_DYNAMIC);
    // Either the values go straight into the vector's storage and block stays null, or they go
    // into block, which this procedure owns until it is freed or handed over. Every exit below has
    // to settle that ownership.
    double *block = nullptr;
    double *out;
    if (inPlace) {
        if (Kez_Vec_Reserve(interp, vecPtr, n, 1) != TCL_OK) {
            return TCL_ERROR;
        }
        out = vecPtr->values;
    } else {
        block = Kez_Vec_AllocValues(interp, vecPtr, n);
        if (block == nullptr) {
            return TCL_ERROR;
        }
        out = block;
    }
    int count = ConvertQuick(types, elems, n, out);
    int code = TCL_OK;
    if (count < n) {
        if (inPlace) {
            // User code is about to run: nothing of ours may stay where it
            // can reach it.
            block = Kez_Vec_AllocValues(interp, vecPtr, n);
            if (block == nullptr) {
                // The length is still 0, so the values converted so far lie past the end of the
                // vector and returning leaves it as empty as before.
                return TCL_ERROR;
            }
            memcpy(block, out, sizeof(double) * count);
            out = block;
            inPlace = false;
        }
        count = ConvertRest(interp, types, elems, count, n, out, &code);
    }
    Kez_Vec_RangeStale(vecPtr);
    if (inPlace) {
        // The values already stand in the storage; what remains is to make the first count of them
        // the contents of the vector.
        Kez_Vec_TakeWritten(vecPtr, count);
        return TCL_OK;
    }
    // User storage that holds the values keeps them, as do small ones.
    if (count <= vecPtr->size &&
        (vecPtr->freeProc != TCL_DYNAMIC || count <= kSmallSet)) {
        // Two examples of the choice. User storage with room for 10 keeps its place for a list of
        // 8, but a list of 12 gets new storage. Dynamic storage with room for 10000 is reused for
        // 4000 values, while for 5000 the new block takes over, which saves the copy.
        if (Kez_Vec_Own(interp, vecPtr, 0) != TCL_OK) {
            Kez_Free(block);
            return TCL_ERROR;
        }
        if (count > 0) {
            memcpy(vecPtr->values, block, sizeof(double) * count);
        }
        Kez_Free(block);
        Kez_Vec_TakeWritten(vecPtr, count);
    } else {
        // The block now belongs to the vector and must not be freed here. It has room for n
        // values, of which count are in use; they differ when an element failed.
        Kez_Vec_TakeStorage(vecPtr, block, count, n);
    }
    // May be an error although values were stored: for {1 2 foo 4}, with no meaning for foo, the
    // vector ends up holding 1 and 2 and the call reports the failure.
    return code;
}

int
SetOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Vector *srcPtr = ItemVector(vecPtr, objv[2]);
    int code;
    if (srcPtr != nullptr) {
        code = Kez_Vec_Duplicate(vecPtr, srcPtr);
    } else {
        code = SetFromList(vecPtr, interp, objv[2]);
    }
    // Announced on failure too, because a failing list may already have replaced the contents by
    // its leading elements.
    Kez_Vec_Changed(vecPtr);
    return code;
}

// Items are taken from left to right, and the length is read anew for each one, since the item
// before has changed it. An error ends the operation but keeps the items appended so far.
int
AppendOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    for (int i = 2; i < objc; i++) {
        Kez_Vector *srcPtr = ItemVector(vecPtr, objv[i]);
        int oldLength = vecPtr->length;
        if (srcPtr != nullptr) {
            // Taken before the storage grows, because the source may be this vector itself. Its
            // values pointer, on the other hand, is read after Kez_Vec_Reserve, as the growth may
            // move the block. Appending a vector of 3 values to itself copies them to places 3 to
            // 5 and makes the length 6.
            int n = srcPtr->length;
            if (static_cast<long>(oldLength) + n > INT_MAX) {
                SetMessage(interp, "can't allocate " +
                                       std::to_string(static_cast<long>(oldLength) + n) +
                                       " elements for vector " +
                                       Quoted(VecName(vecPtr)));
                return TCL_ERROR;
            }
            if (Kez_Vec_Reserve(interp, vecPtr, oldLength + n, 0) != TCL_OK) {
                return TCL_ERROR;
            }
            if (n > 0) {
                memmove(vecPtr->values + oldLength, srcPtr->values,
                        sizeof(double) * n);
            }
            Kez_Vec_TakeWritten(vecPtr, oldLength + n);
            continue;
        }
        int n;
        if (Tcl_ListObjLength(interp, objv[i], &n) != TCL_OK) {
            return TCL_ERROR;
        }
        // The sum is formed as a long so that it can exceed the int range and be noticed, instead
        // of wrapping to a negative length.
        if (static_cast<long>(oldLength) + n > INT_MAX) {
            SetMessage(interp, "can't allocate " +
                                   std::to_string(static_cast<long>(oldLength) + n) +
                                   " elements for vector " +
                                   Quoted(VecName(vecPtr)));
            return TCL_ERROR;
        }
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(interp, objv[i], &n, &elems) != TCL_OK) {
            return TCL_ERROR;
        }
        if (n == 0) {
            continue;
        }
        // The places past the length are in no one's use: the list is
        // converted straight into them while no user code can run.
        // Growing user storage would release it: its owner keeps it unless
        // the values need more room.
        const NumberTypes &types = GetNumberTypes();
        // The number of elements converted in the space past the end. They don't belong to the
        // vector until Kez_Vec_TakeWritten is called, so giving up on this path needs no undoing.
        int count = 0;
        if (oldLength + n <= vecPtr->size || vecPtr->freeProc == TCL_DYNAMIC) {
            if (Kez_Vec_Reserve(interp, vecPtr, oldLength + n, 0) != TCL_OK) {
                return TCL_ERROR;
            }
            count = ConvertQuick(types, elems, n, vecPtr->values + oldLength);
            if (count == n) {
                Kez_Vec_TakeWritten(vecPtr, oldLength + n);
                continue;
            }
        }
        // Reached when an element may need user code, or when user storage lacks the room. The
        // work goes on in a separate block, and what was already converted is copied over rather
        // than read again.
        double *block = Kez_Vec_AllocValues(interp, vecPtr, n);
        if (block == nullptr) {
            return TCL_ERROR;
        }
        if (count > 0) {
            memcpy(block, vecPtr->values + oldLength, sizeof(double) * count);
        }
        int code;
        count = ConvertRest(interp, types, elems, count, n, block, &code);
        // The converted part of a failing list stays appended, at the end
        // the vector has now (a conversion may have changed it).
        if (count > 0) {
            // Changing the length may overwrite the interpreter's result. The object is held so
            // that the message of a failed conversion can be set again afterwards.
            Tcl_Obj *resultPtr = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(resultPtr);
            oldLength = vecPtr->length;
            long total = static_cast<long>(oldLength) + count;
            if (total > INT_MAX ||
                Kez_Vec_ChangeLength(interp, vecPtr, static_cast<int>(total)) !=
                    TCL_OK) {
                if (total > INT_MAX) {
                    SetMessage(interp, "can't allocate " + std::to_string(total) +
                                           " elements for vector " +
                                           Quoted(VecName(vecPtr)));
                }
                Tcl_DecrRefCount(resultPtr);
                Kez_Free(block);
                return TCL_ERROR;
            }
            memcpy(vecPtr->values + oldLength, block, sizeof(double) * count);
            if (code != TCL_OK) {
                Tcl_SetObjResult(interp, resultPtr);
            }
            Tcl_DecrRefCount(resultPtr);
        }
        Kez_Free(block);
        if (code != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // Every item was written at the end the vector had after its lookup
    // and conversion, the last code of the user's that could run.
    Kez_Vec_Appended(vecPtr);
    return TCL_OK;
}

int
ClearOp(Kez_Vector *vecPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    Kez_Vec_FlushCache(vecPtr);
    return TCL_OK;
}

int
DeleteOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // Without an index the operation removes the vector itself, not its elements. The record stays
    // valid until the instance command returns, because Kez_Vec_InstCmd holds it.
    if (objc == 2) {
        Kez_Vec_Free(vecPtr);
        return TCL_OK;
    }
    // The indices are first marked and the elements removed in one go later, so every index refers
    // to the positions before the deletion, and overlapping ranges do no harm. For {10 20 30 40},
    // deleting 1 and 2 marks the middle pair and leaves {10 40}.
    std::vector<char> unset(vecPtr->length, 0);
    for (int i = 2; i < objc; i++) {
        if (Kez_Vec_GetIndexRange(interp, vecPtr, Tcl_GetString(objv[i]),
                                  INDEX_COLON | INDEX_CHECK,
                                  nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
        // An index may be an expression whose evaluation resizes the vector, so the marks are
        // fitted to the present length before they are written.
        if (vecPtr->length != static_cast<int>(unset.size())) {
            unset.resize(vecPtr->length, 0);
        }
        for (int j = std::max(vecPtr->first, 0);
             j <= vecPtr->last && j < vecPtr->length; j++) {
            unset[j] = 1;
        }
    }
    if (Kez_Vec_Own(interp, vecPtr, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    int count = 0;
    for (int i = 0; i < vecPtr->length; i++) {
        if (!unset[i]) {
            // Works in place, because count never runs ahead of i: a value is moved to its own
            // position or an earlier one, and the positions still to be read stay intact.
            vecPtr->values[count++] = vecPtr->values[i];
        }
    }
    vecPtr->length = count;
    // The index range is made whole again for the new length; for a vector left with no elements,
    // last becomes -1.
    vecPtr->first = 0;
    vecPtr->last = count - 1;
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

int
DupOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *name = (objc > 2) ? Tcl_GetString(objv[2]) : "#auto";
    // A copy of the name is used, since creating the vector may run code that releases the text of
    // the argument.
    std::string nameCopy = name;
    int isNew;
    Kez_Vector *destPtr = Kez_Vec_Create(vecPtr->dataPtr, nameCopy.c_str(),
                                         nameCopy.c_str(), nameCopy.c_str(),
                                         &isNew);
    if (destPtr == nullptr) {
        return TCL_ERROR;
    }
    // Duplicating a vector onto its own name leaves it as it is.
    if (destPtr == vecPtr) {
        return TCL_OK;
    }
    // An existing vector of the given name is accepted as the target, and its contents are
    // replaced.
    if (Kez_Vec_Duplicate(destPtr, vecPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Vec_Changed(destPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(VecName(destPtr), -1));
    return TCL_OK;
}

int
MergeOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // Each operand's range is copied as it is found: a later lookup may run
    // user code (an index expression) that resizes a vector found before.
    std::vector<std::vector<double>> vectors;
    // The value -1 marks that no operand has been seen. A first operand of length 0 can thus set
    // the reference size, and the others must then be empty too.
    int refSize = -1;
    for (int i = 2; i < objc; i++) {
        Kez_Vector *v;
        if (FindOperand(interp, vecPtr, objv[i], &v) != TCL_OK) {
            return TCL_ERROR;
        }
        // An operand may be given with an index range, and the lookup leaves that range in first
        // and last. It is cut to the values that exist; a range that is empty after this counts as
        // length 0.
        int first = std::max(v->first, 0);
        int last = std::min(v->last, v->length - 1);
        int length = std::max(last - first + 1, 0);
        if (refSize < 0) {
            refSize = length;
        } else if (length != refSize) {
            SetMessage(interp, "vectors " + Quoted(VecName(vecPtr)) + " and " +
                                   Quoted(VecName(v)) + " differ in length");
            return TCL_ERROR;
        }
        vectors.emplace_back(v->values + first, v->values + first + length);
    }
    long n = static_cast<long>(vectors.size());
    long total = n * std::max(refSize, 0);
    if (total > INT_MAX) {
        SetMessage(interp, "not enough memory to allocate " +
                               std::to_string(total) + " vector elements");
        return TCL_ERROR;
    }
    // Merging empty operands empties this vector.
    if (total == 0) {
        return Kez_Vec_Reset(vecPtr, nullptr, 0, 0, TCL_DYNAMIC);
    }
    auto *values = kezmem::Fits(total, sizeof(double))
                       ? static_cast<double *>(Kez_Malloc(sizeof(double) * total))
                       : nullptr;
    if (values == nullptr) {
        SetMessage(interp, "not enough memory to allocate " +
                               std::to_string(total) + " vector elements");
        return TCL_ERROR;
    }
    double *p = values;
    // The outer loop runs over positions and the inner one over operands, so the values are
    // interleaved: {1 2 3} and {10 20 30} give {1 10 2 20 3 30}.
    for (int i = 0; i < refSize; i++) {
        for (const auto &v : vectors) {
            *p++ = v[i];
        }
    }
    // The block was allocated with Kez_Malloc and is passed with TCL_DYNAMIC, so it is not freed
    // here. This vector may be one of the operands, which is no problem because their values were
    // copied earlier.
    return Kez_Vec_Reset(vecPtr, values, static_cast<int>(total),
                         static_cast<int>(total), TCL_DYNAMIC);
}

int
SplitOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    int nVectors = objc - 2;
    if (nVectors == 0) {
        return TCL_OK;
    }
    // Each target must receive the same number of values, so a vector of 7 can't be split in two.
    // The check comes before any target is changed.
    if (vecPtr->length % nVectors != 0) {
        SetMessage(interp, "can't split vector " + Quoted(VecName(vecPtr)) +
                               " into " + std::to_string(nVectors) +
                               " even parts.");
        return TCL_ERROR;
    }
    int extra = vecPtr->length / nVectors;
    // The source is copied: a target may be the source itself.
    std::vector<double> src(vecPtr->values, vecPtr->values + vecPtr->length);
    for (int j = 0; j < nVectors; j++) {
        Kez_Vector *v;
        // The targets are looked up one at a time, so a name that isn't found leaves the targets
        // before it already extended.
        if (FindOperand(interp, vecPtr, objv[j + 2], &v) != TCL_OK) {
            return TCL_ERROR;
        }
        int oldSize = v->length;
        if (static_cast<long>(oldSize) + extra > INT_MAX) {
            SetMessage(interp, "can't allocate elements for vector " +
                                   Quoted(VecName(v)));
            return TCL_ERROR;
        }
        if (Kez_Vec_SetLength(interp, v, oldSize + extra) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int i = 0; i < extra; i++) {
            // Undoes the interleaving of merge, but appends to what a target holds. With 6 values
            // and 2 targets, extra is 3: the first target gets the values at 0, 2 and 4, the
            // second those at 1, 3 and 5.
            v->values[oldSize + i] = src[static_cast<size_t>(i) * nVectors + j];
        }
        Kez_Vec_UpdateClients(v);
        if (v->flush) {
            Kez_Vec_FlushCache(v);
        }
    }
    return TCL_OK;
}

// value get|set|unset
int
ValueGetOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    const char *string = Tcl_GetString(objv[3]);
    if (Kez_Vec_GetIndexRange(interp, vecPtr, string, INDEX_COLON | INDEX_CHECK,
                              nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The place just past the end is a valid index for value set, which appends there, but it has
    // no value to return.
    if (vecPtr->first == vecPtr->length || vecPtr->last == vecPtr->length) {
        SetMessage(interp, "can't get index " + Quoted(string));
        return TCL_ERROR;
    }
    // One index gives a plain number and a range gives a list. A range that covers a single
    // element, such as 2:2, also gives the plain number.
    if (vecPtr->first == vecPtr->last) {
        Tcl_SetObjResult(interp, Tcl_NewDoubleObj(vecPtr->values[vecPtr->first]));
    } else {
        Tcl_SetObjResult(interp,
                         ListOfValues(vecPtr->values, vecPtr->first, vecPtr->last));
    }
    return TCL_OK;
}

int
ValueSetOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // The operation table sets no upper limit on the words for set, so the exact count is enforced
    // here, with a usage message of its own.
    if (objc != 5) {
        SetMessage(interp, std::string("wrong # args: should be \"") +
                               Tcl_GetString(objv[0]) + " value set index value\"");
        return TCL_ERROR;
    }
    const char *string = Tcl_GetString(objv[3]);
    if (Kez_Vec_GetIndexRange(interp, vecPtr, string, INDEX_COLON | INDEX_CHECK,
                              nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The range is copied, because reading the value next may evaluate an expression that uses
    // this vector and overwrites its first and last.
    int first = vecPtr->first, last = vecPtr->last;
    double value;
    if (Kez_Vec_GetDouble(interp, objv[4], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    // Decided before the length changes, since afterwards the comparison would no longer hold. It
    // picks the kind of announcement made at the end.
    bool appends = (first == vecPtr->length);
    // Room is made for one more element when the range touches the place past the end. With 5
    // values and index 5, the length becomes 6 and the loop below writes values[5].
    if (first == vecPtr->length || last == vecPtr->length) {
        if (Kez_Vec_ChangeLength(interp, vecPtr, vecPtr->length + 1) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (Kez_Vec_Own(interp, vecPtr, first) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = std::max(first, 0); i <= last && i < vecPtr->length; i++) {
        vecPtr->values[i] = value;
    }
    // Returns the word as the caller wrote it, not the number read from it.
    Tcl_SetObjResult(interp, objv[4]);
    if (appends) {
        Kez_Vec_Appended(vecPtr);
    } else {
        Kez_Vec_Changed(vecPtr);
    }
    return TCL_OK;
}

int
ValueUnsetOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        if (Kez_Vec_GetIndexRange(interp, vecPtr, Tcl_GetString(objv[i]),
                                  INDEX_COLON | INDEX_CHECK,
                                  nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (Kez_Vec_Own(interp, vecPtr, vecPtr->first) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int j = std::max(vecPtr->first, 0);
             j <= vecPtr->last && j < vecPtr->length; j++) {
            // Unsetting empties the element but keeps its place, so the length and the other
            // indices don't change. The delete operation is the one that closes the gaps.
            vecPtr->values[j] = kezNaN;
        }
    }
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

// ValueOp passes the number of rows as a literal 3, so a new row needs that number changed with
// it. The rows must stay sorted by name for the binary search.
const Kez_OpSpec valueOps[] = {
    {"get", 1, reinterpret_cast<Kez_Op>(ValueGetOp), 4, 4, "index"},
    {"set", 1, reinterpret_cast<Kez_Op>(ValueSetOp), 4, 0, "index value"},
    {"unset", 1, reinterpret_cast<Kez_Op>(ValueUnsetOp), 3, 0, "?index...?"},
};

int
ValueOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    vecPtr->first = 0;
    vecPtr->last = vecPtr->length - 1;
    // The word to look up is the one at position 2, after the vector's name and the word value.
    auto *proc = reinterpret_cast<VecOpProc *>(Kez_GetOpFromObj(
        interp, 3, valueOps, 2, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(vecPtr, interp, objc, objv);
}

struct ValuesSwitches {
    Tcl_Obj *formatObjPtr;
    // Both bounds are inclusive positions, counted from 0.
    int from, to;
    // True by default, which keeps empty values in the list; when it is false, values that are not
    // finite are skipped.
    int empty;
};

Kez_SwitchSpec valuesSwitches[] = {
    {KEZ_SWITCH_OBJ, "-format", "string", nullptr,
     offsetof(ValuesSwitches, formatObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-from", "index", nullptr,
     offsetof(ValuesSwitches, from), 0, 0, &kezVecIndexSwitch},
    {KEZ_SWITCH_CUSTOM, "-to", "index", nullptr, offsetof(ValuesSwitches, to),
     0, 0, &kezVecIndexSwitch},
    {KEZ_SWITCH_BOOLEAN, "-empty", "bool", nullptr,
     offsetof(ValuesSwitches, empty), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int
ValuesOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // The defaults cover the whole vector. For an empty one, to starts at -1, so the loop below
    // doesn't run and the result is an empty list.
    ValuesSwitches switches = {nullptr, 0, vecPtr->length - 1, 1};
    kezVecIndexSwitch.clientData = vecPtr;
    if (Kez_ParseSwitches(interp, valuesSwitches, objc - 2, objv + 2, &switches,
                          0) < 0) {
        Kez_FreeSwitches(valuesSwitches, &switches, 0);
        return TCL_ERROR;
    }
    const char *format = (switches.formatObjPtr != nullptr)
                             ? Tcl_GetString(switches.formatObjPtr)
                             : nullptr;
    if (format != nullptr && CheckOneValueFormat(interp, format) != TCL_OK) {
        Kez_FreeSwitches(valuesSwitches, &switches, 0);
        return TCL_ERROR;
    }
    std::vector<Tcl_Obj *> objs;
    int code = TCL_OK;
    for (int i = switches.from; i <= switches.to && i < vecPtr->length; i++) {
        double v = vecPtr->values[i];
        if (!switches.empty && !Kez_VecFinite(v)) {
            continue;
        }
        if (format == nullptr) {
            objs.push_back(Tcl_NewDoubleObj(v));
            continue;
        }
        Tcl_Obj *objPtr;
        if (FormatOneValue(interp, format, v, &objPtr) != TCL_OK) {
            code = TCL_ERROR;
            break;
        }
        objs.push_back(objPtr);
    }
    // The format text belongs to an object held by the switches, so they can't be released before
    // the loop that uses it has ended.
    Kez_FreeSwitches(valuesSwitches, &switches, 0);
    // The list is built even after a failure: it takes a reference to every value formatted so
    // far, and releasing it then releases all of them in one step.
    Tcl_Obj *listPtr =
        Tcl_NewListObj(static_cast<int>(objs.size()), objs.data());
    if (code != TCL_OK) {
        Tcl_DecrRefCount(listPtr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int
RangeOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    int first = 0, last = vecPtr->length - 1;
    // The table admits two to four words, which would let a single bound through, so that case is
    // turned away here.
    if (objc == 3) {
        SetMessage(interp, std::string("wrong # args: should be \"") +
                               Tcl_GetString(objv[0]) + " range ?first last?\"");
        return TCL_ERROR;
    }
    if (objc == 4) {
        if (Kez_Vec_GetIndex(interp, vecPtr, Tcl_GetString(objv[2]), &first, 0,
                             nullptr) != TCL_OK ||
            Kez_Vec_GetIndex(interp, vecPtr, Tcl_GetString(objv[3]), &last, 0,
                             nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
        // The limits are tested in two stages. Index 0 of an empty vector equals the length,
        // passes here and gives an empty result below; in a vector of 4 values index 4 also passes
        // this stage, but is refused by the stricter test that follows.
        if (first > vecPtr->length) {
            SetMessage(interp, "bad first index " +
                                   Quoted(Tcl_GetString(objv[2])));
            return TCL_ERROR;
        }
        if (last > vecPtr->length) {
            SetMessage(interp, "bad last index " +
                                   Quoted(Tcl_GetString(objv[3])));
            return TCL_ERROR;
        }
    }
    if (vecPtr->length == 0) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (objc == 4) {
        if (first < 0 || first == vecPtr->length) {
            SetMessage(interp, "bad first index " +
                                   Quoted(Tcl_GetString(objv[2])));
            return TCL_ERROR;
        }
        if (last < 0 || last == vecPtr->length) {
            SetMessage(interp, "bad last index " +
                                   Quoted(Tcl_GetString(objv[3])));
            return TCL_ERROR;
        }
    }
    if (first > last) {
        // Bounds given in reverse select the same elements in ascending order: range 3 1 returns
        // those at 1, 2 and 3. Without the swap ListOfValues would return an empty list.
        std::swap(first, last);
    }
    Tcl_SetObjResult(interp, ListOfValues(vecPtr->values, first, last));
    return TCL_OK;
}

int
LengthOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 3) {
        int size;
        if (Tcl_GetIntFromObj(interp, objv[2], &size) != TCL_OK) {
            return TCL_ERROR;
        }
        if (size < 0) {
            SetMessage(interp, "bad vector size " +
                                   Quoted(Tcl_GetString(objv[2])));
            return TCL_ERROR;
        }
        // The storage size is set before the length, and clients are told of the change only when
        // both calls have succeeded.
        if (Kez_Vec_SetSize(interp, vecPtr, size) != TCL_OK ||
            Kez_Vec_SetLength(interp, vecPtr, size) != TCL_OK) {
            return TCL_ERROR;
        }
        Kez_Vec_Changed(vecPtr);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(vecPtr->length));
    return TCL_OK;
}

int
OffsetOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 3) {
        int offset;
        if (Tcl_GetIntFromObj(interp, objv[2], &offset) != TCL_OK) {
            return TCL_ERROR;
        }
        // The offset doesn't move any value. It is a number added to the positions that search
        // reports, and it may be negative.
        vecPtr->offset = offset;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(vecPtr->offset));
    return TCL_OK;
}

int
MapOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc > 2 &&
        Kez_Vec_MapVariable(interp, vecPtr, Tcl_GetString(objv[2])) != TCL_OK) {
        return TCL_ERROR;
    }
    // Reports the name that the vector holds after the call, or an empty result when it has no
    // array.
    if (vecPtr->arrayName != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(vecPtr->arrayName, -1));
    } else {
        Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

int
NotifyOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    static const char *keywords[] = {"always", "never",  "whenidle", "now",
                                      "cancel", "pending", nullptr};
    // The order must match that of the keywords, because Tcl_GetIndexFromObj returns the position
    // of the word in that array.
    enum { ALWAYS, NEVER, WHENIDLE, NOW, CANCEL, PENDING };
    int option;
    if (Tcl_GetIndexFromObj(interp, objv[2], keywords, "qualifier", TCL_EXACT,
                            &option) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (option) {
    case ALWAYS:
        // The three modes exclude one another, so the old mode bits are cleared before the new one
        // is set; the flags outside the mask keep their state.
        vecPtr->flags = (vecPtr->flags & ~NOTIFY_WHEN_MASK) | NOTIFY_ALWAYS;
        break;
    case NEVER:
        vecPtr->flags = (vecPtr->flags & ~NOTIFY_WHEN_MASK) | NOTIFY_NEVER;
        break;
    case WHENIDLE:
        vecPtr->flags = (vecPtr->flags & ~NOTIFY_WHEN_MASK) | NOTIFY_WHENIDLE;
        break;
    case NOW:
        // Notifies at once without touching the mode chosen earlier.
        Kez_Vec_NotifyClients(vecPtr);
        break;
    case CANCEL:
        Kez_Vec_CancelNotify(vecPtr);
        break;
    case PENDING:
        Tcl_SetObjResult(interp,
                         Tcl_NewBooleanObj(vecPtr->flags & NOTIFY_PENDING));
        break;
    }
    return TCL_OK;
}

int
InstExprOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    if (Kez_ExprVector(interp, Tcl_GetString(objv[2]), vecPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

// Sorting.

struct SortState {
    // Borrowed from the caller of Kez_Vec_SortMap, and so valid just while that sort runs.
    Kez_Vector **vectors;
    int nVectors;
    int decreasing;
};
// Carries the sort keys to ComparePositions, whose two arguments are mere positions. There is one
// such record for the whole program, so two sorts with several keys must not run at the same time.
SortState sortState;

// The first vector is the main key and each later one decides ties in those before it. With {2 1
// 2} and {5 9 3}, position 1 comes first; positions 0 and 2 tie on 2, and 3 < 5 puts 2 before 0,
// so the order is 1, 2, 0.
int
ComparePositions(long a, long b)
{
    for (int i = 0; i < sortState.nVectors; i++) {
        const double *values = sortState.vectors[i]->values;
        double x = values[a], y = values[b];
        // Empty values are ranked by these tests and not by comparing them: a NaN is neither less
        // nor greater than any number, and the order std::sort depends on would break down. Two
        // empty values tie here and leave the decision to the next vector.
        bool fx = Kez_VecFinite(x), fy = Kez_VecFinite(y);
        int r = 0;
        if (fx && !fy) {
            r = -1;
        } else if (!fx && fy) {
            r = 1;
        } else if (fx && fy) {
            r = (x < y) ? -1 : (x > y) ? 1 : 0;
        }
        if (r != 0) {
            return sortState.decreasing ? -r : r;
        }
    }
    return 0;
}

}  // namespace

// The permutation that sorts the vectors' positions, empty values after all
// others (before them when decreasing).  The caller frees *mapPtr.
extern "C" int
Kez_Vec_SortMap(Kez_Vector **vectors, int nVectors, long **mapPtr,
                int decreasing)
{
    // The first vector sets the number of positions. The others are read at the same positions, so
    // they must be at least as long; SortOp compares the lengths before it calls.
    int length = vectors[0]->length;
    // At least one element is requested, so an empty vector also gives the caller a real block to
    // free.
    auto *map = static_cast<long *>(
        Kez_AssertMalloc(sizeof(long) * (length > 0 ? length : 1)));
    for (long i = 0; i < length; i++) {
        map[i] = i;
    }
    sortState.vectors = vectors;
    sortState.nVectors = nVectors;
    sortState.decreasing = decreasing;
    if (nVectors == 1) {
        // One key: a direct comparison the compiler can inline.
        const double *values = vectors[0]->values;
        auto less = [values, decreasing](long a, long b) {
            double x = values[a], y = values[b];
            bool fx = Kez_VecFinite(x), fy = Kez_VecFinite(y);
            if (fx != fy) {
                // Exactly one of the two is finite. In increasing order a goes first if it is the
                // finite one; in decreasing order it goes first if it is the empty one.
                return decreasing ? fy : fx;
            }
            if (!fx) {
                // Neither of two empty values precedes the other, which std::sort requires of
                // elements that count as equal.
                return false;
            }
            return decreasing ? x > y : x < y;
        };
        // std::sort doesn't promise to keep equal elements in their former order, so the positions
        // of equal values may come out in any order among themselves.
        std::sort(map, map + length, less);
    } else {
        std::sort(map, map + length,
                  [](long a, long b) { return ComparePositions(a, b) < 0; });
    }
    *mapPtr = map;
    return TCL_OK;
}

namespace {

#define SORT_DECREASING 0x1
#define SORT_UNIQUE 0x2
#define SORT_INDICES 0x4
#define SORT_VALUES 0x8

// Each switch sets its bit in one int at offset 0, which is why SortOp passes the address of its
// flags as the whole record. The -decreasing and -reverse switches share a bit and mean the same.
Kez_SwitchSpec sortSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-decreasing", "", nullptr, 0, 0, SORT_DECREASING,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-indices", "", nullptr, 0, 0, SORT_INDICES, nullptr},
    {KEZ_SWITCH_BITMASK, "-reverse", "", nullptr, 0, 0, SORT_DECREASING,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-unique", "", nullptr, 0, 0, SORT_UNIQUE, nullptr},
    {KEZ_SWITCH_BITMASK, "-values", "", nullptr, 0, 0, SORT_VALUES, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Agrees with the sort order on what is equal: two empty values are the same, and so are the two
// zeros. Equal elements therefore stand next to each other after sorting, as -unique relies on.
bool
SameValue(double x, double y)
{
    bool fx = Kez_VecFinite(x), fy = Kez_VecFinite(y);
    if (fx != fy) {
        return false;
    }
    return !fx || x == y;
}

// Sorts N finite doubles into increasing order by their bits, 11 at a
// time from the lowest (a radix sort: a few passes over memory instead of
// n log n comparisons).  False, with the values untouched, when they hold
// both zeros: they compare equal, and the order a comparison sort leaves
// them in is kept by leaving them to it.
bool
RadixSort(double *values, size_t n)
{
    // Six digits of 11 bits cover 66 bits, enough for the 64 of a double; the top digit has just 9
    // bits in use.
    const int BITS = 11, PASSES = 6, BUCKETS = 1 << BITS;
    const uint64_t sign = 1ull << 63;
    // The counts for all six digits are collected in a single scan. They hold for every pass,
    // because moving keys around doesn't change how many have a given digit.
    std::vector<size_t> counts(static_cast<size_t>(PASSES) * BUCKETS, 0);
    bool plusZero = false, minusZero = false;
    // Negative values reversed below the positive ones.
    std::unique_ptr<uint64_t[]> keys(new uint64_t[n]), other(new uint64_t[n]);
    for (size_t i = 0; i < n; i++) {
        uint64_t bits;
        memcpy(&bits, values + i, sizeof(bits));
        plusZero |= (bits == 0);
        minusZero |= (bits == sign);
        // Makes unsigned order equal numeric order. Positive values get the top bit set: 1.0 goes
        // from 3FF0... to BFF0.... Negative ones are inverted: -1.0 becomes 400FFF... and -2.0
        // becomes 3FFFFF..., so -2.0 < -1.0 < 1.0 holds for the keys as well.
        uint64_t key = (bits & sign) ? ~bits : (bits | sign);
        keys[i] = key;
        for (int p = 0; p < PASSES; p++) {
            counts[p * BUCKETS + ((key >> (p * BITS)) & (BUCKETS - 1))]++;
        }
    }
    if (plusZero && minusZero) {
        return false;
    }
    // From here on the first key is read without a test, so N must be at least 1; the caller comes
    // here with 4096 values or more.
    uint64_t *from = keys.get(), *to = other.get();
    for (int p = 0; p < PASSES; p++) {
        size_t *c = counts.data() + static_cast<size_t>(p) * BUCKETS;
        // A digit that all keys share moves nothing.
        uint64_t digit = (from[0] >> (p * BITS)) & (BUCKETS - 1);
        if (c[digit] == n) {
            continue;
        }
        // Turns the counts into the first place of each digit. Counts of 2, 0 and 3 become places
        // 0, 2 and 2, and each place advances as keys are written to it.
        size_t sum = 0;
        for (int b = 0; b < BUCKETS; b++) {
            size_t k = c[b];
            c[b] = sum;
            sum += k;
        }
        for (size_t i = 0; i < n; i++) {
            uint64_t key = from[i];
            // Keys with the same digit are written in the order they are read. The method depends
            // on that: the order made by the lower digits must survive the passes over the higher
            // ones.
            to[c[(key >> (p * BITS)) & (BUCKETS - 1)]++] = key;
        }
        // The newest order is thus found through from after each pass. A skipped pass swaps
        // nothing, so this holds however many passes were skipped.
        std::swap(from, to);
    }
    for (size_t i = 0; i < n; i++) {
        uint64_t key = from[i];
        // The inverse of the key step: a set top bit marks a value that was positive, so that bit
        // is cleared; any other key is inverted back.
        uint64_t bits = (key & sign) ? (key & ~sign) : ~key;
        memcpy(values + i, &bits, sizeof(bits));
    }
    return true;
}

// Sorts the values of one vector in place: the same order the sort map
// gives, without the indirection.
void
SortValuesInPlace(Kez_Vector *vecPtr, int decreasing)
{
    double *values = vecPtr->values;
    int n = vecPtr->length;
    // Separates the empty values, which keep their order, from the finite ones. Of {3 NaN 1 2},
    // increasing order first makes {3 1 2 NaN} and then sorts the front into {1 2 3 NaN};
    // decreasing order first makes {NaN 3 1 2} and then sorts the rest into {NaN 3 2 1}.
    double *split = std::stable_partition(values, values + n, [decreasing](double x) {
        return decreasing ? !Kez_VecFinite(x) : Kez_VecFinite(x);
    });
    double *start = decreasing ? split : values;
    size_t count = static_cast<size_t>(decreasing ? values + n - split
                                                  : split - values);
    // Below a few thousand values the comparison sort is as fast.
    if (count >= 4096 && RadixSort(start, count)) {
        if (decreasing) {
            // The radix sort knows just the increasing order, so the finite part is turned round
            // afterwards.
            std::reverse(start, start + count);
        }
        return;
    }
    // Reached for short vectors and when RadixSort declined the values. Only the finite part is
    // sorted, so no NaN gets to the comparison.
    if (decreasing) {
        std::sort(split, values + n, std::greater<double>());
    } else {
        std::sort(values, split);
    }
}

int
SortOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    int flags = 0;
    // Parsing stops at the first word that isn't a switch, and n is the number of words used. For
    // "sort -unique y" n is 1, and the vector names start at position 2 + 1 = 3.
    int n = Kez_ParseSwitches(interp, sortSwitches, objc - 2, objv + 2, &flags,
                              KEZ_SWITCH_PARTIAL);
    if (n < 0) {
        return TCL_ERROR;
    }
    // Every name is looked up before any length is compared: a lookup may
    // run user code (an index expression) that resizes a vector found
    // before it.
    std::vector<Kez_Vector *> vectors = {vecPtr};
    int code = TCL_OK;
    for (int i = 2 + n; i < objc; i++) {
        Kez_Vector *v;
        if (FindOperand(interp, vecPtr, objv[i], &v) != TCL_OK) {
            code = TCL_ERROR;
            break;
        }
        vectors.push_back(v);
    }
    // The lengths of the vectors found are compared even when a later name wasn't. A length
    // mismatch then takes the place of the message about the name.
    for (Kez_Vector *v : vectors) {
        if (v->length != vecPtr->length) {
            SetMessage(interp, "vector " + Quoted(VecName(v)) +
                                   " is not the same size as " +
                                   Quoted(VecName(vecPtr)));
            return TCL_ERROR;
        }
    }
    if (code != TCL_OK) {
        return TCL_ERROR;
    }
    int decreasing = (flags & SORT_DECREASING) != 0;
    // With a single key and no switch that asks for lists or unique values, the positions aren't
    // needed, and the values can be sorted directly.
    if (vectors.size() == 1 &&
        (flags & (SORT_UNIQUE | SORT_INDICES | SORT_VALUES)) == 0) {
        if (Kez_Vec_Own(interp, vecPtr, 0) != TCL_OK) {
            return TCL_ERROR;
        }
        SortValuesInPlace(vecPtr, decreasing);
        Kez_Vec_Changed(vecPtr);
        return TCL_OK;
    }
    long *map;
    Kez_Vec_SortMap(vectors.data(), static_cast<int>(vectors.size()), &map,
                    decreasing);
    int length = vecPtr->length;
    std::vector<long> kept;
    kept.reserve(length);
    for (int i = 0; i < length; i++) {
        // Each element is compared with its neighbour in sorted order, and it is dropped only if
        // it agrees in every vector. For {2 1 2} sorted alone, one 1 and one 2 remain; a second
        // key that tells the two 2s apart would keep both.
        if ((flags & SORT_UNIQUE) && i > 0) {
            bool same = true;
            for (Kez_Vector *v : vectors) {
                if (!SameValue(v->values[map[i]], v->values[map[i - 1]])) {
                    same = false;
                    break;
                }
            }
            if (same) {
                continue;
            }
        }
        kept.push_back(map[i]);
    }
    Kez_Free(map);
    // This is tested before -values, so it wins when both are given. The positions count from 0
    // without the vector's offset, and no vector is rearranged.
    if (flags & SORT_INDICES) {
        std::vector<Tcl_Obj *> objs;
        for (long k : kept) {
            objs.push_back(Tcl_NewLongObj(k));
        }
        Tcl_SetObjResult(interp,
                         Tcl_NewListObj(static_cast<int>(objs.size()), objs.data()));
        return TCL_OK;
    }
    if (flags & SORT_VALUES) {
        std::vector<Tcl_Obj *> objs;
        for (long k : kept) {
            // The list is flat and goes row by row: {2 1} with {5 9} gives 1 9 2 5.
            for (Kez_Vector *v : vectors) {
                objs.push_back(Tcl_NewDoubleObj(v->values[k]));
            }
        }
        Tcl_SetObjResult(interp,
                         Tcl_NewListObj(static_cast<int>(objs.size()), objs.data()));
        return TCL_OK;
    }
    int count = static_cast<int>(kept.size());
    // All vectors are read before any is rearranged: a vector may be named
    // twice.
    std::vector<std::vector<double>> sorted(vectors.size());
    for (size_t j = 0; j < vectors.size(); j++) {
        sorted[j].resize(count);
        for (int i = 0; i < count; i++) {
            sorted[j][i] = vectors[j]->values[kept[i]];
        }
    }
    for (size_t j = 0; j < vectors.size(); j++) {
        Kez_Vector *v = vectors[j];
        // The length differs from count when -unique has dropped elements; then every vector in
        // the sort is shortened alike.
        if ((v->length != count &&
             Kez_Vec_SetLength(interp, v, count) != TCL_OK) ||
            Kez_Vec_Own(interp, v, 0) != TCL_OK) {
            return TCL_ERROR;
        }
        if (count > 0) {
            memcpy(v->values, sorted[j].data(), sizeof(double) * count);
        }
        Kez_Vec_UpdateClients(v);
        if (v->flush) {
            Kez_Vec_FlushCache(v);
        }
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Instance operations: arithmetic, statistics and generators.

int
ArithOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // The operation names are single characters, so the first one identifies the operation, with +
    // as the default case of the switches below.
    char op = Tcl_GetString(objv[1])[0];
    Kez_Vector *v2 = ItemVector(vecPtr, objv[2]);
    int n = vecPtr->length;
    // The operation returns a list and leaves both operands as they are, so the results are
    // collected apart from them.
    std::vector<double> result(n);
    const double *a = vecPtr->values;
    if (v2 != nullptr) {
        if (v2->length != n) {
            SetMessage(interp, "vectors " + Quoted(Tcl_GetString(objv[0])) +
                                   " and " + Quoted(Tcl_GetString(objv[2])) +
                                   " are not the same length");
            return TCL_ERROR;
        }
        const double *b = v2->values;
        for (int i = 0; i < n; i++) {
            switch (op) {
            case '*': result[i] = a[i] * b[i]; break;
            case '/': result[i] = a[i] / b[i]; break;
            case '-': result[i] = a[i] - b[i]; break;
            default: result[i] = a[i] + b[i]; break;
            }
        }
    } else {
        double s;
        if (Kez_Vec_GetDouble(interp, objv[2], &s) != TCL_OK) {
            return TCL_ERROR;
        }
        // Reading the number may run user code that shrinks this vector or moves its storage. The
        // pointer is therefore fetched again and the count cut to what is still there; it can't
        // grow past the room made for the results.
        n = std::min(n, vecPtr->length);
        a = vecPtr->values;
        for (int i = 0; i < n; i++) {
            switch (op) {
            case '*': result[i] = a[i] * s; break;
            case '/': result[i] = a[i] / s; break;
            case '-': result[i] = a[i] - s; break;
            default: result[i] = a[i] + s; break;
            }
        }
    }
    Tcl_SetObjResult(interp, ListOfValues(result.data(), 0, n - 1));
    return TCL_OK;
}

enum CountKind { COUNT_EMPTY, COUNT_ZERO, COUNT_NONZERO, COUNT_NONEMPTY };

int
GetCountKind(Tcl_Interp *interp, Tcl_Obj *objPtr, CountKind *kindPtr)
{
    const char *s = Tcl_GetString(objPtr);
    if (strcmp(s, "empty") == 0) {
        *kindPtr = COUNT_EMPTY;
    } else if (strcmp(s, "zero") == 0) {
        *kindPtr = COUNT_ZERO;
    } else if (strcmp(s, "nonzero") == 0) {
        *kindPtr = COUNT_NONZERO;
    } else if (strcmp(s, "nonempty") == 0) {
        *kindPtr = COUNT_NONEMPTY;
    } else {
        SetMessage(interp, "unknown operation " + Quoted(s) +
                               ": should be empty, zero, nonzero, or nonempty");
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Empty, zero and nonzero split the values without overlap, and nonempty is the last two together.
// For {0 NaN 5} the four counts are 1, 1, 1 and 2.
bool
CountsAs(CountKind kind, double x)
{
    bool finite = Kez_VecFinite(x);
    switch (kind) {
    case COUNT_EMPTY: return !finite;
    case COUNT_ZERO: return finite && x == 0.0;
    case COUNT_NONZERO: return finite && x != 0.0;
    default: return finite;
    }
}

int
CountOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    CountKind kind;
    if (GetCountKind(interp, objv[2], &kind) != TCL_OK) {
        return TCL_ERROR;
    }
    int count = 0;
    for (int i = 0; i < vecPtr->length; i++) {
        count += CountsAs(kind, vecPtr->values[i]);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(count));
    return TCL_OK;
}

int
IndicesOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    CountKind kind;
    if (GetCountKind(interp, objv[2], &kind) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < vecPtr->length; i++) {
        if (CountsAs(kind, vecPtr->values[i])) {
            // The positions are plain ones from 0; unlike search, this operation doesn't add the
            // vector's offset.
            Tcl_ListObjAppendElement(interp, listPtr, Tcl_NewIntObj(i));
        }
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int
SearchOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const double epsilon = 2.220446049250313e-16;
    bool wantValue = false;
    int argc = objc - 2;
    Tcl_Obj *const *argv = objv + 2;
    // The switch is recognised only as the first word after search.
    if (argc > 0 && strcmp(Tcl_GetString(argv[0]), "-value") == 0) {
        wantValue = true;
        argc--;
        argv++;
    }
    if (argc < 1 || argc > 2) {
        SetMessage(interp, std::string("wrong # arguments: should be \"") +
                               Tcl_GetString(objv[0]) +
                               " search ?-value? min ?max?");
        return TCL_ERROR;
    }
    double min, max;
    if (Kez_Vec_GetDouble(interp, argv[0], &min) != TCL_OK) {
        return TCL_ERROR;
    }
    // With one value given, the search is for that value alone.
    max = min;
    if (argc == 2 && Kez_Vec_GetDouble(interp, argv[1], &max) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    // A minimum above the maximum selects nothing, and the result is an empty list.
    if (min - max < epsilon) {
        for (int i = 0; i < vecPtr->length; i++) {
            double v = vecPtr->values[i];
            bool match;
            // Bounds that are practically equal are compared directly, since the general formula
            // would divide by their difference.
            if (max - min < epsilon) {
                match = fabs(max - v) < epsilon;
            } else {
                // Maps the bounds to 0 and 1 so that the tolerance is relative to the width of the
                // range. With bounds 10 and 20, the value 15 gives 0.5 and matches, and 25 gives
                // 1.5 and doesn't. A NaN fails both tests.
                double t = (v - min) / (max - min);
                match = (t >= -epsilon) && (t - 1.0 < epsilon);
            }
            if (!match) {
                continue;
            }
            Tcl_ListObjAppendElement(
                interp, listPtr,
                wantValue ? Tcl_NewDoubleObj(v)
                          : Tcl_NewLongObj(static_cast<long>(i) + vecPtr->offset));
        }
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int
MinOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(Kez_Vec_Min(vecPtr)));
    return TCL_OK;
}

int
MaxOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(Kez_Vec_Max(vecPtr)));
    return TCL_OK;
}

int
LimitsOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_Obj *objs[2];
    objs[0] = Tcl_NewDoubleObj(Kez_Vec_Min(vecPtr));
    objs[1] = Tcl_NewDoubleObj(Kez_Vec_Max(vecPtr));
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, objs));
    return TCL_OK;
}

int
NormalizeOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    // The min and max fields may be out of date after a change, so they are brought up to date
    // before they are read.
    Kez_Vec_UpdateRange(vecPtr);
    double min = vecPtr->min;
    double range = vecPtr->max - min;
    if (objc == 2) {
        int n = vecPtr->length;
        std::vector<double> result(n);
        for (int i = 0; i < n; i++) {
            // Places the smallest value at 0 and the largest at 1: {2 4 6} has min 2 and range 4
            // and gives {0 0.5 1}.
            result[i] = (vecPtr->values[i] - min) / range;
        }
        Tcl_SetObjResult(interp, ListOfValues(result.data(), 0, n - 1));
        return TCL_OK;
    }
    Kez_Vector *v2;
    if (FindOperand(interp, vecPtr, objv[2], &v2) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Kez_Vec_SetLength(interp, v2, vecPtr->length) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < vecPtr->length; i++) {
        // The target may be this vector itself. Its min and range were taken beforehand, and each
        // element depends just on its own old value, so overwriting as it goes is correct.
        v2->values[i] = (vecPtr->values[i] - min) / range;
    }
    Kez_Vec_UpdateRange(v2);
    Kez_Vec_Changed(v2);
    return TCL_OK;
}

// Reports a length computed from user input that an int can't hold.
int
TooLarge(Tcl_Interp *interp, Kez_Vector *vecPtr, double count)
{
    char buf[64];
    // The count is a double because it may be beyond any integer type. This format prints a whole
    // number such as 3000000000 without a fraction, and it fits the buffer for every double.
    snprintf(buf, sizeof(buf), "%.17g", count);
    SetMessage(interp, std::string("can't allocate ") + buf +
                           " elements for vector " + Quoted(VecName(vecPtr)));
    return TCL_ERROR;
}

int
PopulateOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Vector *srcPtr;
    if (FindOperand(interp, vecPtr, objv[2], &srcPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // An empty source leaves this vector as it is, before the density is even read.
    if (srcPtr->length == 0) {
        return TCL_OK;
    }
    int density;
    if (Tcl_GetIntFromObj(interp, objv[3], &density) != TCL_OK) {
        return TCL_ERROR;
    }
    if (density < 1) {
        SetMessage(interp, "bad density " + Quoted(Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    long long n = srcPtr->length;
    // Each of the n - 1 gaps yields its left point and density new ones, and the last point is
    // added once. Three points and density 1 give 2 * 2 + 1 = 5 values: {0 10 20} becomes {0 5 10
    // 15 20}. The arithmetic is done in long long so that a large density is caught by the test
    // that follows.
    long long size = (static_cast<long long>(density) + 1) * (n - 1) + 1;
    if (size > INT_MAX) {
        return TooLarge(interp, vecPtr, static_cast<double>(size));
    }
    // The source is copied: it may be this vector.
    std::vector<double> src(srcPtr->values, srcPtr->values + n);
    if (Kez_Vec_SetLength(interp, vecPtr, static_cast<int>(size)) != TCL_OK) {
        return TCL_ERROR;
    }
    double *p = vecPtr->values;
    for (long long i = 0; i < n - 1; i++) {
        // The gap is divided by density + 1 because that many steps lead from one source point to
        // the next. The final source point is stored after the loop, exactly as it was.
        double step = (src[i + 1] - src[i]) / (density + 1);
        for (int j = 0; j <= density; j++) {
            *p++ = src[i] + step * j;
        }
    }
    *p = src[n - 1];
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

int
SequenceOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    double start, stop = 0.0, step = 1.0;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &start) != TCL_OK) {
        return TCL_ERROR;
    }
    bool toEnd = strcmp(Tcl_GetString(objv[3]), "end") == 0;
    if (!toEnd && Tcl_GetDoubleFromObj(interp, objv[3], &stop) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 4 && Tcl_GetDoubleFromObj(interp, objv[4], &step) != TCL_OK) {
        return TCL_ERROR;
    }
    // The default step is 1, so a zero can only come from the fourth argument and objv[4] exists
    // whenever this message is built.
    if (step == 0.0) {
        SetMessage(interp, "bad step " + Quoted(Tcl_GetString(objv[4])) +
                               ": must not be zero");
        return TCL_ERROR;
    }
    double count;
    if (toEnd) {
        // With "end" the vector keeps its length and is filled from start on.
        count = vecPtr->length;
    } else {
        // From 0 to 10 by 3 the quotient 3.33 is cut to 3, which gives 4 values: 0 3 6 9. A
        // negative step works the same way: 5 to 1 by -2 gives 3 values, 5 3 1.
        count = std::trunc((stop - start) / step) + 1.0;
    }
    // Written as a negation so that a NaN count also ends here. A step that leads away from stop
    // does too: 0 to 10 by -1 gives -9, and the vector is left unchanged.
    if (!(count >= 1.0)) {
        return TCL_OK;
    }
    // Tested before the conversion to int, which is undefined for a double outside the int range.
    if (count > INT_MAX) {
        return TooLarge(interp, vecPtr, count);
    }
    int n = static_cast<int>(count);
    if (Kez_Vec_SetLength(interp, vecPtr, n) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        // Each value is computed from its position, not from the value before it, so rounding
        // errors don't add up along the sequence.
        vecPtr->values[i] = start + i * step;
    }
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

int
LinspaceOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    double first, last;
    // Without a count, the current length is used and the vector is just refilled.
    int nSteps = vecPtr->length;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &first) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[3], &last) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 4 && Tcl_GetIntFromObj(interp, objv[4], &nSteps) != TCL_OK) {
        return TCL_ERROR;
    }
    // One step or fewer changes nothing, which also keeps the divisor nSteps - 1 below from being
    // 0.
    if (nSteps <= 1) {
        return TCL_OK;
    }
    if (Kez_Vec_SetLength(interp, vecPtr, nSteps) != TCL_OK) {
        return TCL_ERROR;
    }
    // Both ends are included, so 5 values from 0 to 1 are a step of 1 / 4 = 0.25 apart.
    double step = (last - first) / (nSteps - 1);
    for (int i = 0; i < nSteps; i++) {
        vecPtr->values[i] = first + step * i;
    }
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

int
RandomOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc > 2) {
        long seed;
        if (Kez_GetLongFromObj(interp, objv[2], &seed) != TCL_OK) {
            return TCL_ERROR;
        }
        // The generator belongs to the whole process, so a seed given for one vector also sets
        // what later calls for others produce. Without a seed the current sequence goes on; the
        // same seed repeats it.
        srand48(seed);
    }
    if (Kez_Vec_Own(interp, vecPtr, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < vecPtr->length; i++) {
        // Every existing element gets a value from 0 up to but not including 1; the length doesn't
        // change.
        vecPtr->values[i] = drand48();
    }
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

int
FrequencyOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Vector *srcPtr;
    if (FindOperand(interp, vecPtr, objv[2], &srcPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int nBins;
    if (Tcl_GetIntFromObj(interp, objv[3], &nBins) != TCL_OK) {
        return TCL_ERROR;
    }
    if (nBins < 1) {
        SetMessage(interp, "bad number of bins " +
                               Quoted(Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    // The limits and values of the source are taken before this vector is resized and cleared,
    // because the two may be the same vector.
    Kez_Vec_UpdateRange(srcPtr);
    double min = srcPtr->min, max = srcPtr->max;
    std::vector<double> src(srcPtr->values, srcPtr->values + srcPtr->length);
    if (Kez_Vec_ChangeLength(interp, vecPtr, nBins) != TCL_OK) {
        return TCL_ERROR;
    }
    std::fill(vecPtr->values, vecPtr->values + nBins, 0.0);
    // Values outside the range the source gave, empty values and the 0/0
    // of a constant source are dropped, never counted outside the bins.
    for (double x : src) {
        // Rounds to the nearest of nBins evenly spaced centres, the first at min and the last at
        // max. With values from 0 to 10 and 5 bins, 4 gives round(1.6) = 2 and 10 gives bin 4.
        double bin = round((nBins - 1) * (x - min) / (max - min));
        if (bin >= 0.0 && bin <= nBins - 1) {
            vecPtr->values[static_cast<int>(bin)] += 1.0;
        }
    }
    Kez_Vec_FlushCache(vecPtr);
    Kez_Vec_UpdateClients(vecPtr);
    return TCL_OK;
}

int
SimplifyOp(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // The result differs from that of the simplify command: this vector receives the positions of
    // the points kept, not their coordinates, and x and y are just read.
    Kez_Vector *x, *y;
    if (FindOperand(interp, vecPtr, objv[2], &x) != TCL_OK ||
        FindOperand(interp, vecPtr, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    double tolerance = 10.0;
    if (objc > 4 &&
        Tcl_GetDoubleFromObj(interp, objv[4], &tolerance) != TCL_OK) {
        return TCL_ERROR;
    }
    if (x->length != y->length) {
        SetMessage(interp, "x and y vectors are not the same length");
        return TCL_ERROR;
    }
    if (x->length < 3) {
        SetMessage(interp, "too few points in vectors");
        return TCL_ERROR;
    }
    std::vector<int> kept;
    if (SimplifyPoints(interp, x->values, y->values, x->length, tolerance,
                       kept) != TCL_OK) {
        return TCL_ERROR;
    }
    int k = static_cast<int>(kept.size());
    // The kept positions are already in a separate array, so this vector may also be x or y.
    if (Kez_Vec_ChangeLength(interp, vecPtr, k) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int j = 0; j < k; j++) {
        vecPtr->values[j] = kept[j];
    }
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

// Stores a procedure in the table under the general type Kez_Op. Kez_Vec_InstCmd casts it back to
// VecOpProc before the call, so every procedure listed must have exactly that signature.
#define OP(p) reinterpret_cast<Kez_Op>(p)

// Sorted by name in byte order, as the binary search needs.
const Kez_OpSpec vectorInstOps[] = {
    {"*", 1, OP(ArithOp), 3, 3, "item"},
    {"+", 1, OP(ArithOp), 3, 3, "item"},
    {"-", 1, OP(ArithOp), 3, 3, "item"},
    {"/", 1, OP(ArithOp), 3, 3, "item"},
    {"append", 1, OP(AppendOp), 3, 0, "item ?item...?"},
    {"binread", 2, OP(BinreadOp), 3, 0, "channel ?numValues? ?flags?"},
    {"clear", 2, OP(ClearOp), 2, 2, ""},
    {"count", 2, OP(CountOp), 3, 3, "what"},
    {"delete", 2, OP(DeleteOp), 2, 0, "index ?index...?"},
    {"duplicate", 2, OP(DupOp), 2, 3, "?vecName?"},
    {"export", 4, OP(ExportOp), 3, 0, "format ?switches?"},
    {"expr", 4, OP(InstExprOp), 3, 3, "expression"},
    {"fft", 2, OP(FFTOp), 3, 0, "vecName ?switches?"},
    {"frequency", 2, OP(FrequencyOp), 4, 4, "vecName numBins"},
    {"indices", 3, OP(IndicesOp), 3, 3, "what"},
    {"inversefft", 3, OP(InverseFFTOp), 5, 5, "vecName vecName"},
    {"length", 2, OP(LengthOp), 2, 3, "?newSize?"},
    {"limits", 3, OP(LimitsOp), 2, 2, ""},
    {"linspace", 3, OP(LinspaceOp), 4, 5, "first last ?numSteps?"},
    {"maximum", 2, OP(MaxOp), 2, 2, ""},
    {"merge", 2, OP(MergeOp), 3, 0, "vecName ?vecName...?"},
    {"minimum", 2, OP(MinOp), 2, 2, ""},
    {"normalize", 3, OP(NormalizeOp), 2, 3, "?vecName?"},
    {"notify", 3, OP(NotifyOp), 3, 3, "keyword"},
    {"offset", 1, OP(OffsetOp), 2, 3, "?offset?"},
    {"populate", 2, OP(PopulateOp), 4, 4, "vecName density"},
    {"print", 2, OP(PrintOp), 3, 0, "format ?switches?"},
    {"random", 4, OP(RandomOp), 2, 3, "?seed?"},
    {"range", 4, OP(RangeOp), 2, 4, "first last"},
    {"search", 3, OP(SearchOp), 3, 5, "?-value? value ?value?"},
    {"sequence", 3, OP(SequenceOp), 4, 5, "start stop ?step?"},
    {"set", 3, OP(SetOp), 3, 3, "item"},
    // Its message is ours to choose: the usage of the operation itself.
    {"simplify", 2, OP(SimplifyOp), 4, 5, "x y ?tol?"},
    {"sort", 2, OP(SortOp), 2, 0, "?switches? ?vecName...?"},
    {"split", 2, OP(SplitOp), 2, 0, "?vecName...?"},
    {"value", 5, OP(ValueOp), 2, 0, "oper"},
    {"values", 6, OP(ValuesOp), 2, 0, "?switches?"},
    {"variable", 3, OP(MapOp), 2, 3, "?varName?"},
};
// Follows the table by itself when a row is added; the new row still has to go in its sorted
// place.
const int numInstOps = sizeof(vectorInstOps) / sizeof(vectorInstOps[0]);

// The vector row must stay first, because Kez_VectorCmdInitProc writes the client data into row 0.
// The simplify command takes none.
Kez_CmdSpec vectorCmdSpecs[] = {
    {"vector", VectorCmd, nullptr, nullptr},
    {"simplify", SimplifyCmd, nullptr, nullptr},
};

}  // namespace

// The instance command: the index range is whole when an operation starts,
// and the vector is held so that an operation whose user code destroys it
// finishes on a valid record.
extern "C" int
Kez_Vec_InstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *vecPtr = static_cast<Kez_Vector *>(clientData);
    // The range fields keep what the last index lookup wrote, so they are reset before each
    // operation; an empty vector gets 0 to -1.
    vecPtr->first = 0;
    vecPtr->last = vecPtr->length - 1;
    auto *proc = reinterpret_cast<VecOpProc *>(Kez_GetOpFromObj(
        interp, numInstOps, vectorInstOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    VecHold hold(vecPtr);
    VecFoundScope found;
    int code = (*proc)(vecPtr, interp, objc, objv);
    if (code != TCL_OK) {
        // A failing operation may keep part of its change unannounced.
        Kez_Vec_RangeStale(vecPtr);
    }
    return code;
}

extern "C" int
Kez_VectorCmdInitProc(Tcl_Interp *interp)
{
    Kez_VectorInterpData *dataPtr = Kez_Vec_GetInterpData(interp);
    // The table is static and shared by all interpreters, so the pointer to this interpreter's
    // data has to be stored in it right before the commands are created from it.
    vectorCmdSpecs[0].clientData = dataPtr;
    return Kez_InitCmds(interp, "::kez", vectorCmdSpecs,
                        sizeof(vectorCmdSpecs) / sizeof(vectorCmdSpecs[0]));
}
