// kezDataTableXml.cpp --
//
// The data-table format "xml" (package kez_datatable_xml, on expat):
// imports any XML document, one row per element, attribute values and
// element texts in columns named after the attributes and elements; exports
// a table as a document of one empty element per row whose attributes are
// the row's label and its cells.
//
// The import creates rows and columns and stores values from inside the
// parser's handlers, where notifiers and traces run scripts; the table is
// held for the whole parse and cached columns that a script deleted are
// made again.  Failures inside the handlers become background errors and
// do not stop the parse.  External entities are read only when asked for
// with -extref, only as files and only from below the document's own
// directory.  The export writes well-formed XML or fails with a message.

#include <expat.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"
#include "kezDataTableFmt.h"
#include "kezHash.h"
#include "kezSwitch.h"
#include "kezXmlPaths.h"

using kezfmt::SetResult;

namespace {

// ---------------------------------------------------------------------
// Import.

constexpr int kAttributes = 0x1;
constexpr int kElements = 0x2;
constexpr int kCdata = 0x4;

constexpr int kReadChunk = 8192;

struct ImportSwitches {
    Tcl_Obj *dataObjPtr;
    int extRef;
    Tcl_Obj *fileObjPtr;
    int noAttrs;
    int noElems;
    int noCdata;
};

Kez_SwitchSpec importSwitches[] = {
    {KEZ_SWITCH_OBJ, "-data", "string", nullptr, offsetof(ImportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-extref", "bool", nullptr, offsetof(ImportSwitches, extRef), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(ImportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-noattrs", "bool", nullptr, offsetof(ImportSwitches, noAttrs), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-noelems", "bool", nullptr, offsetof(ImportSwitches, noElems), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-nocdata", "bool", nullptr, offsetof(ImportSwitches, noCdata), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// One open element.
struct OpenElement {
    Kez_TableColumn *column;    // NULL when elements are off or it failed.
    Tcl_Obj *text;              // Latest text (a reference held), or NULL.
};

struct ImportContext {
    Kez_TableRow *row = nullptr;        // Row of the latest start tag.
    Kez_Table *table;
    Tcl_Interp *interp;
    int flags;
    Kez_HashTable attrColumns;          // Attribute name -> column.
    Kez_HashTable elemColumns;          // Element name -> column.
    Kez_HashTable textCache;            // Text -> shared string object.
    std::vector<OpenElement> stack;
    // Character data arrives in pieces: the pieces of one run go to one
    // text, which ends at the next tag.  The text is stored when its run
    // ends, not at every piece: a run of many references would otherwise
    // copy and store the whole text again for each one.
    bool inText = false;
    bool textPending = false;
    bool extRef = false;
    std::string baseDir;                // Normalised document directory.
    int entityDepth = 0;
    std::string entityError;
    // Running out of memory is no background error: the rest of the
    // document is skipped and what the import made goes again.
    kezfmt::ImportAdded added{nullptr};
    std::string oomMessage;

    ImportContext()
    {
        Kez_InitHashTable(&attrColumns, KEZ_STRING_KEYS);
        Kez_InitHashTable(&elemColumns, KEZ_STRING_KEYS);
        Kez_InitHashTable(&textCache, KEZ_STRING_KEYS);
    }
    ~ImportContext()
    {
        for (OpenElement &e : stack) {
            if (e.text != nullptr) {
                Tcl_DecrRefCount(e.text);
            }
        }
        Kez_HashSearch search;
        for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&textCache, &search); hPtr != nullptr;
             hPtr = Kez_NextHashEntry(&search)) {
            Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr)));
        }
        Kez_DeleteHashTable(&textCache);
        Kez_DeleteHashTable(&attrColumns);
        Kez_DeleteHashTable(&elemColumns);
    }
    ImportContext(const ImportContext &) = delete;
    ImportContext &operator=(const ImportContext &) = delete;
};

void BackgroundError(ImportContext *c)
{
    Tcl_BackgroundError(c->interp);
    Tcl_ResetResult(c->interp);
}

// Makes the column's cells before a store; false when memory ran out.
bool CellsFor(ImportContext *c, Kez_TableColumn *col)
{
    if (c->added.Cells(c->interp, col)) {
        return true;
    }
    c->oomMessage = Tcl_GetStringResult(c->interp);
    return false;
}

// The column this import made for NAME in TABLEPTR, made (even when the
// table has another column of that label) when the name is new or a script
// deleted the one made before.
Kez_TableColumn *ColumnFor(ImportContext *c, Kez_HashTable *tablePtr, const char *name)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, name, &isNew);
    auto *col = static_cast<Kez_TableColumn *>(Kez_GetHashValue(hPtr));
    if (!isNew && col != nullptr && !kez_table_header_deleted(col)) {
        return col;
    }
    Kez_SetHashValue(hPtr, nullptr);
    col = kez_table_create_column(c->interp, c->table, name);
    if (col == nullptr) {
        return nullptr;
    }
    c->added.columns.push_back(col);
    // The notifiers of the creation may have run an import of their own:
    // look the entry up again.
    hPtr = Kez_CreateHashEntry(tablePtr, name, &isNew);
    Kez_SetHashValue(hPtr, col);
    return col;
}

// ColumnFor, but NULL without a message when a notifier deleted the column
// as soon as it was made: nothing is stored in it.  *FAILEDPTR tells the
// two apart.
Kez_TableColumn *LiveColumnFor(ImportContext *c, Kez_HashTable *tablePtr, const char *name, bool *failedPtr)
{
    Kez_TableColumn *col = ColumnFor(c, tablePtr, name);
    *failedPtr = col == nullptr;
    return (col != nullptr && !kez_table_header_deleted(col)) ? col : nullptr;
}

Tcl_Obj *GetStringObj(ImportContext *c, const char *text, int length)
{
    std::string key(text, static_cast<size_t>(length));
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&c->textCache, key.c_str(), &isNew);
    if (isNew) {
        Tcl_Obj *objPtr = Tcl_NewStringObj(text, length);
        Tcl_IncrRefCount(objPtr);
        Kez_SetHashValue(hPtr, objPtr);
    }
    return static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr));
}

// Stores the run of text that has just ended: the latest text of every
// open element, outermost first, into the current row.
void FlushText(ImportContext *c)
{
    if (!c->textPending) {
        return;
    }
    c->textPending = false;
    if (c->row == nullptr || c->added.outOfMemory) {
        return;
    }
    // Scripts run by the stores may open nested imports but never touch
    // this stack; the row may go.
    for (size_t i = 0; i < c->stack.size(); i++) {
        OpenElement &e = c->stack[i];
        if (e.column == nullptr || kez_table_header_deleted(e.column) || kez_table_header_deleted(c->row)) {
            continue;
        }
        if (!CellsFor(c, e.column)) {
            return;
        }
        if (kez_table_set_obj(c->interp, c->table, c->row, e.column, e.text) != TCL_OK) {
            BackgroundError(c);
            return;
        }
    }
}

// FlushText after the parse, keeping the parse's own result.
void FlushTextAtEnd(ImportContext *c)
{
    if (!c->textPending) {
        return;
    }
    Tcl_InterpState state = Tcl_SaveInterpState(c->interp, TCL_OK);
    FlushText(c);
    Tcl_RestoreInterpState(c->interp, state);
}

void XMLCALL StartXmlTag(void *userData, const XML_Char *name, const XML_Char **atts)
{
    auto *c = static_cast<ImportContext *>(userData);
    FlushText(c);
    c->inText = false;
    if (c->added.outOfMemory) {
        if (c->flags & kElements) {
            c->stack.push_back(OpenElement{nullptr, nullptr});  // Its end tag pops it.
        }
        return;
    }
    if (c->flags & kElements) {
        OpenElement e{nullptr, nullptr};
        bool failed;
        e.column = LiveColumnFor(c, &c->elemColumns, name, &failed);
        c->stack.push_back(e);
        if (failed) {
            BackgroundError(c);
            return;
        }
    }
    Kez_TableRow *rows[1];
    if (kez_table_extend_rows(c->interp, c->table, 1, rows) != TCL_OK) {
        c->row = nullptr;
        c->added.GrowthFailed();
        c->oomMessage = Tcl_GetStringResult(c->interp);
        return;
    }
    c->added.rows.push_back(rows[0]);
    c->row = rows[0];
    if ((c->flags & kAttributes) == 0) {
        return;
    }
    for (int i = 0; atts[i] != nullptr; i += 2) {
        bool failed;
        Kez_TableColumn *col = LiveColumnFor(c, &c->attrColumns, atts[i], &failed);
        if (failed) {
            BackgroundError(c);
            return;
        }
        if (c->row == nullptr || kez_table_header_deleted(c->row)) {
            return;
        }
        if (col == nullptr) {
            continue;
        }
        if (!CellsFor(c, col)) {
            return;
        }
        if (kez_table_set_string_rep(c->interp, c->table, c->row, col, atts[i + 1],
                                     static_cast<long>(strlen(atts[i + 1]))) != TCL_OK) {
            BackgroundError(c);
            return;
        }
    }
}

void XMLCALL EndXmlTag(void *userData, const XML_Char *)
{
    auto *c = static_cast<ImportContext *>(userData);
    FlushText(c);
    c->inText = false;
    if (!c->stack.empty()) {
        if (c->stack.back().text != nullptr) {
            Tcl_DecrRefCount(c->stack.back().text);
        }
        c->stack.pop_back();
    }
}

void XMLCALL GetXmlCharacterData(void *userData, const XML_Char *text, int length)
{
    auto *c = static_cast<ImportContext *>(userData);
    if ((c->flags & kCdata) == 0 || c->stack.empty()) {
        return;
    }
    OpenElement &top = c->stack.back();
    if (c->inText && top.text != nullptr) {
        // The run's first piece is the cache's shared object: the text
        // grows in a copy of its own, which only this stack holds until
        // the run ends.
        if (Tcl_IsShared(top.text)) {
            Tcl_Obj *copyPtr = Tcl_DuplicateObj(top.text);
            Tcl_IncrRefCount(copyPtr);
            Tcl_DecrRefCount(top.text);
            top.text = copyPtr;
        }
        Tcl_AppendToObj(top.text, text, length);
    } else {
        Tcl_Obj *objPtr = GetStringObj(c, text, length);
        Tcl_IncrRefCount(objPtr);
        if (top.text != nullptr) {
            Tcl_DecrRefCount(top.text);
        }
        top.text = objPtr;
    }
    c->inText = true;
    c->textPending = true;
}

using kezxml::DirectoryOf;
using kezxml::NormalizedPath;

int ReadXmlFromChannel(ImportContext *c, XML_Parser parser, Tcl_Channel channel, const char *fileName);

int XMLCALL GetXmlExternalEntityRef(XML_Parser parser, const XML_Char *context, const XML_Char *base,
                                    const XML_Char *sysid, const XML_Char *)
{
    auto *c = static_cast<ImportContext *>(XML_GetUserData(parser));
    if (sysid == nullptr) {
        return XML_STATUS_OK;
    }
    if (c->interp != nullptr && Tcl_IsSafe(c->interp)) {
        c->entityError = std::string("can't read external entity \"") + sysid + "\" in a safe interpreter";
        return XML_STATUS_ERROR;
    }
    std::string norm;
    if (!kezxml::EntityFile(sysid, base, c->baseDir, c->entityDepth, &norm, &c->entityError)) {
        return XML_STATUS_ERROR;
    }
    XML_Parser entityParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
    if (entityParser == nullptr) {
        c->entityError = "can't create external entity ref parser";
        return XML_STATUS_ERROR;
    }
    // Never a channel name: the path is opened as a file.
    Tcl_Channel channel = Tcl_OpenFileChannel(nullptr, norm.c_str(), "r", 0);
    int ok = 0;
    if (channel == nullptr) {
        c->entityError = std::string("can't read external entity \"") + sysid + "\": " + Tcl_PosixError(nullptr);
    } else {
        Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
        c->entityDepth++;
        ok = ReadXmlFromChannel(c, entityParser, channel, norm.c_str());
        c->entityDepth--;
        Tcl_Close(nullptr, channel);
        if (!ok && c->entityError.empty()) {
            c->entityError = Tcl_GetStringResult(c->interp);
        }
    }
    XML_ParserFree(entityParser);
    return ok ? XML_STATUS_OK : XML_STATUS_ERROR;
}

void FileParseError(ImportContext *c, XML_Parser parser, const char *fileName)
{
    char line[32];
    snprintf(line, sizeof(line), "%lu", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
    std::string msg = c->entityError + "\n" + fileName + ":" + line + ": error: " +
                      XML_ErrorString(XML_GetErrorCode(parser));
    SetResult(c->interp, msg);
}

// Feeds the channel to the parser; 1 on success, 0 with a message.
int ReadXmlFromChannel(ImportContext *c, XML_Parser parser, Tcl_Channel channel, const char *fileName)
{
    std::vector<char> buf(kReadChunk);
    for (;;) {
        int n = Tcl_Read(channel, buf.data(), kReadChunk);
        if (n < 0) {
            SetResult(c->interp, std::string("\nread error: ") + Tcl_PosixError(c->interp));
            return 0;
        }
        // A non-blocking channel with nothing yet ends the document here.
        int done = Tcl_Eof(channel) || (n == 0 && Tcl_InputBlocked(channel));
        if (XML_Parse(parser, buf.data(), n, done) != XML_STATUS_OK) {
            FileParseError(c, parser, fileName);
            return 0;
        }
        if (done) {
            return 1;
        }
    }
}

void InstallHandlers(ImportContext *c, XML_Parser parser)
{
    XML_SetUserData(parser, c);
    XML_SetElementHandler(parser, StartXmlTag, EndXmlTag);
    XML_SetCharacterDataHandler(parser, GetXmlCharacterData);
}

int ImportXmlData(Tcl_Interp *interp, Kez_Table *table, Tcl_Obj *dataObjPtr, int flags)
{
    // A document given as text is UTF-8 whatever it declares.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        SetResult(interp, "can't create parser");
        return TCL_ERROR;
    }
    ImportContext c;
    c.table = table;
    c.added.table = table;
    c.interp = interp;
    c.flags = flags;
    InstallHandlers(&c, parser);
    int length;
    const char *text = Tcl_GetStringFromObj(dataObjPtr, &length);
    int result = TCL_OK;
    {
        kezfmt::TableHold hold(table);
        bool parsed = XML_Parse(parser, text, length, 1) == XML_STATUS_OK;
        FlushTextAtEnd(&c);
        if (c.added.outOfMemory) {
            SetResult(interp, c.oomMessage);
            result = c.added.Fail(interp);
        } else if (!parsed) {
            char line[32];
            snprintf(line, sizeof(line), "%lu", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "\nparse error at line ", line, ":  ", XML_ErrorString(XML_GetErrorCode(parser)),
                             nullptr);
            result = TCL_ERROR;
        }
    }
    XML_ParserFree(parser);
    if (result == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return result;
}

int ImportXmlFile(Tcl_Interp *interp, Kez_Table *table, Tcl_Obj *fileObjPtr, int flags, bool extRef)
{
    const char *fileName = Tcl_GetString(fileObjPtr);
    bool close;
    Tcl_Channel channel = kezfmt::OpenChannel(interp, fileName, TCL_READABLE, &close);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    kezfmt::ChannelHold channelHold(channel, close);
    if (close) {
        Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        if (close) {
            Tcl_Close(nullptr, channel);
        }
        SetResult(interp, "can't create XML parser");
        return TCL_ERROR;
    }
    ImportContext c;
    c.table = table;
    c.added.table = table;
    c.interp = interp;
    c.flags = flags;
    std::string base = (fileName[0] != '@') ? DirectoryOf(fileName) : ".";
    c.baseDir = NormalizedPath(base);
    XML_SetBase(parser, base.c_str());
    InstallHandlers(&c, parser);
    if (extRef) {
        XML_SetExternalEntityRefHandler(parser, GetXmlExternalEntityRef);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);
    }
    int ok;
    {
        kezfmt::TableHold hold(table);
        ok = ReadXmlFromChannel(&c, parser, channel, fileName);
        FlushTextAtEnd(&c);
        if (c.added.outOfMemory) {
            SetResult(interp, c.oomMessage);
            ok = c.added.Fail(interp) == TCL_OK;
        }
    }
    XML_ParserFree(parser);
    if (close) {
        Tcl_Close(nullptr, channel);
    }
    if (!ok) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int ImportXmlProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    ImportSwitches sw = {};
    kezfmt::SwitchFree freer{importSwitches, &sw};
    if (Kez_ParseSwitches(interp, importSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    if (kezfmt::BothDataAndFile(interp, sw.dataObjPtr, sw.fileObjPtr)) {
        return TCL_ERROR;
    }
    int flags = kAttributes | kElements | kCdata;
    if (sw.noAttrs) {
        flags &= ~kAttributes;
    }
    if (sw.noElems) {
        flags &= ~kElements;
    }
    if (sw.noCdata) {
        flags &= ~kCdata;
    }
    if (flags == 0) {
        SetResult(interp, "can't set both -noelems and -noattrs switches.");
        return TCL_ERROR;
    }
    if (sw.dataObjPtr != nullptr) {
        return ImportXmlData(interp, table, sw.dataObjPtr, flags);
    }
    if (sw.fileObjPtr == nullptr) {
        SetResult(interp, "must set either -file and -data switch.");
        return TCL_ERROR;
    }
    return ImportXmlFile(interp, table, sw.fileObjPtr, flags, sw.extRef != 0);
}

// ---------------------------------------------------------------------
// Export.

struct ExportSwitches {
    Kez_TableIterator columns;
    Tcl_Obj *fileObjPtr;
    Kez_TableIterator rows;
};

Kez_SwitchCustom rowIterSwitch = {kez_table_row_iter_switch_proc, nullptr, kez_table_row_iter_free_proc, nullptr};
Kez_SwitchCustom columnIterSwitch = {kez_table_column_iter_switch_proc, nullptr, kez_table_column_iter_free_proc,
                                     nullptr};

Kez_SwitchSpec exportSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-columns", "columns", nullptr, offsetof(ExportSwitches, columns), 0, 0, &columnIterSwitch},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(ExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-rows", "rows", nullptr, offsetof(ExportSwitches, rows), 0, 0, &rowIterSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

bool NameStartChar(unsigned char c)
{
    return isalpha(c) || c == '_' || c == ':' || c >= 0x80;
}

bool IsXmlName(const char *s)
{
    auto *p = reinterpret_cast<const unsigned char *>(s);
    if (!NameStartChar(*p)) {
        return false;
    }
    // Tcl writes NUL as the two bytes C0 80, which is no XML character.
    for (; *p != '\0'; p++) {
        if (*p == 0xC0 || !(NameStartChar(*p) || isdigit(*p) || *p == '-' || *p == '.')) {
            return false;
        }
    }
    return true;
}

// Appends TEXT escaped for an attribute value; false when it holds a
// character XML cannot carry.  Newlines, tabs and returns are written as
// character references, so that they survive the attribute's reading.
bool XmlPutEscapeString(const char *text, long length, std::string *out)
{
    for (long i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': *out += "&quot;"; break;
        case '&': *out += "&amp;"; break;
        case '\'': *out += "&apos;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '\n': *out += "&#10;"; break;
        case '\t': *out += "&#9;"; break;
        case '\r': *out += "&#13;"; break;
        default:
            if (c < 0x20 || (c == 0xC0 && i + 1 < length && static_cast<unsigned char>(text[i + 1]) == 0x80)) {
                return false;
            }
            out->push_back(static_cast<char>(c));
        }
    }
    return true;
}

// The selected columns' labels must be XML names, distinct from each other
// and from the row's own "name" attribute.
bool CheckLabels(Tcl_Interp *interp, const std::vector<Kez_TableColumn *> &cols)
{
    Kez_HashTable seen;
    Kez_InitHashTable(&seen, KEZ_STRING_KEYS);
    bool ok = true;
    for (Kez_TableColumn *c : cols) {
        const char *label = (c->label != nullptr) ? c->label : "";
        if (!IsXmlName(label)) {
            SetResult(interp, std::string("can't export column \"") + label + "\": its label is not an XML name");
            ok = false;
            break;
        }
        int isNew;
        Kez_CreateHashEntry(&seen, label, &isNew);
        if (!isNew || strcmp(label, "name") == 0) {
            SetResult(interp, std::string("can't export column \"") + label +
                                  "\": a row element has an attribute of that name already");
            ok = false;
            break;
        }
    }
    Kez_DeleteHashTable(&seen);
    return ok;
}

int ExportXmlProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    ExportSwitches sw = {};
    kezfmt::SelectAll(table, &rowIterSwitch, &columnIterSwitch, &sw.rows, &sw.columns);
    kezfmt::SwitchFree freer{exportSwitches, &sw};
    if (Kez_ParseSwitches(interp, exportSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    kezfmt::TableHold hold(table);
    std::vector<Kez_TableRow *> rows = kezfmt::CollectRows(&sw.rows);
    std::vector<Kez_TableColumn *> cols = kezfmt::CollectColumns(&sw.columns);
    if (!CheckLabels(interp, cols)) {
        return TCL_ERROR;
    }
    kezfmt::Writer w(interp, "xml element");
    if (!w.Open(sw.fileObjPtr)) {
        return TCL_ERROR;
    }
    std::string &out = w.Out();
    out += "<root>";
    if (!w.EndLine()) {
        return TCL_ERROR;
    }
    for (Kez_TableRow *r : rows) {
        if (kez_table_header_deleted(r)) {
            continue;
        }
        const char *label = (r->label != nullptr) ? r->label : "";
        out += "  <row name=\"";
        if (!XmlPutEscapeString(label, static_cast<long>(strlen(label)), &out)) {
            SetResult(interp, std::string("can't export row \"") + label + "\": its label holds a control character");
            return TCL_ERROR;
        }
        out += '"';
        for (Kez_TableColumn *c : cols) {
            if (kez_table_header_deleted(c)) {
                continue;
            }
            Kez_TableValue *valuePtr = kez_table_get_value(table, r, c);
            const char *text = kez_table_value_string(valuePtr);
            if (text == nullptr) {
                continue;
            }
            out += ' ';
            out += c->label;
            out += "=\"";
            if (!XmlPutEscapeString(text, kez_table_value_length(valuePtr), &out)) {
                SetResult(interp, std::string("can't export the cell of row \"") + label + "\", column \"" + c->label +
                                      "\": it holds a control character");
                return TCL_ERROR;
            }
            out += '"';
        }
        out += "/>";
        if (!w.EndLine()) {
            return TCL_ERROR;
        }
    }
    out += "</root>";
    if (!w.EndLine()) {
        return TCL_ERROR;
    }
    return w.Finish();
}

} // namespace

extern "C" int kez_table_xml_init(Tcl_Interp *interp)
{
    return kezfmt::InitFormat(interp, "kez_datatable_xml", "xml", ImportXmlProc, ExportXmlProc);
}

extern "C" int kez_table_xml_safe_init(Tcl_Interp *interp)
{
    return kez_table_xml_init(interp);
}
