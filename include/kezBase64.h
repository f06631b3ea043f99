/*
 * kezBase64.h --
 *
 *	Text encodings of binary data: Base64 (standard alphabet, "=" padding,
 *	64-character lines), Base85 (ASCII85 without delimiters) and Base16
 *	(upper-case hexadecimal lines).
 */

#ifndef KEZ_BASE64_H
#define KEZ_BASE64_H

#include <stddef.h>

#include "kezDBuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every byte is white space, a Base64 letter or "=". */
int Kez_IsBase64(const char *text, size_t length);

/* An upper bound for the Base64 text of N bytes, line breaks included. */
size_t Kez_Base64_MaxBufferLength(size_t n);
/*
 * Writes the Base64 text of N bytes into AREA, which holds at least
 * Kez_Base64_MaxBufferLength(N) bytes.  Returns the characters written.
 */
size_t Kez_Base64_Encode(const unsigned char *bytes, size_t n, char *area);
/* A new string object with the Base64 text; NULL when memory is exhausted. */
Tcl_Obj *Kez_Base64_EncodeToObj(const unsigned char *bytes, size_t n);

/*
 * Decodes *LENGTHPTR bytes of TEXT.  Returns a block from Kez_Malloc (freed
 * by the caller with Kez_Free) and stores its size in *LENGTHPTR, or returns
 * NULL with a message in INTERP (when not NULL).
 */
unsigned char *Kez_Base64_Decode(Tcl_Interp *interp, const char *text,
                                 size_t *lengthPtr);
Kez_DBuffer Kez_Base64_DecodeToBuffer(Tcl_Interp *interp, const char *text,
                                      size_t length);
Tcl_Obj *Kez_Base64_DecodeToObj(Tcl_Interp *interp, const char *text,
                                size_t length);

size_t Kez_Base85_MaxBufferLength(size_t n);
/* Writes the Base85 text of N bytes into AREA; returns its length. */
size_t Kez_Base85_Encode(const unsigned char *bytes, size_t n, char *area);

/*
 * A new NUL-terminated text from Kez_Malloc with two hexadecimal digits per
 * byte and a line break after every 32 bytes; NULL when memory is exhausted.
 */
char *Kez_Base16_Encode(const unsigned char *bytes, size_t n);

int Kez_Base64CmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_BASE64_H */
