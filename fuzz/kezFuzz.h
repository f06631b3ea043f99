// kezFuzz.h --
//
// The interpreter shared by the runs of one fuzz target: created once, with
// Tcl and the toolkit's Tcl half initialised, as a script would have it;
// and the small helpers the targets share.

#ifndef KEZ_FUZZ_H
#define KEZ_FUZZ_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "kez.h"

inline Tcl_Interp *KezFuzzInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (interp == nullptr) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if (Tcl_Init(interp) != TCL_OK || Kez_TclInit(interp) != TCL_OK) {
            fprintf(stderr, "fuzz: can't initialise: %s\n",
                    Tcl_GetStringResult(interp));
            abort();
        }
    }
    return interp;
}

// Arbitrary bytes as the text a script could hold: decoded as UTF-8 the
// way a channel reads a file, so that bytes that are no character become
// characters and a NUL byte Tcl's own form of it.  Tcl's parsers assume
// that form: a list holding a backslash before a broken UTF-8 sequence makes
// Tcl 8.6 write past the element it copies, which no script can cause.
inline Tcl_Obj *KezFuzzText(const char *bytes, size_t size)
{
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8, bytes, (int)size, &ds);
    Tcl_Obj *objPtr = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return objPtr;
}

// Helpers of the targets that drive commands word by word.
namespace kezfuzz {

inline Tcl_Obj *Str(const char *s)
{
    return Tcl_NewStringObj(s, -1);
}

// Runs the command of WORDS at global level, each word as it is (no
// substitution); the words' objects are owned by the command.
inline int Eval(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    for (Tcl_Obj *w : words) {
        Tcl_ListObjAppendElement(nullptr, cmd, w);
    }
    int result = Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    return result;
}

// Writes TEXT as the whole of the file PATH; a fixture that can't be
// written stops the target.
inline void WriteFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        abort();
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Loads the toolkit's Tcl packages (the formats) or stops the target.
inline void InitPackages(Tcl_Interp *interp)
{
    if (Kez_TclPkgsInit(interp) != TCL_OK) {
        fprintf(stderr, "fuzz: can't initialise the formats: %s\n", Tcl_GetStringResult(interp));
        abort();
    }
}

// The files of the XML import targets: a directory of the target's own
// (/tmp/kez-NAME.XXXXXX, removed at exit) holding secret.xml, whose text
// SECRET no import may reach, and the document directory doc, returned,
// holding ent.xml (ENTITY) and self.xml, an entity that names itself.
inline std::string MakeXmlFixture(const char *name, const char *secret, const char *entity)
{
    static std::string topDir;
    std::string tmpl = std::string("/tmp/kez-") + name + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        abort();
    }
    topDir = tmpl;
    std::string docDir = topDir + "/doc";
    mkdir(docDir.c_str(), 0700);
    WriteFile(topDir + "/secret.xml", secret);
    WriteFile(docDir + "/ent.xml", entity);
    WriteFile(docDir + "/self.xml", "<s>&self;</s>");
    atexit([] {
        std::string cmd = "rm -rf '" + topDir + "'";
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "fuzz: can't remove %s\n", topDir.c_str());
        }
    });
    return docDir;
}

// Appends the document DOC to the command CMD: "-file" and the file
// doc.xml of DOCDIR holding it when ASFILE, else "-data" and its text.
inline void AppendDocument(Tcl_Obj *cmd, const std::string &docDir, const std::string &doc, bool asFile)
{
    if (asFile) {
        std::string path = docDir + "/doc.xml";
        WriteFile(path, doc);
        Tcl_ListObjAppendElement(nullptr, cmd, Str("-file"));
        Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(path.data(), static_cast<int>(path.size())));
    } else {
        Tcl_ListObjAppendElement(nullptr, cmd, Str("-data"));
        Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(doc.data(), static_cast<int>(doc.size())));
    }
}

// One input of an XML import target: SETUP runs once; the first byte is
// the switches, the rest the document, imported whole and cut in half.
inline int RunXmlInput(const unsigned char *data, size_t size, void (*setUp)(Tcl_Interp *),
                       void (*importOne)(Tcl_Interp *, unsigned, const std::string &))
{
    Tcl_Interp *interp = KezFuzzInterp();
    static bool ready = false;
    if (!ready) {
        setUp(interp);
        ready = true;
    }
    if (size == 0) {
        return 0;
    }
    unsigned flags = data[0];
    std::string doc(reinterpret_cast<const char *>(data + 1), size - 1);
    importOne(interp, flags, doc);
    if (doc.size() > 1) {
        importOne(interp, flags, doc.substr(0, doc.size() / 2));
    }
    return 0;
}

} // namespace kezfuzz

#endif
