// kezDataTableFmt.h --
//
// Helpers shared by the data-table format units (csv, txt, tree, vector,
// xml) and the datatable command: messages, the "@channel" or file name of -file, a line reader over
// a text or a channel, and a buffered writer that ends an export with the
// text as the result or written to a channel.  Private to src/datatable.

#ifndef KEZ_DATATABLE_FMT_H
#define KEZ_DATATABLE_FMT_H

#include <tcl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kez.h"
#include "kezUtil.h"
#include "kezDataTable.h"
#include "kezSwitch.h"

namespace kezfmt {

inline void SetResult(Tcl_Interp *interp, const std::string &text)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
}

// Keeps the table's headers readable while scripts (traces, notifiers,
// reflected channels) run during an import or export; deleted headers are
// only flagged until the hold ends.
struct TableHold {
    Kez_TableObject *corePtr;
    explicit TableHold(Kez_Table *table) : corePtr(kez_table_hold(table)) {}
    ~TableHold() { kez_table_unhold(corePtr); }
    TableHold(const TableHold &) = delete;
    TableHold &operator=(const TableHold &) = delete;
};

// Releases a switch record (of the switches FLAGS selects) however the
// procedure returns.
struct SwitchFree {
    Kez_SwitchSpec *specs;
    void *record;
    int flags = 0;
    ~SwitchFree() { Kez_FreeSwitches(specs, record, flags); }
};

// A single-byte character switch value: true with *charPtr set when the
// value is not empty; false and untouched when it is empty (the default
// stays).  A value starting with a multi-byte character is refused.
inline int GetCharSwitch(Tcl_Interp *interp, const char *switchName, Tcl_Obj *objPtr, int *charPtr)
{
    if (objPtr == nullptr) {
        return TCL_OK;
    }
    const char *s = Tcl_GetString(objPtr);
    if (s[0] == '\0') {
        return TCL_OK;
    }
    if (static_cast<unsigned char>(s[0]) >= 0x80) {
        SetResult(interp, std::string("bad ") + switchName + " value \"" + s +
                              "\": must be a single-byte character");
        return TCL_ERROR;
    }
    *charPtr = static_cast<unsigned char>(s[0]);
    return TCL_OK;
}

// The channel of a file name: "@name" is an open channel that must have
// MODE (TCL_READABLE or TCL_WRITABLE) and is never closed; any other name
// is opened here.  NULL with a message on failure.
inline Tcl_Channel OpenChannel(Tcl_Interp *interp, const char *fileName, int mode, bool *closePtr)
{
    *closePtr = false;
    if (fileName[0] == '@') {
        int chanMode;
        Tcl_Channel channel = Tcl_GetChannel(interp, fileName + 1, &chanMode);
        if (channel == nullptr) {
            return nullptr;
        }
        if ((chanMode & mode) == 0) {
            SetResult(interp, std::string("channel \"") + fileName + "\" not opened for " +
                                  (mode == TCL_READABLE ? "reading" : "writing"));
            return nullptr;
        }
        return channel;
    }
    Tcl_Channel channel = (mode == TCL_READABLE) ? Kez_OpenFileChannel(interp, fileName, "r", 0)
                                                 : Kez_OpenFileChannel(interp, fileName, "w", 0666);
    if (channel != nullptr) {
        *closePtr = true;
    }
    return channel;
}

// Keeps a script's channel (an "@name" of -file) alive while an import or
// export uses it: a handler of a reflected channel may close it in the
// middle, which then only takes its name away; the release closes it.  A
// channel opened here (OWNED) is out of reach of scripts.
class ChannelHold {
public:
    ChannelHold() = default;
    ChannelHold(Tcl_Channel channel, bool owned) { Hold(channel, owned); }
    ~ChannelHold()
    {
        if (channel_ != nullptr) {
            Tcl_UnregisterChannel(nullptr, channel_);
        }
    }
    ChannelHold(const ChannelHold &) = delete;
    ChannelHold &operator=(const ChannelHold &) = delete;
    void Hold(Tcl_Channel channel, bool owned)
    {
        if (channel != nullptr && !owned && channel_ == nullptr) {
            channel_ = channel;
            Tcl_RegisterChannel(nullptr, channel);
        }
    }

private:
    Tcl_Channel channel_ = nullptr;
};

// True, with the message, when an import is given both -data and -file.
inline bool BothDataAndFile(Tcl_Interp *interp, Tcl_Obj *dataObjPtr, Tcl_Obj *fileObjPtr)
{
    if (dataObjPtr != nullptr && fileObjPtr != nullptr) {
        SetResult(interp, "can't set both -file and -data switches.");
        return true;
    }
    return false;
}

// Hands out the input one line at a time, every line ending in a newline
// (one is added to a last line without it).  A channel is read in large
// blocks; the lines of a block are views into the reader's buffer, valid
// until the next call.
class LineReader {
public:
    LineReader(const char *text, size_t length) : text_(text), length_(length) {}
    explicit LineReader(Tcl_Channel channel) : channel_(channel)
    {
        chunk_ = Tcl_NewObj();
        Tcl_IncrRefCount(chunk_);
    }
    ~LineReader()
    {
        if (chunk_ != nullptr) {
            Tcl_DecrRefCount(chunk_);
        }
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Reads up to N characters ahead (channel) and returns the text known
    // so far, for guessing the separator: nothing is lost, the lines still
    // begin at the start.
    std::string_view Peek(int n)
    {
        if (channel_ == nullptr) {
            return std::string_view(text_, length_ < static_cast<size_t>(n) ? length_ : static_cast<size_t>(n));
        }
        Fill(n);
        return std::string_view(buffer_.data() + pos_, buffer_.size() - pos_);
    }

    // False at the end of the input or after a read error (see Failed).
    bool Next(std::string_view *linePtr)
    {
        if (channel_ == nullptr) {
            return NextOfText(linePtr);
        }
        for (;;) {
            const char *start = buffer_.data() + pos_;
            size_t avail = buffer_.size() - pos_;
            const void *nl = memchr(start, '\n', avail);
            if (nl != nullptr) {
                size_t n = static_cast<size_t>(static_cast<const char *>(nl) - start) + 1;
                *linePtr = std::string_view(start, n);
                pos_ += n;
                return true;
            }
            if (eof_ || failed_) {
                if (avail == 0 || failed_) {
                    return false;
                }
                buffer_.push_back('\n');
                *linePtr = std::string_view(buffer_.data() + pos_, buffer_.size() - pos_);
                pos_ = buffer_.size();
                return true;
            }
            Fill(kBlock);
        }
    }

    bool Failed() const { return failed_; }
    int Errno() const { return errno_; }

private:
    static constexpr int kBlock = 1 << 20;

    bool NextOfText(std::string_view *linePtr)
    {
        if (pos_ >= length_) {
            return false;
        }
        const char *start = text_ + pos_;
        size_t avail = length_ - pos_;
        const void *nl = memchr(start, '\n', avail);
        if (nl != nullptr) {
            size_t n = static_cast<size_t>(static_cast<const char *>(nl) - start) + 1;
            *linePtr = std::string_view(start, n);
            pos_ += n;
            return true;
        }
        last_.assign(start, avail);
        last_.push_back('\n');
        *linePtr = last_;
        pos_ = length_;
        return true;
    }

    // Appends at least N more characters (or up to the end) to the buffer,
    // first dropping the lines already handed out.
    void Fill(int n)
    {
        if (pos_ > 0) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        int got = Tcl_ReadChars(channel_, chunk_, n, 0);
        if (got < 0) {
            errno_ = Tcl_GetErrno();
            failed_ = true;
            return;
        }
        int length;
        const char *bytes = Tcl_GetStringFromObj(chunk_, &length);
        buffer_.append(bytes, static_cast<size_t>(length));
        // A non-blocking channel with nothing yet: the input ends here as
        // far as this import goes.
        if (Tcl_Eof(channel_) || (got == 0 && Tcl_InputBlocked(channel_))) {
            eof_ = true;
        }
    }

    const char *text_ = nullptr;
    size_t length_ = 0;
    Tcl_Channel channel_ = nullptr;
    Tcl_Obj *chunk_ = nullptr;
    std::string buffer_;
    std::string last_;
    size_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    int errno_ = 0;
};

// Feeds the reader's lines to READLINE until the input ends, or -maxrows
// rows are in and the last one is complete.  STATE has the interp, the
// limit (0: none), the rows read and the row in progress (NULL between
// records).
template <typename State, bool (*ReadLine)(State *, std::string_view)>
int ReadLines(State *s, LineReader *reader)
{
    TableHold hold(s->table);
    std::string_view line;
    while (reader->Next(&line)) {
        if (s->maxRows > 0 && s->numRows >= s->maxRows && s->row == nullptr) {
            break;
        }
        if (!ReadLine(s, line)) {
            return TCL_ERROR;
        }
    }
    if (reader->Failed()) {
        SetResult(s->interp, std::string("error reading file: ") + Tcl_ErrnoMsg(reader->Errno()));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Runs READ(reader, fromData) over the -data text, or else over the -file
// channel (DEFAULTNAME when neither is given) with its -encoding, if any;
// a channel opened here is closed after.
template <typename Read>
int ReadInput(Tcl_Interp *interp, Tcl_Obj *dataObjPtr, Tcl_Obj *fileObjPtr, const char *defaultName,
              Tcl_Obj *encodingObjPtr, Read read)
{
    if (dataObjPtr != nullptr) {
        int length;
        const char *text = Tcl_GetStringFromObj(dataObjPtr, &length);
        LineReader reader(text, static_cast<size_t>(length));
        return read(&reader, true);
    }
    const char *fileName = (fileObjPtr != nullptr) ? Tcl_GetString(fileObjPtr) : defaultName;
    bool close;
    Tcl_Channel channel = OpenChannel(interp, fileName, TCL_READABLE, &close);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    ChannelHold channelHold(channel, close);
    int result = TCL_OK;
    if (encodingObjPtr != nullptr &&
        Tcl_SetChannelOption(interp, channel, "-encoding", Tcl_GetString(encodingObjPtr)) != TCL_OK) {
        result = TCL_ERROR;
    }
    if (result == TCL_OK) {
        LineReader reader(channel);
        result = read(&reader, false);
    }
    if (close) {
        Tcl_Close(nullptr, channel);
    }
    return result;
}

// Collects an export's text; with a channel the text goes out in blocks of
// whole lines as the export proceeds, else it becomes the result.
class Writer {
public:
    Writer(Tcl_Interp *interp, const char *what) : interp_(interp), what_(what) {}
    ~Writer()
    {
        if (close_ && channel_ != nullptr) {
            Tcl_Close(nullptr, channel_);
        }
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Opens the -file value, if any; false with a message on failure.
    bool Open(Tcl_Obj *fileObjPtr)
    {
        if (fileObjPtr == nullptr) {
            return true;
        }
        channel_ = OpenChannel(interp_, Tcl_GetString(fileObjPtr), TCL_WRITABLE, &close_);
        hold_.Hold(channel_, close_);
        return channel_ != nullptr;
    }

    std::string &Out() { return out_; }

    // Called at the end of each line.
    bool EndLine()
    {
        out_.push_back('\n');
        if (channel_ != nullptr && out_.size() >= kFlushSize) {
            return Flush();
        }
        return true;
    }

    // Writes what is left and closes a channel opened here; the result is
    // the text, or empty after writing to a channel.
    int Finish()
    {
        if (channel_ == nullptr) {
            // A Tcl string holds at most INT_MAX bytes.
            if (out_.size() > static_cast<size_t>(INT_MAX)) {
                SetResult(interp_, std::string("can't export: the text is too long for a result, use -file"));
                return TCL_ERROR;
            }
            Tcl_SetObjResult(interp_, Tcl_NewStringObj(out_.data(), static_cast<int>(out_.size())));
            return TCL_OK;
        }
        bool ok = Flush();
        if (close_) {
            close_ = false;
            if (Tcl_Close(ok ? interp_ : nullptr, channel_) != TCL_OK && ok) {
                channel_ = nullptr;
                return TCL_ERROR;
            }
            channel_ = nullptr;
        }
        if (!ok) {
            return TCL_ERROR;
        }
        Tcl_ResetResult(interp_);
        return TCL_OK;
    }

private:
    static constexpr size_t kFlushSize = 1 << 16;

    bool Flush()
    {
        if (out_.empty()) {
            return true;
        }
        // One line may outgrow what one call takes: it goes in pieces that
        // end between characters.
        constexpr size_t kPiece = 1 << 30;
        for (size_t pos = 0, n; pos < out_.size(); pos += n) {
            n = std::min(kPiece, out_.size() - pos);
            while (pos + n < out_.size() && n > 1 && (static_cast<unsigned char>(out_[pos + n]) & 0xC0) == 0x80) {
                n--;
            }
            if (Tcl_WriteChars(channel_, out_.data() + pos, static_cast<int>(n)) < 0) {
                SetResult(interp_, std::string("can't write ") + what_ + ": " + Tcl_PosixError(interp_));
                return false;
            }
        }
        out_.clear();
        return true;
    }

    Tcl_Interp *interp_;
    const char *what_;
    Tcl_Channel channel_ = nullptr;
    bool close_ = false;
    ChannelHold hold_;
    std::string out_;
};

// The rows (or columns) an iterator selects, taken before any script runs.
inline std::vector<Kez_TableRow *> CollectRows(Kez_TableIterator *iterPtr)
{
    std::vector<Kez_TableRow *> out;
    for (Kez_TableRow *r = kez_table_first_tagged_row(iterPtr); r != nullptr; r = kez_table_next_tagged_row(iterPtr)) {
        out.push_back(r);
    }
    return out;
}

inline std::vector<Kez_TableColumn *> CollectColumns(Kez_TableIterator *iterPtr)
{
    std::vector<Kez_TableColumn *> out;
    for (Kez_TableColumn *c = kez_table_first_tagged_column(iterPtr); c != nullptr;
         c = kez_table_next_tagged_column(iterPtr)) {
        out.push_back(c);
    }
    return out;
}

// Points the -rows and -columns switches at TABLE and starts both
// selections at every row and column.
inline void SelectAll(Kez_Table *table, Kez_SwitchCustom *rowSwitch, Kez_SwitchCustom *columnSwitch,
                      Kez_TableIterator *rows, Kez_TableIterator *columns)
{
    rowSwitch->clientData = table;
    columnSwitch->clientData = table;
    kez_table_iterate_all_rows(table, rows);
    kez_table_iterate_all_columns(table, columns);
}

// Writes the records of a text export through APPEND (text, length,
// always quote), which puts the separator before all but a line's first
// field: a line of column labels with COLUMNLABELS (led by "*KEZ*" with
// ROWLABELS), then a line per row, led by its label with ROWLABELS.
// Writing to a reflected channel runs scripts that may delete rows and
// columns: those are left out from then on.
template <typename State, void (*Append)(State *, const char *, long, bool)>
int WriteRecords(Kez_Table *table, Writer *w, State *e, const std::vector<Kez_TableRow *> &rows,
                 const std::vector<Kez_TableColumn *> &cols, bool rowLabels, bool columnLabels)
{
    auto label = [e](const char *text) {
        text = (text != nullptr) ? text : "";
        Append(e, text, static_cast<long>(strlen(text)), true);
    };
    if (columnLabels) {
        if (rowLabels) {
            label("*KEZ*");
        }
        for (Kez_TableColumn *c : cols) {
            if (!kez_table_header_deleted(c)) {
                label(c->label);
            }
        }
        e->first = true;
        if (!w->EndLine()) {
            return TCL_ERROR;
        }
    }
    for (Kez_TableRow *r : rows) {
        if (kez_table_header_deleted(r)) {
            continue;
        }
        if (rowLabels) {
            label(r->label);
        }
        for (Kez_TableColumn *c : cols) {
            if (kez_table_header_deleted(c)) {
                continue;
            }
            Kez_TableValue *valuePtr = kez_table_get_value(table, r, c);
            const char *text = kez_table_value_string(valuePtr);
            Append(e, text, text != nullptr ? kez_table_value_length(valuePtr) : 0,
                   c->type == TABLE_COLUMN_TYPE_STRING);
        }
        e->first = true;
        if (!w->EndLine()) {
            return TCL_ERROR;
        }
    }
    return w->Finish();
}

// Registers a data-table format of package PACKAGE, once kez_tcl is there.
inline int InitFormat(Tcl_Interp *interp, const char *package, const char *format, Kez_TableImportProc *importProc,
                      Kez_TableExportProc *exportProc)
{
    if (Tcl_PkgRequire(interp, "kez_tcl", KEZ_VERSION, 1) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, package, KEZ_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    return kez_table_register_format(interp, format, importProc, exportProc);
}

// Makes the column's cell vector when it has none yet, so that storing
// into its cells cannot run out of memory: false (nothing changed) when
// the vector cannot be had.  For imports whose size a file or a tree
// chooses.
bool MakeCells(Kez_Table *table, Kez_TableColumn *colPtr);

struct TagClearBatch;

// Deletes the rows (ISROW) or columns in order, skipping those already
// gone, and clears their tags in one walk where no script can watch.
// Stops deleting when a notifier closes TABLE, which the caller holds.
void DeleteHeaders(Kez_Table *table, const std::vector<Kez_TableHeader *> &headers,
                   bool isRow);

// Whether the column has its cell vector already.
inline bool HasCells(Kez_Table *table, Kez_TableColumn *colPtr)
{
    return table->corePtr->data[colPtr->offset] != nullptr;
}

// Whether NEWVECTORS more columns can have their cells once the table has
// NUMROWS rows (at least its row count): every column with cells is
// charged at the row storage that count gives.  Operations that add
// columns or rows and then write them check it first, so that running out
// changes nothing.  REPLACING charges the table as it is once every row
// and column has been deleted.
bool CellsFit(Kez_Table *table, long newVectors, long numRows, bool replacing = false);

// TCL_ERROR with "can't extend table by N columns: out of memory.".
int CellsError(Tcl_Interp *interp, long numColumns);

// CellsFit, with the message when it fails: the rows' out-of-memory
// message when the cells the table has already cannot take NUMROWS rows,
// else the columns'.
bool ChargeCells(Tcl_Interp *interp, Kez_Table *table, long newVectors, long numRows,
                 bool replacing = false);

// What a streaming import appended, taken back when memory runs out
// part-way so that the table is as it was.  Other failures keep what was
// done before them.  The import holds the table (TableHold) so that the
// headers noted stay readable when a notifier deletes them.
struct ImportAdded {
    Kez_Table *table;
    std::vector<Kez_TableHeader *> rows, columns;
    bool outOfMemory = false;

    explicit ImportAdded(Kez_Table *t) : table(t) {}

    // Makes the column's cells for a store: false, noting the failure
    // with its message, when they cannot be had.
    bool Cells(Tcl_Interp *interp, Kez_TableColumn *colPtr)
    {
        if (HasCells(table, colPtr) || MakeCells(table, colPtr)) {
            return true;
        }
        CellsError(interp, 1);
        outOfMemory = true;
        return false;
    }
    // Notes a failed growth, whose message the table left.
    void GrowthFailed() { outOfMemory = true; }

    // After a failure: takes everything back, newest first, when it was
    // memory; the message stays.  Returns TCL_ERROR.
    int Fail(Tcl_Interp *interp)
    {
        if (!outOfMemory) {
            return TCL_ERROR;
        }
        Tcl_Obj *msg = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(msg);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (table->magic == TABLE_MAGIC && !kez_table_header_deleted(*it)) {
                kez_table_delete_row(table, *it);
            }
        }
        for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
            if (table->magic == TABLE_MAGIC && !kez_table_header_deleted(*it)) {
                kez_table_delete_column(table, *it);
            }
        }
        rows.clear();
        columns.clear();
        Tcl_SetObjResult(interp, msg);
        Tcl_DecrRefCount(msg);
        return TCL_ERROR;
    }
};

} // namespace kezfmt

#endif /* KEZ_DATATABLE_FMT_H */
