// kezTifTags.h --
//
// The TIFF and EXIF tag reader shared by the JPEG and TIFF formats: the
// tags of a TIFF structure in memory stored in a Tcl array.

#ifndef KEZ_TIF_TAGS_H
#define KEZ_TIF_TAGS_H

#include <stdint.h>
#include <tcl.h>

// Stores every known tag of the TIFF structure whose header starts OFFSET
// bytes into DATA (LENGTH bytes) as an element of the array VARNAME: the
// directory chain, the Exif and GPS directories and the GeoTIFF keys.
// TCL_OK, TCL_ERROR with a message (values stored before stay), or 4 when
// the data are too short to hold a header and a directory.
int Kez_ParseTifTags(Tcl_Interp *interp, const char *varName,
                     const unsigned char *data, int64_t offset,
                     int64_t length);

#endif
