/*
 * kezTreeCmd.h --
 *
 *	The tree command's side of the tree data object: the per-interpreter
 *	registry of import/export formats that format packages fill, the node
 *	switch parser shared by commands that take a node as a switch value,
 *	and the initialisation procedures of the command and of the XML format.
 */

#ifndef KEZ_TREE_CMD_H
#define KEZ_TREE_CMD_H

#include <tcl.h>

#include "kezTree.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Format procedures get the whole word vector of the instance command:
 * objv[0] the instance, objv[1] "import" or "export", objv[2] the format
 * name, the format's own switches from objv[3] on.
 */
typedef int (Kez_TreeImportProc)(Tcl_Interp *interp, Kez_Tree tree, int objc,
                                 Tcl_Obj *const *objv);
typedef int (Kez_TreeExportProc)(Tcl_Interp *interp, Kez_Tree tree, int objc,
                                 Tcl_Obj *const *objv);

#define KEZ_TREE_FORMAT_REGISTERED 1

typedef struct {
    char *name;                 /* Owned copy. */
    unsigned int flags;
    Kez_TreeImportProc *importProc;     /* May be NULL. */
    Kez_TreeExportProc *exportProc;     /* May be NULL. */
} Kez_TreeFormat;

/* Registers the command "tree" in ::kez. */
int Kez_TreeCmdInitProc(Tcl_Interp *interp);

/* Enters (or replaces) the procedures of format NAME; returns TCL_OK. */
int Kez_Tree_RegisterFormat(Tcl_Interp *interp, const char *name,
                            Kez_TreeImportProc *importProc,
                            Kez_TreeExportProc *exportProc);

/*
 * Switch parser for a node-valued switch: resolves the value in the tree
 * client given as client data and stores the node pointer at offset.
 */
int Kez_TreeNodeSwitchProc(ClientData clientData, Tcl_Interp *interp,
                           const char *switchName, Tcl_Obj *objPtr,
                           char *record, int offset, int flags);

/* The XML format package "kez_tree_xml". */
int Kez_TreeXmlInit(Tcl_Interp *interp);
int Kez_TreeXmlSafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_TREE_CMD_H */
