// TvResult.h --
//
// The run result of a tool: the library object's XML saved in the file
// "run<seconds>.xml" of the current directory and named on standard
// output by the line "=TALVENOR-RUN=>run<seconds>.xml".

#ifndef TV_RESULT_H
#define TV_RESULT_H

class TvLibrary;

// Saves the run file and writes the run line; a failure is reported on
// standard error, and then no run line is written.
void tvResult(const TvLibrary &library);

// The same, with 0 for success and -1 for a failure.
int TvSaveResult(const TvLibrary &library);

#endif
