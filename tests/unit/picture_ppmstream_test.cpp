// The interpreter's PPM output read as it arrives: whatever the pieces it
// comes in (splitting headers, rows and samples), the pictures decoded on
// arrival are exactly those of the stream read whole, and an output the
// whole read refuses ends with the same message.  Checking alone keeps
// every byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kezPictFmt.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

class PpmStreamTest : public KezInterpTest {};

// One raw image with samples from SEED.
std::string Image(int format, int maxval, int w, int h, uint32_t *seed,
                  const char *space = "\n")
{
    std::string s = "P" + std::to_string(format) + space + "# page\n" +
                    std::to_string(w) + " " + std::to_string(h);
    if (format != 4) {
        s += space + std::to_string(maxval);
    }
    s += "\n";
    size_t rowBytes = (format == 4)   ? (size_t)(w + 7) / 8
                      : (format == 5) ? (size_t)w
                                      : (size_t)w * 3;
    if (maxval > 255) {
        rowBytes *= 2;
    }
    for (size_t i = 0; i < rowBytes * (size_t)h; i++) {
        *seed = *seed * 1664525u + 1013904223u;
        s.push_back((char)(*seed >> 24));
    }
    return s;
}

// The pictures of CHAIN as text: sizes and every pixel of every row.
std::string Pixels(Kez_Chain *chain)
{
    std::string out;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        Kez_Picture p = (Kez_Picture)Kez_Chain_GetValue(l);
        out += std::to_string(p->width) + "x" + std::to_string(p->height) +
               " flags " + std::to_string(p->flags) + ":";
        for (int y = 0; y < p->height; y++) {
            const Kez_Pixel *row = Kez_PictureRow(p, y);
            out.append((const char *)row, (size_t)p->pixelsPerRow * 4);
        }
        out += "|";
    }
    return out;
}

// The stream read whole: its pictures, or "error: " and the message.
std::string Whole(Tcl_Interp *interp, const std::string &data)
{
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Kez_DBuffer_AppendData(&buffer, (const unsigned char *)data.data(),
                           data.size());
    Kez_DBuffer_Rewind(&buffer);
    Tcl_ResetResult(interp);
    Kez_Chain *chain = KezPpmStreamToPictures(interp, &buffer);
    std::string out = (chain != nullptr)
                          ? Pixels(chain)
                          : std::string("error: ") + Tcl_GetStringResult(interp);
    KezFmtFreeChain(chain);
    Kez_DBuffer_Free(&buffer);
    return out;
}

// DATA fed to a decoding watch in pieces of PIECE bytes: the pictures at
// the end, or "error: " and the message of the watch or of the end.  With
// FAULTAHEAD, the next page's picture is made at each header and faulted
// in by a thread while the page is decoded.
std::string Arriving(Tcl_Interp *interp, const std::string &data,
                     size_t piece, bool faultAhead = false)
{
    KezPpmWatch *watch = new KezPpmWatch();
    watch->chain = Kez_Chain_Create();
    watch->faultAhead = faultAhead;
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_DString msg;
    Tcl_DStringInit(&msg);
    std::string out;
    bool refused = false;
    for (size_t done = 0; done < data.size() && !refused; done += piece) {
        size_t n = std::min(piece, data.size() - done);
        Kez_DBuffer_AppendData(&buffer,
                               (const unsigned char *)data.data() + done, n);
        refused = !KezPpmWatchCheck(interp, watch, &buffer, &msg);
    }
    if (refused) {
        out = std::string("error: ") + Tcl_DStringValue(&msg);
    } else {
        Tcl_ResetResult(interp);
        Kez_Chain *chain = KezPpmWatchEnd(interp, watch, &buffer);
        out = (chain != nullptr)
                  ? Pixels(chain)
                  : std::string("error: ") + Tcl_GetStringResult(interp);
        KezFmtFreeChain(chain);
    }
    KezPpmWatchFree(watch);
    delete watch;
    Tcl_DStringFree(&msg);
    Kez_DBuffer_Free(&buffer);
    return out;
}

const size_t pieces[] = {1, 2, 5, 7, 64, 333, 4096, 1 << 20};

std::vector<std::string> Streams()
{
    uint32_t seed = 7;
    std::vector<std::string> streams = {
        Image(6, 255, 5, 3, &seed),
        Image(6, 100, 7, 4, &seed) + "\n" + Image(6, 255, 7, 4, &seed),
        Image(6, 65534, 3, 5, &seed, " "),
        Image(5, 255, 9, 2, &seed) + Image(5, 1000, 9, 2, &seed),
        Image(4, 1, 13, 6, &seed) + " \t\n" + Image(4, 1, 1, 1, &seed),
        // Pages of one size (made ahead), then another, then the first.
        Image(6, 255, 101, 9, &seed) + Image(6, 255, 101, 9, &seed) +
            Image(6, 255, 40, 30, &seed) + Image(6, 255, 101, 9, &seed),
        Image(6, 255, 640, 20, &seed),
        // Pictures of many memory pages, with row padding.
        Image(6, 255, 301, 70, &seed) + Image(6, 255, 301, 70, &seed) +
            Image(6, 255, 301, 70, &seed),
    };
    // Cut short in a header, in a row, at a row's end; and text after.
    std::string two = Image(6, 255, 6, 5, &seed) + Image(6, 255, 6, 5, &seed);
    for (size_t cut : {(size_t)3, (size_t)40, two.size() / 2 + 1,
                       two.size() - 18, two.size() - 1}) {
        streams.push_back(two.substr(0, cut));
    }
    streams.push_back(two + "hello\n");
    streams.push_back(two + "Error: /undefined in x\n");
    return streams;
}

TEST_F(PpmStreamTest, ArrivingInPiecesGivesTheWholeRead)
{
    for (const std::string &data : Streams()) {
        std::string whole = Whole(interp, data);
        for (size_t piece : pieces) {
            for (bool faultAhead : {false, true}) {
                EXPECT_EQ(Arriving(interp, data, piece, faultAhead), whole)
                    << "stream of " << data.size() << " bytes, pieces of "
                    << piece << (faultAhead ? ", faulted ahead" : "");
            }
        }
    }
}

TEST_F(PpmStreamTest, PagesPastTheMemoryBound)
{
    // A page whose picture can't be had waits for its data: a whole page
    // fails for memory, one cut short is short, as in the whole read.
    uint32_t seed = 3;
    std::string small = Image(6, 255, 2, 2, &seed);
    std::string big = Image(6, 255, 300, 200, &seed);
    setenv("KEZ_TEST_PICTURE_BYTES", "100000", 1);
    for (const std::string &data :
         {small + big, small + big.substr(0, big.size() - 7), big + small}) {
        std::string whole = Whole(interp, data);
        EXPECT_EQ(whole.substr(0, 6), "error:");
        for (size_t piece : {(size_t)7, (size_t)4096, (size_t)1 << 20}) {
            EXPECT_EQ(Arriving(interp, data, piece), whole);
            EXPECT_EQ(Arriving(interp, data, piece, true), whole);
        }
    }
    unsetenv("KEZ_TEST_PICTURE_BYTES");
}

TEST_F(PpmStreamTest, CheckingAloneKeepsTheOutput)
{
    uint32_t seed = 5;
    std::string data = Image(6, 255, 30, 20, &seed) + Image(5, 255, 3, 3, &seed);
    KezPpmWatch *watch = new KezPpmWatch();
    Kez_DBufferRec buffer;
    Kez_DBuffer_Init(&buffer);
    Tcl_DString msg;
    Tcl_DStringInit(&msg);
    for (size_t done = 0; done < data.size(); done += 333) {
        Kez_DBuffer_AppendData(&buffer,
                               (const unsigned char *)data.data() + done,
                               std::min<size_t>(333, data.size() - done));
        ASSERT_TRUE(KezPpmWatchCheck(interp, watch, &buffer, &msg));
    }
    EXPECT_EQ(watch->pages, 2u);
    EXPECT_EQ(std::string((const char *)Kez_DBuffer_Bytes(&buffer),
                          Kez_DBuffer_Length(&buffer)),
              data);
    KezPpmWatchFree(watch);
    delete watch;
    Tcl_DStringFree(&msg);
    Kez_DBuffer_Free(&buffer);
}

} // namespace
