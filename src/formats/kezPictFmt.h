// kezPictFmt.h --
//
// What the picture format packages share: gathering the bytes of an
// import, delivering those of an export, the colour switch, the bound on
// what a reader may decode from the bytes it was given, and the entry
// points of the codecs (for the fuzz targets, the unit tests and the
// benchmarks, which call them without the packages' start-up).

#ifndef KEZ_PICT_FMT_H
#define KEZ_PICT_FMT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <tcl.h>

#include "kezChain.h"
#include "kezDBuffer.h"
#include "kezHash.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezSwitch.h"

struct Kez_PsRec;

// The fields every import switch record starts with, in this order.
struct KezFmtImportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
};

// Fills BUFFER with the bytes of an import given by -data DATAOBJPTR or
// -file FILEOBJPTR (exactly one of them).  -data bytes the format's test
// ISFMTPROC rejects are decoded as Base64 when they could be Base64.
// Sets *NAMEPTR to the name for the decoder's messages and *FILENAMEPTR to
// the file's name (NULL for data).  TCL_ERROR with a message otherwise;
// the buffer is then empty.  Files are read by the shared buffer loader,
// which decides what an interpreter may read.
int KezFmtGatherInput(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                      Tcl_Obj *fileObjPtr, Kez_PictFormatTestProc *isFmtProc,
                      Kez_DBuffer buffer, const char **namePtr,
                      const char **fileNamePtr);

// The same for the text formats (XBM, XPM): -data is taken as text,
// unchanged.
int KezFmtGatherText(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                     Tcl_Obj *fileObjPtr, Kez_DBuffer buffer,
                     const char **namePtr, const char **fileNamePtr);

// How a format words the refusal of both export destinations and of an
// index without a picture.
enum KezFmtExportStyle {
    KEZ_FMT_FLAG_STYLE,   // "... -data flag.", "no picture at index N"
    KEZ_FMT_SWITCH_STYLE, // "... -data switch.", "bad picture index."
    KEZ_FMT_GIF_STYLE,    // "... -data flag.", "bad picture index."
    KEZ_FMT_PAGE_STYLE    // "... -data switch.", "no picture at index N"
};

// The picture at INDEX of CHAIN for an export with the destinations
// DATAOBJPTR and FILEOBJPTR, or NULL with the format's message.
Kez_Picture KezFmtExportPicture(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                                Tcl_Obj *fileObjPtr, Kez_Chain *chain,
                                int index, KezFmtExportStyle style);

// Decodes the gathered BUFFER of an import whose switches are in RECORD;
// NAME is the name for messages.
typedef Kez_Chain *(KezFmtDecodeProc)(Tcl_Interp *interp, const char *name,
                                      Kez_DBuffer buffer, void *record);

// A format's import: parses the switches from the fourth word into RECORD
// (zero-filled, starting with the fields of KezFmtImportSwitches), gathers
// the input and decodes it; releases the switches.  NULL with a message
// on failure.
Kez_Chain *KezFmtImport(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                        const char **fileNamePtr, Kez_SwitchSpec *specs,
                        void *record, Kez_PictFormatTestProc *isFmtProc,
                        KezFmtDecodeProc *decodeProc);

// Encodes PICTURE (NULL: every picture of CHAIN) into BUFFER with the
// export switches in RECORD; 0, or 1 with a message.
typedef int (KezFmtEncodeProc)(Tcl_Interp *interp, Kez_Chain *chain,
                               Kez_Picture picture, Kez_DBuffer buffer,
                               void *record);

// A format's export: parses the switches from the fourth word into RECORD
// (preset, starting with the -data and -file objects; INDEXPTR points at
// its picture index), encodes the picture at the index, or the whole chain
// when the bit WHOLEBIT of *FLAGSPTR is set (FLAGSPTR may be NULL), and
// delivers the bytes; releases the switches.
int KezFmtExport(Tcl_Interp *interp, Kez_Chain *chain, int objc,
                 Tcl_Obj *const *objv, Kez_SwitchSpec *specs, void *record,
                 const int *indexPtr, const int *flagsPtr, int wholeBit,
                 KezFmtExportStyle style, KezFmtEncodeProc *encodeProc);

// Appends "can't convert \"FORMAT\"" to the result, on a new line after a
// message; returns TCL_ERROR.
int KezFmtCantConvert(Tcl_Interp *interp, Tcl_Obj *formatObjPtr);

// Delivers the encoded BUFFER: to the file FILEOBJPTR (by the shared
// buffer writer), else into the variable DATAOBJPTR as bytes, else as the
// Base64 result.
int KezFmtDeliverOutput(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                        Tcl_Obj *fileObjPtr, Kez_DBuffer buffer);

// Delivers the encoded text of a text format (XBM, XPM): to the file
// FILEOBJPTR, else into the variable DATAOBJPTR as a string, else as the
// result.
int KezFmtDeliverText(Tcl_Interp *interp, Tcl_Obj *dataObjPtr,
                      Tcl_Obj *fileObjPtr, Kez_DBuffer buffer);

// The Base64 text of BUFFER for a write procedure; NULL with the memory
// message.
Tcl_Obj *KezFmtBase64(Tcl_Interp *interp, Kez_DBuffer buffer);

// Colour switches: an empty value stores 0 (transparent black), any other
// a colour; the field is a Kez_Pixel.
extern Kez_SwitchCustom kezFmtColorSwitch;

// Sets the error code after a read or write: {PICTURE CODE TEXT} when
// warnings were counted, else {NONE}.
void KezFmtSetWarnings(Tcl_Interp *interp, int numWarnings,
                       const char *codeWord, const char *text);

// The file's bytes P[0..N) as Tcl text in DS (initialised here), converted
// from the system encoding as the tag reader converts text: a byte no
// encoding takes never reaches a Tcl string unconverted.
void KezFmtExternalText(const unsigned char *p, size_t n, Tcl_DString *ds);
Tcl_Obj *KezFmtTextObj(const unsigned char *p, size_t n);

// Whether a reader may make pictures of W x H (the pictures' size
// helper decides: 1 to 32767 each way).
bool KezFmtSidesOk(int64_t width, int64_t height);

// The densest legal codings, as decoded bytes per input byte (JPEG: a
// Huffman-coded block of 64 samples takes a bit at least).
enum : uint64_t {
    KEZ_FMT_K_NONE = 1,
    KEZ_FMT_K_RLE = 128,
    KEZ_FMT_K_JPEG = 512,
    KEZ_FMT_K_DEFLATE = 1032,
    KEZ_FMT_K_LZW = 4096,
};

// Formats a reader's message into TEXT (SIZE bytes); a longer one is cut
// to end in "...".
void KezFmtVformat(char *text, size_t size, const char *fmt, va_list args);

// What one read may make: its pictures cost 4 bytes a pixel whatever the
// file's depth (every frame, in 64-bit sums), and together may come to
// max(F, P x B), B the input bytes and P the picture bytes one input byte
// can legally yield at the file's own depth; pictures made by content no
// such bound applies to (fill, skips, screen area) count against F alone.
// F is 256 MiB (2^24 in the fuzz build, so that its memory reports mean
// real amplification).  Readers take from it before they allocate.
struct KezFmtBudget {
    uint64_t inputBytes;
    uint64_t pictures;  // Picture bytes taken.
    uint64_t uncoded;   // Of them, those against F alone.
    uint64_t needed;    // Input bytes all of them need at their densities.
};

uint64_t KezFmtFixedBudget();
void KezFmtBudgetInit(KezFmtBudget *budgetPtr, uint64_t inputBytes);
// The input bytes PICTUREBYTES need at density K (decoded bytes per input
// byte) of a BPP-bit coding: P = 4 x K x 8 / BPP picture bytes a byte.
uint64_t KezFmtInputNeeded(uint64_t pictureBytes, uint64_t k,
                           unsigned bitsPerPixel);
// Takes PICTUREBYTES, UNCODED of them against F alone, which need NEEDED
// input bytes (KezFmtInputNeeded of all of them); false when that passes
// the bound (the amounts are kept either way).
bool KezFmtBudgetTake(KezFmtBudget *budgetPtr, uint64_t pictureBytes,
                      uint64_t uncoded, uint64_t needed);
// Whether the pictures taken against F alone passed it.
bool KezFmtBudgetUncodedOver(const KezFmtBudget *budgetPtr);
// The bytes 4 x W x H of a picture.
inline uint64_t KezFmtPictureBytes(uint64_t width, uint64_t height)
{
    return 4 * width * height;
}

// Codecs.
int IsPng(Kez_DBuffer buffer);
Kez_Chain *PngToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer);
int PictureToPng(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 Tcl_Obj *commentsObjPtr);

int IsJpg(Kez_DBuffer buffer);
// DCT methods of JpgToPicture.
enum { KEZ_JPG_DCT_SLOW = 0, KEZ_JPG_DCT_FAST = 1, KEZ_JPG_DCT_FLOAT = 2 };
Kez_Chain *JpgToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer, Tcl_Obj *varObjPtr, int dctMethod);
struct KezJpgExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int quality;
    int smoothing;
    int flags;
    Kez_Pixel bg;
    int index;
};
#define KEZ_JPG_PROGRESSIVE 0x1
int PictureToJpg(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 KezJpgExportSwitches *switchesPtr);

int IsGif(Kez_DBuffer buffer);
Kez_Chain *GifToPictures(Tcl_Interp *interp, const char *name,
                         Kez_DBuffer buffer);
struct KezGifExportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    Kez_Pixel bg;
    Tcl_Obj *commentsObjPtr;
    int flags;
    int index;
    int delay;
};
#define KEZ_GIF_BLEND   0x1
#define KEZ_GIF_ANIMATE 0x2
int PictureToGif(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 KezGifExportSwitches *switchesPtr);
// Appends the LZW-coded pixels of PICTURE, whose colours TABLEPTR maps to
// indexes of a B-bit table (fully transparent pixels to TRANSPARENTINDEX,
// when not -1).
int GifWriteImageData(Tcl_Interp *interp, Kez_DBuffer buffer,
                      Kez_Picture picture, Kez_HashTable *tablePtr, int b,
                      int transparentIndex);
int PicturesToAnimatedGif(Tcl_Interp *interp, Kez_Chain *chain,
                          Kez_DBuffer buffer,
                          KezGifExportSwitches *switchesPtr);
// Test hook: while set, the GIF writers look every pixel's colour up
// again when writing instead of keeping the numbers found while counting.
void KezGifLookUpColorsAgain(int again);

int IsBmp(Kez_DBuffer buffer);
Kez_Chain *BmpToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer);
int PictureToBmp(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 int flags, Kez_Pixel bg);

int IsTif(Kez_DBuffer buffer);
Kez_Chain *TifToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer, const char *tagsVar);
int PictureToTif(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 int index);

int IsTga(Kez_DBuffer buffer);
Kez_Chain *TgaToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer, Tcl_Obj *varObjPtr);
// Writes with the export switches' defaults and FLAGS (-alpha 1, -rle 2).
int PictureToTgaFlags(Tcl_Interp *interp, Kez_Picture picture,
                      Kez_DBuffer buffer, int flags);

int IsXpm(Kez_DBuffer buffer);
Kez_Chain *XpmToPicture(Tcl_Interp *interp, const char *name,
                        Kez_DBuffer buffer);
int PictureToXpm(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 int flags, Kez_Pixel bg);

int IsPbm(Kez_DBuffer buffer);
Kez_Chain *PbmToPictures(Tcl_Interp *interp, const char *name,
                         Kez_DBuffer buffer);
int PictureToPbm(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 Kez_Pixel bg);

int IsXbm(Kez_DBuffer buffer);
Kez_Picture XbmToPicture(Tcl_Interp *interp, const char *name,
                         Kez_DBuffer buffer, Kez_Pixel fg, Kez_Pixel bg);
int PictureToXbm(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 Kez_Pixel bg);

// Up to 256 distinct colours of PICTURE into COLORS in order of
// appearance and each pixel's index into INDEXES (width x height bytes,
// rows top first); -1 when there are more.
int KezFmtIndexColors(Kez_Picture picture, Kez_Pixel *colors,
                      unsigned char *indexes);

// Decodes the raw data at DATA of a P4, P5 or P6 image (FORMAT 4 to 6)
// into PICTURE, which has the image's size; the caller has checked that
// the data is all there.  Returns the number of bytes decoded.
size_t KezPnmDecodeRaw(const unsigned char *data, int format, int maxval,
                       Kez_Picture picture);
// The same for rows Y0 to Y1 - 1 of PICTURE, the data at DATA starting
// with row Y0; SCALE is the table of KezPnmMakeScale for MAXVAL.
size_t KezPnmDecodeRawRows(const unsigned char *data, int format, int maxval,
                           const unsigned char *scale, Kez_Picture picture,
                           int y0, int y1);
// The table of the samples 0 to MAXVAL scaled to 0 to 255 (MAXVAL + 1
// bytes).
void KezPnmMakeScale(unsigned char *scale, int maxval);

// Composites the region X, Y, W x H of SRC over DEST at 0, 0, leaving SRC
// as it is: compositing premultiplies its source, so an unpremultiplied
// one is copied first.  False when that copy can't be had.
bool KezFmtCompositeRegion(Kez_Picture dest, Kez_Picture src, int x, int y,
                           int w, int h);
// The same for the whole of SRC.
bool KezFmtComposite(Kez_Picture dest, Kez_Picture src);

// PICTURE as a writer needs it: not premultiplied and, unless KEEPALPHA,
// composited over BG where it is not opaque; classified.  PICTURE itself
// when it is already so (the image's own picture is never changed but for
// its classification), else a new picture the caller frees.  NULL with
// the memory message.
Kez_Picture KezFmtFlatPicture(Tcl_Interp *interp, Kez_Picture picture,
                              Kez_Pixel bg, bool keepAlpha);

// The import switches of the formats read through the PostScript
// interpreter (PostScript and PDF).
struct KezPsImportSwitches {
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int dpi;                // 0 and below: the screen's.
    char *paperSize;        // NULL: letter.
    int crop;               // Preset 1; -nocrop clears it.
};

// The import of a PostScript or PDF document: the switches from the
// fourth word, the bytes of -data as they are or the file of -file, then
// the interpreter reader.  NULL with a message.
Kez_Chain *KezPsImport(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                       const char **fileNamePtr);

// Runs the PostScript interpreter on the document in BUFFER and replaces
// the buffer's bytes with its output (raw PPM images, one per page),
// checked as they arrive.  TCL_ERROR with a message.
int PsToPbm(Tcl_Interp *interp, Kez_DBuffer buffer,
            KezPsImportSwitches *switchesPtr);

// PsToPbm, then the PPM stream reader: one picture per page (an empty
// chain for no output), or NULL with a message.
Kez_Chain *PsToPicture(Tcl_Interp *interp, Kez_DBuffer buffer,
                       KezPsImportSwitches *switchesPtr);

// Reads the raw PPM images of an interpreter's output from the cursor of
// BUFFER into a chain, or NULL with the stream's message.
Kez_Chain *KezPpmStreamToPictures(Tcl_Interp *interp, Kez_DBuffer buffer);

// The header of one raw image of the stream.
struct KezPpmHeader {
    int format;             // Magic digit, 4 to 6.
    int width, height, maxval;
    size_t dataStart;
    uint64_t dataSize;
};

// Checks the images of an interpreter's output as it arrives: every
// complete header is read, the pages' sides and their total of pixels
// bounded.  With a chain, each image's rows are also decoded as they
// arrive and leave the buffer, and the image joins the chain once it is
// complete.  Start with a zeroed record; end with KezPpmWatchEnd or
// KezPpmWatchFree.
struct KezPpmWatch {
    Kez_Chain *chain;       // NULL: check only.
    size_t next;            // Where the next image not yet checked starts;
                            // while PICTURE is pending, where its data
                            // not yet decoded starts.
    size_t scanned;         // The output's length when an unfinished
                            // header at NEXT was last read.
    uint64_t pages;         // Images checked.
    uint64_t pixels;        // Of the images checked.
    bool pending;           // HEADER is read, its data not all there yet.
    KezPpmHeader header;    // With PICTURE, its dataStart is where the
                            // data of row ROWS starts.
    Kez_Picture picture;    // The pending image with a chain; NULL while
                            // its picture could not be had: its data is
                            // then kept until it is all there.
    int rows;               // Rows of PICTURE decoded.
    Kez_Picture spare;      // A picture of the last image's size, made
                            // while the interpreter renders the next page.
    bool faultAhead;        // Set by the caller: the pages' pictures are
                            // made with their memory untouched, faulted
                            // in by threads while the rows are decoded
                            // (row padding zeroed once complete), and the
                            // spare is made as soon as a page's picture is.
    struct KezPageFaulter *faulter;    // Those threads; NULL when none.
    int scaleMaxval;        // The maxval of SCALE; 0 for none yet.
    unsigned char scale[65535];
};
// False with the message in MSG once the output so far (BUFFER) holds a
// header the reader would refuse, or a page can't be had for memory.
bool KezPpmWatchCheck(Tcl_Interp *interp, KezPpmWatch *watchPtr,
                      Kez_DBuffer buffer, Tcl_DString *msg);
// Once the output has ended: the watch's chain with the images of what is
// left in BUFFER (read by KezPpmStreamToPictures), or NULL with the
// stream's message.  The watch's pictures are the chain's or freed.
Kez_Chain *KezPpmWatchEnd(Tcl_Interp *interp, KezPpmWatch *watchPtr,
                          Kez_DBuffer buffer);
// Frees the watch's chain and pictures.
void KezPpmWatchFree(KezPpmWatch *watchPtr);

// Appends the "% key: value" header lines of the list COMMENTS (NULL
// allowed) to the PostScript or PDF text PS, each on one line; a last key
// without a value is dropped.
void KezFmtAppendComments(Kez_PsRec *ps, Tcl_Obj *comments);

int IsPs(Kez_DBuffer buffer);
// Appends PICTURE as EPS with the export defaults at language LEVEL.  0, or
// 1 with a message.
int PictureToEps(Tcl_Interp *interp, Kez_Picture picture, Kez_DBuffer buffer,
                 int level);
int IsPdf(Kez_DBuffer buffer);

// Frees every picture of CHAIN and the chain (NULL allowed).
void KezFmtFreeChain(Kez_Chain *chain);

#endif
