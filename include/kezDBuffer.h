/*
 * kezDBuffer.h --
 *
 *	The toolkit's growable byte buffer.  File readers load whole files into
 *	one and parse them with its read cursor; PostScript and XML writers
 *	build their output in one.  Growth is geometric up to a chunk of 1 MiB,
 *	then linear in 1 MiB steps.
 */

#ifndef KEZ_DBUFFER_H
#define KEZ_DBUFFER_H

#include <stddef.h>
#include <stdint.h>

#include "kez.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kez_DBufferRec {
    unsigned char *bytes;   /* Storage; NULL until the first growth. */
    size_t size;            /* Allocated size in bytes. */
    size_t length;          /* Bytes in use; never above size. */
    size_t cursor;          /* Read position of parsers. */
    size_t chunk;           /* Growth unit: 64 doubling up to 1 MiB. */
} Kez_DBufferRec;

typedef Kez_DBufferRec *Kez_DBuffer;

/* Field access and the read cursor of parsers. */
#define Kez_DBuffer_Bytes(b)        ((b)->bytes)
#define Kez_DBuffer_Length(b)       ((b)->length)
#define Kez_DBuffer_Size(b)         ((b)->size)
#define Kez_DBuffer_Cursor(b)       ((b)->cursor)
#define Kez_DBuffer_Pointer(b)      ((b)->bytes + (b)->cursor)
#define Kez_DBuffer_BytesLeft(b)    ((b)->length - (b)->cursor)
#define Kez_DBuffer_IncrCursor(b, n) ((b)->cursor += (n))
#define Kez_DBuffer_SetCursor(b, n) ((b)->cursor = (n))
#define Kez_DBuffer_Rewind(b)       ((b)->cursor = 0)
#define Kez_DBuffer_End(b)          ((b)->bytes + (b)->length)

/* A new, empty buffer; aborts when memory is exhausted. */
Kez_DBuffer Kez_DBuffer_Create(void);
/* Makes an embedded record empty without releasing anything. */
void Kez_DBuffer_Init(Kez_DBuffer buffer);
/* Releases the storage and makes the record empty again. */
void Kez_DBuffer_Free(Kez_DBuffer buffer);
/* Releases the storage and the record made by Kez_DBuffer_Create. */
void Kez_DBuffer_Destroy(Kez_DBuffer buffer);

/*
 * Makes the allocated size greater than N.  Returns 1, or 0 when memory is
 * exhausted, leaving the buffer unchanged.
 */
int Kez_DBuffer_Resize(Kez_DBuffer buffer, size_t n);
/* Adds N bytes of undefined contents at the end; NULL when exhausted. */
unsigned char *Kez_DBuffer_Extend(Kez_DBuffer buffer, size_t n);
/* Sets the length to N, growing as needed; 0 (unchanged) on exhaustion. */
int Kez_DBuffer_SetLength(Kez_DBuffer buffer, size_t n);

/*
 * Appenders.  Multi-byte values go least significant byte first.  Those
 * with a result return 1, or 0 with the buffer unchanged when memory is
 * exhausted; the others then append nothing.  The bytes appended or
 * inserted may lie in the buffer itself.
 */
void Kez_DBuffer_AppendByte(Kez_DBuffer buffer, unsigned char byte);
void Kez_DBuffer_AppendShort(Kez_DBuffer buffer, uint16_t value);
void Kez_DBuffer_AppendInt(Kez_DBuffer buffer, uint32_t value);
int Kez_DBuffer_AppendData(Kez_DBuffer buffer, const unsigned char *bytes,
                           size_t n);
int Kez_DBuffer_Concat(Kez_DBuffer buffer, Kez_DBuffer src);
int Kez_DBuffer_AppendString(Kez_DBuffer buffer, const char *text,
                             int length);
int Kez_DBuffer_VarAppend(Kez_DBuffer buffer, ...);
/*
 * Appends the printf-formatted text in full, however long.  Returns the
 * number of bytes appended (0 when memory is exhausted or the format fails).
 */
size_t Kez_DBuffer_Format(Kez_DBuffer buffer, const char *fmt, ...)
    KEZ_PRINTF(2, 3);
/* Inserts N bytes at OFFSET (at most the length); 0 when it can't. */
int Kez_DBuffer_InsertData(Kez_DBuffer buffer, const unsigned char *bytes,
                           size_t n, size_t offset);
/* Removes N bytes at OFFSET; 0 without change when they are not all there. */
int Kez_DBuffer_DeleteData(Kez_DBuffer buffer, size_t offset, size_t n);

/*
 * The used bytes followed by a NUL that is not counted in the length;
 * NULL when the buffer can't grow to hold the NUL.
 */
char *Kez_DBuffer_String(Kez_DBuffer buffer);
Tcl_Obj *Kez_DBuffer_ByteArrayObj(Kez_DBuffer buffer);
Tcl_Obj *Kez_DBuffer_StringObj(Kez_DBuffer buffer);
/*
 * Replaces the contents with the string form of OBJPTR (no NUL; the cursor
 * is left alone).  Returns the bytes, or NULL when memory is exhausted.
 */
unsigned char *Kez_DBuffer_SetFromObj(Kez_DBuffer buffer, Tcl_Obj *objPtr);

/*
 * Reads the whole file FILENAME, or the open channel named after a leading
 * "@", into BUFFER, which is initialised first (previous contents are not
 * released).  A channel named with "@" is left open; a file is closed.
 */
int Kez_DBuffer_LoadFile(Tcl_Interp *interp, const char *fileName,
                         Kez_DBuffer buffer);
/* Writes the used bytes to FILENAME (created with permissions 0660). */
int Kez_DBuffer_SaveFile(Tcl_Interp *interp, const char *fileName,
                         Kez_DBuffer buffer);

/*
 * Decodes LENGTH bytes of Base64 TEXT into the buffer's whole contents.
 * On error the message is left in INTERP and the buffer is unchanged.
 */
int Kez_DBuffer_Base64Decode(Tcl_Interp *interp, const char *text,
                             size_t length, Kez_DBuffer buffer);
Tcl_Obj *Kez_DBuffer_Base64EncodeToObj(Kez_DBuffer buffer);
int Kez_DBuffer_AppendBase64(Kez_DBuffer buffer, const unsigned char *bytes,
                             size_t n);
int Kez_DBuffer_AppendBase85(Kez_DBuffer buffer, const unsigned char *bytes,
                             size_t n);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_DBUFFER_H */
