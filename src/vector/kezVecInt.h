// kezVecInt.h --
//
// The vector subsystem's own interface: notification bits, index flags,
// the storage and lookup procedures shared by the vector units, the parse
// value of the expression parser and the math-function rows.

#ifndef KEZ_VEC_INT_H
#define KEZ_VEC_INT_H

#include <cctype>

#include <tcl.h>

#include "kezMemoryFits.h"
#include "kez.h"
#include "kezSwitch.h"
#include "kezVector.h"

// Flag bits of Kez_Vector::flags.
#define NOTIFY_UPDATED 0x1
#define NOTIFY_DESTROYED 0x2
#define NOTIFY_NEVER 0x8
#define NOTIFY_ALWAYS 0x10
#define NOTIFY_WHENIDLE 0x20
#define NOTIFY_PENDING 0x40
#define NOTIFY_WHEN_MASK (NOTIFY_NEVER | NOTIFY_ALWAYS | NOTIFY_WHENIDLE)

// Index parser flags.
#define INDEX_COLON 2
#define INDEX_CHECK 4
#define SPECIAL_INDEX (-2)

// Namespace searches of Kez_Vec_ParseElement.
#define NS_SEARCH_CURRENT 1
#define NS_SEARCH_GLOBAL 2
#define NS_SEARCH_BOTH 3

#define DEF_ARRAY_SIZE 64

// An element is empty when it is not a finite number.
inline bool
Kez_VecFinite(double x)
{
    return x <= 1.7976931348623157e308 && x >= -1.7976931348623157e308;
}

// Characters of a vector name.
inline bool
Kez_VecNameChar(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           c == '@' || c == '.';
}

extern "C" {

Kez_VectorInterpData *Kez_Vec_GetInterpData(Tcl_Interp *interp);
Kez_Vector *Kez_Vec_New(Kez_VectorInterpData *dataPtr);
Kez_Vector *Kez_Vec_Create(Kez_VectorInterpData *dataPtr, const char *vecName,
                           const char *cmdName, const char *varName,
                           int *isNewPtr);
int Kez_Vec_Find(Kez_VectorInterpData *dataPtr, const char *vecName,
                 Kez_Vector **vecPtrPtr);
void Kez_Vec_Free(Kez_Vector *vecPtr);
int Kez_Vec_SetSize(Tcl_Interp *interp, Kez_Vector *vecPtr, int size);
int Kez_Vec_SetLength(Tcl_Interp *interp, Kez_Vector *vecPtr, int length);
int Kez_Vec_ChangeLength(Tcl_Interp *interp, Kez_Vector *vecPtr, int length);
// Storage for values converted in place.  Reserve makes room for LENGTH
// elements, the length and the values in use unchanged, sized to LENGTH
// (EXACT, as Kez_Vec_SetLength does) or doubled (as Kez_Vec_ChangeLength
// does); TakeWritten then sets the length (at most the size) over values
// the caller wrote.  AllocValues gives COUNT doubles (message on failure)
// that TakeStorage installs as the storage, of SIZE doubles and LENGTH in
// use, releasing the old one; neither notifies.
int Kez_Vec_Reserve(Tcl_Interp *interp, Kez_Vector *vecPtr, int length,
                    int exact);
void Kez_Vec_TakeWritten(Kez_Vector *vecPtr, int length);
double *Kez_Vec_AllocValues(Tcl_Interp *interp, Kez_Vector *vecPtr, int count);
void Kez_Vec_TakeStorage(Kez_Vector *vecPtr, double *values, int length,
                         int size);
int Kez_Vec_Reset(Kez_Vector *vecPtr, double *values, int length, int size,
                  Tcl_FreeProc *freeProc);
// Makes the values from index FROM on the vector's alone before they are
// written in place: storage that readers hold (Kez_HoldVectorValues) and
// read that far is copied first.  TCL_ERROR (message) when the copy can't
// be allocated.
int Kez_Vec_Own(Tcl_Interp *interp, Kez_Vector *vecPtr, int from);
// Gives the storage up: released, or left to the readers holding it.  The
// caller installs the new storage.
void Kez_Vec_DropStorage(Kez_Vector *vecPtr);
int Kez_Vec_Duplicate(Kez_Vector *destPtr, Kez_Vector *srcPtr);
void Kez_Vec_UpdateRange(Kez_Vector *vecPtr);
double Kez_Vec_Min(Kez_Vector *vecPtr);
double Kez_Vec_Max(Kez_Vector *vecPtr);
void Kez_Vec_UpdateClients(Kez_Vector *vecPtr);
void Kez_Vec_NotifyClients(ClientData clientData);
// Withdraws a pending idle notification, if any.
void Kez_Vec_CancelNotify(Kez_Vector *vecPtr);

Kez_Vector *Kez_Vec_ParseElement(Tcl_Interp *interp,
                                 Kez_VectorInterpData *dataPtr,
                                 const char *start, const char **endPtr,
                                 int flags);
int Kez_Vec_GetIndex(Tcl_Interp *interp, Kez_Vector *vecPtr,
                     const char *string, int *indexPtr, int flags,
                     Kez_VectorIndexProc **procPtrPtr);
int Kez_Vec_GetIndexRange(Tcl_Interp *interp, Kez_Vector *vecPtr,
                          const char *string, int flags,
                          Kez_VectorIndexProc **procPtrPtr);
int Kez_Vec_MapVariable(Tcl_Interp *interp, Kez_Vector *vecPtr,
                        const char *name);
void Kez_Vec_FlushCache(Kez_Vector *vecPtr);
char *Kez_Vec_VarTrace(ClientData clientData, Tcl_Interp *interp,
                       const char *part1, const char *part2, int flags);

int Kez_Vec_InstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);
int Kez_Vec_SortMap(Kez_Vector **vectors, int nVectors, long **mapPtr,
                    int decreasing);

int Kez_Vec_FFT(Tcl_Interp *interp, Kez_Vector *realPtr, Kez_Vector *imagPtr,
                Kez_Vector *freqPtr, double delta, int flags,
                Kez_Vector *srcPtr);
int Kez_Vec_InverseFFT(Tcl_Interp *interp, Kez_Vector *srcImagPtr,
                       Kez_Vector *destRealPtr, Kez_Vector *destImagPtr,
                       Kez_Vector *srcPtr);

void Kez_Vec_InstallMathFunctions(Kez_HashTable *tablePtr);
void Kez_Vec_UninstallMathFunctions(Kez_HashTable *tablePtr);
void Kez_Vec_InstallSpecialIndices(Kez_HashTable *tablePtr);

// Growable text of the quote, brace and nested-command parsers.
typedef struct Kez_ParseValue Kez_ParseValue;
struct Kez_ParseValue {
    char *buffer;
    char *next;
    char *end;                  // Last usable byte; always left for the NUL.
    void (*expandProc)(Kez_ParseValue *pvPtr, int needed);
    ClientData clientData;      // 0: caller's space; 1: owned.
};

void Kez_ExpandParseValue(Kez_ParseValue *pvPtr, int needed);
int Kez_ParseBraces(Tcl_Interp *interp, const char *string,
                    const char **termPtr, Kez_ParseValue *pvPtr);
int Kez_ParseQuotes(Tcl_Interp *interp, const char *string, int termChar,
                    int flags, const char **termPtr, Kez_ParseValue *pvPtr);
int Kez_ParseNestedCmd(Tcl_Interp *interp, const char *string, int flags,
                       const char **termPtr, Kez_ParseValue *pvPtr);

}  // extern "C"

// The kinds of math function (how a row's procedure is applied).
int Kez_Vec_PointFunc(void *proc, Tcl_Interp *interp, Kez_Vector *vecPtr);
int Kez_Vec_PointFuncTo(void *proc, Tcl_Interp *interp, const double *src,
                        double *dest, int n);
int Kez_Vec_ScalarFunc(void *proc, Tcl_Interp *interp, Kez_Vector *vecPtr);
int Kez_Vec_VectorFunc(void *proc, Tcl_Interp *interp, Kez_Vector *vecPtr);
int Kez_Vec_PointNoArgsFunc(void *proc, Tcl_Interp *interp,
                            Kez_Vector *vecPtr);

// Asks for large pages under a large array of values: one page fault per
// 2 MiB instead of per 4 KiB when the array is first written.
void Kez_Vec_AdviseLarge(void *ptr, size_t bytes);

// Reports a floating-point failure with the ARITH error code.
void Kez_Vec_MathError(Tcl_Interp *interp, double value);

// One row of the math-function table.
typedef int (Kez_MathKindProc)(void *proc, Tcl_Interp *interp,
                               Kez_Vector *vecPtr);
typedef struct {
    const char *name;
    Kez_MathKindProc *kindProc;
    void *proc;
} Kez_MathFunction;

// Element and count conversions shared by the instance operations.  Data is
// never evaluated as a script: text with "[", "$" or "\" is not a number;
// nor is text with "**", whose huge integer powers could take hours.
int Kez_Vec_GetDouble(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr);
bool Kez_Vec_RefusedText(const char *string);

// The index switch of values, export and print: the vector it resolves
// indices against is set into its client data just before parsing.
extern Kez_SwitchCustom kezVecIndexSwitch;

// Notifies after a change: flush the mirror if asked, then the clients.
inline void
Kez_Vec_Changed(Kez_Vector *vecPtr)
{
    if (vecPtr->flush) {
        Kez_Vec_FlushCache(vecPtr);
    }
    Kez_Vec_UpdateClients(vecPtr);
}

// Forgets the extremes kept by Kez_Vec_UpdateRange: called where values
// change without a notification following at once.
inline void
Kez_Vec_RangeStale(Kez_Vector *vecPtr)
{
    vecPtr->rangeValid = 0;
}

// Notifies after a change that only wrote elements past the old length:
// the extremes kept for the elements before them stay good, and the next
// lookup scans only the new ones.  The mark is set after the flush, whose
// unset traces may run scripts that change the vector.
inline void
Kez_Vec_Appended(Kez_Vector *vecPtr)
{
    if (vecPtr->flush) {
        Kez_Vec_FlushCache(vecPtr);
    }
    vecPtr->rangeKeep = 1;
    Kez_Vec_UpdateClients(vecPtr);
}

// Holds a vector that user code might destroy meanwhile.
class VecHold {
public:
    explicit VecHold(Kez_Vector *vecPtr) : vecPtr_(vecPtr)
    {
        Tcl_Preserve(vecPtr_);
    }
    ~VecHold() { Tcl_Release(vecPtr_); }
    VecHold(const VecHold &) = delete;
    VecHold &operator=(const VecHold &) = delete;

private:
    Kez_Vector *vecPtr_;
};

// While a command runs, holds every vector that its lookups find
// (Kez_Vec_ParseElement), until the command returns: a later step may run
// user code (an index or a value that is an expression calling a procedure)
// that destroys a vector found earlier.  Scopes nest with the commands.
class VecFoundScope {
public:
    // A scope that does not hold (HOLDS false) keeps the lookups of its
    // command from reaching an outer scope: destroy frees what it finds at
    // once and must not pile up holds.
    explicit VecFoundScope(bool holds = true);
    ~VecFoundScope();
    VecFoundScope(const VecFoundScope &) = delete;
    VecFoundScope &operator=(const VecFoundScope &) = delete;

    // Holds VECPTR in the innermost scope, when there is one.
    static void Hold(Kez_Vector *vecPtr);

private:
    VecFoundScope *outer_;
    bool holds_;
    Kez_Vector **held_;
    int count_, room_;
};

#endif  // KEZ_VEC_INT_H

// Instance operations that live in their own units.
namespace kezvec {
typedef int (VecOpProc)(Kez_Vector *vecPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv);
VecOpProc BinreadOp, ExportOp, PrintOp, FFTOp, InverseFFTOp;

// Formats VALUE by FORMAT, which must hold exactly one conversion.
int FormatOneValue(Tcl_Interp *interp, const char *format, double value,
                   Tcl_Obj **objPtrPtr);
// Checks FORMAT once before FormatOneValue is used on many values.
int CheckOneValueFormat(Tcl_Interp *interp, const char *format);
}  // namespace kezvec
