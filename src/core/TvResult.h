// TvResult.h --
//
// The run result of a tool: the library object's XML saved in the file
// "run<seconds>.xml" of the current directory and named on standard
// output by the line "=TALVENOR-RUN=>run<seconds>.xml"; and the safe
// replacement of a file that it and the buffer dump share.

#ifndef TV_RESULT_H
#define TV_RESULT_H

#include <cstddef>
#include <string>

class TvLibrary;

// Saves the run file and writes the run line; a failure is reported on
// standard error, and then no run line is written.
void tvResult(const TvLibrary &library);

// The same, with 0 for success and -1 for a failure.
int TvSaveResult(const TvLibrary &library);

// The step at which TvReplaceFile failed.
enum class TvReplaceStage { None, Create, Write, Rename };

// Writes the SIZE bytes at P to a new file named after the mkstemp pattern
// TEMPNAME and renames it onto FILENAME only when complete: a link planted
// at that name is replaced, never followed, and a file that cannot be
// written whole (a full disk, a file size limit) leaves nothing behind.
// The file is as readable as any the user creates.  Returns
// TvReplaceStage::None, or the failed step with its errno in *ERRPTR.
TvReplaceStage TvReplaceFile(std::string tempName, const char *fileName,
                             const char *p, size_t size, int *errPtr);

#endif
