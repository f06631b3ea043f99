// tvDxToVtk.h --
//
// The DX to VTK converter's parts that tests and fuzzing reach directly:
// the whole conversion and the reading of the mesher's triangle file.

#ifndef TV_DX_TO_VTK_H
#define TV_DX_TO_VTK_H

#include <string>

#include <tcl.h>

// Converts DX text to VTK legacy text; TCL_ERROR leaves the message in INTERP.
int TvDxConvert(Tcl_Interp *interp, const char *text, size_t length, std::string &out);

// Reads the mesher's triangles (corner indices shifted by the four box
// corners) and appends one wedge cell per layer gap to CELLS; returns the
// number of cells.  Triangles naming no xy point are dropped.
long TvDxReadCells(const char *text, size_t length, int nXY, int nz, std::string &cells);

#endif
