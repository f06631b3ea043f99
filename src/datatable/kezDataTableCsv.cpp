// kezDataTableCsv.cpp --
//
// The data-table format "csv" (package kez_datatable_csv): reads comma- (or
// otherwise) separated text into a table, one row per record and columns by
// field position, and writes a table as such text.  Fields are converted by
// the column types; no line is taken as a header on import.
//
// Creating rows and columns runs notifiers, whose scripts may delete what
// the reader holds: the table is held for the whole import and rows and
// columns are looked up again (by position) for every field.

#include <cctype>
#include <cerrno>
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
    Tcl_Obj *labelsObjPtr;      // -columnlabels: labels of created columns.
    Tcl_Obj *commentObjPtr;
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *emptyObjPtr;       // -emptyvalue, NULL when not given.
    Tcl_Obj *encodingObjPtr;
    Tcl_Obj *fileObjPtr;
    long maxRows;
    Tcl_Obj *quoteObjPtr;
    Tcl_Obj *separatorObjPtr;
};

Kez_SwitchSpec importSwitches[] = {
    {KEZ_SWITCH_LISTOBJ, "-columnlabels", "labelList", nullptr, offsetof(ImportSwitches, labelsObjPtr), 0, 0,
     nullptr},
    {KEZ_SWITCH_OBJ, "-comment", "char", nullptr, offsetof(ImportSwitches, commentObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-data", "string", nullptr, offsetof(ImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-emptyvalue", "string", nullptr, offsetof(ImportSwitches, emptyObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-encoding", "string", nullptr, offsetof(ImportSwitches, encodingObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(ImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_LONG_NNEG, "-maxrows", "numRows", nullptr, offsetof(ImportSwitches, maxRows), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-quote", "char", nullptr, offsetof(ImportSwitches, quoteObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-separator", "char", nullptr, offsetof(ImportSwitches, separatorObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

constexpr int kNoChar = -1;

// The guess looks at this much of the input.
constexpr int kSniffLength = 2000;

struct ImportState {
    Tcl_Interp *interp;
    Kez_Table *table;
    int separator;
    int quote;
    int comment;                // kNoChar: none.
    bool haveEmpty;
    std::string emptyValue;
    long maxRows;               // 0: no limit.
    std::vector<std::string> labels;
    kezfmt::ImportAdded *added;

    // Parse state across lines.
    Kez_TableRow *row = nullptr;
    long field = 0;             // Position of the field in its record.
    long numRows = 0;           // Records imported.
    bool inQuotes = false;
    bool quoted = false;
    bool escaped = false;
    std::string text;           // The field being collected.
};

// Counts the candidates of TEXT: ',' or tab against '|' or ';', ties going
// to the second pair.
int GuessSeparator(std::string_view text)
{
    long commas = 0, tabs = 0, pipes = 0, semis = 0;
    for (char c : text) {
        switch (c) {
        case ',': commas++; break;
        case '\t': tabs++; break;
        case '|': pipes++; break;
        case ';': semis++; break;
        default: break;
        }
    }
    int a = (commas > tabs) ? ',' : '\t';
    long na = (commas > tabs) ? commas : tabs;
    int b = (pipes > semis) ? '|' : ';';
    long nb = (pipes > semis) ? pipes : semis;
    return (na > nb) ? a : b;
}

// The column at POS, appended (with the next -columnlabels label, if any)
// when the table has none there yet.  A notifier may delete columns as
// they come, so the table is extended once and the column may still be
// missing: *COLPTR is then NULL and the field is dropped.  False with a
// message on failure.
bool ColumnAt(ImportState *s, long pos, Kez_TableColumn **colPtr)
{
    long missing = pos + 1 - kez_table_num_columns(s->table);
    for (long k = 0; k < missing; k++) {
        long n = kez_table_num_columns(s->table);
        if (n < static_cast<long>(s->labels.size())) {
            Kez_TableColumn *col = kez_table_create_column(s->interp, s->table,
                                                           s->labels[static_cast<size_t>(n)].c_str());
            if (col == nullptr) {
                return false;
            }
            s->added->columns.push_back(col);
        } else {
            Kez_TableColumn *cols[1];
            if (kez_table_extend_columns(s->interp, s->table, 1, cols) != TCL_OK) {
                s->added->GrowthFailed();
                return false;
            }
            s->added->columns.push_back(cols[0]);
        }
    }
    *colPtr = kez_table_get_column_by_index(s->table, pos);
    return true;
}

// Ends the field at C (the separator or the newline); false with a message
// on failure.
bool EndField(ImportState *s, int c)
{
    std::string &t = s->text;
    if (!s->quoted && !s->escaped) {
        while (!t.empty() && isspace(static_cast<unsigned char>(t.back()))) {
            t.pop_back();
        }
    }
    bool ok = true;
    bool store = true;
    if (s->row == nullptr) {
        if (c == '\n' && t.empty()) {
            store = false;
        } else if (s->maxRows > 0 && s->numRows >= s->maxRows) {
            store = false;
        } else {
            Kez_TableRow *rows[1];
            if (kez_table_extend_rows(s->interp, s->table, 1, rows) != TCL_OK) {
                s->added->GrowthFailed();
                return false;
            }
            s->added->rows.push_back(rows[0]);
            s->row = rows[0];
            s->numRows++;
        }
    }
    if (store && s->row != nullptr) {
        Kez_TableColumn *col;
        if (!ColumnAt(s, s->field, &col)) {
            return false;
        }
        // A notifier may have deleted the row being filled: its fields go.
        if (col != nullptr && (!t.empty() || s->quoted) && !kez_table_header_deleted(s->row) &&
            !(s->haveEmpty && t == s->emptyValue)) {
            if (!s->added->Cells(s->interp, col)) {
                return false;
            }
            ok = kez_table_set_string_rep(s->interp, s->table, s->row, col, t.data(), static_cast<long>(t.size())) ==
                 TCL_OK;
        }
        s->field++;
    }
    if (c == '\n') {
        s->row = nullptr;
        s->field = 0;
    }
    t.clear();
    s->quoted = false;
    s->escaped = false;
    return ok;
}

inline bool IsSpecial(const ImportState *s, unsigned char c)
{
    return c == s->separator || c == '\n' || c == ' ' || c == '\t' || c == '\\' || c == s->quote;
}

// Reads one line (ending in a newline); false with a message on failure.
bool ReadLine(ImportState *s, std::string_view line)
{
    const char *p = line.data();
    const char *end = p + line.size();
    while (p < end && isspace(static_cast<unsigned char>(*p)) && *p != s->separator) {
        p++;
    }
    if (p == end || static_cast<unsigned char>(*p) == s->comment) {
        return true;
    }
    std::string &t = s->text;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p++);
        if (c == s->separator || c == '\n') {
            if (s->inQuotes) {
                t.push_back(static_cast<char>(c));
            } else if (s->escaped && c == s->separator && !(t.empty() || t.back() == '\\')) {
                t.push_back(static_cast<char>(c));
            } else if (!EndField(s, c)) {
                return false;
            }
        } else if (c == ' ' || c == '\t') {
            if (!t.empty() || s->quoted || s->escaped) {
                t.push_back(static_cast<char>(c));
            }
        } else if (c == '\\') {
            // Only a bare field is escaped: a quoted one that begins with a
            // backslash would otherwise swallow the separator after its
            // closing quote, and the export quotes such texts.
            if (t.empty() && !s->quoted) {
                s->escaped = true;
            }
            t.push_back('\\');
        } else if (c == s->quote) {
            if (s->inQuotes) {
                if (p < end && static_cast<unsigned char>(*p) == s->quote) {
                    t.push_back(static_cast<char>(c));
                    p++;
                } else {
                    s->inQuotes = false;
                }
            } else if (t.empty()) {
                s->inQuotes = true;
                s->quoted = true;
            } else {
                t.push_back(static_cast<char>(c));
            }
        } else {
            // A run of ordinary characters goes in at once.
            const char *run = p - 1;
            while (p < end && !IsSpecial(s, static_cast<unsigned char>(*p))) {
                p++;
            }
            t.append(run, static_cast<size_t>(p - run));
        }
    }
    return true;
}

int ImportCsvProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    ImportSwitches sw = {};
    kezfmt::SwitchFree freer{importSwitches, &sw};
    if (Kez_ParseSwitches(interp, importSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    if (kezfmt::BothDataAndFile(interp, sw.dataObjPtr, sw.fileObjPtr)) {
        return TCL_ERROR;
    }
    ImportState s;
    s.interp = interp;
    s.table = table;
    s.separator = kNoChar;
    s.quote = '"';
    s.comment = kNoChar;
    if (kezfmt::GetCharSwitch(interp, "-quote", sw.quoteObjPtr, &s.quote) != TCL_OK ||
        kezfmt::GetCharSwitch(interp, "-separator", sw.separatorObjPtr, &s.separator) != TCL_OK ||
        kezfmt::GetCharSwitch(interp, "-comment", sw.commentObjPtr, &s.comment) != TCL_OK) {
        return TCL_ERROR;
    }
    s.haveEmpty = sw.emptyObjPtr != nullptr;
    if (s.haveEmpty) {
        int length;
        const char *text = Tcl_GetStringFromObj(sw.emptyObjPtr, &length);
        s.emptyValue.assign(text, static_cast<size_t>(length));
    }
    s.maxRows = sw.maxRows;
    if (sw.labelsObjPtr != nullptr) {
        int n;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(interp, sw.labelsObjPtr, &n, &elems) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int i = 0; i < n; i++) {
            s.labels.emplace_back(Tcl_GetString(elems[i]));
        }
    }
    kezfmt::TableHold hold(table);
    kezfmt::ImportAdded added(table);
    s.added = &added;
    int result = kezfmt::ReadInput(interp, sw.dataObjPtr, sw.fileObjPtr, "out.csv", sw.encodingObjPtr,
                             [&s](kezfmt::LineReader *reader, bool fromData) {
        if (s.separator == kNoChar) {
            // The sniffed text stays in the reader, so that a channel that
            // cannot seek loses nothing.  Empty -data reads as commas.
            std::string_view head = reader->Peek(kSniffLength);
            s.separator = (fromData && head.empty()) ? ',' : GuessSeparator(head);
        }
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
    Tcl_Obj *separatorObjPtr;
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
    {KEZ_SWITCH_OBJ, "-separator", "char", nullptr, offsetof(ExportSwitches, separatorObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

struct ExportState {
    std::string *out;
    char separator;
    char quote;
    bool first;                 // The next field starts the line.
};

// Writes one field: an empty cell (NULL) writes nothing; labels
// (ALWAYSQUOTE) and string cells are quoted, others only when they hold a
// newline, the separator, a blank, a tab or the quote character.
void AppendCsvRecord(ExportState *e, const char *text, long length, bool alwaysQuote)
{
    std::string &out = *e->out;
    if (!e->first) {
        out.push_back(e->separator);
    }
    e->first = false;
    if (text == nullptr) {
        return;
    }
    bool quote = alwaysQuote;
    for (long i = 0; i < length && !quote; i++) {
        char c = text[i];
        quote = c == '\n' || c == e->separator || c == ' ' || c == '\t' || c == e->quote;
    }
    if (!quote) {
        out.append(text, static_cast<size_t>(length));
        return;
    }
    out.push_back(e->quote);
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const void *q = memchr(p, e->quote, static_cast<size_t>(end - p));
        if (q == nullptr) {
            out.append(p, static_cast<size_t>(end - p));
            break;
        }
        const char *qp = static_cast<const char *>(q);
        out.append(p, static_cast<size_t>(qp - p) + 1);
        out.push_back(e->quote);
        p = qp + 1;
    }
    out.push_back(e->quote);
}

int ExportCsvProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    ExportSwitches sw = {};
    sw.flags = kColumnLabels;
    kezfmt::SelectAll(table, &rowIterSwitch, &columnIterSwitch, &sw.rows, &sw.columns);
    kezfmt::SwitchFree freer{exportSwitches, &sw};
    if (Kez_ParseSwitches(interp, exportSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    int separator = ',';
    int quote = '"';
    if (kezfmt::GetCharSwitch(interp, "-quote", sw.quoteObjPtr, &quote) != TCL_OK ||
        kezfmt::GetCharSwitch(interp, "-separator", sw.separatorObjPtr, &separator) != TCL_OK) {
        return TCL_ERROR;
    }
    kezfmt::TableHold hold(table);
    std::vector<Kez_TableRow *> rows = kezfmt::CollectRows(&sw.rows);
    std::vector<Kez_TableColumn *> cols = kezfmt::CollectColumns(&sw.columns);
    kezfmt::Writer w(interp, "csv record");
    if (!w.Open(sw.fileObjPtr)) {
        return TCL_ERROR;
    }
    ExportState e{&w.Out(), static_cast<char>(separator), static_cast<char>(quote), true};
    return kezfmt::WriteRecords<ExportState, AppendCsvRecord>(table, &w, &e, rows, cols, (sw.flags & kRowLabels) != 0,
                                                             (sw.flags & kColumnLabels) != 0);
}

} // namespace

extern "C" int kez_table_csv_init(Tcl_Interp *interp)
{
    return kezfmt::InitFormat(interp, "kez_datatable_csv", "csv", ImportCsvProc, ExportCsvProc);
}

extern "C" int kez_table_csv_safe_init(Tcl_Interp *interp)
{
    return kez_table_csv_init(interp);
}
