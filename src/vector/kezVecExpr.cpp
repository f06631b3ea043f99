// kezVecExpr.cpp --
//
// Vector expressions: arithmetic over whole vectors, evaluated while it is
// parsed by precedence climbing.  Every operand is a vector; a number is a
// vector of one element that combines with a vector of any length.
//
// An operand that names a vector first refers to that vector's values
// without copying them; it gets a private copy when an operator or function
// would change it, and before anything that can run user code (nested
// commands, variables, index expressions), which could change or destroy
// the vector referred to.

#if defined(__GNUC__) && !defined(__clang__)
// The element loops are the toolkit's bulk-numeric path.
#pragma GCC optimize("O3", "no-trapping-math")
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kezVecInt.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KEZ_VEC_AVX2 1
#endif

namespace {

// Token kinds.
enum {
    VALUE = 0,
    OPEN_PAREN = 1,
    CLOSE_PAREN = 2,
    COMMA = 3,
    END = 4,
    UNKNOWN = 5,
    MULT = 8,
    DIVIDE = 9,
    MOD = 10,
    PLUS = 11,
    MINUS = 12,
    LEFT_SHIFT = 13,
    RIGHT_SHIFT = 14,
    LESS = 15,
    GREATER = 16,
    LEQ = 17,
    GEQ = 18,
    EQUAL = 19,
    NEQ = 20,
    EXPONENT = 22,
    AND = 26,
    OR = 27,
    UNARY_MINUS = 28,
    NOT = 30,
};

// Precedence of each kind; a higher number binds tighter.
const int precTable[32] = {
    0,  0,  0,  0,  0,  0,  0,  0,   // VALUE .. 7
    12, 12, 12,                      // MULT, DIVIDE, MOD
    11, 11,                          // PLUS, MINUS
    10, 10,                          // LEFT_SHIFT, RIGHT_SHIFT
    9,  9,  9,  9,                   // LESS, GREATER, LEQ, GEQ
    8,  8,                           // EQUAL, NEQ
    7,                               // 21
    13,                              // EXPONENT
    5,  4,  3,                       // 23, 24, 25
    2,                               // AND
    1,                               // OR
    14,                              // UNARY_MINUS
    14,                              // 29
    14,                              // NOT
    14,                              // 31
};

// Deep nesting would exhaust the stack; no real expression comes close.
const int MAX_DEPTH = 1000;

#define STATIC_STRING_SPACE 150

struct ExprCursor;

struct Operand {
    Kez_Vector *vecPtr;         // Private values (when ref is NULL).
    const double *ref;          // Values of a referenced vector, not owned.
    int refLength;
    Kez_Vector *refVecPtr;      // Held while referred to.
    char staticSpace[STATIC_STRING_SPACE];
    Kez_ParseValue pv;
    ExprCursor *cursorPtr;
};

struct ExprCursor {
    const char *expr;
    const char *nextPtr;
    const char *tokenPtr;       // Start of the token being read.
    int token;
    int depth;
    Kez_VectorInterpData *dataPtr;
    std::vector<Operand *> live;  // Operands that may refer to vectors.
};

void
SetMessage(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(),
                                              static_cast<int>(message.size())));
}

// Large value arrays freed by one expression are kept for the next one
// until the event loop goes idle: a loop of expressions then writes into
// memory it already has instead of taking a page fault per page.
struct Spare {
    double *values;
    int size;
};
const int MAX_SPARES = 4;
const int SPARE_MIN = 1 << 17;  // Elements (1 MiB); smaller ones are freed.
Spare spares[MAX_SPARES];
int numSpares = 0;
bool releasePending = false;

void
ReleaseSpares(ClientData)
{
    for (int i = 0; i < numSpares; i++) {
        Kez_Free(spares[i].values);
    }
    numSpares = 0;
    releasePending = false;
}

void
PutSpare(double *values, int size)
{
    if (values == nullptr) {
        return;
    }
    if (size < SPARE_MIN) {
        Kez_Free(values);
        return;
    }
    if (numSpares == MAX_SPARES) {
        int smallest = 0;
        for (int i = 1; i < numSpares; i++) {
            if (spares[i].size < spares[smallest].size) {
                smallest = i;
            }
        }
        if (spares[smallest].size >= size) {
            Kez_Free(values);
            return;
        }
        Kez_Free(spares[smallest].values);
        spares[smallest] = spares[--numSpares];
    }
    spares[numSpares++] = {values, size};
    if (!releasePending) {
        releasePending = true;
        Tcl_DoWhenIdle(ReleaseSpares, nullptr);
    }
}

// An array for at least N values; its size is stored in *SIZEPTR.
double *
AllocValues(int n, int *sizePtr)
{
    n = std::max(n, 1);
    int best = -1;
    for (int i = 0; i < numSpares; i++) {
        if (spares[i].size >= n && spares[i].size / 2 <= n &&
            (best < 0 || spares[i].size < spares[best].size)) {
            best = i;
        }
    }
    if (best >= 0) {
        double *values = spares[best].values;
        *sizePtr = spares[best].size;
        spares[best] = spares[--numSpares];
        return values;
    }
    size_t bytes = sizeof(double) * static_cast<size_t>(n);
    auto *values = kezmem::Fits(bytes) ? static_cast<double *>(Kez_Malloc(bytes)) : nullptr;
    Kez_Vec_AdviseLarge(values, bytes);
    *sizePtr = n;
    return values;
}

// Releases a temporary's storage into the spares.
void
ReleaseValues(Kez_Vector *v)
{
    if (v->freeProc == TCL_DYNAMIC) {
        PutSpare(v->values, v->size);
    }
    v->values = nullptr;
    v->size = 0;
    v->length = 0;
    v->freeProc = TCL_STATIC;
}

inline const double *
Data(const Operand *op)
{
    return (op->ref != nullptr) ? op->ref : op->vecPtr->values;
}

inline int
Len(const Operand *op)
{
    return (op->ref != nullptr) ? op->refLength : op->vecPtr->length;
}

void
DropRef(Operand *op)
{
    if (op->ref != nullptr) {
        op->ref = nullptr;
        op->refLength = 0;
        Tcl_Release(op->refVecPtr);
        op->refVecPtr = nullptr;
    }
}

// Makes room for N values in a temporary whose old values don't matter.
int
Reserve(Tcl_Interp *interp, Kez_Vector *v, int n)
{
    if (n > v->size) {
        int size;
        double *arr = AllocValues(n, &size);
        if (arr == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("can't allocate an expression "
                                              "operand", -1));
            return TCL_ERROR;
        }
        ReleaseValues(v);
        v->values = arr;
        v->size = size;
        v->freeProc = TCL_DYNAMIC;
    }
    v->length = n;
    v->first = 0;
    v->last = n - 1;
    return TCL_OK;
}

// Gives the operand its own copy of the values it refers to.
int
Materialize(Tcl_Interp *interp, Operand *op)
{
    if (op->ref == nullptr) {
        return TCL_OK;
    }
    int n = op->refLength;
    if (Reserve(interp, op->vecPtr, n) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n > 0) {
        memcpy(op->vecPtr->values, op->ref, sizeof(double) * n);
    }
    DropRef(op);
    return TCL_OK;
}

int
MaterializeAll(Tcl_Interp *interp, ExprCursor *cursorPtr)
{
    for (Operand *op : cursorPtr->live) {
        if (Materialize(interp, op) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

void
SetRef(Operand *op, Kez_Vector *srcPtr)
{
    DropRef(op);
    int first = std::max(srcPtr->first, 0);
    int last = std::min(srcPtr->last, srcPtr->length - 1);
    Tcl_Preserve(srcPtr);
    op->refVecPtr = srcPtr;
    op->ref = srcPtr->values + first;
    op->refLength = (last >= first) ? last - first + 1 : 0;
    // An empty reference still needs a non-NULL marker.
    if (op->refLength == 0) {
        DropRef(op);
        op->vecPtr->length = 0;
    }
}

int
SetScalar(Tcl_Interp *interp, Operand *op, double value)
{
    DropRef(op);
    if (Kez_Vec_ChangeLength(interp, op->vecPtr, 1) != TCL_OK) {
        return TCL_ERROR;
    }
    // A NaN read from text (NaN(1), say) is stored as our own, as the
    // instance operations store it.
    op->vecPtr->values[0] = (value == value) ? value : kezNaN;
    return TCL_OK;
}

int
InitOperand(Tcl_Interp *interp, ExprCursor *cursorPtr, Operand *op)
{
    op->ref = nullptr;
    op->refLength = 0;
    op->refVecPtr = nullptr;
    op->pv.buffer = op->pv.next = op->staticSpace;
    op->pv.end = op->staticSpace + STATIC_STRING_SPACE - 1;
    op->pv.expandProc = Kez_ExpandParseValue;
    op->pv.clientData = nullptr;
    op->cursorPtr = cursorPtr;
    op->vecPtr = Kez_Vec_New(cursorPtr->dataPtr);
    if (op->vecPtr == nullptr) {
        SetMessage(interp, "can't allocate an expression operand");
        return TCL_ERROR;
    }
    // Temporaries tell no one of their changes.
    op->vecPtr->flags = NOTIFY_NEVER;
    cursorPtr->live.push_back(op);
    return TCL_OK;
}

void
FreeOperand(Operand *op)
{
    DropRef(op);
    auto &live = op->cursorPtr->live;
    live.erase(std::find(live.begin(), live.end(), op));
    if (op->vecPtr != nullptr) {
        ReleaseValues(op->vecPtr);
        Kez_Vec_Free(op->vecPtr);
    }
    if (op->pv.clientData != nullptr) {
        Kez_Free(op->pv.buffer);
    }
}

class OperandGuard {
public:
    explicit OperandGuard(Operand *op) : op_(op) {}
    ~OperandGuard() { FreeOperand(op_); }
    OperandGuard(const OperandGuard &) = delete;
    OperandGuard &operator=(const OperandGuard &) = delete;

private:
    Operand *op_;
};

// Installs ARR (room for SIZE doubles, N used) as the operand's values.
void
Install(Operand *op, double *arr, int n, int size)
{
    DropRef(op);
    Kez_Vector *v = op->vecPtr;
    ReleaseValues(v);
    v->values = arr;
    v->freeProc = TCL_DYNAMIC;
    v->size = size;
    v->length = n;
    v->first = 0;
    v->last = n - 1;
}

// Tested on the bits: a floating-point comparison may trap on NaN, which
// keeps the compiler from vectorizing the loops that use it.
inline unsigned
IsFinite(double x)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof(bits));
    return (bits & 0x7ff0000000000000ull) != 0x7ff0000000000000ull;
}

inline bool
IsWordChar(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

int NextValue(Tcl_Interp *interp, ExprCursor *cursorPtr, int prec,
              Operand *op);

// ---------------------------------------------------------------------
// Tokens.

// The character at P as a message shows it: a control character (NUL
// included) as a \xHH escape.
std::string
ShownChar(const char *p)
{
    Tcl_UniChar ch = 0;
    int n = Tcl_UtfToUniChar(p, &ch);
    if (ch < 0x20 || ch == 0x7f) {
        char buf[8];
        snprintf(buf, sizeof(buf), "\\x%02x", static_cast<unsigned>(ch));
        return buf;
    }
    return std::string(p, n);
}

// " at position N in expression "EXPR"", N counting characters from 0.
std::string
WhereInExpression(const ExprCursor *cursorPtr, const char *p)
{
    int index = Tcl_NumUtfChars(cursorPtr->expr,
                                static_cast<int>(p - cursorPtr->expr));
    return " at position " + std::to_string(index) + " in expression \"" +
           cursorPtr->expr + "\"";
}

int
InvalidCharacter(Tcl_Interp *interp, const ExprCursor *cursorPtr,
                 const char *p)
{
    SetMessage(interp, "invalid character \"" + ShownChar(p) + "\"" +
                           WhereInExpression(cursorPtr, p));
    return TCL_ERROR;
}

int
ParseString(Tcl_Interp *interp, ExprCursor *cursorPtr, const char *string,
            Operand *op)
{
    errno = 0;
    char *end;
    double value = strtod(string, &end);
    if (end != string && *end == '\0') {
        if (errno != 0) {
            Tcl_ResetResult(interp);
            Kez_Vec_MathError(interp, value);
            return TCL_ERROR;
        }
        return SetScalar(interp, op, value);
    }
    const char *p = string;
    while (isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (!Kez_VecNameChar(*p)) {
        SetMessage(interp, "bad operand \"" + std::string(string) + "\"" +
                               WhereInExpression(cursorPtr,
                                                 cursorPtr->tokenPtr) +
                               ": expected a number or a vector name");
        return TCL_ERROR;
    }
    const char *endPtr;
    Kez_Vector *vecPtr = Kez_Vec_ParseElement(interp, cursorPtr->dataPtr, p,
                                              &endPtr, NS_SEARCH_BOTH);
    if (vecPtr == nullptr) {
        return TCL_ERROR;
    }
    if (*endPtr != '\0') {
        SetMessage(interp, "extra characters after vector");
        return TCL_ERROR;
    }
    SetRef(op, vecPtr);
    return Materialize(interp, op);
}

int
CallFunction(Tcl_Interp *interp, const Kez_MathFunction *mathPtr, Operand *op)
{
    if (mathPtr->kindProc == Kez_Vec_ScalarFunc && op->ref != nullptr) {
        // Reads only: a view of the referenced values, without a copy.
        Kez_Vector view = *op->vecPtr;
        Kez_Vec_RangeStale(&view);
        view.values = const_cast<double *>(op->ref);
        view.length = view.size = op->refLength;
        view.first = 0;
        view.last = op->refLength - 1;
        errno = 0;
        double x = (*reinterpret_cast<double (*)(Kez_Vector *)>(mathPtr->proc))(
            &view);
        if (errno != 0 || !IsFinite(x)) {
            Kez_Vec_MathError(interp, x);
            return TCL_ERROR;
        }
        return SetScalar(interp, op, x);
    }
    if (mathPtr->kindProc == Kez_Vec_PointFunc && op->ref != nullptr) {
        // Read from the referenced values, written into new ones: no copy.
        int n = op->refLength, size;
        double *out = AllocValues(n, &size);
        if (out == nullptr) {
            SetMessage(interp, "can't allocate an expression operand");
            return TCL_ERROR;
        }
        if (Kez_Vec_PointFuncTo(mathPtr->proc, interp, op->ref, out, n) !=
            TCL_OK) {
            PutSpare(out, size);
            return TCL_ERROR;
        }
        Install(op, out, n, size);
        return TCL_OK;
    }
    if (Materialize(interp, op) != TCL_OK) {
        return TCL_ERROR;
    }
    op->vecPtr->first = 0;
    op->vecPtr->last = op->vecPtr->length - 1;
    int code = (*mathPtr->kindProc)(mathPtr->proc, interp, op->vecPtr);
    op->vecPtr->first = 0;
    op->vecPtr->last = op->vecPtr->length - 1;
    return code;
}

// The operator at P: TWOTOKEN when the next character is SECOND, else the
// one-character ONETOKEN.
int
OneOrTwo(ExprCursor *cursorPtr, const char *p, char second, int twoToken,
         int oneToken)
{
    if (p[1] == second) {
        cursorPtr->token = twoToken;
        cursorPtr->nextPtr = p + 2;
    } else {
        cursorPtr->token = oneToken;
    }
    return TCL_OK;
}

int
UnmatchedParentheses(Tcl_Interp *interp, const ExprCursor *cursorPtr)
{
    SetMessage(interp, std::string("unmatched parentheses in expression \"") +
                           cursorPtr->expr + "\"");
    return TCL_ERROR;
}

int
NextToken(Tcl_Interp *interp, ExprCursor *cursorPtr, Operand *op)
{
    const char *p = cursorPtr->nextPtr;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' ||
           *p == '\r') {
        p++;
    }
    cursorPtr->tokenPtr = p;
    if (*p == '\0') {
        cursorPtr->token = END;
        cursorPtr->nextPtr = p;
        return TCL_OK;
    }
    if (*p == '+' || *p == '-') {
        cursorPtr->token = (*p == '+') ? PLUS : MINUS;
        cursorPtr->nextPtr = p + 1;
        return TCL_OK;
    }
    // A number counts only when no name character follows it: "info" and
    // "nancy" are vector names.
    errno = 0;
    char *end;
    double value = strtod(p, &end);
    if (end != p && !IsWordChar(*end)) {
        if (errno != 0) {
            Kez_Vec_MathError(interp, value);
            return TCL_ERROR;
        }
        cursorPtr->nextPtr = end;
        cursorPtr->token = VALUE;
        return SetScalar(interp, op, value);
    }
    cursorPtr->nextPtr = p + 1;
    switch (*p) {
    case '(': cursorPtr->token = OPEN_PAREN; return TCL_OK;
    case ')': cursorPtr->token = CLOSE_PAREN; return TCL_OK;
    case ',': cursorPtr->token = COMMA; return TCL_OK;
    case '*': cursorPtr->token = MULT; return TCL_OK;
    case '/': cursorPtr->token = DIVIDE; return TCL_OK;
    case '%': cursorPtr->token = MOD; return TCL_OK;
    case '^': cursorPtr->token = EXPONENT; return TCL_OK;
    case '<':
        return (p[1] == '<') ? OneOrTwo(cursorPtr, p, '<', LEFT_SHIFT, LESS)
                             : OneOrTwo(cursorPtr, p, '=', LEQ, LESS);
    case '>':
        return (p[1] == '>') ? OneOrTwo(cursorPtr, p, '>', RIGHT_SHIFT, GREATER)
                             : OneOrTwo(cursorPtr, p, '=', GEQ, GREATER);
    case '=': return OneOrTwo(cursorPtr, p, '=', EQUAL, UNKNOWN);
    case '!': return OneOrTwo(cursorPtr, p, '=', NEQ, NOT);
    case '&': return OneOrTwo(cursorPtr, p, '&', AND, UNKNOWN);
    case '|': return OneOrTwo(cursorPtr, p, '|', OR, UNKNOWN);
    case '$': {
        if (MaterializeAll(interp, cursorPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        const char *term;
        const char *value = Tcl_ParseVar(interp, p, &term);
        if (value == nullptr) {
            return TCL_ERROR;
        }
        // A "$" that starts no variable name stands for itself.
        if (term == p + 1) {
            return InvalidCharacter(interp, cursorPtr, p);
        }
        std::string copy = value;
        cursorPtr->nextPtr = term;
        cursorPtr->token = VALUE;
        Tcl_ResetResult(interp);
        return ParseString(interp, cursorPtr, copy.c_str(), op);
    }
    case '"':
    case '{':
    case '[': {
        if (*p != '{' && MaterializeAll(interp, cursorPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        op->pv.next = op->pv.buffer;
        const char *term;
        int code;
        if (*p == '"') {
            code = Kez_ParseQuotes(interp, p + 1, '"', 0, &term, &op->pv);
        } else if (*p == '{') {
            code = Kez_ParseBraces(interp, p + 1, &term, &op->pv);
        } else {
            code = Kez_ParseNestedCmd(interp, p + 1, 0, &term, &op->pv);
        }
        if (code != TCL_OK) {
            return TCL_ERROR;
        }
        cursorPtr->nextPtr = term;
        cursorPtr->token = VALUE;
        Tcl_ResetResult(interp);
        std::string copy(op->pv.buffer, op->pv.next - op->pv.buffer);
        return ParseString(interp, cursorPtr, copy.c_str(), op);
    }
    default:
        break;
    }
    const char *q = p;
    while (IsWordChar(*q)) {
        q++;
    }
    if (*q == '(' && q > p) {
        std::string name(p, q - p);
        Kez_HashEntry *hPtr =
            Kez_FindHashEntry(&cursorPtr->dataPtr->mathProcTable, name.c_str());
        if (hPtr != nullptr) {
            auto *mathPtr =
                static_cast<const Kez_MathFunction *>(Kez_GetHashValue(hPtr));
            op->pv.next = op->pv.buffer;
            cursorPtr->nextPtr = q + 1;
            if (NextValue(interp, cursorPtr, -1, op) != TCL_OK) {
                return TCL_ERROR;
            }
            if (cursorPtr->token != CLOSE_PAREN) {
                return UnmatchedParentheses(interp, cursorPtr);
            }
            if (CallFunction(interp, mathPtr, op) != TCL_OK) {
                return TCL_ERROR;
            }
            cursorPtr->token = VALUE;
            return TCL_OK;
        }
    }
    // A vector reference.  An index in parentheses may be an expression
    // that runs user code.
    if (!Kez_VecNameChar(*p)) {
        return InvalidCharacter(interp, cursorPtr, p);
    }
    const char *r = p;
    while (IsWordChar(*r) || *r == ':' || *r == '@' || *r == '.') {
        r++;
    }
    if (*r == '(' && MaterializeAll(interp, cursorPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *endPtr;
    Kez_Vector *vecPtr = Kez_Vec_ParseElement(interp, cursorPtr->dataPtr, p,
                                              &endPtr, NS_SEARCH_BOTH);
    if (vecPtr == nullptr) {
        return TCL_ERROR;
    }
    SetRef(op, vecPtr);
    cursorPtr->nextPtr = endPtr;
    cursorPtr->token = VALUE;
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Operators.

// Picks where a result of N elements goes: the left or right operand's
// own storage when it has that length, else new storage (NULL when it
// cannot be had).
double *
ResultBuffer(Operand *left, Operand *right, int n, bool allowAlias,
             int *sizePtr)
{
    if (allowAlias) {
        if (left->ref == nullptr && left->vecPtr->length == n) {
            return left->vecPtr->values;
        }
        if (right->ref == nullptr && right->vecPtr->length == n) {
            return right->vecPtr->values;
        }
    }
    return AllocValues(n, sizePtr);
}

// Makes OUT (N values, room for SIZE) the left operand's values.
void
TakeResult(Operand *left, Operand *right, double *out, int n, int size)
{
    if (left->ref == nullptr && out == left->vecPtr->values) {
        left->vecPtr->length = n;
        left->vecPtr->last = n - 1;
        return;
    }
    if (right->ref == nullptr && out == right->vecPtr->values) {
        DropRef(left);
        Kez_Vector *l = left->vecPtr, *r = right->vecPtr;
        std::swap(l->values, r->values);
        std::swap(l->size, r->size);
        std::swap(l->freeProc, r->freeProc);
        std::swap(l->length, r->length);
        left->vecPtr->length = n;
        left->vecPtr->first = 0;
        left->vecPtr->last = n - 1;
        return;
    }
    Install(left, out, n, size);
}

// Element loop of one arithmetic operator.  Returns the first result that
// is not finite through *badPtr (and true), for the operators that check.
template <typename F>
bool
ArithLoop(F f, const double *a, const double *b, double *out, int n, int shape,
          double s, double *badPtr)
{
    // The first computed result that is not finite ends the loop: the
    // operands may be the output, so it can't be found again afterwards.
    for (int i = 0; i < n; i++) {
        double x = (shape == 2) ? s : a[i];
        double y = (shape == 1) ? s : b[i];
        unsigned fin = (shape == 1)   ? IsFinite(x)
                       : (shape == 2) ? IsFinite(y)
                                      : IsFinite(x) & IsFinite(y);
        if (!fin) {
            out[i] = (shape == 2) ? y : x;
            continue;
        }
        double r = f(x, y);
        if (!IsFinite(r)) {
            *badPtr = r;
            return true;
        }
        out[i] = r;
    }
    return false;
}

#ifdef KEZ_VEC_AVX2
// The four plain operators four elements at a time.  Returns how many
// leading elements were done, or -1 with the first computed result that is
// not finite in *BADPTR.
template <int OP>
__attribute__((target("avx2"))) int
ArithAvx2(const double *a, const double *b, double *out, int n, int shape,
          double s, double *badPtr)
{
    const __m256d limit = _mm256_set1_pd(1.7976931348623157e308);
    const __m256d signMask = _mm256_set1_pd(-0.0);
    const __m256d sv = _mm256_set1_pd(s);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d x = (shape == 2) ? sv : _mm256_loadu_pd(a + i);
        __m256d y = (shape == 1) ? sv : _mm256_loadu_pd(b + i);
        __m256d t;
        if (OP == MULT) {
            t = _mm256_mul_pd(x, y);
        } else if (OP == DIVIDE) {
            t = _mm256_div_pd(x, y);
        } else if (OP == PLUS) {
            t = _mm256_add_pd(x, y);
        } else {
            t = _mm256_sub_pd(x, y);
        }
        __m256d finX =
            _mm256_cmp_pd(_mm256_andnot_pd(signMask, x), limit, _CMP_LE_OQ);
        __m256d finY =
            _mm256_cmp_pd(_mm256_andnot_pd(signMask, y), limit, _CMP_LE_OQ);
        __m256d fin = (shape == 1) ? finX
                      : (shape == 2) ? finY
                                     : _mm256_and_pd(finX, finY);
        __m256d src = (shape == 2) ? y : x;
        __m256d r = _mm256_blendv_pd(src, t, fin);
        __m256d finR =
            _mm256_cmp_pd(_mm256_andnot_pd(signMask, r), limit, _CMP_LE_OQ);
        int badMask = _mm256_movemask_pd(_mm256_andnot_pd(finR, fin));
        if (badMask != 0) {
            double lanes[4];
            _mm256_storeu_pd(lanes, r);
            *badPtr = lanes[__builtin_ctz(static_cast<unsigned>(badMask))];
            return -1;
        }
        _mm256_storeu_pd(out + i, r);
    }
    return i;
}

bool
HaveAvx2()
{
    static int have = -1;
    if (have < 0) {
        have = __builtin_cpu_supports("avx2") ? 1 : 0;
    }
    return have == 1;
}
#endif

// The arithmetic operators, by the vector kernel where there is one.
template <int OP, typename F>
bool
Arith(F f, const double *a, const double *b, double *out, int n, int shape,
      double s, double *badPtr)
{
#ifdef KEZ_VEC_AVX2
    if (HaveAvx2() && (OP == MULT || OP == DIVIDE || OP == PLUS ||
                       OP == MINUS)) {
        int done = ArithAvx2<OP>(a, b, out, n, shape, s, badPtr);
        if (done < 0) {
            return true;
        }
        const double *ta = (shape == 2) ? a : a + done;
        const double *tb = (shape == 1) ? b : b + done;
        return ArithLoop(f, ta, tb, out + done, n - done, shape, s, badPtr);
    }
#endif
    return ArithLoop(f, a, b, out, n, shape, s, badPtr);
}

template <typename F>
void
CompareLoop(F f, const double *a, const double *b, double *out, int n,
            int shape, double s)
{
    switch (shape) {
    case 1:
        for (int i = 0; i < n; i++) {
            out[i] = IsFinite(a[i]) ? (f(a[i], s) ? 1.0 : 0.0) : a[i];
        }
        break;
    case 2:
        for (int i = 0; i < n; i++) {
            out[i] = IsFinite(b[i]) ? (f(s, b[i]) ? 1.0 : 0.0) : b[i];
        }
        break;
    default:
        for (int i = 0; i < n; i++) {
            bool both = IsFinite(a[i]) && IsFinite(b[i]);
            out[i] = both ? (f(a[i], b[i]) ? 1.0 : 0.0) : a[i];
        }
        break;
    }
}

double
Modulo(double x, double y)
{
    if (y == 0.0) {
        return 0.0;
    }
    return x - floor(x / y) * y;
}

int
Rotate(Tcl_Interp *interp, Operand *left, Operand *right, int op)
{
    if (Len(right) != 1) {
        SetMessage(interp, "second shift operand must be scalar");
        return TCL_ERROR;
    }
    double s = Data(right)[0];
    int n = Len(left);
    if (!IsFinite(s) || n == 0) {
        return TCL_OK;
    }
    double t = std::trunc(s);
    long long k = (t > 1e18) ? 1000000000000000000LL
                             : (t < -1e18) ? -1000000000000000000LL
                                           : static_cast<long long>(t);
    k %= n;
    if (k <= 0) {
        return TCL_OK;
    }
    const double *a = Data(left);
    int size;
    double *out = AllocValues(n, &size);
    if (out == nullptr) {
        SetMessage(interp, "can't allocate an expression operand");
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        long long from = (op == LEFT_SHIFT) ? (i + k) % n : ((i - k) % n + n) % n;
        out[i] = a[from];
    }
    Install(left, out, n, size);
    return TCL_OK;
}

// Applies the binary operator OP to N elements: A and B hold the vector
// operands of the shape (either may be OUT), S the scalar one.  Sets *BADPTR
// where a result is out of range, its value in *BADVALUEPTR; false for an
// operator it does not know, OUT untouched.
bool
CombineElements(int op, const double *a, const double *b, double *out, int n,
                int shape, double s, bool *badPtr, double *badValuePtr)
{
    bool bad = false;
    switch (op) {
    case MULT:
        bad = Arith<MULT>([](double x, double y) { return x * y; }, a, b, out,
                          n, shape, s, badValuePtr);
        break;
    case DIVIDE:
        bad = Arith<DIVIDE>([](double x, double y) { return x / y; }, a, b,
                            out, n, shape, s, badValuePtr);
        break;
    case MOD:
        bad = ArithLoop(Modulo, a, b, out, n, shape, s, badValuePtr);
        break;
    case PLUS:
        bad = Arith<PLUS>([](double x, double y) { return x + y; }, a, b, out,
                          n, shape, s, badValuePtr);
        break;
    case MINUS:
        bad = Arith<MINUS>([](double x, double y) { return x - y; }, a, b,
                           out, n, shape, s, badValuePtr);
        break;
    case EXPONENT:
        bad = ArithLoop([](double x, double y) { return pow(x, y); }, a, b,
                        out, n, shape, s, badValuePtr);
        break;
    case LESS:
        CompareLoop([](double x, double y) { return x < y; }, a, b, out, n,
                    shape, s);
        break;
    case GREATER:
        CompareLoop([](double x, double y) { return x > y; }, a, b, out, n,
                    shape, s);
        break;
    case LEQ:
        CompareLoop([](double x, double y) { return x <= y; }, a, b, out, n,
                    shape, s);
        break;
    case GEQ:
        CompareLoop([](double x, double y) { return x >= y; }, a, b, out, n,
                    shape, s);
        break;
    case EQUAL:
        CompareLoop([](double x, double y) { return x == y; }, a, b, out, n,
                    shape, s);
        break;
    case NEQ:
        CompareLoop([](double x, double y) { return x != y; }, a, b, out, n,
                    shape, s);
        break;
    case AND:
        CompareLoop([](double x, double y) { return x != 0.0 && y != 0.0; }, a,
                    b, out, n, shape, s);
        break;
    case OR:
        CompareLoop([](double x, double y) { return x != 0.0 || y != 0.0; }, a,
                    b, out, n, shape, s);
        break;
    default:
        return false;
    }
    *badPtr = bad;
    return true;
}

// Combines the two operands by OP into the left one.
int
Combine(Tcl_Interp *interp, Operand *left, Operand *right, int op)
{
    if (op == LEFT_SHIFT || op == RIGHT_SHIFT) {
        return Rotate(interp, left, right, op);
    }
    int nl = Len(left), nr = Len(right);
    int shape, n;
    double s = 0.0;
    if (nr == 1) {
        shape = 1;
        n = nl;
        s = Data(right)[0];
    } else if (nl == 1) {
        shape = 2;
        n = nr;
        s = Data(left)[0];
    } else {
        if (nl != nr) {
            SetMessage(interp, "vectors are different lengths");
            return TCL_ERROR;
        }
        shape = 3;
        n = nl;
    }
    const double *a = Data(left);
    const double *b = Data(right);
    if (op == DIVIDE) {
        if (shape == 1 && s == 0.0) {
            SetMessage(interp, "divide by zero");
            return TCL_ERROR;
        }
        if (shape == 2) {
            for (int i = 0; i < n; i++) {
                if (b[i] == 0.0) {
                    SetMessage(interp, "divide by zero");
                    return TCL_ERROR;
                }
            }
        }
        if (shape == 3) {
            for (int i = 0; i < n; i++) {
                if (b[i] == 0.0 && IsFinite(a[i])) {
                    SetMessage(interp, "can't divide by 0.0 vector point");
                    return TCL_ERROR;
                }
            }
        }
    }
    int outSize = n;
    double *out = ResultBuffer(left, right, n, true, &outSize);
    if (out == nullptr) {
        SetMessage(interp, "can't allocate an expression operand");
        return TCL_ERROR;
    }
    auto fail = [&](double value) {
        if (out != Data(left) && out != Data(right)) {
            PutSpare(out, outSize);
        }
        Kez_Vec_MathError(interp, value);
        return TCL_ERROR;
    };
    double badValue = 0.0;
    bool bad = false;
    errno = 0;
    CombineElements(op, a, b, out, n, shape, s, &bad, &badValue);
    if (bad) {
        return fail(badValue);
    }
    // errno matters for pow and for a scalar operand, as the library
    // reports underflow only through it.
    if (errno != 0 && (shape == 1 || (shape == 2 && (op == EXPONENT ||
                                                    op == MOD)))) {
        double value = 0.0;
        for (int i = 0; i < n; i++) {
            double x = (shape == 1) ? a[i] : s;
            double y = (shape == 1) ? s : b[i];
            if (!IsFinite(shape == 1 ? x : y)) {
                continue;
            }
            errno = 0;
            if (op == EXPONENT) {
                value = pow(x, y);
            } else {
                value = out[i];
            }
            if (errno != 0) {
                break;
            }
        }
        if (errno == 0) {
            errno = ERANGE;
        }
        return fail(value);
    }
    TakeResult(left, right, out, n, outSize);
    return TCL_OK;
}

bool
IsBinaryOperator(int token)
{
    return token >= MULT && token <= OR && precTable[token] > 0;
}

int
NextValue(Tcl_Interp *interp, ExprCursor *cursorPtr, int prec, Operand *op)
{
    if (++cursorPtr->depth > MAX_DEPTH) {
        cursorPtr->depth--;
        SetMessage(interp, "expression is nested too deeply");
        return TCL_ERROR;
    }
    struct DepthGuard {
        ExprCursor *c;
        ~DepthGuard() { c->depth--; }
    } depthGuard{cursorPtr};

    Operand right;
    if (InitOperand(interp, cursorPtr, &right) != TCL_OK) {
        return TCL_ERROR;
    }
    OperandGuard guard(&right);

    if (NextToken(interp, cursorPtr, op) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (cursorPtr->token) {
    case OPEN_PAREN:
        if (NextValue(interp, cursorPtr, -1, op) != TCL_OK) {
            return TCL_ERROR;
        }
        if (cursorPtr->token != CLOSE_PAREN) {
            return UnmatchedParentheses(interp, cursorPtr);
        }
        if (NextToken(interp, cursorPtr, &right) != TCL_OK) {
            return TCL_ERROR;
        }
        break;
    case MINUS:
    case NOT: {
        int which = cursorPtr->token;
        if (NextValue(interp, cursorPtr, precTable[UNARY_MINUS], op) != TCL_OK) {
            return TCL_ERROR;
        }
        if (Materialize(interp, op) != TCL_OK) {
            return TCL_ERROR;
        }
        double *v = op->vecPtr->values;
        int n = op->vecPtr->length;
        for (int i = 0; i < n; i++) {
            if (IsFinite(v[i])) {
                v[i] = (which == MINUS) ? -v[i] : (v[i] == 0.0 ? 1.0 : 0.0);
            }
        }
        break;
    }
    case VALUE:
        if (NextToken(interp, cursorPtr, &right) != TCL_OK) {
            return TCL_ERROR;
        }
        break;
    default:
        SetMessage(interp, "missing operand");
        return TCL_ERROR;
    }
    for (;;) {
        int token = cursorPtr->token;
        if (token == CLOSE_PAREN || token == COMMA || token == END) {
            return TCL_OK;
        }
        if (!IsBinaryOperator(token)) {
            SetMessage(interp, "bad operator");
            return TCL_ERROR;
        }
        if (precTable[token] <= prec) {
            return TCL_OK;
        }
        right.pv.next = right.pv.buffer;
        if (NextValue(interp, cursorPtr, precTable[token], &right) != TCL_OK) {
            return TCL_ERROR;
        }
        errno = 0;
        if (Combine(interp, op, &right, token) != TCL_OK) {
            return TCL_ERROR;
        }
    }
}


// ---------------------------------------------------------------------
// Block evaluation.
//
// An expression of numbers, vector names without an index, the operators
// other than the shifts, unary minus and "!", and the point and scalar
// functions runs no user code: it is parsed into a tree first and then
// evaluated over blocks of a few thousand elements, each operator applied
// block by block in scratch space that stays in the cache, instead of one
// full-length temporary per operator.  Every element goes through the same
// operations in the same order as above, so the values are the same; the
// scalar functions are computed once before the pass.  Anything else, and
// any failure, is left to the evaluator above, which starts again from the
// text (nothing has changed meanwhile) and gives the failure its message.

// A multiple of four: the vector forms of sin and cos take four elements
// at a time and the last few go through the scalar form, so a block
// boundary must not move an element from one to the other.
const int BLOCK = 1024;
// Scratch blocks in use at once: one more for each right operand that is
// not a leaf, nested.
const int MAX_SCRATCH = 16;
// Trees nested deeper are left to the evaluator above.
const int MAX_BLOCK_DEPTH = 64;

enum { NODE_NUMBER, NODE_VECTOR, NODE_BINARY, NODE_UNARY, NODE_POINT,
       NODE_REDUCE };

struct BlockNode {
    int kind;
    int op;                     // Operator token (binary and unary nodes).
    int shape;                  // As Combine's: 1 right scalar, 2 left, 3 none.
    void *proc;                 // Function (point and reduce nodes).
    int left = -1, right = -1;  // Children, indices into the tree's nodes.
    const double *data = nullptr;  // Values of a vector leaf.
    int length = 1;
    double scalar = 0.0;        // The value of a node of length 1.
    int scratch = 0;            // Scratch blocks its evaluation needs.
};

struct BlockTree {
    Tcl_Interp *interp;
    Kez_VectorInterpData *dataPtr;
    const char *next;
    int token;
    int depth;
    std::vector<BlockNode> nodes;
    double *scratch = nullptr;  // The root's count of blocks.
};

int
AddNode(BlockTree *t, const BlockNode &node)
{
    t->nodes.push_back(node);
    return static_cast<int>(t->nodes.size()) - 1;
}

bool BlockNextValue(BlockTree *t, int prec, int *nodePtr);

// As NextToken; a value token leaves its node in *LEAFPTR.  False when the
// expression is not for block evaluation.
bool
BlockNextToken(BlockTree *t, int *leafPtr)
{
    const char *p = t->next;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' ||
           *p == '\r') {
        p++;
    }
    if (*p == '\0') {
        t->token = END;
        t->next = p;
        return true;
    }
    if (*p == '+' || *p == '-') {
        t->token = (*p == '+') ? PLUS : MINUS;
        t->next = p + 1;
        return true;
    }
    errno = 0;
    char *end;
    double value = strtod(p, &end);
    if (end != p && !IsWordChar(*end)) {
        if (errno != 0) {
            return false;
        }
        BlockNode node;
        node.kind = NODE_NUMBER;
        node.scalar = (value == value) ? value : kezNaN;
        *leafPtr = AddNode(t, node);
        t->next = end;
        t->token = VALUE;
        return true;
    }
    t->next = p + 1;
    // Two-character operators as OneOrTwo reads them; the shifts and the
    // lone "=", "&" and "|" are left to the evaluator above.
    auto two = [&](char second, int twoToken, int oneToken) {
        if (p[1] == second) {
            t->token = twoToken;
            t->next = p + 2;
        } else {
            t->token = oneToken;
        }
        return t->token != UNKNOWN;
    };
    switch (*p) {
    case '(': t->token = OPEN_PAREN; return true;
    case ')': t->token = CLOSE_PAREN; return true;
    case ',': t->token = COMMA; return true;
    case '*': t->token = MULT; return true;
    case '/': t->token = DIVIDE; return true;
    case '%': t->token = MOD; return true;
    case '^': t->token = EXPONENT; return true;
    case '<': return p[1] != '<' && two('=', LEQ, LESS);
    case '>': return p[1] != '>' && two('=', GEQ, GREATER);
    case '=': return two('=', EQUAL, UNKNOWN);
    case '!': return two('=', NEQ, NOT);
    case '&': return two('&', AND, UNKNOWN);
    case '|': return two('|', OR, UNKNOWN);
    case '$':
    case '"':
    case '{':
    case '[':
        return false;
    default:
        break;
    }
    const char *q = p;
    while (IsWordChar(*q)) {
        q++;
    }
    if (*q == '(' && q > p) {
        std::string name(p, q - p);
        Kez_HashEntry *hPtr =
            Kez_FindHashEntry(&t->dataPtr->mathProcTable, name.c_str());
        if (hPtr != nullptr) {
            auto *mathPtr =
                static_cast<const Kez_MathFunction *>(Kez_GetHashValue(hPtr));
            BlockNode node;
            if (mathPtr->kindProc == Kez_Vec_PointFunc) {
                node.kind = NODE_POINT;
            } else if (mathPtr->kindProc == Kez_Vec_ScalarFunc) {
                node.kind = NODE_REDUCE;
            } else {
                return false;
            }
            node.proc = mathPtr->proc;
            t->next = q + 1;
            int arg;
            if (!BlockNextValue(t, -1, &arg) || t->token != CLOSE_PAREN) {
                return false;
            }
            node.left = arg;
            node.length = (node.kind == NODE_POINT) ? t->nodes[arg].length : 1;
            node.scratch = t->nodes[arg].scratch;
            *leafPtr = AddNode(t, node);
            t->token = VALUE;
            return true;
        }
    }
    if (!Kez_VecNameChar(*p)) {
        return false;
    }
    const char *r = p;
    while (IsWordChar(*r) || *r == ':' || *r == '@' || *r == '.') {
        r++;
    }
    if (*r == '(') {
        return false;
    }
    const char *endPtr;
    Kez_Vector *vecPtr = Kez_Vec_ParseElement(t->interp, t->dataPtr, p,
                                              &endPtr, NS_SEARCH_BOTH);
    if (vecPtr == nullptr || vecPtr->length <= 0) {
        return false;
    }
    BlockNode node;
    node.kind = NODE_VECTOR;
    node.data = vecPtr->values;
    node.length = vecPtr->length;
    node.scalar = vecPtr->values[0];
    *leafPtr = AddNode(t, node);
    t->next = endPtr;
    t->token = VALUE;
    return true;
}

// As NextValue, building the tree instead of computing.
bool
BlockNextValue(BlockTree *t, int prec, int *nodePtr)
{
    if (++t->depth > MAX_BLOCK_DEPTH) {
        return false;
    }
    struct DepthGuard {
        BlockTree *t;
        ~DepthGuard() { t->depth--; }
    } depthGuard{t};

    int node = -1, ignored = -1;
    if (!BlockNextToken(t, &node)) {
        return false;
    }
    switch (t->token) {
    case OPEN_PAREN:
        if (!BlockNextValue(t, -1, &node) || t->token != CLOSE_PAREN ||
            !BlockNextToken(t, &ignored)) {
            return false;
        }
        break;
    case MINUS:
    case NOT: {
        BlockNode unary;
        unary.kind = NODE_UNARY;
        unary.op = t->token;
        if (!BlockNextValue(t, precTable[UNARY_MINUS], &unary.left)) {
            return false;
        }
        unary.length = t->nodes[unary.left].length;
        unary.scratch = t->nodes[unary.left].scratch;
        node = AddNode(t, unary);
        break;
    }
    case VALUE:
        if (!BlockNextToken(t, &ignored)) {
            return false;
        }
        break;
    default:
        return false;
    }
    for (;;) {
        int token = t->token;
        if (token == CLOSE_PAREN || token == COMMA || token == END) {
            *nodePtr = node;
            return true;
        }
        if (!IsBinaryOperator(token)) {
            return false;
        }
        if (precTable[token] <= prec) {
            *nodePtr = node;
            return true;
        }
        BlockNode binary;
        binary.kind = NODE_BINARY;
        binary.op = token;
        binary.left = node;
        if (!BlockNextValue(t, precTable[token], &binary.right)) {
            return false;
        }
        const BlockNode &l = t->nodes[binary.left];
        const BlockNode &r = t->nodes[binary.right];
        if (r.length == 1) {
            binary.shape = 1;
            binary.length = l.length;
        } else if (l.length == 1) {
            binary.shape = 2;
            binary.length = r.length;
        } else if (l.length == r.length) {
            binary.shape = 3;
            binary.length = l.length;
        } else {
            return false;
        }
        binary.scratch = std::max(l.scratch, r.scratch + 1);
        if (binary.scratch > MAX_SCRATCH) {
            return false;
        }
        node = AddNode(t, binary);
    }
}

// A power of two whose reciprocal is a normal number (and so exact).
bool
IsPowerOfTwo(double s)
{
    int exponent;
    return IsFinite(s) && std::fabs(std::frexp(s, &exponent)) == 0.5 &&
           exponent >= -1020 && exponent <= 1020;
}

// Applies a binary operator to N elements as Combine does: A and B hold
// the vector operands of the shape (either may be OUT), S the scalar one.
// False where Combine fails.
bool
BlockCombine(int op, const double *a, const double *b, double *out, int n,
             int shape, double s)
{
    if (op == DIVIDE) {
        if (shape == 1) {
            if (s == 0.0) {
                return false;
            }
        } else {
            for (int i = 0; i < n; i++) {
                if (b[i] == 0.0 && (shape == 2 || IsFinite(a[i]))) {
                    return false;
                }
            }
        }
    }
    double badValue = 0.0;
    bool bad = false;
    errno = 0;
    if (op == DIVIDE && shape == 1 && IsPowerOfTwo(s)) {
        // By a power of two the quotient is the product with its exact
        // reciprocal, and a multiplication is several times cheaper.
        bad = Arith<MULT>([](double x, double y) { return x * y; }, a, b, out,
                          n, shape, 1.0 / s, &badValue);
    } else if (!CombineElements(op, a, b, out, n, shape, s, &bad,
                                &badValue)) {
        return false;
    }
    if (bad) {
        return false;
    }
    return errno == 0 ||
           !(shape == 1 || (shape == 2 && (op == EXPONENT || op == MOD)));
}

void
BlockUnary(int op, const double *v, double *out, int n)
{
    for (int i = 0; i < n; i++) {
        double x = v[i];
        out[i] = !IsFinite(x) ? x : (op == MINUS) ? -x : (x == 0.0 ? 1.0 : 0.0);
    }
}

bool BlockPrepare(BlockTree *t, int index);
bool BlockEvalFull(BlockTree *t, int index, double *out);

// Elements I0 .. I0+N-1 of node INDEX (of full length), written into DEST
// or found in a vector leaf; *RESULTPTR points to them.  Scratch blocks
// from LEVEL up are free to use.
bool
BlockEval(BlockTree *t, int index, int i0, int n, double *dest, int level,
          const double **resultPtr)
{
    const BlockNode &node = t->nodes[index];
    switch (node.kind) {
    case NODE_VECTOR:
        *resultPtr = node.data + i0;
        return true;
    case NODE_UNARY:
    case NODE_POINT: {
        const double *v;
        if (!BlockEval(t, node.left, i0, n, dest, level, &v)) {
            return false;
        }
        if (node.kind == NODE_UNARY) {
            BlockUnary(node.op, v, dest, n);
        } else if (Kez_Vec_PointFuncTo(node.proc, t->interp, v, dest, n) !=
                   TCL_OK) {
            return false;
        }
        *resultPtr = dest;
        return true;
    }
    case NODE_BINARY: {
        const BlockNode &l = t->nodes[node.left];
        const BlockNode &r = t->nodes[node.right];
        const double *a = nullptr, *b = nullptr;
        double s = 0.0;
        if (node.shape != 2 &&
            !BlockEval(t, node.left, i0, n, dest, level, &a)) {
            return false;
        }
        if (node.shape != 1) {
            double *space = t->scratch + static_cast<size_t>(level) * BLOCK;
            if (!BlockEval(t, node.right, i0, n, space, level + 1, &b)) {
                return false;
            }
        }
        if (node.shape == 1) {
            s = r.scalar;
            b = a;
        } else if (node.shape == 2) {
            s = l.scalar;
            a = b;
        }
        if (!BlockCombine(node.op, a, b, dest, n, node.shape, s)) {
            return false;
        }
        *resultPtr = dest;
        return true;
    }
    default:
        return false;
    }
}

// Computes the value of every node of length 1 below and at INDEX, the
// scalar functions' arguments evaluated in full first.
bool
BlockPrepare(BlockTree *t, int index)
{
    BlockNode node = t->nodes[index];
    if (node.left >= 0 && !BlockPrepare(t, node.left)) {
        return false;
    }
    if (node.right >= 0 && !BlockPrepare(t, node.right)) {
        return false;
    }
    if (node.length != 1 && node.kind != NODE_REDUCE) {
        return true;
    }
    double value = 0.0;
    switch (node.kind) {
    case NODE_NUMBER:
    case NODE_VECTOR:
        return true;
    case NODE_UNARY:
        BlockUnary(node.op, &t->nodes[node.left].scalar, &value, 1);
        break;
    case NODE_POINT:
        if (Kez_Vec_PointFuncTo(node.proc, t->interp,
                                &t->nodes[node.left].scalar, &value,
                                1) != TCL_OK) {
            return false;
        }
        break;
    case NODE_BINARY: {
        double a = t->nodes[node.left].scalar, b = t->nodes[node.right].scalar;
        if (!BlockCombine(node.op, &a, &b, &value, 1, 1, b)) {
            return false;
        }
        break;
    }
    case NODE_REDUCE: {
        const BlockNode &arg = t->nodes[node.left];
        const double *values = &arg.scalar;
        double *temp = nullptr;
        int size = 0;
        if (arg.kind == NODE_VECTOR) {
            values = arg.data;
        } else if (arg.length > 1) {
            temp = AllocValues(arg.length, &size);
            if (temp == nullptr || !BlockEvalFull(t, node.left, temp)) {
                PutSpare(temp, size);
                return false;
            }
            values = temp;
        }
        Kez_Vector view;
        memset(&view, 0, sizeof(view));
        view.values = const_cast<double *>(values);
        view.length = view.size = arg.length;
        view.last = arg.length - 1;
        view.min = view.max = kezNaN;
        view.dataPtr = t->dataPtr;
        view.interp = t->interp;
        view.freeProc = TCL_STATIC;
        view.flags = NOTIFY_NEVER;
        errno = 0;
        value = (*reinterpret_cast<double (*)(Kez_Vector *)>(node.proc))(&view);
        PutSpare(temp, size);
        if (errno != 0 || !IsFinite(value)) {
            return false;
        }
        break;
    }
    default:
        return false;
    }
    t->nodes[index].scalar = value;
    return true;
}

// Writes all the elements of node INDEX (prepared) into OUT.
bool
BlockEvalFull(BlockTree *t, int index, double *out)
{
    const BlockNode &node = t->nodes[index];
    int n = node.length;
    if (n == 1) {
        out[0] = node.scalar;
        return true;
    }
    for (int i0 = 0; i0 < n; i0 += BLOCK) {
        int m = std::min(BLOCK, n - i0);
        const double *v;
        if (!BlockEval(t, index, i0, m, out + i0, 0, &v)) {
            return false;
        }
        if (v != out + i0) {
            memcpy(out + i0, v, sizeof(double) * m);
        }
    }
    return true;
}

// Evaluates STRING by blocks into new values (*VALUESPTR, N of them in
// *LENGTHPTR, room for *SIZEPTR).  False, with the interpreter's state as
// it was, when the expression is left to the evaluator above.
bool
BlockExpr(Tcl_Interp *interp, Kez_VectorInterpData *dataPtr,
          const char *string, double **valuesPtr, int *lengthPtr, int *sizePtr)
{
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    BlockTree t;
    t.interp = interp;
    t.dataPtr = dataPtr;
    t.next = string;
    t.token = END;
    t.depth = 0;
    int root = -1;
    double *out = nullptr;
    int size = 0;
    bool ok = BlockNextValue(&t, -1, &root) && t.token == END;
    if (ok) {
        // Preparing evaluates the arguments of reductions by blocks too: the
        // scratch space must exist before it.
        t.scratch = static_cast<double *>(Kez_Malloc(
            sizeof(double) * BLOCK * static_cast<size_t>(t.nodes[root].scratch) +
            1));
        ok = t.scratch != nullptr && BlockPrepare(&t, root);
        if (ok) {
            out = AllocValues(t.nodes[root].length, &size);
            ok = out != nullptr && BlockEvalFull(&t, root, out);
        }
        Kez_Free(t.scratch);
    }
    if (!ok) {
        PutSpare(out, size);
        Tcl_RestoreInterpState(interp, state);
        errno = 0;
        return false;
    }
    Tcl_DiscardInterpState(state);
    *valuesPtr = out;
    *lengthPtr = t.nodes[root].length;
    *sizePtr = size;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------
// Failures and text collection.

void
Kez_Vec_MathError(Tcl_Interp *interp, double value)
{
    const char *code;
    std::string message;
    if (errno == EDOM || std::isnan(value)) {
        code = "DOMAIN";
        message = "domain error: argument not in valid range";
    } else if (errno == ERANGE && value == 0.0) {
        code = "UNDERFLOW";
        message = "floating-point value too small to represent";
    } else if (errno == ERANGE || std::isinf(value)) {
        code = "OVERFLOW";
        message = "floating-point value too large to represent";
    } else {
        code = "UNKNOWN";
        message = "unknown floating-point error, errno = " + std::to_string(errno);
    }
    Tcl_AppendResult(interp, message.c_str(), nullptr);
    Tcl_SetErrorCode(interp, "ARITH", code, Tcl_GetStringResult(interp), nullptr);
}

extern "C" void
Kez_ExpandParseValue(Kez_ParseValue *pvPtr, int needed)
{
    size_t size = static_cast<size_t>(pvPtr->end - pvPtr->buffer) + 1;
    size_t want = static_cast<size_t>(std::max(needed, 0));
    size_t newSize = (size >= want) ? size * 2 : size + want;
    auto *newBuf = static_cast<char *>(Kez_AssertMalloc(newSize));
    size_t used = static_cast<size_t>(pvPtr->next - pvPtr->buffer);
    memcpy(newBuf, pvPtr->buffer, used);
    if (pvPtr->clientData != nullptr) {
        Kez_Free(pvPtr->buffer);
    }
    pvPtr->buffer = newBuf;
    pvPtr->next = newBuf + used;
    pvPtr->end = newBuf + newSize - 1;
    pvPtr->clientData = reinterpret_cast<ClientData>(1);
}

namespace {

// Appends N bytes, growing the buffer by at least GROW bytes at a time.
void
AppendBytes(Kez_ParseValue *pvPtr, const char *bytes, size_t n, int grow)
{
    while (static_cast<size_t>(pvPtr->end - pvPtr->next) < n) {
        size_t shortfall = n - static_cast<size_t>(pvPtr->end - pvPtr->next);
        (*pvPtr->expandProc)(pvPtr,
                             std::max(grow, static_cast<int>(std::min<size_t>(
                                                shortfall, INT_MAX / 2))));
    }
    memcpy(pvPtr->next, bytes, n);
    pvPtr->next += n;
    *pvPtr->next = '\0';
}

}  // namespace

extern "C" int
Kez_ParseBraces(Tcl_Interp *interp, const char *string, const char **termPtr,
                Kez_ParseValue *pvPtr)
{
    int level = 1;
    const char *src = string;
    for (;;) {
        char c = *src;
        if (c == '\0') {
            SetMessage(interp, "missing close-brace");
            *termPtr = string - 1;
            return TCL_ERROR;
        }
        if (c == '{') {
            level++;
        } else if (c == '}') {
            if (--level == 0) {
                break;
            }
        } else if (c == '\\') {
            if (src[1] == '\n') {
                int count;
                char buf[TCL_UTF_MAX + 1];
                int n = Tcl_UtfBackslash(src, &count, buf);
                AppendBytes(pvPtr, buf, n, 20);
                src += count;
                continue;
            }
            if (src[1] != '\0') {
                AppendBytes(pvPtr, src, 2, 20);
                src += 2;
                continue;
            }
        }
        AppendBytes(pvPtr, src, 1, 20);
        src++;
    }
    *pvPtr->next = '\0';
    *termPtr = src + 1;
    return TCL_OK;
}

extern "C" int
Kez_ParseNestedCmd(Tcl_Interp *interp, const char *string, int flags,
                   const char **termPtr, Kez_ParseValue *pvPtr)
{
    // Find the matching "]" by parsing the commands in nested mode.
    const char *p = string;
    const char *end = string + strlen(string);
    const char *close = nullptr;
    while (p <= end) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(interp, p, static_cast<int>(end - p), 1, &parse) !=
            TCL_OK) {
            *termPtr = end;
            return TCL_ERROR;
        }
        const char *term = parse.term;
        const char *next = parse.commandStart + parse.commandSize;
        Tcl_FreeParse(&parse);
        if (term < end && *term == ']') {
            close = term;
            break;
        }
        if (next >= end || next <= p) {
            break;
        }
        p = next;
    }
    if (close == nullptr) {
        SetMessage(interp, "missing close-bracket");
        *termPtr = end;
        return TCL_ERROR;
    }
    int code = Tcl_EvalEx(interp, string, static_cast<int>(close - string),
                          flags);
    *termPtr = close + 1;
    if (code != TCL_OK) {
        return code;
    }
    const char *result = Tcl_GetStringResult(interp);
    AppendBytes(pvPtr, result, strlen(result), 1);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

extern "C" int
Kez_ParseQuotes(Tcl_Interp *interp, const char *string, int termChar,
                int flags, const char **termPtr, Kez_ParseValue *pvPtr)
{
    const char *src = string;
    for (;;) {
        char c = *src;
        if (c == termChar) {
            break;
        }
        if (c == '\0') {
            Tcl_ResetResult(interp);
            char buf[10];
            snprintf(buf, sizeof(buf), "missing %c", termChar);
            Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
            *termPtr = string - 1;
            return TCL_ERROR;
        }
        if (c == '$') {
            const char *term;
            const char *value = Tcl_ParseVar(interp, src, &term);
            if (value == nullptr) {
                return TCL_ERROR;
            }
            AppendBytes(pvPtr, value, strlen(value), 1);
            src = term;
            continue;
        }
        if (c == '[') {
            const char *term;
            if (Kez_ParseNestedCmd(interp, src + 1, flags, &term, pvPtr) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            src = term;
            continue;
        }
        if (c == '\\') {
            int count;
            char buf[TCL_UTF_MAX + 1];
            int n = Tcl_UtfBackslash(src, &count, buf);
            AppendBytes(pvPtr, buf, n, 1);
            src += count;
            continue;
        }
        AppendBytes(pvPtr, src, 1, 1);
        src++;
    }
    *pvPtr->next = '\0';
    *termPtr = src + 1;
    return TCL_OK;
}

namespace {

// Makes ARR (N values, room for SIZE) the vector's storage.
void
HandOver(Kez_Vector *vecPtr, double *arr, int n, int size)
{
    if (vecPtr->share != nullptr) {
        // Readers hold the old values: they stay theirs.
        Kez_Vec_DropStorage(vecPtr);
    } else if (vecPtr->freeProc == TCL_DYNAMIC) {
        PutSpare(vecPtr->values, vecPtr->size);
    } else if (vecPtr->freeProc != TCL_STATIC) {
        (*vecPtr->freeProc)(reinterpret_cast<char *>(vecPtr->values));
    }
    vecPtr->values = arr;
    vecPtr->size = size;
    vecPtr->freeProc = TCL_DYNAMIC;
    Kez_Vec_RangeStale(vecPtr);
    vecPtr->length = n;
    vecPtr->first = 0;
    vecPtr->last = n - 1;
    vecPtr->offset = 0;
}

void
ResultList(Tcl_Interp *interp, const double *values, int n)
{
    std::vector<Tcl_Obj *> objs(n);
    for (int i = 0; i < n; i++) {
        objs[i] = Tcl_NewDoubleObj(values[i]);
    }
    Tcl_SetObjResult(interp, Tcl_NewListObj(n, objs.data()));
}

}  // namespace

// Evaluates STRING; with a vector, the vector takes the values (the caller
// notifies), else the result is the list of the values.  Nothing is changed
// when the expression fails.
extern "C" int
Kez_ExprVector(Tcl_Interp *interp, const char *string, Kez_Vector *vecPtr)
{
    ExprCursor cursor;
    cursor.expr = string;
    cursor.nextPtr = string;
    cursor.tokenPtr = string;
    cursor.token = END;
    cursor.depth = 0;
    cursor.dataPtr =
        (vecPtr != nullptr) ? vecPtr->dataPtr : Kez_Vec_GetInterpData(interp);
    errno = 0;
    double *blockValues;
    int blockLength, blockSize;
    if (BlockExpr(interp, cursor.dataPtr, string, &blockValues, &blockLength,
                  &blockSize)) {
        if (vecPtr == nullptr) {
            ResultList(interp, blockValues, blockLength);
        } else if (!vecPtr->dead) {
            HandOver(vecPtr, blockValues, blockLength, blockSize);
            return TCL_OK;
        }
        PutSpare(blockValues, blockSize);
        return TCL_OK;
    }
    Operand value;
    if (InitOperand(interp, &cursor, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    OperandGuard guard(&value);
    if (NextValue(interp, &cursor, -1, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cursor.token != END) {
        Tcl_AppendResult(interp, ": syntax error in expression \"", string,
                         "\"", nullptr);
        return TCL_ERROR;
    }
    if (vecPtr != nullptr) {
        if (vecPtr->dead) {
            return TCL_OK;
        }
        if (Materialize(interp, &value) != TCL_OK) {
            return TCL_ERROR;
        }
        // The result's storage is handed over rather than copied.
        Kez_Vector *tmp = value.vecPtr;
        int n = tmp->length;
        if (tmp->freeProc == TCL_DYNAMIC) {
            double *arr = tmp->values;
            int size = tmp->size;
            tmp->values = static_cast<double *>(
                Kez_AssertMalloc(sizeof(double) * DEF_ARRAY_SIZE));
            tmp->size = DEF_ARRAY_SIZE;
            tmp->length = 0;
            HandOver(vecPtr, arr, n, size);
            return TCL_OK;
        }
        tmp->first = 0;
        tmp->last = n - 1;
        return Kez_Vec_Duplicate(vecPtr, tmp);
    }
    ResultList(interp, Data(&value), Len(&value));
    return TCL_OK;
}
