// Parses arbitrary text with the csv command, from -data and from a file
// read in pieces (after a filler line that puts the first read's end in
// the middle of the text), and checks that both give the same records,
// each a list.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kezFuzz.h"

namespace {

// Channels are read in pieces of this many characters.
constexpr size_t readPiece = 8191;

Tcl_Obj *RunCsv(Tcl_Interp *interp, Tcl_Obj *arg1, Tcl_Obj *arg2)
{
    Tcl_Obj *words[3] = {Tcl_NewStringObj("::kez::csv", -1), arg1, arg2};
    int numWords = (arg2 != nullptr) ? 3 : 2;
    for (int i = 0; i < numWords; i++) {
        Tcl_IncrRefCount(words[i]);
    }
    if (Tcl_EvalObjv(interp, numWords, words, TCL_EVAL_GLOBAL) != TCL_OK) {
        fprintf(stderr, "csv failed: %s\n", Tcl_GetStringResult(interp));
        abort();
    }
    for (int i = 0; i < numWords; i++) {
        Tcl_DecrRefCount(words[i]);
    }
    Tcl_Obj *resultPtr = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(resultPtr);
    Tcl_ResetResult(interp);
    return resultPtr;
}

void CheckRecords(Tcl_Interp *interp, Tcl_Obj *rowsPtr)
{
    int numRows;
    Tcl_Obj **rows;
    if (Tcl_ListObjGetElements(interp, rowsPtr, &numRows, &rows) != TCL_OK) {
        abort();
    }
    for (int i = 0; i < numRows; i++) {
        int numFields;
        if (Tcl_ListObjLength(interp, rows[i], &numFields) != TCL_OK ||
            numFields == 0) {
            abort(); // A record has at least one field.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    static std::string path;
    if (path.empty()) {
        path = "/tmp/kez-csv-fuzz-" + std::to_string(getpid()) + ".csv";
    }

    // Each byte stands for the character of the same code.
    Tcl_Obj *textObj = Tcl_NewByteArrayObj(data, static_cast<int>(size));
    Tcl_IncrRefCount(textObj);
    Tcl_Obj *rows = RunCsv(interp, Tcl_NewStringObj("-data", -1), textObj);
    CheckRecords(interp, rows);
    Tcl_DecrRefCount(rows);

    // One record of one long field, ending SIZE / 2 characters before the
    // first piece does.
    std::string text(readPiece - size / 2 - 1, 'x');
    text += '\n';
    text.append(reinterpret_cast<const char *>(data), size);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        abort();
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);

    Tcl_Obj *wholeObj = Tcl_NewByteArrayObj(
        reinterpret_cast<const unsigned char *>(text.data()),
        static_cast<int>(text.size()));
    Tcl_Obj *fromData = RunCsv(interp, Tcl_NewStringObj("-data", -1), wholeObj);

    Tcl_Channel chan = Tcl_OpenFileChannel(interp, path.c_str(), "r", 0);
    if (chan == nullptr) {
        abort();
    }
    Tcl_RegisterChannel(interp, chan);
    Tcl_SetChannelOption(interp, chan, "-translation", "lf");
    Tcl_SetChannelOption(interp, chan, "-encoding", "iso8859-1");
    std::string chanArg = std::string("@") + Tcl_GetChannelName(chan);
    Tcl_Obj *fromChannel =
        RunCsv(interp, Tcl_NewStringObj(chanArg.c_str(), -1), nullptr);
    Tcl_UnregisterChannel(interp, chan);

    if (strcmp(Tcl_GetString(fromData), Tcl_GetString(fromChannel)) != 0) {
        fprintf(stderr, "csv: file and -data differ\n");
        abort();
    }
    Tcl_DecrRefCount(fromData);
    Tcl_DecrRefCount(fromChannel);
    Tcl_DecrRefCount(textObj);
    return 0;
}
