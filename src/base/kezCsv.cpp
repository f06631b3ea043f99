// kezCsv.cpp --
//
// The csv command: splits comma-separated text (a file, an open channel or
// a string) into a Tcl list of records, each a list of field strings.  The
// parser never fails: any text gives some list; only reading can.

#include <cstring>
#include <string>

#include "kez.h"
#include "kezUtil.h"
#include "kezFileCmd.h"

namespace {

// Channels are read in pieces of this many characters.
constexpr int readChunk = 8191;

// The white space that a field's end loses: that of isspace in the C
// locale, so that a carriage return of CRLF text goes too.
inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
}

// Parser state, fed one piece of text at a time.  A quote inside quotes is
// held until the next character shows whether it is doubled, so pieces can
// be cut anywhere.
class CsvParser {
  public:
    CsvParser() : result_(Tcl_NewListObj(0, nullptr)) {}
    CsvParser(const CsvParser &) = delete;
    CsvParser &operator=(const CsvParser &) = delete;
    ~CsvParser()
    {
        if (record_ != nullptr) {
            Tcl_DecrRefCount(record_);
        }
        if (result_ != nullptr) {
            Tcl_DecrRefCount(result_);
        }
    }

    void Feed(const char *text, size_t length)
    {
        for (size_t i = 0; i < length; i++) {
            Char(text[i]);
        }
    }

    // Ends the input and hands over the list of records.
    Tcl_Obj *Finish();

  private:
    void Char(char c);
    void EndField(char c);
    void AppendField();
    void ClearField()
    {
        field_.clear();
        inQuotes_ = quoted_ = backslashed_ = pendingQuote_ = false;
    }
    void TrimTrailingSpace()
    {
        size_t n = field_.size();
        while (n > 0 && IsSpace(field_[n - 1])) {
            n--;
        }
        field_.resize(n);
    }

    std::string field_;
    bool inQuotes_ = false;
    bool quoted_ = false;       // The field began with a quote.
    bool backslashed_ = false;  // The field began with a backslash.
    bool pendingQuote_ = false; // A quote inside quotes, not yet resolved.
    Tcl_Obj *record_ = nullptr; // Record being collected (referenced).
    Tcl_Obj *result_;           // List of records, unreferenced until
                                // handed over; freed by the destructor.
};

void CsvParser::Char(char c)
{
    if (pendingQuote_) {
        pendingQuote_ = false;
        if (c == '"') {
            field_ += '"'; // A doubled quote stands for one.
            return;
        }
        inQuotes_ = false; // The single quote closed the quoting.
    }
    switch (c) {
    case '"':
        if (inQuotes_) {
            pendingQuote_ = true;
        } else if (field_.empty()) {
            inQuotes_ = quoted_ = true;
        } else {
            field_ += c;
        }
        break;
    case ' ':
    case '\t':
        if (inQuotes_ || !field_.empty() || backslashed_) {
            field_ += c;
        }
        break;
    case '\\':
        if (field_.empty()) {
            backslashed_ = true;
        }
        field_ += c;
        break;
    case ',':
    case '\n':
        if (inQuotes_) {
            field_ += c;
        } else {
            EndField(c);
        }
        break;
    default:
        field_ += c;
        break;
    }
}

void CsvParser::AppendField()
{
    if (record_ == nullptr) {
        record_ = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(record_);
    }
    Tcl_ListObjAppendElement(
        nullptr, record_,
        Tcl_NewStringObj(field_.data(), static_cast<int>(field_.size())));
}

void CsvParser::EndField(char c)
{
    if (backslashed_ && c == ',' && field_.back() != '\\') {
        field_ += c;
        return;
    }
    if (!quoted_ && !backslashed_) {
        TrimTrailingSpace();
    }
    // An empty first field ended by a line break is a blank line.
    if (!(c == '\n' && record_ == nullptr && field_.empty())) {
        AppendField();
    }
    if (c == '\n' && record_ != nullptr) {
        Tcl_ListObjAppendElement(nullptr, result_, record_);
        Tcl_DecrRefCount(record_);
        record_ = nullptr;
    }
    ClearField();
}

Tcl_Obj *CsvParser::Finish()
{
    if (!field_.empty()) {
        TrimTrailingSpace();
        if (!field_.empty()) {
            AppendField();
        }
    }
    ClearField();
    if (record_ != nullptr) {
        Tcl_ListObjAppendElement(nullptr, result_, record_);
        Tcl_DecrRefCount(record_);
        record_ = nullptr;
    }
    Tcl_Obj *resultPtr = result_;
    result_ = nullptr;
    return resultPtr;
}

int FeedCsv(void *data, Tcl_Obj *pieceObj)
{
    int length;
    const char *text = Tcl_GetStringFromObj(pieceObj, &length);
    static_cast<CsvParser *>(data)->Feed(text, static_cast<size_t>(length));
    return TCL_OK;
}

// Reads CHAN to its end with its own translation and encoding; NAME is for
// the message of a read error.
int FeedChannel(Tcl_Interp *interp, CsvParser &parser, Tcl_Channel chan,
                const char *name)
{
    return KezReadChannel(interp, chan, name, "error reading \"%s\": %s",
                          readChunk, FeedCsv, &parser);
}

int FeedFile(Tcl_Interp *interp, CsvParser &parser, const char *name)
{
    Tcl_Channel chan;
    if (KezGetReadChannel(interp, name, &chan) != TCL_OK) {
        return TCL_ERROR;
    }
    if (chan != nullptr) {
        return FeedChannel(interp, parser, chan, name + 1);
    }
    chan = Kez_OpenFileChannel(interp, name, "r", 0);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    int result = FeedChannel(interp, parser, chan, name);
    Tcl_Close(nullptr, chan);
    return result;
}

} // namespace

// csv fileName | csv -data string
int KezCsvWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                int first, const char *opName)
{
    int numWords = objc - first;
    CsvParser parser;
    if (numWords == 1) {
        if (FeedFile(interp, parser, Tcl_GetString(objv[first])) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (numWords == 2 && strcmp(Tcl_GetString(objv[first]), "-data") ==
                                    0) {
        int length;
        const char *text = Tcl_GetStringFromObj(objv[first + 1], &length);
        parser.Feed(text, static_cast<size_t>(length));
    } else {
        KezWrongArgs(interp, objv[0], opName,
                     " ?fileName? ?-data dataString?");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, parser.Finish());
    return TCL_OK;
}

static int CsvCmd(ClientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[])
{
    return KezCsvWords(interp, objc, objv, 1, nullptr);
}

// Registers ::kez::csv.
extern "C" int Kez_CsvCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"csv", CsvCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
