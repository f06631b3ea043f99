// The TIFF reader: files of the layouts it reads strip by strip (8-bit
// grey, RGB, RGB with associated or unassociated alpha; any strip height,
// the compressions with a density, with and without the predictor) give
// exactly the pixels of libtiff's own RGBA reading, which the reader uses
// for every other layout; so do those other layouts and damaged files.

#include <gtest/gtest.h>

#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "kezPictFmt.h"
#include "kezTestAlloc.h"
#include "kezTkTest.h"

namespace {

// Checks a TIFF reader by comparison: libtiff writes a file, libtiff's own RGBA call gives the
// wanted pixels, and TifToPicture decodes the same bytes from memory. WriteFile and LibtiffPixels
// share one path on disk, so a file must be written and closed before it is read for reference,
// and the picture must then match pixel by pixel. The tests vary layout, compression and strip
// height, then the place of a single non-grey pixel, then the place of damaged bytes. Two of them
// also classify the finished picture again and require its flags to stay as the reader set them.
class TifReadTest : public KezInterpTest {};

// The values that go into the tags of one file. An extra of 0 writes no ExtraSamples tag; since
// EXTRASAMPLE_UNSPECIFIED is 0 in libtiff, that layout has four samples and no word on what the
// fourth one means.
struct Layout {
    uint16_t photometric, samples, extra;
};

// A W x H file written by libtiff with noisy samples.
std::vector<unsigned char> WriteFile(const std::string &path, Layout l,
                                     uint16_t compression, uint16_t predictor,
                                     uint32_t rowsPerStrip, uint16_t orientation,
                                     int w, int h, uint32_t *seed,
                                     const std::vector<unsigned char> *given = nullptr)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    // The predictor tag belongs to the LZW and Deflate codecs, so libtiff knows it only once the
    // compression has been set above. The value 1 means no prediction and is the default.
    if (predictor > 1) {
        TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    }
    if (l.extra != 0) {
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
    }
    std::vector<unsigned char> row((size_t)w * l.samples);
    for (int y = 0; y < h; y++) {
        // Noise of 0 to 4 from the top byte of the generator sits on a gradient, so i = 2, y = 1
        // gives 13 to 17. The seed moves on even when the samples are given, and the caller keeps
        // it for its next file. Filling the row anew for each scanline also means that an encoder
        // may change the buffer in place.
        for (size_t i = 0; i < row.size(); i++) {
            *seed = *seed * 1664525u + 1013904223u;
            row[i] = (given != nullptr)
                         ? (*given)[(size_t)y * row.size() + i]
                         : (unsigned char)((*seed >> 24) % 5 + i * 3 + y * 7);
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Closing flushes the last strip and writes the directory, so the file can't be read back
    // before this.
    TIFFClose(t);
    std::vector<unsigned char> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    // An int, so that a data byte of 0xFF stays distinct from EOF.
    int c;
    while ((c = fgetc(f)) != EOF) {
        bytes.push_back((unsigned char)c);
    }
    fclose(f);
    return bytes;
}

// Libtiff's RGBA reading of the first directory, top row first.
std::vector<uint32_t> LibtiffPixels(const std::string &path, int w, int h)
{
    std::vector<uint32_t> raster((size_t)w * h);
    // The handlers are global to the process: they are silenced here because damaged files would
    // print messages, and put back before returning so that TifToPicture runs with the ones it
    // would normally have.
    TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(path.c_str(), "r");
    // The final 0 tells libtiff not to stop at the first decoding error, so a damaged file can
    // still give pixels. Asking for the top left orientation puts pixel x,y at raster[y * w + x];
    // the plain RGBA call would start with the bottom row.
    bool ok = t != nullptr &&
              TIFFReadRGBAImageOriented(t, w, h, raster.data(),
                                        ORIENTATION_TOPLEFT, 0);
    if (t != nullptr) {
        TIFFClose(t);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    // An empty vector signals failure to the callers; it can't be mistaken for a picture, as the
    // sizes used here are at least 1x1.
    if (!ok) {
        raster.clear();
    }
    return raster;
}

TEST_F(TifReadTest, StripsGiveLibtiffsPixels)
{
    const Layout layouts[] = {
        {PHOTOMETRIC_MINISBLACK, 1, 0},
        {PHOTOMETRIC_RGB, 3, 0},
        {PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA},
        {PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA},
        // Read the general way: the results must not tell.
        {PHOTOMETRIC_MINISWHITE, 1, 0},
        {PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNSPECIFIED},
        {PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_ASSOCALPHA},
    };
    const uint16_t compressions[] = {COMPRESSION_NONE, COMPRESSION_LZW,
                                     COMPRESSION_PACKBITS,
                                     COMPRESSION_ADOBE_DEFLATE};
    // With strips of 4 rows, the heights 5, 9 and 33 each leave a last strip of one row, and
    // height 1 gives a strip shorter than RowsPerStrip says.
    const int sides[][2] = {{1, 1}, {3, 5}, {17, 9}, {130, 33}};
    // The process id keeps test programs running side by side from overwriting each other's file.
    std::string path = "/tmp/kez_tif_read_test_" + std::to_string(getpid());
    uint32_t seed = 99;
    int cases = 0;
    for (const Layout &l : layouts) {
        for (uint16_t compression : compressions) {
            for (const auto &side : sides) {
                // Variant 0 is one strip for the whole height, 1 adds the predictor where the
                // codec has one, 2 uses one row per strip and 3 uses four. Variant 3 at width 17
                // is also stored bottom row first. For uncompressed and PackBits files variant 1
                // differs from 0 just in its noise.
                for (int variant = 0; variant < 4; variant++) {
                    int w = side[0], h = side[1];
                    uint16_t predictor =
                        (variant == 1 && compression != COMPRESSION_NONE &&
                         compression != COMPRESSION_PACKBITS)
                            ? 2
                            : 1;
                    uint32_t rows = (variant == 2) ? 1 : (variant == 3) ? 4 : h;
                    uint16_t orientation = (variant == 3 && w == 17)
                                               ? ORIENTATION_BOTLEFT
                                               : ORIENTATION_TOPLEFT;
                    std::vector<unsigned char> bytes =
                        WriteFile(path, l, compression, predictor, rows,
                                  orientation, w, h, &seed);
                    std::vector<uint32_t> want = LibtiffPixels(path, w, h);
                    // Also stops the test if libtiff couldn't read its own file, as the loops
                    // below index this vector.
                    ASSERT_EQ(want.size(), (size_t)w * h);
                    Kez_DBufferRec buffer;
                    Kez_DBuffer_Init(&buffer);
                    Kez_DBuffer_AppendData(&buffer, bytes.data(), bytes.size());
                    Kez_Chain *chain =
                        TifToPicture(interp, "t", &buffer, nullptr);
                    // Freed before any pixel is looked at, so the picture must not depend on the
                    // file's bytes staying in memory.
                    Kez_DBuffer_Free(&buffer);
                    ASSERT_NE(chain, nullptr) << Tcl_GetStringResult(interp);
                    Kez_Picture p =
                        (Kez_Picture)Kez_Chain_GetValue(Kez_Chain_FirstLink(chain));
                    for (int y = 0; y < h; y++) {
                        for (int x = 0; x < w; x++) {
                            uint32_t v = want[(size_t)y * w + x];
                            const Kez_Pixel &q = *Kez_PicturePixel(p, x, y);
                            // Libtiff packs a pixel with red in the lowest byte and alpha in the
                            // highest: 0x80402010 is red 0x10, green 0x20, blue 0x40, alpha 0x80.
                            // Its colours are already multiplied by alpha, also for unassociated
                            // alpha, which is why the premultiplied flag is expected below.
                            ASSERT_TRUE(q.Red == TIFFGetR(v) &&
                                        q.Green == TIFFGetG(v) &&
                                        q.Blue == TIFFGetB(v) &&
                                        q.Alpha == TIFFGetA(v))
                                << "layout " << l.photometric << "/"
                                << l.samples << "/" << l.extra
                                << " compression " << compression << " "
                                << w << "x" << h << " variant " << variant
                                << " at " << x << "," << y;
                        }
                    }
                    EXPECT_TRUE(p->flags & KEZ_PIC_PREMULT_COLORS);
                    // Kept before classifying, which works on the picture's own flags: the reader
                    // must already have set what a look at the finished pixels gives.
                    unsigned int flags = p->flags;
                    Kez_ClassifyPicture(p);
                    EXPECT_EQ(p->flags, flags) << w << "x" << h;
                    KezFmtFreeChain(chain);
                    cases++;
                }
            }
        }
    }
    unlink(path.c_str());
    // 448 files; a change to the lists or to the number of variants has to be made here too.
    EXPECT_EQ(cases, 7 * 4 * 4 * 4);
}

TEST_F(TifReadTest, GreyRgbIsClassifiedAsTheWholePictureWouldBe)
{
    // RGB files whose pixels are all grey but for one (anywhere, also in
    // the last pixels of a row, or none): the grey flag is the one
    // classifying the whole picture gives, the pixels libtiff's.
    std::string path = "/tmp/kez_tif_grey_test_" + std::to_string(getpid());
    // None of the widths is a multiple of 4, so code that takes pixels in groups has a remainder
    // to handle in each row.
    const int sides[][2] = {{1, 1}, {5, 3}, {6, 2}, {37, 4}, {130, 7}};
    uint32_t seed = 5;
    for (const auto &side : sides) {
        int w = side[0], h = side[1], n = w * h;
        // Any negative index means that no pixel is spoilt. For the 1x1 picture n - 3 is -2, which
        // therefore counts as another all-grey case.
        for (int spoilt : {-1, 0, w - 1, n / 2, n - 3, n - 1}) {
            if (spoilt >= n) {
                continue;
            }
            std::vector<unsigned char> samples((size_t)n * 3);
            for (int i = 0; i < n; i++) {
                // Wraps at 256, so neighbouring pixels differ: i = 6 gives 233 and i = 7 gives 14.
                unsigned char v = (unsigned char)(i * 37 + 11);
                samples[3 * i] = samples[3 * i + 1] = samples[3 * i + 2] = v;
            }
            if (spoilt >= 0) {
                // The smallest possible departure from grey, in a channel that depends on the
                // index. In the 5x3 picture, index 4 changes its green sample, samples[13], from
                // 159 to 158.
                samples[3 * spoilt + (spoilt % 3)] ^= 1;
            }
            for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
                std::vector<unsigned char> bytes =
                    WriteFile(path, {PHOTOMETRIC_RGB, 3, 0}, compression, 1, h,
                              ORIENTATION_TOPLEFT, w, h, &seed, &samples);
                std::vector<uint32_t> want = LibtiffPixels(path, w, h);
                Kez_DBufferRec buffer;
                Kez_DBuffer_Init(&buffer);
                Kez_DBuffer_AppendData(&buffer, bytes.data(), bytes.size());
                Kez_Chain *chain = TifToPicture(interp, "t", &buffer, nullptr);
                Kez_DBuffer_Free(&buffer);
                ASSERT_NE(chain, nullptr) << Tcl_GetStringResult(interp);
                Kez_Picture p =
                    (Kez_Picture)Kez_Chain_GetValue(Kez_Chain_FirstLink(chain));
                for (int i = 0; i < n; i++) {
                    uint32_t v = want[(size_t)i];
                    const Kez_Pixel &q = *Kez_PicturePixel(p, i % w, i / w);
                    // The file has no alpha sample, so the pixels must come out opaque.
                    ASSERT_TRUE(q.Red == TIFFGetR(v) && q.Green == TIFFGetG(v) &&
                                q.Blue == TIFFGetB(v) && q.Alpha == 0xFF)
                        << w << "x" << h << " at " << i;
                }
                EXPECT_EQ((p->flags & KEZ_PIC_GREYSCALE) != 0, spoilt < 0)
                    << w << "x" << h << " spoilt at " << spoilt;
                unsigned int flags = p->flags;
                Kez_ClassifyPicture(p);
                EXPECT_EQ(p->flags, flags) << w << "x" << h;
                KezFmtFreeChain(chain);
            }
        }
    }
    unlink(path.c_str());
}

TEST_F(TifReadTest, DamagedStripsReadAsLibtiffDoes)
{
    // Strips spoiled here and there: the direct read gives way to
    // libtiff's, whose pixels (and message) stand.
    std::string path = "/tmp/kez_tif_damage_test_" + std::to_string(getpid());
    uint32_t seed = 5;
    std::vector<unsigned char> bytes =
        WriteFile(path, {PHOTOMETRIC_RGB, 3, 0}, COMPRESSION_LZW, 1, 8,
                  ORIENTATION_TOPLEFT, 40, 32, &seed);
    int spoiled = 0;
    // Starts behind the 8-byte header, so the byte order mark and the directory offset stay whole.
    // The second condition keeps at + 1 inside the file.
    for (size_t at = 8; at < 2000 && at + 1 < bytes.size(); at += 97) {
        std::vector<unsigned char> cut = bytes;
        // XOR with a value other than 0 is sure to change the byte, whatever the encoder wrote
        // there. Each round damages a fresh copy, so the damage doesn't add up.
        cut[at] ^= 0xFF;
        cut[at + 1] ^= 0x5A;
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(cut.data(), 1, cut.size(), f);
        fclose(f);
        std::vector<uint32_t> want = LibtiffPixels(path, 40, 32);
        Kez_DBufferRec buffer;
        Kez_DBuffer_Init(&buffer);
        Kez_DBuffer_AppendData(&buffer, cut.data(), cut.size());
        // A message left by an earlier round would otherwise be counted as this one's.
        Tcl_ResetResult(interp);
        Kez_Chain *chain = TifToPicture(interp, "t", &buffer, nullptr);
        Kez_DBuffer_Free(&buffer);
        // Where libtiff gives no picture at all, the reader must give none either, and there are
        // no pixels to compare.
        if (want.empty()) {
            EXPECT_EQ(chain, nullptr) << "at " << at;
            KezFmtFreeChain(chain);
            continue;
        }
        ASSERT_NE(chain, nullptr) << "at " << at;
        // Counts the files that gave a picture and a message as well.
        spoiled += Tcl_GetStringResult(interp)[0] != '\0';
        Kez_Picture p =
            (Kez_Picture)Kez_Chain_GetValue(Kez_Chain_FirstLink(chain));
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < 40; x++) {
                uint32_t v = want[(size_t)y * 40 + x];
                const Kez_Pixel &q = *Kez_PicturePixel(p, x, y);
                ASSERT_TRUE(q.Red == TIFFGetR(v) && q.Green == TIFFGetG(v) &&
                            q.Blue == TIFFGetB(v) && q.Alpha == TIFFGetA(v))
                    << "damage at " << at << ", pixel " << x << "," << y;
            }
        }
        KezFmtFreeChain(chain);
    }
    unlink(path.c_str());
    // Without at least one such file the loop would never have shown that a message can accompany
    // the pixels.
    EXPECT_GT(spoiled, 0);
}

} // namespace
