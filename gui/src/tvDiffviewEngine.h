// tvDiffviewEngine.h --
//
// The difference engine of the difference viewer: texts split into lines
// (pointing into the text's string, never copied), a longest common
// subsequence of lines, the edit script turning text 1 into text 2 and its
// text forms.  Plain data and computation: no window is involved.

#ifndef TV_DIFFVIEW_ENGINE_H
#define TV_DIFFVIEW_ENGINE_H

#include <string>

#include <tcl.h>

// Lines as offsets into the text (texts are under 2 GB): half the memory
// of pointers for texts of many lines.
struct DiffviewLines {
    int numLines;
    int maxLines;
    const char *text;
    int *startPtr;
    int *lenPtr;
};

struct DiffviewDiffOp {
    int op;  // 'c', 'd' or 'a'
    int fromIndex1, toIndex1;
    int fromIndex2, toIndex2;
    int fromWorld, toWorld;  // filled in by the widget's layout
};

struct DiffviewDiffs {
    int maxDiffs;
    int numDiffs;
    DiffviewDiffOp *ops;
};

// The two directions in which a script is shown.
enum { DIFF_1TO2 = 0, DIFF_2TO1 = 1 };
// The text forms of the diffs operation.
enum { DIFFS_STD = 0, DIFFS_DEBUG = 1, DIFFS_NUMBER = 2 };

// A new line set for LENGTH bytes of TEXT; the lines point into TEXT.
DiffviewLines *DiffviewLinesCreate(const char *text, int length);
void DiffviewLinesFree(DiffviewLines *lines);

// A new edit script turning the lines of text 1 into those of text 2.
DiffviewDiffs *DiffviewDiffsCreate(const char *text1, const DiffviewLines *lines1,
                                   const char *text2, const DiffviewLines *lines2);
void DiffviewDiffsAppend(DiffviewDiffs *diffs, int op, int fromIndex1, int toIndex1,
                         int fromIndex2, int toIndex2);
void DiffviewDiffsFree(DiffviewDiffs *diffs);

// Appends the text FORM of DIFFS (null: no script) in direction DIFFDIR to OUT.
void DiffviewDiffsFormat(const DiffviewDiffs *diffs, const DiffviewLines *lines1,
                         const DiffviewLines *lines2, int diffdir, int form,
                         std::string &out);

#endif
