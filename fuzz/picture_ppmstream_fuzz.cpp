// Reads arbitrary bytes as the PostScript interpreter's output: the stream
// of raw PPM images read whole, and the check of that output as it arrives
// in pieces, with and without decoding on arrival.  Never a crash; what
// the check refuses the reader refuses too, and decoding on arrival then
// reading what is left gives the pictures of the whole read.

#include <cstdlib>

#include "kezFuzz.h"
#include "kezPictFmt.h"

// Feeds DATA to a watch in pieces of PIECE bytes; the number of pictures
// it decoded on arrival with those of what is left at the end, or -1 when
// either refused.  FAULTAHEAD has the pictures' memory faulted in by
// threads.
long Watch(Tcl_Interp *interp, const unsigned char *data, size_t size,
           size_t piece, bool decode, bool *refusedPtr,
           bool faultAhead = false)
{
    KezPpmWatch watch = {};
    watch.chain = decode ? Kez_Chain_Create() : nullptr;
    watch.faultAhead = faultAhead;
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_DString msg;
    Tcl_DStringInit(&msg);
    bool refused = false;
    for (size_t done = 0; done < size && !refused;) {
        size_t n = (piece < size - done) ? piece : size - done;
        Kez_DBuffer_AppendData(&buffer, data + done, n);
        done += n;
        refused = !KezPpmWatchCheck(interp, &watch, &buffer, &msg);
    }
    if (refused && Tcl_DStringLength(&msg) == 0) {
        abort();
    }
    Tcl_DStringFree(&msg);
    *refusedPtr = refused;
    long count = -1;
    if (decode && !refused) {
        Kez_Chain *chain = KezPpmWatchEnd(interp, &watch, &buffer);
        count = (chain != nullptr) ? Kez_Chain_GetLength(chain) : -1;
        KezFmtFreeChain(chain);
    }
    KezPpmWatchFree(&watch);
    Kez_DBuffer_Free(&buffer);
    return count;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    // The first byte chooses the size of the pieces the output arrives in.
    size_t piece = (size > 0) ? (size_t)data[0] + 1 : 1;
    bool refused, refusedDecoding;
    Watch(interp, data, size, piece, false, &refused);
    long decoded = Watch(interp, data, size, piece, true, &refusedDecoding);
    bool refusedFaulting;
    long faulted =
        Watch(interp, data, size, piece, true, &refusedFaulting, true);
    if (faulted != decoded || refusedFaulting != refusedDecoding) {
        abort();
    }

    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_DBuffer_AppendData(&buffer, data, size);
    Kez_DBuffer_Rewind(&buffer);
    Tcl_ResetResult(interp);
    Kez_Chain *chain = KezPpmStreamToPictures(interp, &buffer);
    if (chain == nullptr && Tcl_GetStringResult(interp)[0] == '\0') {
        abort();
    }
    // What the check refuses on arrival the reader refuses too; decoding
    // on arrival gives the reader's pictures.
    if ((refused || refusedDecoding) && chain != nullptr) {
        abort();
    }
    long whole = (chain != nullptr) ? Kez_Chain_GetLength(chain) : -1;
    if (!refusedDecoding && decoded != whole) {
        abort();
    }
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return 0;
}
