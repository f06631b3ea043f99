/* talvenorc.h --
 *
 * The framework core library's plain-function interface: the library
 * object, buffers, the encoding flags and progress reporting.  Functions
 * return 0 for success and -1 for a null handle or a failure, whose
 * message tvErrorText gives.
 */

#ifndef TV_TALVENORC_H
#define TV_TALVENORC_H

#include "TvOutcomeCInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TalvenorEncodingFlags {
    TVENC_Z = 1,    /* zlib compression */
    TVENC_B64 = 2,  /* Base64 */
    TVENC_HDR = 4,  /* header */
    TVENC_RAW = 8   /* no header */
} TalvenorEncodingFlags;

enum TV_LIBRARY_CONSTS {
    TVLIB_OVERWRITE = 0,
    TVLIB_APPEND = 1,
    TVLIB_NO_TRANSLATE = 0,
    TVLIB_TRANSLATE = 1,
    TVLIB_NO_COMPRESS = 0,
    TVLIB_COMPRESS = 1
};

#ifdef __cplusplus
class TvLibrary;
#else
typedef struct TvLibrary TvLibrary;
#endif

/* One-pointer handle of a library buffer; empty (NULL) after init. */
typedef struct TalvenorBuffer {
    void *_buffer;
} TalvenorBuffer;

TvLibrary *tvLibrary(const char *path);
int tvPutString(TvLibrary *library, const char *path, const char *text, int append);
int tvPutFile(TvLibrary *library, const char *path, const char *fileName, int compress, int append);
int tvGetData(TvLibrary *library, const char *path, TalvenorBuffer *buffer);
int tvResult(TvLibrary *library);
void tvFreeLibrary(TvLibrary **library);
const char *tvErrorText(void);

int TalvenorBufferInit(TalvenorBuffer *buffer);
/* Undoes the compression and Base64 that the buffer's header names,
 * as far as the two flags ask; the outcome holds an object on failure. */
TalvenorOutcome TalvenorBufferDecode(TalvenorBuffer *buffer, int decompress, int decodeBase64);
int TalvenorBufferDump(TalvenorBuffer *buffer, const char *fileName);
int TalvenorBufferFree(TalvenorBuffer *buffer);

/* Writes a progress line on standard output; always 0. */
int progress(int percent, const char *text);

#ifdef __cplusplus
}
#endif

#endif
