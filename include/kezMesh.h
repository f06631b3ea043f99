/*
 * kezMesh.h --
 *
 *	Meshes: named sets of 2-D vertices with a triangulation, a convex hull
 *	and extents, built from x and y coordinate sources (lists of numbers,
 *	vectors or data-table columns) that they follow.  Clients look a mesh
 *	up by name, which takes a reference, read it through the accessors and
 *	hear of its changes through notifiers.
 */

#ifndef KEZ_MESH_H
#define KEZ_MESH_H

#include <tcl.h>

#include "kezTriangulate.h"
#include "kezUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kez_Mesh Kez_Mesh;

/* Kinds of mesh. */
#define KEZ_MESH_CLOUD 0
#define KEZ_MESH_REGULAR 1
#define KEZ_MESH_IRREGULAR 2
#define KEZ_MESH_TRIANGLE 3

/* Notifier events. */
#define KEZ_MESH_CHANGE_NOTIFY 1  /* Recomputed, reconfigured or re-hidden. */
#define KEZ_MESH_DELETE_NOTIFY 2  /* One of its coordinate sources went away. */

typedef void (Kez_MeshChangedProc)(Kez_Mesh *meshPtr, ClientData clientData,
                                   unsigned int event);

/* Finds a mesh by name (qualified in the current namespace); a reference
 * is taken for the caller, who gives it back with Kez_FreeMesh. */
int Kez_GetMeshFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                       Kez_Mesh **meshPtrPtr);
/* Finds a mesh by its exact qualified name; no reference is taken. */
int Kez_GetMesh(Tcl_Interp *interp, const char *name, Kez_Mesh **meshPtrPtr);
/* Removes the mesh's name and drops a reference; frees it at the last. */
void Kez_FreeMesh(Kez_Mesh *meshPtr);
/* Drops a reference only (the name stays); frees an unnamed mesh at the last. */
void Kez_ReleaseMesh(Kez_Mesh *meshPtr);

void Kez_Mesh_CreateNotifier(Kez_Mesh *meshPtr, Kez_MeshChangedProc *proc,
                             ClientData clientData);
void Kez_Mesh_DeleteNotifier(Kez_Mesh *meshPtr, Kez_MeshChangedProc *proc,
                             ClientData clientData);

const char *Kez_Mesh_Name(Kez_Mesh *meshPtr);
int Kez_Mesh_Type(Kez_Mesh *meshPtr);
Kez_Point2d *Kez_Mesh_GetVertices(Kez_Mesh *meshPtr, int *numVerticesPtr);
int *Kez_Mesh_GetHull(Kez_Mesh *meshPtr, int *numHullPtr);
/* The visible triangles only. */
Kez_MeshTriangle *Kez_Mesh_GetTriangles(Kez_Mesh *meshPtr,
                                        int *numTrianglesPtr);
void Kez_Mesh_GetExtents(Kez_Mesh *meshPtr, float *xMinPtr, float *yMinPtr,
                         float *xMaxPtr, float *yMaxPtr);

int Kez_MeshCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_MESH_H */
