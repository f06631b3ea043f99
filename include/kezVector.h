/*
 * kezVector.h --
 *
 *	Vectors: named, growable arrays of doubles that scripts and other
 *	modules (plotting elements, splines, meshes, the data table's vector
 *	format) share by name.  A module reads a vector directly by name, or
 *	holds a client token whose change procedure hears of every burst of
 *	changes and of the vector's destruction.
 */

#ifndef KEZ_VECTOR_H
#define KEZ_VECTOR_H

#include <tcl.h>

#include "kezChain.h"
#include "kezHash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of notification handed to change procedures. */
#define KEZ_VECTOR_NOTIFY_UPDATE 1
#define KEZ_VECTOR_NOTIFY_DESTROY 2

/* The magic number that starts every valid client token. */
#define KEZ_VECTOR_MAGIC ((unsigned int)0x46170277)

typedef struct Kez_VectorInterpData Kez_VectorInterpData;

/*
 * The vector record.  The first six fields are the public view that other
 * modules read directly; the rest belong to the vector subsystem.
 */
typedef struct Kez_Vector {
    double *values;             /* The storage. */
    int length;                 /* Elements in use. */
    int size;                   /* Doubles the storage holds; >= length. */
    double min, max;            /* Cached extremes of the index range;
                                 * NaN when not computed. */
    int changeCounter;          /* Counts every change notification. */

    const char *name;           /* Qualified name: the key of the registry
                                 * entry (not a copy), or NULL. */
    Kez_VectorInterpData *dataPtr;
    Tcl_Interp *interp;
    Kez_HashEntry *hashPtr;     /* Registry entry, or NULL. */
    Tcl_FreeProc *freeProc;     /* TCL_STATIC, TCL_DYNAMIC or a procedure
                                 * that releases the storage. */
    char *arrayName;            /* Mirroring Tcl array (owned), or NULL. */
    int offset;                 /* Subtracted from numeric indices. */
    Tcl_Command cmdToken;       /* Instance command, or NULL. */
    Kez_Chain *chain;           /* Links holding the client tokens. */
    int flags;                  /* Notify mode and state bits. */
    int varFlags;               /* Flags for accesses of the array. */
    int freeOnUnset;            /* Destroy when the array is unset. */
    int flush;                  /* Reset the array after every change. */
    int first, last;            /* Current index range, inclusive. */
    int dead;                   /* Destroyed, but still held by a caller
                                 * (freed when the last one lets go). */
    void *traceRec;             /* Client data of the array's trace. */
    /* The extremes Kez_Vec_UpdateRange last computed, kept between changes:
     * good while elements rangeFirst..rangeLast are as they were then. */
    double rangeMin, rangeMax;
    int rangeFirst, rangeLast;
    int rangeValid;
    int rangeKeep;              /* The change being announced only added
                                 * elements at the end. */
    struct Kez_VectorShare *share; /* Readers' holds on the storage in
                                 * use, or NULL when none was taken. */
} Kez_Vector;

/* The per-interpreter registry, associated under "KEZ Vector Data". */
struct Kez_VectorInterpData {
    Kez_HashTable vectorTable;  /* Qualified name -> vector. */
    Kez_HashTable mathProcTable; /* Function name -> Kez_MathFunction. */
    Kez_HashTable indexProcTable; /* Special index name -> procedure. */
    Tcl_Interp *interp;
    unsigned int nextId;        /* Counter of generated names. */
};

typedef void (Kez_VectorChangedProc)(Tcl_Interp *interp,
                                     ClientData clientData, int kind);

/* A client's token on a vector. */
typedef struct Kez_VectorIdRec {
    unsigned int magic;         /* KEZ_VECTOR_MAGIC while valid. */
    Kez_Vector *serverPtr;      /* NULL once the vector is destroyed. */
    Kez_VectorChangedProc *proc; /* May be NULL. */
    ClientData clientData;
    Kez_ChainLink *link;        /* The token's link in the client chain. */
} *Kez_VectorId;

/* A special index: computes a value from the vector's index range. */
typedef double (Kez_VectorIndexProc)(Kez_Vector *vecPtr);

int Kez_CreateVector(Tcl_Interp *interp, const char *name, int initialSize,
                     Kez_Vector **vecPtrPtr);
int Kez_CreateVector2(Tcl_Interp *interp, const char *vecName,
                      const char *cmdName, const char *varName,
                      int initialSize, Kez_Vector **vecPtrPtr);
int Kez_DeleteVector(Kez_Vector *vecPtr);
int Kez_DeleteVectorByName(Tcl_Interp *interp, const char *name);
int Kez_VectorExists(Tcl_Interp *interp, const char *name);
int Kez_VectorExists2(Tcl_Interp *interp, const char *name);
int Kez_GetVector(Tcl_Interp *interp, const char *name,
                  Kez_Vector **vecPtrPtr);
int Kez_GetVectorFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                         Kez_Vector **vecPtrPtr);
/*
 * Replaces the storage.  Values of NULL or a size of 0 leave an empty vector
 * with room for 64; a negative size, or a length outside 0..size, fails with
 * "bad array size".  Notifies the clients.
 */
int Kez_ResetVector(Kez_Vector *vecPtr, double *values, int length, int size,
                    Tcl_FreeProc *freeProc);
int Kez_ResizeVector(Kez_Vector *vecPtr, int length);

Kez_VectorId Kez_AllocVectorId(Tcl_Interp *interp, const char *name);
void Kez_SetVectorChangedProc(Kez_VectorId clientId,
                              Kez_VectorChangedProc *proc,
                              ClientData clientData);
void Kez_FreeVectorId(Kez_VectorId clientId);
const char *Kez_NameOfVectorId(Kez_VectorId clientId);
const char *Kez_NameOfVector(Kez_Vector *vecPtr);
int Kez_VectorNotifyPending(Kez_VectorId clientId);
int Kez_GetVectorById(Tcl_Interp *interp, Kez_VectorId clientId,
                      Kez_Vector **vecPtrPtr);
void Kez_InstallIndexProc(Tcl_Interp *interp, const char *indexName,
                          Kez_VectorIndexProc *procPtr);

/*
 * A reader's hold on the values as they are now: they stay where they are,
 * unchanged, until the hold is released, however the vector changes or
 * even when it is destroyed meanwhile (the vector writes into storage of
 * its own from then on).  NULL when the storage is the user's, which is
 * read by copy, or when the hold can't be allocated.
 */
typedef struct Kez_VectorShare Kez_VectorShare;
Kez_VectorShare *Kez_HoldVectorValues(Kez_Vector *vecPtr);
void Kez_ReleaseVectorValues(Kez_VectorShare *sharePtr);
/*
 * Called before values in use are written in place through the record:
 * held storage is copied into the vector's own first.  TCL_ERROR, with a
 * message in INTERP (may be NULL), when the copy can't be allocated.
 */
int Kez_OwnVectorValues(Tcl_Interp *interp, Kez_Vector *vecPtr);

/* Smallest and largest finite value of the index range (NaN if none). */
double Kez_VecMin(Kez_Vector *vecPtr);
double Kez_VecMax(Kez_Vector *vecPtr);

/* Evaluates a vector expression into VECPTR, or into the result. */
int Kez_ExprVector(Tcl_Interp *interp, const char *string,
                   Kez_Vector *vecPtr);

/* The start-up row of the vector and simplify commands. */
int Kez_VectorCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_VECTOR_H */
