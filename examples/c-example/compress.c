/* compress.c --
 *
 * Example client of the framework core library: stores a data file in a
 * library object compressed, reads it back decoded into bufferDump.txt and
 * reports the run's result.  Every step is checked: a failure names the
 * step on standard error and ends the program with status 1.
 *
 *     compress driver.xml picture.dx
 */

#include <stdio.h>

#include "talvenorc.h"

static const char kDxPath[] = "output.field(dxFile1).component.dx";

static int Failed(const char *step, const char *message)
{
    fprintf(stderr, "FAILED %s: %s\n", step, message);
    return 1;
}

int main(int argc, char **argv)
{
    TvLibrary *library;
    TalvenorBuffer buffer;
    TalvenorOutcome outcome;
    int status = 0;

    if (argc < 3) {
        printf("usage: %s driver.xml picture.dx\n", argv[0]);
        return 1;
    }
    library = tvLibrary(argv[1]);
    if (library == NULL) {
        printf("FAILED creating Talvenor Library\n");
        return 1;
    }
    TalvenorBufferInit(&buffer);
    if (tvPutString(library, "output.field(dxFile1).about.label", "Example loading of a DX file",
                    TVLIB_OVERWRITE) != 0) {
        status = Failed("tvPutString", tvErrorText());
    } else if (tvPutFile(library, kDxPath, argv[2], TVLIB_COMPRESS, TVLIB_OVERWRITE) != 0) {
        status = Failed("tvPutFile", tvErrorText());
    } else if (tvGetData(library, kDxPath, &buffer) != 0) {
        status = Failed("tvGetData", tvErrorText());
    } else {
        outcome = TalvenorBufferDecode(&buffer, 1, 1);
        if (TalvenorOutcomeCheck(&outcome)) {
            status = Failed("TalvenorBufferDecode", TalvenorOutcomeRemark(&outcome));
            TalvenorOutcomeFree(&outcome);
        } else if (TalvenorBufferDump(&buffer, "bufferDump.txt") != 0) {
            status = Failed("TalvenorBufferDump", tvErrorText());
        } else if (tvResult(library) != 0) {
            status = Failed("tvResult", tvErrorText());
        }
    }
    TalvenorBufferFree(&buffer);
    tvFreeLibrary(&library);
    return status;
}
