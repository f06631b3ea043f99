// kezDataTableTxt.cpp --
//
// The data-table format "txt" (package kez_datatable_txt): plain text
// tables whose fields are separated by white space.  Quote characters
// group words into one field and are dropped; a backslash takes the next
// character as it is.  The export separates fields by one tab and quotes
// string cells and texts holding white space.  These rules do not round
// trip every table: an empty cell exports as nothing between two tabs and
// reads back as no field at all, so later values move left.
//
// Creating rows and columns runs notifiers, whose scripts may delete what
// the reader holds: the table is held for the whole import and columns are
// looked up again by position for every field.

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"
#include "kezDataTableFmt.h"
#include "kezSwitch.h"

using kezfmt::SetResult;

namespace {

// ---------------------------------------------------------------------
// Import.

struct ImportSwitches {
    Tcl_Obj *commentObjPtr;
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    long maxRows;
    Tcl_Obj *quoteObjPtr;
};

Kez_SwitchSpec importSwitches[] = {
    {KEZ_SWITCH_OBJ, "-comment", "char", nullptr, offsetof(ImportSwitches, commentObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-data", "string", nullptr, offsetof(ImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(ImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_LONG_NNEG, "-maxrows", "integer", nullptr, offsetof(ImportSwitches, maxRows), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-quote", "char", nullptr, offsetof(ImportSwitches, quoteObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

constexpr int kNoChar = -1;

struct ImportState {
    Tcl_Interp *interp;
    Kez_Table *table;
    int quote;                  // kNoChar: none.
    int comment;                // kNoChar: none.
    long maxRows;               // 0: no limit.
    kezfmt::ImportAdded *added;

    Kez_TableRow *row = nullptr;
    long field = 0;
    long numRows = 0;
    bool inQuotes = false;
    bool inField = false;
    std::string text;
};

// Stores the field in progress; false with a message on failure.
bool EndField(ImportState *s)
{
    if (s->row == nullptr) {
        Kez_TableRow *rows[1];
        if (kez_table_extend_rows(s->interp, s->table, 1, rows) != TCL_OK) {
            s->added->GrowthFailed();
            return false;
        }
        s->added->rows.push_back(rows[0]);
        s->row = rows[0];
        s->numRows++;
    }
    // Extended once: a notifier deleting columns as they come must not
    // keep the reader here; the field then has no column and is dropped.
    long missing = s->field + 1 - kez_table_num_columns(s->table);
    if (missing > 0) {
        size_t first = s->added->columns.size();
        s->added->columns.resize(first + static_cast<size_t>(missing));
        if (kez_table_extend_columns(s->interp, s->table, missing,
                                     s->added->columns.data() + first) != TCL_OK) {
            s->added->columns.resize(first);
            s->added->GrowthFailed();
            return false;
        }
    }
    Kez_TableColumn *col = kez_table_get_column_by_index(s->table, s->field);
    s->field++;
    s->inField = false;
    bool ok = true;
    // A notifier may have deleted the row being filled: its fields go.
    if (col != nullptr && !kez_table_header_deleted(s->row)) {
        if (!s->added->Cells(s->interp, col)) {
            return false;
        }
        ok = kez_table_set_string_rep(s->interp, s->table, s->row, col, s->text.data(),
                                      static_cast<long>(s->text.size())) == TCL_OK;
    }
    s->text.clear();
    return ok;
}

inline bool IsSpace(unsigned char c)
{
    return isspace(c) != 0;
}

bool ReadLine(ImportState *s, std::string_view line)
{
    const char *p = line.data();
    const char *end = p + line.size();
    while (p < end && IsSpace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (p == end || static_cast<unsigned char>(*p) == s->comment) {
        return true;
    }
    std::string &t = s->text;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p++);
        if (c == '\\') {
            s->inField = true;
            if (p < end) {
                t.push_back(*p++);
            }
        } else if (IsSpace(c)) {
            if (s->inQuotes) {
                s->inField = true;
                t.push_back(static_cast<char>(c));
                continue;
            }
            if (s->inField && !t.empty() && !EndField(s)) {
                return false;
            }
            s->inField = false;
            if (c == '\n' && s->row != nullptr) {
                s->row = nullptr;
                s->field = 0;
            }
        } else if (c == s->quote) {
            s->inQuotes = !s->inQuotes;
        } else {
            s->inField = true;
            t.push_back(static_cast<char>(c));
        }
    }
    return true;
}

// An empty -quote or -comment value leaves the reader without one.
int GetOptionalChar(Tcl_Interp *interp, const char *name, Tcl_Obj *objPtr, int *charPtr)
{
    if (objPtr != nullptr && Tcl_GetString(objPtr)[0] == '\0') {
        *charPtr = kNoChar;
        return TCL_OK;
    }
    return kezfmt::GetCharSwitch(interp, name, objPtr, charPtr);
}

int ImportProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    ImportSwitches sw = {};
    kezfmt::SwitchFree freer{importSwitches, &sw};
    if (Kez_ParseSwitches(interp, importSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    ImportState s;
    s.interp = interp;
    s.table = table;
    s.quote = '"';
    s.comment = '#';
    s.maxRows = sw.maxRows;
    if (GetOptionalChar(interp, "-quote", sw.quoteObjPtr, &s.quote) != TCL_OK ||
        GetOptionalChar(interp, "-comment", sw.commentObjPtr, &s.comment) != TCL_OK) {
        return TCL_ERROR;
    }
    if (kezfmt::BothDataAndFile(interp, sw.dataObjPtr, sw.fileObjPtr)) {
        return TCL_ERROR;
    }
    kezfmt::TableHold hold(table);
    kezfmt::ImportAdded added(table);
    s.added = &added;
    int result = kezfmt::ReadInput(interp, sw.dataObjPtr, sw.fileObjPtr, "out.txt", nullptr,
                                   [&s](kezfmt::LineReader *reader, bool) {
        return kezfmt::ReadLines<ImportState, ReadLine>(&s, reader);
    });
    return (result == TCL_OK) ? TCL_OK : added.Fail(interp);
}

// ---------------------------------------------------------------------
// Export.

constexpr int kRowLabels = 0x1;
constexpr int kColumnLabels = 0x2;

struct ExportSwitches {
    Kez_TableIterator columns;
    Tcl_Obj *fileObjPtr;
    int flags;
    Tcl_Obj *quoteObjPtr;
    Kez_TableIterator rows;
};

Kez_SwitchCustom rowIterSwitch = {kez_table_row_iter_switch_proc, nullptr, kez_table_row_iter_free_proc, nullptr};
Kez_SwitchCustom columnIterSwitch = {kez_table_column_iter_switch_proc, nullptr, kez_table_column_iter_free_proc,
                                     nullptr};

Kez_SwitchSpec exportSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-columns", "columns", nullptr, offsetof(ExportSwitches, columns), 0, 0, &columnIterSwitch},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(ExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-rowlabels", "bool", nullptr, offsetof(ExportSwitches, flags), 0, kRowLabels, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-columnlabels", "bool", nullptr, offsetof(ExportSwitches, flags), 0, kColumnLabels,
     nullptr},
    {KEZ_SWITCH_OBJ, "-quote", "char", nullptr, offsetof(ExportSwitches, quoteObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-rows", "rows", nullptr, offsetof(ExportSwitches, rows), 0, 0, &rowIterSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

struct ExportState {
    std::string *out;
    char quote;
    bool first;
};

void AppendRecord(ExportState *e, const char *text, long length, bool alwaysQuote)
{
    std::string &out = *e->out;
    if (!e->first) {
        out.push_back('\t');
    }
    e->first = false;
    if (text == nullptr) {
        return;
    }
    bool quote = alwaysQuote;
    for (long i = 0; i < length && !quote; i++) {
        quote = IsSpace(static_cast<unsigned char>(text[i])) || text[i] == e->quote;
    }
    if (!quote) {
        out.append(text, static_cast<size_t>(length));
        return;
    }
    out.push_back(e->quote);
    for (long i = 0; i < length; i++) {
        out.push_back(text[i]);
        if (text[i] == e->quote) {
            out.push_back(e->quote);
        }
    }
    out.push_back(e->quote);
}

int ExportProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    ExportSwitches sw = {};
    kezfmt::SelectAll(table, &rowIterSwitch, &columnIterSwitch, &sw.rows, &sw.columns);
    kezfmt::SwitchFree freer{exportSwitches, &sw};
    if (Kez_ParseSwitches(interp, exportSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    int quote = '"';
    if (kezfmt::GetCharSwitch(interp, "-quote", sw.quoteObjPtr, &quote) != TCL_OK) {
        return TCL_ERROR;
    }
    kezfmt::TableHold hold(table);
    std::vector<Kez_TableRow *> rows = kezfmt::CollectRows(&sw.rows);
    std::vector<Kez_TableColumn *> cols = kezfmt::CollectColumns(&sw.columns);
    kezfmt::Writer w(interp, "txt record");
    if (!w.Open(sw.fileObjPtr)) {
        return TCL_ERROR;
    }
    ExportState e{&w.Out(), static_cast<char>(quote), true};
    return kezfmt::WriteRecords<ExportState, AppendRecord>(table, &w, &e, rows, cols, (sw.flags & kRowLabels) != 0,
                                                          (sw.flags & kColumnLabels) != 0);
}

} // namespace

extern "C" int kez_table_txt_init(Tcl_Interp *interp)
{
    return kezfmt::InitFormat(interp, "kez_datatable_txt", "txt", ImportProc, ExportProc);
}

extern "C" int kez_table_txt_safe_init(Tcl_Interp *interp)
{
    return kez_table_txt_init(interp);
}
