// tvPdbToVtk.cpp --
//
// Talvenor::PdbToVtk: a Protein Data Bank text turned into a VTK legacy
// POLYDATA text, one point per atom with its atomic number and one line cell
// per bond, the bonds taken from CONECT records, from covalent radii, or
// both.  The distance rule looks only at atoms of neighbouring cells of a
// grid, and adds its bonds in the order a loop over all pairs would.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "tvGui.h"

namespace {

// Parses the text in a single pass, then writes the output from what the pass collected. The
// command handler turns its options into these flags and gives a short-lived Converter the text;
// Run sends atom records to Atom and, if asked, CONECT records to Conect. Atoms are found by
// serial number while parsing, but bonds and output use their zero-based order of arrival. Both
// sources of bonds meet in AddBond, which drops repeats. The distance search has to wait until the
// last atom is read, and the first bad record ends the conversion with an error in the
// interpreter.
enum { BONDS_CONECT = 1, BONDS_AUTO = 2 };

struct Element {
    const char *symbol;
    float radius;
};

// Covalent radii in angstrom, indexed by atomic number; row 0 is the
// placeholder of an unknown element.
const Element elements[] = {
    {"X", 0.1f},   {"H", 0.32f},  {"He", 0.93f}, {"Li", 1.23f}, {"Be", 0.9f},  {"B", 0.82f},
    {"C", 0.77f},  {"N", 0.75f},  {"O", 0.73f},  {"F", 0.72f},  {"Ne", 0.71f}, {"Na", 1.54f},
    {"Mg", 1.36f}, {"Al", 1.18f}, {"Si", 1.11f}, {"P", 1.06f},  {"S", 1.02f},  {"Cl", 0.99f},
    {"Ar", 0.98f}, {"K", 2.03f},  {"Ca", 1.74f}, {"Sc", 1.44f}, {"Ti", 1.32f}, {"V", 1.22f},
    {"Cr", 1.18f}, {"Mn", 1.17f}, {"Fe", 1.17f}, {"Co", 1.16f}, {"Ni", 1.15f}, {"Cu", 1.17f},
    {"Zn", 1.25f}, {"Ga", 1.26f}, {"Ge", 1.22f}, {"As", 1.2f},  {"Se", 1.16f}, {"Br", 1.14f},
    {"Kr", 1.12f}, {"Rb", 2.16f}, {"Sr", 1.91f}, {"Y", 1.62f},  {"Zr", 1.45f}, {"Nb", 1.34f},
    {"Mo", 1.3f},  {"Tc", 1.27f}, {"Ru", 1.25f}, {"Rh", 1.25f}, {"Pd", 1.28f}, {"Ag", 1.34f},
    {"Cd", 1.48f}, {"In", 1.44f}, {"Sn", 1.41f}, {"Sb", 1.4f},  {"Te", 1.36f}, {"I", 1.33f},
    {"Xe", 1.31f}, {"Cs", 2.35f}, {"Ba", 1.98f}, {"La", 1.69f}, {"Ce", 1.65f}, {"Pr", 1.65f},
    {"Nd", 1.64f}, {"Pm", 1.63f}, {"Sm", 1.62f}, {"Eu", 1.85f}, {"Gd", 1.61f}, {"Tb", 1.59f},
    {"Dy", 1.59f}, {"Ho", 1.58f}, {"Er", 1.57f}, {"Tm", 1.56f}, {"Yb", 1.74f}, {"Lu", 1.56f},
    {"Hf", 1.44f}, {"Ta", 1.34f}, {"W", 1.3f},   {"Re", 1.28f}, {"Os", 1.26f}, {"Ir", 1.27f},
    {"Pt", 1.3f},  {"Au", 1.34f}, {"Hg", 1.49f}, {"Tl", 1.48f}, {"Pb", 1.47f}, {"Bi", 1.46f},
    {"Po", 1.46f}, {"At", 1.45f}, {"Rn", 1.5f},  {"Fr", 2.6f},  {"Ra", 2.21f}, {"Ac", 2.15f},
    {"Th", 2.06f}, {"Pa", 2.0f},  {"U", 1.96f},  {"Np", 1.9f},  {"Pu", 1.87f}, {"Am", 1.8f},
    {"Cm", 1.69f}, {"Bk", 0.1f},  {"Cf", 0.1f},  {"Es", 0.1f},  {"Fm", 0.1f},  {"Md", 0.1f},
    {"No", 0.1f},  {"Lr", 0.1f},  {"Rf", 0.1f},  {"Db", 0.1f},  {"Sg", 0.1f},  {"Bh", 0.1f},
    {"Hs", 0.1f},  {"Mt", 0.1f},  {"Ds", 0.1f},  {"Rg", 0.1f},  {"Cn", 0.1f},  {"Uut", 0.1f},
    {"Fl", 0.1f},  {"Uup", 0.1f}, {"Lv", 0.1f},  {"Uus", 0.1f}, {"Uuo", 0.1f},
};
// Bounds the atomic numbers accepted below, so that a stored number can index the table without a
// further check. Row position is the atomic number, so a row inserted or removed in the middle
// would shift the elements after it.
constexpr int numElements = static_cast<int>(sizeof(elements) / sizeof(elements[0]));

// One accepted atom. It is plain data from ckalloc, so no constructor runs and Atom has to fill in
// each field. The number lies between 1 and numElements - 1; the ordinal is the atom's position in
// byOrdinal and also its point index in the output.
struct PdbAtom {
    double x, y, z;
    int number;
    int ordinal;
    int numConnections;
};

// Hash key of a bond, holding ordinals and not serial numbers, the smaller one first. Tcl hashes
// and compares it as an array of ints, so it must stay made of int fields without padding.
struct ConnectKey {
    int from, to;
};

// Counts the lines of the current call; shared by the process.
int lineNum = 0;

// Linear search that ignores case, so "CL" and "Cl" both give 17. The placeholder "X" gives 0 and
// an unknown symbol gives -1, which is why callers that need a real element test for more than 0.
int FindElement(const std::string &symbol)
{
    for (int i = 0; i < numElements; i++) {
        if (strcasecmp(elements[i].symbol, symbol.c_str()) == 0) {
            return i;
        }
    }
    return -1;
}

// The field of columns FIRST..LAST (1-based) of LINE, cut at its end.
std::string Field(const std::string &line, size_t first, size_t last)
{
    // A line that ends before the field gives an empty string; without this test substr could
    // throw for a start beyond the end. A line ending inside the field gives the part that is
    // there: columns 7 to 11 of an 8-character line give 2 characters.
    if (line.size() < first) {
        return std::string();
    }
    return line.substr(first - 1, std::min(last, line.size()) - (first - 1));
}

// State of one conversion. byOrdinal owns the atoms, while the atoms table only points to them.
// pointList and numberList grow together with byOrdinal, three coordinates and one number per
// atom, so that point indices, coordinates and scalars agree.
struct Converter {
    Tcl_Interp *interp;
    int flags;
    Tcl_HashTable atoms;  // serial -> PdbAtom
    Tcl_HashTable bonds;  // ConnectKey, no value
    std::vector<PdbAtom *> byOrdinal;
    Tcl_Obj *pointList;
    Tcl_Obj *numberList;

    Converter(Tcl_Interp *ip, int f) : interp(ip), flags(f)
    {
        Tcl_InitHashTable(&atoms, TCL_ONE_WORD_KEYS);
        // The key size is counted in ints, here 2, which makes Tcl copy the key into the entry.
        // AddBond can therefore pass a key from its stack.
        Tcl_InitHashTable(&bonds, sizeof(ConnectKey) / sizeof(int));
        pointList = Tcl_NewObj();
        numberList = Tcl_NewObj();
        // Holds one reference to each list until the destructor. The lists must not be shared
        // while atoms are being added, because Tcl refuses to append to a shared object.
        Tcl_IncrRefCount(pointList);
        Tcl_IncrRefCount(numberList);
    }
    ~Converter()
    {
        // Atoms come from ckalloc and so go back through ckfree. Deleting the hash tables frees
        // their entries but not the atoms these point to.
        for (PdbAtom *a : byOrdinal) {
            ckfree(a);
        }
        Tcl_DeleteHashTable(&atoms);
        Tcl_DeleteHashTable(&bonds);
        Tcl_DecrRefCount(pointList);
        Tcl_DecrRefCount(numberList);
    }

    // Replaces the interpreter's result, whereas AppendError adds to a message that a failed Tcl
    // call has just left there.
    int Error(Tcl_Obj *message)
    {
        Tcl_SetObjResult(interp, message);
        return TCL_ERROR;
    }

    // Tcl's message, then ours.
    int AppendError(const std::string &ours)
    {
        Tcl_AppendResult(interp, ours.c_str(), nullptr);
        return TCL_ERROR;
    }

    // Records a bond once, whichever atom comes first and whether it came from CONECT or from
    // distance. If atoms 0 and 1 each list the other, both calls build the key {0, 1} and the
    // second changes nothing, so the connection counts rise only once.
    void AddBond(PdbAtom *a, PdbAtom *b)
    {
        ConnectKey key = {std::min(a->ordinal, b->ordinal), std::max(a->ordinal, b->ordinal)};
        int isNew;
        Tcl_CreateHashEntry(&bonds, reinterpret_cast<char *>(&key), &isNew);
        if (isNew) {
            a->numConnections++;
            b->numConnections++;
        }
    }

    // Chooses the element from the symbol field first and falls back on the atom name. On success
    // the number is at least 1 and within the table; otherwise the result holds an error that
    // names the line.
    int AtomicNumber(const std::string &name, const std::string &symbol, int *numberPtr)
    {
        // Digits and blanks are dropped from the name before the lookup. "1HB" becomes "HB", which
        // is no element, so its first letter is tried and gives hydrogen, 1. A single unknown
        // letter is not tried again.
        std::string stripped;
        for (char c : name) {
            if (!isdigit(static_cast<unsigned char>(c)) && !isspace(static_cast<unsigned char>(c))) {
                stripped.push_back(c);
            }
        }
        int nameIndex = -1;
        if (!stripped.empty()) {
            nameIndex = FindElement(stripped);
            if (nameIndex < 0 && stripped.size() >= 2) {
                nameIndex = FindElement(stripped.substr(0, 1));
            }
        }
        if (symbol.size() >= 2 && isdigit(static_cast<unsigned char>(symbol[1]))) {
            // A symbol field holding a number names the atomic number; one
            // outside the table (0, negative, none) is a bad atom.
            int n;
            if (sscanf(symbol.c_str(), "%d", &n) == 1 && n > 0 && n < numElements) {
                *numberPtr = n;
                return TCL_OK;
            }
        } else {
            // Takes two letters if both columns are filled, otherwise the one that is: "CL" stays
            // whole, while " C" and "C " both give "C". A blank field leaves the text empty and so
            // leads to the name.
            std::string text;
            if (symbol.size() >= 2 && symbol[0] != ' ' && symbol[1] != ' ') {
                text = symbol.substr(0, 2);
            } else if (symbol.size() >= 1 && symbol[0] != ' ') {
                text = symbol.substr(0, 1);
            } else if (symbol.size() >= 2 && symbol[1] != ' ') {
                text = symbol.substr(1, 1);
            }
            int s = text.empty() ? -1 : FindElement(text);
            if (s > 0) {
                // A disagreement is only reported on stderr, and the symbol wins. For name " CA "
                // with symbol " C" the name matches calcium, 20, but the atom becomes carbon, 6.
                if (nameIndex >= 0 && nameIndex != s) {
                    fprintf(stderr, "atomName %s and symbolName %s don't match\n", name.c_str(),
                            symbol.c_str());
                }
                *numberPtr = s;
                return TCL_OK;
            }
            // Reached when the symbol is blank, unknown or the placeholder. Row 0 is refused here
            // too, so an atom named "X" without a usable symbol is an error.
            if (nameIndex >= 1) {
                *numberPtr = nameIndex;
                return TCL_OK;
            }
        }
        return Error(Tcl_ObjPrintf("line %d: bad atom \"%s\" or element \"%s\"", lineNum,
                                   name.c_str(), symbol.c_str()));
    }

    // Parses through a temporary Tcl object, so the number follows Tcl's syntax and a failure
    // leaves Tcl's own message for AppendError to extend. Blanks around the number are accepted,
    // but a blank field is an error.
    int Coordinate(const std::string &text, const char *which, double *valuePtr)
    {
        Tcl_Obj *obj = Tcl_NewStringObj(text.c_str(), -1);
        Tcl_IncrRefCount(obj);
        int code = Tcl_GetDoubleFromObj(interp, obj, valuePtr);
        Tcl_DecrRefCount(obj);
        if (code != TCL_OK) {
            return AppendError(std::string("bad ") + which + "-coordinate \"" + text + "\"");
        }
        return TCL_OK;
    }

    // Handles both ATOM and HETATM records. The checks that can fail come before the atom is
    // allocated and the lists grow, so a rejected record leaves no half-added point.
    int Atom(const std::string &line)
    {
        // The z field starts at column 47, so a shorter line cannot hold any of it. A line that
        // ends within columns 47 to 54 is still accepted, with z read from what is there.
        if (line.size() < 47) {
            return Error(Tcl_ObjPrintf("line %d short ATOM line \"%s\"", lineNum, line.c_str()));
        }
        std::string serialText = Field(line, 7, 11);
        int serial;
        if (Tcl_GetInt(interp, serialText.c_str(), &serial) != TCL_OK) {
            return AppendError("line " + std::to_string(lineNum) + ": bad serial number \"" +
                               serialText + "\"");
        }
        int isNew;
        // The serial number itself is the key, cast to a pointer-sized word. Creating the entry at
        // once also detects a duplicate, but the entry has no atom yet, so the failure paths below
        // must delete it again.
        Tcl_HashEntry *e = Tcl_CreateHashEntry(
            &atoms, reinterpret_cast<char *>(static_cast<intptr_t>(serial)), &isNew);
        if (!isNew) {
            return Error(Tcl_ObjPrintf("line %d: serial number \"%s\" found more than once",
                                       lineNum, serialText.c_str()));
        }
        std::string name = Field(line, 13, 16);
        double x, y, z;
        if (Coordinate(Field(line, 31, 38), "x", &x) != TCL_OK ||
            Coordinate(Field(line, 39, 46), "y", &y) != TCL_OK ||
            Coordinate(Field(line, 47, 54), "z", &z) != TCL_OK) {
            Tcl_DeleteHashEntry(e);
            return TCL_ERROR;
        }
        std::string symbol = line.size() > 76 ? Field(line, 77, 78) : std::string();
        int number;
        if (AtomicNumber(name, symbol, &number) != TCL_OK) {
            Tcl_DeleteHashEntry(e);
            return TCL_ERROR;
        }
        // The ordinal is the size of byOrdinal before the push, so the first atom gets 0. Moving
        // the push above this assignment would shift the point indices used by the bonds.
        auto *atom = static_cast<PdbAtom *>(ckalloc(sizeof(PdbAtom)));
        *atom = {x, y, z, number, static_cast<int>(byOrdinal.size()), 0};
        byOrdinal.push_back(atom);
        Tcl_SetHashValue(e, atom);
        Tcl_ListObjAppendElement(nullptr, pointList, Tcl_NewDoubleObj(x));
        Tcl_ListObjAppendElement(nullptr, pointList, Tcl_NewDoubleObj(y));
        Tcl_ListObjAppendElement(nullptr, pointList, Tcl_NewDoubleObj(z));
        Tcl_ListObjAppendElement(nullptr, numberList, Tcl_NewIntObj(number));
        return TCL_OK;
    }

    // Turns a CONECT field into an atom already read. A serial number that is not in the table
    // ends the conversion, so atom records have to come before the CONECT records that mention
    // them.
    int ConnectAtom(const std::string &text, PdbAtom **atomPtr)
    {
        size_t start = text.find_first_not_of(' ');
        std::string serialText = start == std::string::npos ? std::string() : text.substr(start);
        int serial;
        if (Tcl_GetInt(interp, serialText.c_str(), &serial) != TCL_OK) {
            return AppendError(": line " + std::to_string(lineNum) + ": invalid serial number \"" +
                               serialText + "\" in CONECT record");
        }
        Tcl_HashEntry *e =
            Tcl_FindHashEntry(&atoms, reinterpret_cast<char *>(static_cast<intptr_t>(serial)));
        if (e == nullptr) {
            return Error(Tcl_ObjPrintf("serial number \"%s\" not found in table",
                                       serialText.c_str()));
        }
        *atomPtr = static_cast<PdbAtom *>(Tcl_GetHashValue(e));
        return TCL_OK;
    }

    // Bonds the atom in columns 7 to 11 to as many as four others. An error in a later field
    // returns at once, with the earlier bonds of the line already added.
    int Conect(const std::string &line)
    {
        if (line.size() <= 10) {
            return Error(Tcl_ObjPrintf("line %d: bad CONECT record \"%s\"", lineNum,
                                       line.c_str()));
        }
        PdbAtom *atom;
        if (ConnectAtom(Field(line, 7, 11), &atom) != TCL_OK) {
            return TCL_ERROR;
        }
        // The partner fields start at columns 12, 17, 22 and 27, each five wide. The first blank
        // field ends the list, so anything after a gap is not read.
        for (size_t col = 12; col <= 27 && col <= line.size(); col += 5) {
            std::string f = Field(line, col, col + 4);
            if (f.find_first_not_of(' ') == std::string::npos) {
                break;
            }
            PdbAtom *other;
            if (ConnectAtom(f, &other) != TCL_OK) {
                return TCL_ERROR;
            }
            AddBond(atom, other);
        }
        return TCL_OK;
    }

    // Every pair closer than the sum of their radii plus 0.45, found through
    // a grid of cells as wide as the longest possible bond.  The bonds are
    // added in the order of the atom table's iteration, pair by pair.
    void DistanceBonds()
    {
        // Fixes the iteration order of the table as positions 0, 1, 2 and so on. The indices i and
        // j below are positions in this vector, not the ordinals of the atoms.
        std::vector<PdbAtom *> order;
        Tcl_HashSearch search;
        for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&atoms, &search); e != nullptr;
             e = Tcl_NextHashEntry(&search)) {
            order.push_back(static_cast<PdbAtom *>(Tcl_GetHashValue(e)));
        }
        if (order.size() < 2) {
            return;
        }
        double maxRadius = 0;
        for (PdbAtom *a : order) {
            maxRadius = std::max(maxRadius, static_cast<double>(elements[a->number].radius));
        }
        // No pair can have a cutoff above this width, so atoms close enough to bond lie at most
        // one cell apart on each axis. With carbon as the largest atom the cell is 2 * 0.77 + 0.45
        // = 1.99 wide.
        double cell = 2 * maxRadius + 0.45;
        auto cellOf = [cell](double v) {
            double c = std::floor(v / cell);
            // Clamps before the cast, because converting a double outside the range of long long
            // is undefined. Far-off atoms may then share a cell, which does no harm to the result,
            // since the real distance is still tested.
            return static_cast<long long>(std::max(-1e15, std::min(c, 1e15)));
        };
        struct Key {
            long long x, y, z;
            bool operator==(const Key &o) const { return x == o.x && y == o.y && z == o.z; }
        };
        struct KeyHash {
            size_t operator()(const Key &k) const
            {
                // Unsigned: cells far out would overflow a signed product.
                return static_cast<size_t>(static_cast<unsigned long long>(k.x) * 73856093ULL ^
                                           static_cast<unsigned long long>(k.y) * 19349663ULL ^
                                           static_cast<unsigned long long>(k.z) * 83492791ULL);
            }
        };
        std::unordered_map<Key, std::vector<int>, KeyHash> grid;
        for (size_t i = 0; i < order.size(); i++) {
            PdbAtom *a = order[i];
            // An atom with an infinite coordinate has no finite distance to another, so it can be
            // left out of the grid. It remains a point in the output and can still get CONECT
            // bonds.
            if (!std::isfinite(a->x) || !std::isfinite(a->y) || !std::isfinite(a->z)) {
                continue;
            }
            grid[{cellOf(a->x), cellOf(a->y), cellOf(a->z)}].push_back(static_cast<int>(i));
        }
        std::vector<int> near;
        for (size_t i = 0; i < order.size(); i++) {
            PdbAtom *a = order[i];
            if (!std::isfinite(a->x) || !std::isfinite(a->y) || !std::isfinite(a->z)) {
                continue;
            }
            near.clear();
            long long cx = cellOf(a->x), cy = cellOf(a->y), cz = cellOf(a->z);
            // Visits the atom's own cell and its 26 neighbours. Using find rather than the index
            // operator keeps empty cells from being added to the grid.
            for (long long gx = cx - 1; gx <= cx + 1; gx++) {
                for (long long gy = cy - 1; gy <= cy + 1; gy++) {
                    for (long long gz = cz - 1; gz <= cz + 1; gz++) {
                        auto found = grid.find({gx, gy, gz});
                        if (found == grid.end()) {
                            continue;
                        }
                        for (int j : found->second) {
                            // Keeps only later positions, so a pair is tested once and an atom is
                            // never paired with itself.
                            if (static_cast<size_t>(j) > i) {
                                near.push_back(j);
                            }
                        }
                    }
                }
            }
            // The cells deliver their atoms in grid order. Sorting restores rising positions, as
            // in a plain double loop; this matters because the order of insertion can affect the
            // order in which the bond table is later written out.
            std::sort(near.begin(), near.end());
            near.erase(std::unique(near.begin(), near.end()), near.end());
            for (int j : near) {
                PdbAtom *b = order[static_cast<size_t>(j)];
                // Two hydrogens are never bonded by distance, however close they are. A CONECT
                // record can still bond them.
                if (a->number == 1 && b->number == 1) {
                    continue;
                }
                double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
                double d2 = dx * dx + dy * dy + dz * dz;
                // Compares squares, so this skips atoms less than 0.4 apart, treating them as too
                // close for a bond.
                if (d2 < 0.16) {
                    continue;
                }
                // For carbon and hydrogen the cutoff is 0.77 + 0.32 + 0.45 = 1.54. At a distance
                // of 1.09 the square 1.1881 is below 2.3716, so the pair is bonded. The comparison
                // is strict and needs no square root.
                double cutoff = static_cast<double>(elements[a->number].radius) +
                                static_cast<double>(elements[b->number].radius) + 0.45;
                if (d2 < cutoff * cutoff) {
                    AddBond(a, b);
                }
            }
        }
    }

    // Parses the whole text before it writes to out, so a failed conversion leaves out untouched
    // and its message in the interpreter. Lines of other record types are skipped without an
    // error.
    int Run(const char *text, size_t length, std::string &out)
    {
        lineNum = 0;
        const char *p = text, *end = text + length;
        std::string line;
        while (p < end) {
            lineNum++;
            if (!TvNextTextLine(&p, end, line)) {
                break;
            }
            if (line[0] == '#') {
                continue;
            }
            // Comparing from position 0 is valid for lines shorter than six characters too; they
            // simply do not match. The two blanks after ATOM belong to the record name.
            if (line.compare(0, 6, "ATOM  ") == 0 || line.compare(0, 6, "HETATM") == 0) {
                if (Atom(line) != TCL_OK) {
                    return TCL_ERROR;
                }
            } else if (line.compare(0, 6, "CONECT") == 0 && (flags & BONDS_CONECT)) {
                if (Conect(line) != TCL_OK) {
                    return TCL_ERROR;
                }
            }
        }
        // Runs after the loop because the grid needs the complete set of atoms and their largest
        // radius. CONECT bonds are already in the table by then, so a pair found again here is not
        // added twice.
        if (flags & BONDS_AUTO) {
            DistanceBonds();
        }
        int numAtoms = static_cast<int>(byOrdinal.size());
        out = "# vtk DataFile Version 2.0\nConverted from PDB format\nASCII\nDATASET POLYDATA\n";
        out += "POINTS " + std::to_string(numAtoms) + " float\n";
        // The string form of a Tcl list of numbers is the numbers separated by blanks, which
        // serves directly as VTK's coordinate data.
        out += Tcl_GetString(pointList);
        out += "\n";
        if (bonds.numEntries > 0) {
            char buf[64];
            snprintf(buf, sizeof(buf), "LINES %d %d\n", bonds.numEntries, 3 * bonds.numEntries);
            out += buf;
            Tcl_HashSearch search;
            for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&bonds, &search); e != nullptr;
                 e = Tcl_NextHashEntry(&search)) {
                auto *key = reinterpret_cast<ConnectKey *>(Tcl_GetHashKey(&bonds, e));
                snprintf(buf, sizeof(buf), "2 %d %d\n", key->from, key->to);
                out += buf;
            }
            out += "\n";
        }
        out += "POINT_DATA " + std::to_string(numAtoms) + "\n";
        out += "SCALARS element int\nLOOKUP_TABLE default\n";
        out += Tcl_GetString(numberList);
        return TCL_OK;
    }
};

// Accepts the text alone or the text followed by -bonds and a value; three words are refused by
// the count check. On success the result is the VTK text.
int PdbToVtkCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 4) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # arguments: should be \"%s string ?-bonds "
                                               "none|both|auto|conect\"",
                                               Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    // Both sources are the default, so the value "both" only has to be recognised below and
    // changes nothing.
    int flags = BONDS_CONECT | BONDS_AUTO;
    if (objc == 4) {
        const char *sw = Tcl_GetString(objv[2]);
        if (strcmp(sw, "-bonds") != 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad switch \"%s\": should be \"-bonds\"", sw));
            return TCL_ERROR;
        }
        const char *v = Tcl_GetString(objv[3]);
        if (strcmp(v, "none") == 0) {
            flags = 0;
        } else if (strcmp(v, "conect") == 0) {
            flags = BONDS_CONECT;
        } else if (strcmp(v, "auto") == 0) {
            flags = BONDS_AUTO;
        } else if (strcmp(v, "both") != 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad value \"%s\": should be none, both, auto, "
                                                   "or conect",
                                                   v));
            return TCL_ERROR;
        }
    }
    int length;
    const char *text = Tcl_GetStringFromObj(objv[1], &length);
    std::string out;
    {
        // The inner block ends the converter's life, and with it the atoms, tables and lists,
        // before the result is set. The output string is declared outside so that it outlives the
        // converter.
        Converter c(interp, flags);
        if (c.Run(text, static_cast<size_t>(length), out) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TvSetTextResult(interp, out);
}

}  // namespace

// Registers the command without client data, since each call builds its own Converter.
int TvPdbToVtk_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "Talvenor::PdbToVtk", PdbToVtkCmd, nullptr, nullptr);
    return TCL_OK;
}
