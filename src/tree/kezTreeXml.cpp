// kezTreeXml.cpp --
//
// The tree format "xml" (package kez_tree_xml): imports an XML document
// into a tree with expat, one node per element labelled with the element
// name, attributes as values, character data, comments and processing
// instructions as child nodes labelled "#cdata", "#comment" and "#pi";
// exports a subtree as well-formed XML.
//
// Tree operations inside the parser's handlers run traces, whose scripts
// may delete the nodes the reader is building on; the reader therefore
// keeps node ids, not pointers, and content whose parent has vanished is
// dropped.  External entities are read only when asked for and only from
// below the document's own directory.

#include "kezTreeCmd.h"

#include "kez.h"
#include "kezHash.h"
#include "kezSwitch.h"
#include "kezTree.h"
#include "kezTreeInt.h"
#include "kezUtil.h"
#include "kezXmlPaths.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reader flags.
constexpr int kTrimWhitespace = 0x1;
constexpr int kConvertCdata = 0x2;
constexpr int kOverwrite = 0x4;
constexpr int kAttributes = 0x8;
// No switch in importSwitches sets this bit by itself; it is reached through -all, since kAllFlags
// holds it.
constexpr int kBaseUri = 0x10;
constexpr int kCdata = 0x20;
constexpr int kComments = 0x40;
constexpr int kDeclaration = 0x80;
// Parse state rather than an option: StartDocTypeProc raises it and EndDocTypeProc lowers it in
// the same flags word the switches filled. CommentProc and ProcessingInstructionProc drop their
// content while it is up.
constexpr int kInDocType = 0x100;
constexpr int kLocations = 0x200;
constexpr int kProcInsts = 0x400;
// Selects the namespace-aware parser with ':' as separator, so names arrive as the namespace URI,
// a colon and the local name. With xmlns:x="urn:k", the element x:a is labelled "urn:k:a"; without
// the flag it keeps the label "x:a".
constexpr int kNamespace = 0x800;
constexpr int kExtRef = 0x1000;

// What -all switches on.  Reading external entities is not among them: it
// opens files the document names and is asked for with -extref alone.
constexpr int kAllFlags = kAttributes | kBaseUri | kCdata | kComments | kDeclaration | kLocations | kProcInsts;

constexpr size_t kReadChunk = 8191;

// Filled by Kez_ParseSwitches through the offsets in importSwitches. The boolean switches and -all
// share the one flags word, each flag switch owning the bit given in its table entry.
struct ImportSwitches {
    Kez_TreeNode *root;
    int flags;
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int all;
};

// The state of one import, handed to the expat handlers as user data. An external entity is read
// by a parser of its own but with this same state, so its elements land under the element that
// refers to it and its failures travel back through entityError.
struct ReaderState {
    Kez_Tree tree;
    int64_t rootId;
    // The stack of open elements. It starts with the import root's id, and StartElementProc and
    // EndElementProc push and pop it in step. The root entry stays at the bottom, so back() is
    // valid in every handler.
    std::vector<int64_t> parents;       // Ids; -1 for content being dropped.
    Tcl_Interp *interp;
    int flags;
    // Each distinct text has one object here, on which the cache holds its own reference until
    // ReleaseCache runs.
    Kez_HashTable stringCache;          // Text -> shared Tcl_Obj.
    // The parser that positions are asked of. ExternalEntityRefProc swaps it while an entity is
    // read, so SetLocation gives lines and columns within the entity's file.
    XML_Parser parser;
    std::string baseDir;                // Normalised; entities stay below it.
    int entityDepth;
    // Expat itself reports just a general failure when an entity handler refuses, so the precise
    // reason is kept here and put in front of expat's text in the final message.
    std::string entityError;
};

int AllSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr, char *record, int offset, int)
{
    int value;
    if (Tcl_GetBooleanFromObj(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    // The offset is that of the flags word, not of a separate field. A false value therefore also
    // clears kAttributes and kCdata, which ImportXmlProc turns on by default, while bits outside
    // kAllFlags, such as kOverwrite or kExtRef, stay as they were.
    int *flagsPtr = reinterpret_cast<int *>(record + offset);
    if (value) {
        *flagsPtr |= kAllFlags;
    } else {
        *flagsPtr &= ~kAllFlags;
    }
    return TCL_OK;
}

Kez_SwitchCustom allSwitch = {AllSwitchProc, nullptr, nullptr, nullptr};
// Shared by the import and the export table. Its clientData is the tree in which the node is
// looked up, so both procs must store their tree here before they parse switches.
Kez_SwitchCustom rootSwitch = {Kez_TreeNodeSwitchProc, nullptr, nullptr, nullptr};

#define KEZ_FLAG_SWITCH(name, bit) \
    {KEZ_SWITCH_BOOLEAN, name, "bool", nullptr, offsetof(ImportSwitches, flags), 0, bit, nullptr}

Kez_SwitchSpec importSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-all", "bool", nullptr, offsetof(ImportSwitches, flags), 0, 0, &allSwitch},
    KEZ_FLAG_SWITCH("-comments", kComments),
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr, offsetof(ImportSwitches, dataObjPtr), 0, 0, nullptr},
    KEZ_FLAG_SWITCH("-declaration", kDeclaration),
    KEZ_FLAG_SWITCH("-extref", kExtRef),
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(ImportSwitches, fileObjPtr), 0, 0, nullptr},
    KEZ_FLAG_SWITCH("-locations", kLocations),
    {KEZ_SWITCH_CUSTOM, "-root", "node", nullptr, offsetof(ImportSwitches, root), 0, 0, &rootSwitch},
    KEZ_FLAG_SWITCH("-attributes", kAttributes),
    KEZ_FLAG_SWITCH("-namespace", kNamespace),
    KEZ_FLAG_SWITCH("-cdata", kCdata),
    KEZ_FLAG_SWITCH("-overwrite", kOverwrite),
    KEZ_FLAG_SWITCH("-processinginstructions", kProcInsts),
    KEZ_FLAG_SWITCH("-trimwhitespace", kTrimWhitespace),
    KEZ_FLAG_SWITCH("-convertcdata", kConvertCdata),
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

void SetResult(Tcl_Interp *interp, const std::string &s)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
}

// A negative id gives null, which lets the -1 of dropped content pass through the same test as a
// node that has since been deleted. Callers must handle null every time, also for an id that was
// good a moment ago.
Kez_TreeNode *NodeById(Kez_Tree tree, int64_t id)
{
    return id < 0 ? nullptr : Kez_Tree_GetNodeFromIndex(tree, static_cast<long>(id));
}

Kez_TreeNode *CurrentParent(ReaderState *s)
{
    return NodeById(s->tree, s->parents.back());
}

// Returns a borrowed object: the cache owns the reference, so a caller must not release it. TEXT
// has to end in a NUL, which holds for expat's attribute values, comments and instruction data but
// not for its character data.
Tcl_Obj *CachedString(ReaderState *s, const char *text)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&s->stringCache, text, &isNew);
    if (isNew) {
        Tcl_Obj *objPtr = Tcl_NewStringObj(text, -1);
        // This reference is the cache's own. Without it, the Incr/Decr pair in SetNodeValue would
        // free the object when the node is gone and leave a dangling pointer in the table.
        Tcl_IncrRefCount(objPtr);
        Kez_SetHashValue(hPtr, objPtr);
    }
    return static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr));
}

void ReleaseCache(ReaderState *s)
{
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&s->stringCache, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        Tcl_DecrRefCount(static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(&s->stringCache);
}

// Sets a value; a failure (another client's private value, a trace) is not
// the document's fault and does not stop the parse.
void SetNodeValue(ReaderState *s, int64_t id, const char *key, Tcl_Obj *objPtr)
{
    Kez_TreeNode *node = NodeById(s->tree, id);
    if (node == nullptr) {
        // Raising and dropping the count frees a newly made object whose count is still zero, and
        // leaves a cached one alone because the cache still holds it. Callers can thus pass either
        // kind and forget about it.
        Tcl_IncrRefCount(objPtr);
        Tcl_DecrRefCount(objPtr);
        return;
    }
    if (Kez_Tree_SetValue(s->interp, s->tree, node, key, objPtr) != TCL_OK) {
        // Clears the error text, so that a tolerated failure does not show up later in the message
        // of the import.
        Tcl_ResetResult(s->interp);
    }
}

void SetLocation(ReaderState *s, int64_t id)
{
    if ((s->flags & kLocations) == 0) {
        return;
    }
    // Expat counts lines from 1 and columns from 0. Each value is set by id because a trace on one
    // may delete the node before the next.
    SetNodeValue(s, id, "#line", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(XML_GetCurrentLineNumber(s->parser))));
    SetNodeValue(s, id, "#column",
                 Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(XML_GetCurrentColumnNumber(s->parser))));
    SetNodeValue(s, id, "#byteindex", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(XML_GetCurrentByteIndex(s->parser))));
}

// Appends a child labelled LABEL to the current parent; -1 when the parent
// is gone.
int64_t AppendChild(ReaderState *s, const char *label)
{
    Kez_TreeNode *parent = CurrentParent(s);
    if (parent == nullptr) {
        return -1;
    }
    // NULL: a create notifier deleted the node at once.
    Kez_TreeNode *node = Kez_Tree_CreateNode(s->tree, parent, label, -1);
    // The id is read at once and the pointer is not handed out, since any later tree operation may
    // run a trace that deletes the node.
    return node == nullptr ? -1 : node->inode;
}

// Finds or creates the node, then sets attributes, location and base URI in that order, and ends
// by pushing the id. Each path pushes exactly one entry, because EndElementProc pops one without
// knowing what became of the element.
void XMLCALL StartElementProc(void *userData, const XML_Char *name, const XML_Char **atts)
{
    auto *s = static_cast<ReaderState *>(userData);
    Kez_TreeNode *parent = CurrentParent(s);
    if (parent == nullptr) {
        // Pushing -1 keeps the stack balanced and makes the whole subtree vanish: each descendant
        // finds a null parent here and pushes -1 as well.
        s->parents.push_back(-1);
        return;
    }
    int64_t parentId = parent->inode;
    int64_t id = -1;
    if (s->flags & kOverwrite) {
        // The search covers nodes made earlier in this same parse as well as those that were in
        // the tree before. A reused child keeps the values that the new attributes do not replace.
        Kez_TreeNode *child = Kez_Tree_FindChild(parent, name);
        if (child != nullptr) {
            id = child->inode;
        }
    }
    if (id < 0) {
        id = AppendChild(s, name);
    }
    if (id >= 0 && (s->flags & kAttributes)) {
        // Expat passes names and values in turn, ended by a null name: for a="1" b="2" the array
        // is a, 1, b, 2, null, and i takes the values 0, 2 and 4.
        for (int i = 0; atts[i] != nullptr; i += 2) {
            SetNodeValue(s, id, atts[i], CachedString(s, atts[i + 1]));
        }
    }
    if (id >= 0) {
        SetLocation(s, id);
    }
    if (id >= 0 && (s->flags & kBaseUri)) {
        const char *base = XML_GetBase(s->parser);
        Kez_TreeKey key = Kez_Tree_GetKey(s->tree, "#baseuri");
        // Climbs from the parent until some node has a "#baseuri", and the first one found settles
        // the matter. If it equals the parser's base nothing is written, so elements from one file
        // do not repeat the value; if it differs, the parent gets the new base. When no ancestor
        // has one, nothing is set.
        for (Kez_TreeNode *n = NodeById(s->tree, parentId); n != nullptr;) {
            // A read trace may delete N: its parent is taken by id after it.
            int64_t upId = (n->parent != nullptr) ? n->parent->inode : -1;
            Tcl_Obj *objPtr;
            if (Kez_Tree_GetValueByKey(nullptr, s->tree, n, key, &objPtr) == TCL_OK) {
                if (base != nullptr && strcmp(Tcl_GetString(objPtr), base) != 0) {
                    SetNodeValue(s, parentId, "#baseuri", Tcl_NewStringObj(base, -1));
                }
                break;
            }
            n = NodeById(s->tree, upId);
        }
    }
    // Pushed even when it is -1 or when a trace has deleted the node since; CurrentParent then
    // returns null for the children and they are dropped.
    s->parents.push_back(id);
}

void XMLCALL EndElementProc(void *userData, const XML_Char *)
{
    auto *s = static_cast<ReaderState *>(userData);
    if (s->parents.size() > 1) {
        s->parents.pop_back();
    }
}

// Expat may deliver one run of text in several calls, for instance at line breaks, at entities or
// at the end of a buffer. Pieces are joined by appending while the parent's last child is a text
// node: "a&amp;b" arrives as "a", "&" and "b" and gives a single node holding "a&b".
void XMLCALL CharacterDataProc(void *userData, const XML_Char *text, int length)
{
    auto *s = static_cast<ReaderState *>(userData);
    Kez_TreeNode *parent = CurrentParent(s);
    if (parent == nullptr) {
        return;
    }
    // Any other child in between starts a new text node. With comments imported, text on both
    // sides of a comment gives two nodes; without them it gives one.
    Kez_TreeNode *last = parent->last;
    if (last != nullptr && last->label != nullptr && strcmp(last->label, "#cdata") == 0) {
        int64_t lastId = last->inode;
        Tcl_Obj *objPtr;
        // The read runs traces, which may delete the text node.
        if (Kez_Tree_GetValue(nullptr, s->tree, last, "#cdata", &objPtr) == TCL_OK &&
            (last = NodeById(s->tree, lastId)) != nullptr) {
            // The copy supplies the final NUL, since expat gives TEXT as a pointer and a length
            // into its own buffer.
            std::string piece(text, length);
            if (Kez_Tree_AppendValue(s->interp, s->tree, last, "#cdata", piece.c_str()) != TCL_OK) {
                Tcl_ResetResult(s->interp);
            }
            return;
        }
    }
    int64_t id = AppendChild(s, "#cdata");
    if (id >= 0) {
        SetNodeValue(s, id, "#cdata", Tcl_NewStringObj(text, length));
        // The location is set just when the node is made, so it marks the start of the run, not
        // the last piece joined to it.
        SetLocation(s, id);
    }
}

void XMLCALL CommentProc(void *userData, const XML_Char *text)
{
    auto *s = static_cast<ReaderState *>(userData);
    if (s->flags & kInDocType) {
        return;
    }
    int64_t id = AppendChild(s, "#comment");
    if (id >= 0) {
        SetNodeValue(s, id, "#comment", CachedString(s, text));
        SetLocation(s, id);
    }
}

void XMLCALL ProcessingInstructionProc(void *userData, const XML_Char *target, const XML_Char *data)
{
    auto *s = static_cast<ReaderState *>(userData);
    if (s->flags & kInDocType) {
        return;
    }
    int64_t id = AppendChild(s, "#pi");
    if (id >= 0) {
        // The target becomes the key and the rest of the instruction its value, which is the shape
        // ExportSpecial reads back. An instruction without data is stored with an empty value.
        SetNodeValue(s, id, target, CachedString(s, data != nullptr ? data : ""));
        SetLocation(s, id);
    }
}

// Expat calls this for the XML declaration and also for the text declaration of an external
// entity, where VERSION is null. The values go to the innermost open node, so those of an entity
// land on the element that refers to it.
void XMLCALL XmlDeclProc(void *userData, const XML_Char *version, const XML_Char *encoding, int standalone)
{
    auto *s = static_cast<ReaderState *>(userData);
    int64_t id = s->parents.back();
    if (version != nullptr) {
        SetNodeValue(s, id, "#version", Tcl_NewStringObj(version, -1));
    }
    if (encoding != nullptr) {
        SetNodeValue(s, id, "#encoding", Tcl_NewStringObj(encoding, -1));
    }
    // Expat gives 1 for "yes", 0 for "no" and -1 when the document does not say.
    SetNodeValue(s, id, "#standalone", Tcl_NewIntObj(standalone));
}

void XMLCALL StartDocTypeProc(void *userData, const XML_Char *, const XML_Char *sysid, const XML_Char *pubid, int)
{
    auto *s = static_cast<ReaderState *>(userData);
    if (pubid != nullptr) {
        SetNodeValue(s, s->rootId, "#publicid", Tcl_NewStringObj(pubid, -1));
    }
    if (sysid != nullptr) {
        SetNodeValue(s, s->rootId, "#systemid", Tcl_NewStringObj(sysid, -1));
    }
    s->flags |= kInDocType;
}

void XMLCALL EndDocTypeProc(void *userData)
{
    static_cast<ReaderState *>(userData)->flags &= ~kInDocType;
}

void XMLCALL NotationProc(void *userData, const XML_Char *name, const XML_Char *base, const XML_Char *sysid,
                          const XML_Char *pubid)
{
    auto *s = static_cast<ReaderState *>(userData);
    int64_t id = s->parents.back();
    if (pubid != nullptr) {
        SetNodeValue(s, id, "#publicid", Tcl_NewStringObj(pubid, -1));
    }
    if (sysid != nullptr) {
        SetNodeValue(s, id, "#systemid", Tcl_NewStringObj(sysid, -1));
    }
    if (base != nullptr) {
        SetNodeValue(s, id, "#baseuri", Tcl_NewStringObj(base, -1));
    }
    if (name != nullptr) {
        SetNodeValue(s, id, "#notation", Tcl_NewStringObj(name, -1));
    }
}

using kezxml::DirectoryOf;
using kezxml::NormalizedPath;

int ReadXmlFromChannel(ReaderState *s, XML_Parser parser, Tcl_Channel channel, const char *fileName);

// Reads one entity with a child parser while the outer parser waits. A zero return,
// XML_STATUS_ERROR, stops the outer parse too, so each refusal first puts its reason in
// entityError. Entities may nest: the call then comes back here with entityDepth one higher.
int XMLCALL ExternalEntityRefProc(XML_Parser parser, const XML_Char *context, const XML_Char *base,
                                  const XML_Char *sysid, const XML_Char *)
{
    auto *s = static_cast<ReaderState *>(XML_GetUserData(parser));
    if (sysid == nullptr) {
        return XML_STATUS_OK;
    }
    if (s->interp != nullptr && Tcl_IsSafe(s->interp)) {
        s->entityError = std::string("can't read external entity \"") + sysid + "\" in a safe interpreter";
        return XML_STATUS_ERROR;
    }
    if (strncmp(sysid, "http:", 5) == 0) {
        s->entityError = std::string("can't handle external entity reference \"") + sysid + "\"";
        return XML_STATUS_ERROR;
    }
    std::string norm;
    // EntityFile gets the document's directory and the current depth, and either fills in the path
    // to open or leaves a reason in entityError.
    if (!kezxml::EntityFile(sysid, base, s->baseDir, s->entityDepth, &norm, &s->entityError)) {
        return XML_STATUS_ERROR;
    }
    // The child parser takes over the handlers and user data of its parent, which is why
    // InstallHandlers is not called for it. It has to be freed on every path from here on.
    XML_Parser entityParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
    if (entityParser == nullptr) {
        s->entityError = "can't create external entity ref parser";
        return XML_STATUS_ERROR;
    }
    // Never a channel name: the path is opened as a file.
    Tcl_Channel channel = Tcl_OpenFileChannel(nullptr, norm.c_str(), "r", 0);
    int ok = 0;
    if (channel == nullptr) {
        s->entityError = std::string("can't read external entity \"") + sysid + "\": " + Tcl_PosixError(nullptr);
    } else {
        // Expat needs the raw bytes to work out the encoding, so Tcl must translate neither
        // characters nor line ends.
        Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
        // Saved and put back around the nested read, so that locations follow the entity's file
        // and then return to the file that refers to it.
        XML_Parser saved = s->parser;
        s->parser = entityParser;
        s->entityDepth++;
        ok = ReadXmlFromChannel(s, entityParser, channel, norm.c_str());
        s->entityDepth--;
        s->parser = saved;
        Tcl_Close(nullptr, channel);
        // An inner failure that set entityError keeps its text. Otherwise the message that
        // ReadXmlFromChannel left in the interpreter is taken over now, because the outer parser's
        // own message is about to replace the result.
        if (!ok && s->entityError.empty()) {
            s->entityError = Tcl_GetStringResult(s->interp);
        }
    }
    XML_ParserFree(entityParser);
    return ok ? XML_STATUS_OK : XML_STATUS_ERROR;
}

void ParseErrorMessage(ReaderState *s, XML_Parser parser, const char *fileName)
{
    std::string msg;
    if (!s->entityError.empty()) {
        msg = s->entityError;
    }
    const char *text = XML_ErrorString(XML_GetErrorCode(parser));
    char line[64], byte[64];
    snprintf(line, sizeof(line), "%lu", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
    snprintf(byte, sizeof(byte), "%ld", static_cast<long>(XML_GetCurrentByteIndex(parser)));
    msg += std::string("\n") + fileName + ":" + line + ": error: " + text;
    msg += std::string("\n") + fileName + ":" + byte + ": error: " + text;
    SetResult(s->interp, msg);
}

// Feeds the channel to the parser; 1 on success, 0 with a message.
int ReadXmlFromChannel(ReaderState *s, XML_Parser parser, Tcl_Channel channel, const char *fileName)
{
    for (;;) {
        // The buffer belongs to the parser, which saves a copy per chunk. It has to be asked for
        // again before each read, as XML_ParseBuffer consumes it.
        void *buf = XML_GetBuffer(parser, static_cast<int>(kReadChunk));
        if (buf == nullptr) {
            ParseErrorMessage(s, parser, fileName);
            return 0;
        }
        int n = Tcl_Read(channel, static_cast<char *>(buf), static_cast<int>(kReadChunk));
        if (n < 0) {
            SetResult(s->interp, std::string("\nread error: ") + Tcl_PosixError(s->interp));
            return 0;
        }
        // Asked after the read, so the last chunk is itself marked as final. An empty file gives n
        // = 0 with done set, and expat then reports that it found no element.
        int done = Tcl_Eof(channel);
        if (XML_ParseBuffer(parser, n, done) != XML_STATUS_OK) {
            ParseErrorMessage(s, parser, fileName);
            return 0;
        }
        if (done) {
            return 1;
        }
        if (n == 0 && Tcl_InputBlocked(channel)) {
            // A non-blocking channel with nothing yet: the document ends
            // here as far as this import goes.
            if (XML_ParseBuffer(parser, 0, 1) != XML_STATUS_OK) {
                ParseErrorMessage(s, parser, fileName);
                return 0;
            }
            return 1;
        }
    }
}

// Installs just the handlers whose flags are set, so unwanted content is skipped by expat and the
// handlers need not test for it. Call it once, on the document's parser and before any input;
// entity parsers inherit the result.
void InstallHandlers(ReaderState *s, XML_Parser parser)
{
    XML_SetUserData(parser, s);
    XML_SetElementHandler(parser, StartElementProc, EndElementProc);
    if (s->flags & kExtRef) {
        XML_SetExternalEntityRefHandler(parser, ExternalEntityRefProc);
        // Lets an external DTD subset and parameter entities go through the same entity handler,
        // unless the document declares standalone="yes".
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);
    }
    if (s->flags & kCdata) {
        XML_SetCharacterDataHandler(parser, CharacterDataProc);
    }
    if (s->flags & kBaseUri) {
        XML_SetNotationDeclHandler(parser, NotationProc);
        XML_SetDoctypeDeclHandler(parser, StartDocTypeProc, EndDocTypeProc);
    }
    if (s->flags & kDeclaration) {
        XML_SetXmlDeclHandler(parser, XmlDeclProc);
    }
    if (s->flags & kProcInsts) {
        XML_SetProcessingInstructionHandler(parser, ProcessingInstructionProc);
    }
    if (s->flags & kComments) {
        XML_SetCommentHandler(parser, CommentProc);
    }
}

// The ids of the subtree of ROOTID in preorder, taken before any change.
std::vector<int64_t> SubtreeIds(Kez_Tree tree, int64_t rootId)
{
    std::vector<int64_t> ids;
    Kez_TreeNode *root = NodeById(tree, rootId);
    for (Kez_TreeNode *n = root; n != nullptr; n = Kez_Tree_NextNode(root, n)) {
        ids.push_back(n->inode);
    }
    return ids;
}

bool IsCdataNode(Kez_TreeNode *node)
{
    return node->label != nullptr && strcmp(node->label, "#cdata") == 0;
}

// Runs after the parse, when each run of text is complete; trimming single pieces in
// CharacterDataProc would eat blanks in the middle of a run. It covers the whole subtree of the
// import root, including text nodes that were there before.
void TrimWhitespace(ReaderState *s)
{
    // Walking a list of ids, not the live tree, lets the loop delete nodes without losing its
    // place; an id whose node has gone is passed over.
    for (int64_t id : SubtreeIds(s->tree, s->rootId)) {
        Kez_TreeNode *node = NodeById(s->tree, id);
        Tcl_Obj *objPtr;
        if (node == nullptr || !IsCdataNode(node) ||
            Kez_Tree_GetValue(nullptr, s->tree, node, "#cdata", &objPtr) != TCL_OK) {
            continue;
        }
        // The read runs traces, which may delete the node.
        node = NodeById(s->tree, id);
        if (node == nullptr) {
            continue;
        }
        int length;
        const char *text = Tcl_GetStringFromObj(objPtr, &length);
        // The kept part is the half-open range from first to last. For "  hi " the length is 5,
        // first stops at 2 and last at 4, so two bytes are kept. For blanks alone both meet at 5
        // and the node is deleted.
        int first = 0, last = length;
        while (first < last && isspace(static_cast<unsigned char>(text[first]))) {
            first++;
        }
        while (last > first && isspace(static_cast<unsigned char>(text[last - 1]))) {
            last--;
        }
        if (first == last) {
            Kez_Tree_DeleteNode(s->tree, node);
        } else if (first > 0 || last < length) {
            SetNodeValue(s, id, "#cdata", Tcl_NewStringObj(text + first, last - first));
        }
    }
}

// Elements holding only text (and no values of their own, so attributes
// are never lost) become a value of their parent.
void ConvertSingleCdata(ReaderState *s)
{
    for (int64_t id : SubtreeIds(s->tree, s->rootId)) {
        Kez_TreeNode *node = NodeById(s->tree, id);
        if (node == nullptr || node->parent == nullptr || node->numChildren != 1 || !IsCdataNode(node->first) ||
            node->numValues != 0) {
            continue;
        }
        Tcl_Obj *objPtr;
        if (Kez_Tree_GetValue(nullptr, s->tree, node->first, "#cdata", &objPtr) != TCL_OK) {
            continue;
        }
        // The read runs traces, which may delete the node or change it.
        node = NodeById(s->tree, id);
        if (node == nullptr || node->parent == nullptr || node->numChildren != 1 || node->numValues != 0) {
            continue;
        }
        Kez_TreeNode *parent = node->parent;
        // An existing value is not overwritten. Of two text-only siblings with the same label, the
        // first becomes the value and the second stays a node.
        if (Kez_Tree_ValueExists(s->tree, parent, node->label)) {
            continue;
        }
        // Deleting the node releases the tree's hold on the text, so a reference is taken first.
        // The label and the parent's id are copied for the same reason: both are read through the
        // node about to go.
        Tcl_IncrRefCount(objPtr);
        int64_t parentId = parent->inode;
        std::string label = node->label;
        Kez_Tree_DeleteNode(s->tree, node);
        SetNodeValue(s, parentId, label.c_str(), objPtr);
        Tcl_DecrRefCount(objPtr);
    }
}

// Parses the switches, builds the reader state, runs the parser over a channel or a text, then
// makes the optional passes over the finished tree. Without -file and -data it succeeds and
// changes nothing.
int ImportXmlProc(Tcl_Interp *interp, Kez_Tree tree, int objc, Tcl_Obj *const *objv)
{
    ImportSwitches sw = {};
    sw.root = tree->root;
    // Attributes and text are imported by default; the remaining kinds of content have to be
    // switched on.
    sw.flags = kAttributes | kCdata;
    rootSwitch.clientData = tree;
    // The first three words belong to the command itself; the switches start after them.
    if (Kez_ParseSwitches(interp, importSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        Kez_FreeSwitches(importSwitches, &sw, 0);
        return TCL_ERROR;
    }
    struct Freer {
        ImportSwitches *sw;
        ~Freer() { Kez_FreeSwitches(importSwitches, sw, 0); }
    } freer{&sw};
    if (sw.fileObjPtr == nullptr && sw.dataObjPtr == nullptr) {
        return TCL_OK;
    }
    if (sw.fileObjPtr != nullptr && sw.dataObjPtr != nullptr) {
        SetResult(interp, "can't set both -file and -data switches.");
        return TCL_ERROR;
    }
    ReaderState s;
    s.tree = tree;
    s.rootId = sw.root->inode;
    s.parents.push_back(s.rootId);
    s.interp = interp;
    s.flags = sw.flags;
    s.parser = nullptr;
    s.entityDepth = 0;
    Kez_InitHashTable(&s.stringCache, KEZ_STRING_KEYS);
    // For a file the parser is created without an encoding, so expat finds it from the byte order
    // mark or the declaration. Text from -data is already a UTF-8 Tcl string, which is why the
    // encoding is forced there.
    bool fromFile = sw.fileObjPtr != nullptr;
    const char *fileName = fromFile ? Tcl_GetString(sw.fileObjPtr) : nullptr;

    // A document given as text is UTF-8 whatever it declares.
    XML_Parser parser = (s.flags & kNamespace) ? XML_ParserCreateNS(fromFile ? nullptr : "UTF-8", ':')
                                               : XML_ParserCreate(fromFile ? nullptr : "UTF-8");
    if (parser == nullptr) {
        ReleaseCache(&s);
        SetResult(interp, fromFile ? "can't create XML parser" : "can't create parser");
        return TCL_ERROR;
    }
    s.parser = parser;
    // A channel name or literal text has no directory, so relative entity names are then resolved
    // against the current one.
    std::string base = fromFile && fileName[0] != '@' ? DirectoryOf(fileName) : ".";
    // The base given to expat stays as written, while this normalised form is the one EntityFile
    // gets to check entity paths against.
    s.baseDir = NormalizedPath(base);
    XML_SetBase(parser, base.c_str());
    if (fromFile && (s.flags & kBaseUri)) {
        SetNodeValue(&s, s.rootId, "#baseuri", Tcl_NewStringObj(base.c_str(), -1));
    }
    InstallHandlers(&s, parser);

    int ok = 1;
    if (fromFile) {
        Tcl_Channel channel;
        bool opened = false;
        // A leading '@' names a channel that is already open. It belongs to the caller, so opened
        // stays false and it is not closed here.
        if (fileName[0] == '@') {
            int mode;
            channel = Tcl_GetChannel(interp, fileName + 1, &mode);
            if (channel != nullptr && (mode & TCL_READABLE) == 0) {
                SetResult(interp, std::string("channel \"") + fileName + "\" not opened for reading");
                channel = nullptr;
            }
        } else {
            channel = Kez_OpenFileChannel(interp, fileName, "r", 0);
            if (channel != nullptr) {
                Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
                opened = true;
            }
        }
        KezTree_ChannelHold channelHold(channel, opened);
        ok = channel != nullptr && ReadXmlFromChannel(&s, parser, channel, fileName);
        if (opened) {
            Tcl_Close(nullptr, channel);
        }
    } else {
        int length;
        const char *text = Tcl_GetStringFromObj(sw.dataObjPtr, &length);
        if (XML_Parse(parser, text, length, 1) != XML_STATUS_OK) {
            std::string msg = s.entityError;
            char line[64];
            snprintf(line, sizeof(line), "%lu", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
            msg += std::string("\nparse error at line ") + line + ":  " + XML_ErrorString(XML_GetErrorCode(parser));
            SetResult(interp, msg);
            ok = 0;
        }
    }
    // Freed before the passes below, so they must not call SetLocation or anything else that asks
    // the parser for its position.
    XML_ParserFree(parser);
    if (ok) {
        // Trimming comes before converting, so that the value moved to the parent is already
        // trimmed: "<name> Ann </name>" ends as name = "Ann". An element holding just blanks loses
        // its text node here and is no longer a candidate.
        if (s.flags & kTrimWhitespace) {
            TrimWhitespace(&s);
        }
        if (fromFile && (s.flags & kConvertCdata)) {
            ConvertSingleCdata(&s);
        }
        Tcl_ResetResult(interp);
    }
    ReleaseCache(&s);
    return ok ? TCL_OK : TCL_ERROR;
}

// ---------------------------------------------------------------------
// Export.

struct ExportSwitches {
    Tcl_Obj *dataObjPtr;
    int declaration;
    Tcl_Obj *fileObjPtr;
    int hideRoot;
    int indent;
    Kez_TreeNode *root;
};

Kez_SwitchSpec exportSwitches[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr, offsetof(ExportSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-declaration", "bool", nullptr, offsetof(ExportSwitches, declaration), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(ExportSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-hideroot", "bool", nullptr, offsetof(ExportSwitches, hideRoot), 0, 0, nullptr},
    {KEZ_SWITCH_INT_POS, "-indent", "number", nullptr, offsetof(ExportSwitches, indent), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-root", "node", nullptr, offsetof(ExportSwitches, root), 0, 0, &rootSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

constexpr size_t kFlushSize = 65536;

// The state of one export. With a channel, out is a buffer that Flush empties now and then;
// without one it collects the entire text, which becomes the command's result.
struct ExportState {
    Tcl_Interp *interp;
    Kez_Tree tree;
    Tcl_Channel channel;
    std::string out;
    // True after an end tag, comment or processing instruction, false after a start tag.
    // ExportTree reads it to choose whether an end tag gets a line of its own.
    bool lastWasEnd;
    int indent;
    // Tells a lack of room or a failed write, whose message is already set, from a character XML
    // cannot carry, for which the caller of PutEscaped writes the message.
    bool failed;
};

bool NameStartChar(unsigned char c)
{
    // Bytes from 0x80 up are accepted without decoding, so names with letters outside ASCII pass
    // in their UTF-8 form.
    return isalpha(c) || c == '_' || c == ':' || c >= 0x80;
}

bool IsXmlName(const char *s)
{
    auto *p = reinterpret_cast<const unsigned char *>(s);
    // The empty string fails here because its NUL is no start character. Digits, '-' and '.' are
    // accepted after the first byte: "a1" passes and "1a" does not.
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

bool Flush(ExportState *e)
{
    if (e->channel == nullptr || e->out.empty()) {
        return true;
    }
    // In slices that an int can count, whatever one value expands to.
    constexpr size_t kSlice = size_t(1) << 30;
    for (size_t at = 0; at < e->out.size(); at += kSlice) {
        int n = static_cast<int>(std::min(kSlice, e->out.size() - at));
        if (Tcl_WriteChars(e->channel, e->out.data() + at, n) < 0) {
            SetResult(e->interp, std::string("can't write xml element: ") + Tcl_PosixError(e->interp));
            return false;
        }
    }
    e->out.clear();
    return true;
}

bool Fail(ExportState *e, const std::string &msg)
{
    SetResult(e->interp, msg);
    return false;
}

constexpr char kTooLarge[] = "can't export: the text is too large for a Tcl value; use -file";

// Makes room for MORE bytes of output: text bound for a channel is written
// out first once it is large; text kept in memory fails when it would
// pass what a Tcl value holds.
bool Room(ExportState *e, size_t more)
{
    if (e->channel != nullptr) {
        // The limit is 16 times 65536, or 1048576 bytes. After a successful flush the buffer is
        // empty, so the request is granted without another test.
        if (e->out.size() + more <= 16 * kFlushSize || Flush(e)) {
            return true;
        }
        e->failed = true;
        return false;
    }
    if (e->out.size() + more > std::min<size_t>(kezTreeTextMax, INT_MAX)) {
        e->failed = true;
        return Fail(e, kTooLarge);
    }
    return true;
}

// Appends TEXT escaped for character data or (ATTR) an attribute value;
// false when it holds a character XML cannot carry, or (with e->failed set)
// when the output has no room for it.
bool PutEscaped(ExportState *e, const char *text, int length, bool attr)
{
    // Counts the length before escaping. Text may grow up to sixfold, as '"' becomes "&quot;",
    // hence the repeated check each 65536 bytes in the loop; between two checks at most 393216
    // bytes are added.
    if (!Room(e, static_cast<size_t>(length))) {
        return false;
    }
    for (int i = 0; i < length; i++) {
        // An escaped value may grow sixfold: check the room as it goes.
        if ((i & 0xFFFF) == 0xFFFF && !Room(e, 0)) {
            return false;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': e->out += "&quot;"; break;
        case '&': e->out += "&amp;"; break;
        case '\'': e->out += "&apos;"; break;
        case '<': e->out += "&lt;"; break;
        case '>': e->out += "&gt;"; break;
        // A parser turns a raw line feed or tab in an attribute value into a space, so there they
        // go out as character references. In text they survive as they are.
        case '\n': e->out += attr ? "&#10;" : "\n"; break;
        case '\t': e->out += attr ? "&#9;" : "\t"; break;
        // Escaped in text as well, because a parser reads a raw carriage return as a line feed.
        case '\r': e->out += "&#13;"; break;
        default:
            if (c < 0x20 || (c == 0xC0 && i + 1 < length && static_cast<unsigned char>(text[i + 1]) == 0x80)) {
                return false;
            }
            e->out += static_cast<char>(c);
        }
    }
    return true;
}

// Starts a line indented for LEVEL; a wide indent goes out in slices.
bool NewLine(ExportState *e, int64_t level)
{
    // A hidden root can have a level below zero, which counts as no indent. With an indent of 2,
    // level 3 gives six blanks.
    size_t pad = (level > 0) ? static_cast<size_t>(level) * static_cast<size_t>(e->indent) : 0;
    if (!Room(e, pad + 1)) {
        return false;
    }
    e->out += '\n';
    while (pad > 0) {
        size_t n = std::min(pad, kFlushSize);
        if (!Room(e, n)) {
            return false;
        }
        e->out.append(n, ' ');
        pad -= n;
    }
    return true;
}

bool IsLabelled(Kez_TreeNode *node, const char *label)
{
    return node->label != nullptr && strcmp(node->label, label) == 0;
}

// Writes a comment or processing-instruction node as what it stands for.
bool ExportSpecial(ExportState *e, Kez_TreeNode *node, int64_t level)
{
    Kez_Tree tree = e->tree;
    if (IsLabelled(node, "#comment")) {
        Tcl_Obj *objPtr;
        if (Kez_Tree_GetValue(nullptr, tree, node, "#comment", &objPtr) != TCL_OK) {
            // An unreadable comment is left out and the export goes on; false is kept for errors
            // that must stop it.
            return true;
        }
        int length;
        const char *text = Tcl_GetStringFromObj(objPtr, &length);
        // XML forbids "--" inside a comment, and a final '-' would run into the closing mark and
        // give "--->".
        if (strstr(text, "--") != nullptr || (length > 0 && text[length - 1] == '-')) {
            return Fail(e, std::string("can't export comment \"") + text + "\": it holds \"--\" or ends in \"-\"");
        }
        if (!NewLine(e, level)) {
            return false;
        }
        e->out += "<!--";
        e->out.append(text, length);
        e->out += "-->";
        e->lastWasEnd = true;
        return true;
    }
    Kez_TreeKeyCursor cursor;
    // Each key that does not start with '#' is written as one instruction with the key as its
    // target, so a node with two such keys gives two instructions.
    for (Kez_TreeKey key = Kez_Tree_FirstKey(tree, node, &cursor); key != nullptr;
         key = Kez_Tree_NextKey(tree, &cursor)) {
        if (key[0] == '#') {
            continue;
        }
        Tcl_Obj *objPtr;
        if (Kez_Tree_GetValueByKey(nullptr, tree, node, key, &objPtr) != TCL_OK) {
            continue;
        }
        const char *data = Tcl_GetString(objPtr);
        // A "?>" in the data would end the instruction early and turn the rest into text.
        if (!IsXmlName(key) || strncasecmp(key, "xml", 3) == 0 || strstr(data, "?>") != nullptr) {
            return Fail(e, std::string("can't export processing instruction \"") + key + "\"");
        }
        if (!NewLine(e, level)) {
            return false;
        }
        e->out += "<?";
        e->out += key;
        if (data[0] != '\0') {
            e->out += ' ';
            e->out += data;
        }
        e->out += "?>";
        e->lastWasEnd = true;
    }
    return true;
}

// Writes the start tag of NODE with its values as attributes.
bool ExportStartTag(ExportState *e, Kez_TreeNode *node, const char *label, int64_t level)
{
    if (!IsXmlName(label)) {
        return Fail(e, std::string("can't export label \"") + label + "\": not an XML name");
    }
    if (!NewLine(e, level)) {
        return false;
    }
    e->out += '<';
    e->out += label;
    Kez_Tree tree = e->tree;
    int64_t id = node->inode;
    Kez_TreeKeyCursor cursor;
    for (Kez_TreeKey key = Kez_Tree_FirstKey(tree, node, &cursor); key != nullptr;
         key = Kez_Tree_NextKey(tree, &cursor)) {
        // Keys the import reserved for locations, the declaration and the
        // document type stand for nothing in the element itself.
        if (key[0] == '#') {
            continue;
        }
        if (!IsXmlName(key)) {
            return Fail(e, std::string("can't export key \"") + key + "\": not an XML name");
        }
        Tcl_Obj *objPtr;
        if (Kez_Tree_GetValueByKey(e->interp, tree, node, key, &objPtr) != TCL_OK) {
            return false;
        }
        int length;
        const char *text = Tcl_GetStringFromObj(objPtr, &length);
        e->out += ' ';
        e->out += key;
        e->out += "=\"";
        if (!PutEscaped(e, text, length, true)) {
            return e->failed ? false : Fail(e, std::string("can't export key \"") + key + "\": its value holds a control character");
        }
        e->out += '"';
        // A read trace may have deleted the node.
        node = Kez_Tree_GetNodeFromIndex(tree, static_cast<long>(id));
        if (node == nullptr) {
            return Fail(e, "can't export: a node was deleted during the export");
        }
    }
    e->out += '>';
    return true;
}

// Exports the subtree of ROOT without recursion, so that deep trees cannot
// exhaust the stack.
bool ExportTree(ExportState *e, Kez_TreeNode *root, bool showRoot)
{
    struct Frame {
        int64_t id;
        // Copied because a trace may delete or relabel the node while its children are written,
        // and the end tag must still match the start tag.
        std::string label;      // The label written in the end tag.
        int64_t level;
        // Ids recorded when the element is entered. Children added later are not exported, and
        // those deleted meanwhile are passed over.
        std::vector<int64_t> children;
        size_t next;
    };
    Kez_Tree tree = e->tree;
    int s = showRoot ? 1 : 0;
    std::vector<Frame> stack;
    int64_t rootId = root->inode;
    auto enter = [&](Kez_TreeNode *node) -> bool {
        int64_t id = node->inode;
        // Hiding the root moves everything one level to the left: a node of depth 3 is at level 3
        // when the root is shown and at level 2 when it is not.
        int64_t level = node->depth - 1 + s;
        // Text, comments and instructions are written at once and push no frame. If the root
        // itself is such a node, the loop below has nothing to do.
        if (IsCdataNode(node)) {
            Tcl_Obj *objPtr;
            if (Kez_Tree_GetValue(e->interp, tree, node, "#cdata", &objPtr) != TCL_OK) {
                return false;
            }
            int length;
            const char *text = Tcl_GetStringFromObj(objPtr, &length);
            if (!PutEscaped(e, text, length, false)) {
                return e->failed ? false : Fail(e, "can't export text: it holds a control character");
            }
            return true;
        }
        if (IsLabelled(node, "#comment") || IsLabelled(node, "#pi")) {
            return ExportSpecial(e, node, level);
        }
        // Keeps the buffer small when the output goes to a channel; without one, Flush returns
        // true and leaves the text in place.
        if (e->out.size() > kFlushSize && !Flush(e)) {
            return false;
        }
        // Reset at each start tag, so an element that is empty or holds just text is closed on the
        // same line.
        e->lastWasEnd = false;
        bool hidden = node == root && !showRoot;
        const char *label = node->label != nullptr ? node->label : "";
        // A start tag needs a name, so a root without a label is written as "root". Any other node
        // with an empty label makes ExportStartTag fail.
        if (node == root && label[0] == '\0') {
            label = "root";
        }
        if (!hidden && !ExportStartTag(e, node, label, level)) {
            return false;
        }
        node = Kez_Tree_GetNodeFromIndex(tree, static_cast<long>(id));
        if (node == nullptr) {
            return Fail(e, "can't export: a node was deleted during the export");
        }
        Frame f{node->inode, label, level, {}, 0};
        for (Kez_TreeNode *c = node->first; c != nullptr; c = c->next) {
            f.children.push_back(c->inode);
        }
        stack.push_back(std::move(f));
        return true;
    };
    if (!enter(root)) {
        return false;
    }
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next < f.children.size()) {
            // The index is advanced before enter runs. Since enter may push a frame and so move
            // the vector's storage, f must not be used after that call; the loop takes it afresh
            // each time round.
            Kez_TreeNode *child = Kez_Tree_GetNodeFromIndex(tree, static_cast<long>(f.children[f.next++]));
            if (child != nullptr && !enter(child)) {
                return false;
            }
            continue;
        }
        bool isRoot = f.id == rootId && stack.size() == 1;
        bool hidden = isRoot && !showRoot;
        // After a child's end tag, this one goes on a new line at the level of its own start tag.
        // After text alone nothing is inserted, as added blanks would become part of the content.
        if (e->lastWasEnd && !hidden && !NewLine(e, f.level)) {
            return false;
        }
        e->lastWasEnd = true;
        if (!isRoot) {
            e->out += "</" + f.label + ">";
        } else if (showRoot) {
            e->out += "</" + f.label + ">\n";
        } else {
            e->out += "\n";
        }
        stack.pop_back();
    }
    return true;
}

int ExportXmlProc(Tcl_Interp *interp, Kez_Tree tree, int objc, Tcl_Obj *const *objv)
{
    ExportSwitches sw = {};
    sw.indent = 1;
    sw.root = tree->root;
    rootSwitch.clientData = tree;
    int n = Kez_ParseSwitches(interp, exportSwitches, objc - 3, objv + 3, &sw, 0);
    struct Freer {
        ExportSwitches *sw;
        ~Freer() { Kez_FreeSwitches(exportSwitches, sw, 0); }
    } freer{&sw};
    if (n < 0) {
        return TCL_ERROR;
    }
    // Buffering starts with no channel set; it is filled in below when -file is given, and that
    // choice decides how Flush and Room behave.
    ExportState e{interp, tree, nullptr, std::string(), false, sw.indent, false};
    bool opened = false;
    if (sw.fileObjPtr != nullptr) {
        const char *fileName = Tcl_GetString(sw.fileObjPtr);
        if (fileName[0] == '@') {
            int mode;
            e.channel = Tcl_GetChannel(interp, fileName + 1, &mode);
            if (e.channel == nullptr) {
                return TCL_ERROR;
            }
            if ((mode & TCL_WRITABLE) == 0) {
                SetResult(interp, std::string("channel \"") + fileName + "\" not opened for writing");
                return TCL_ERROR;
            }
        } else {
            e.channel = Kez_OpenFileChannel(interp, fileName, "w", 0666);
            if (e.channel == nullptr) {
                return TCL_ERROR;
            }
            Tcl_SetChannelOption(nullptr, e.channel, "-encoding", "utf-8");
            opened = true;
        }
    }
    KezTree_ChannelHold channelHold(e.channel, opened);
    if (sw.declaration) {
        // No line end is needed here, as the first start tag brings its own through NewLine.
        e.out += "<?xml version='1.0' encoding='utf-8'?>";
    }
    // The last Flush writes what the flushes along the way left in the buffer. It is skipped when
    // the export has failed.
    bool ok = ExportTree(&e, sw.root, !sw.hideRoot) && Flush(&e);
    if (opened) {
        // Closing can fail too, since Tcl may write its buffered output just then. The interpreter
        // is passed only after a good export; otherwise the close could replace the message that
        // explains the first failure.
        if (Tcl_Close(ok ? interp : nullptr, e.channel) != TCL_OK && ok) {
            return TCL_ERROR;
        }
    }
    if (!ok) {
        return TCL_ERROR;
    }
    if (e.channel == nullptr) {
        // Room limits the text as it grows, but short additions such as tags and the last escapes
        // come after its checks, so the total is measured once more before it becomes a Tcl value.
        if (e.out.size() > std::min<size_t>(kezTreeTextMax, INT_MAX)) {
            SetResult(interp, kTooLarge);
            return TCL_ERROR;
        }
        SetResult(interp, e.out);
    } else {
        Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

} // namespace

extern "C" int Kez_TreeXmlInit(Tcl_Interp *interp)
{
    // The final 1 asks for exactly this version, so the format is not loaded into an interpreter
    // with a different kez_tcl.
    if (Tcl_PkgRequire(interp, "kez_tcl", KEZ_VERSION, 1) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "kez_tree_xml", KEZ_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_Tree_RegisterFormat(interp, "xml", ImportXmlProc, ExportXmlProc);
}

extern "C" int Kez_TreeXmlSafeInit(Tcl_Interp *interp)
{
    // Registers the same import and export for a safe interpreter. The refusal of external
    // entities there is made at run time, by the Tcl_IsSafe test in ExternalEntityRefProc.
    return Kez_TreeXmlInit(interp);
}
