// Data tables against SQLite's in-memory database, both through their C
// interfaces: filling N rows of five columns (two longs, two doubles, a
// string), sorting on two columns and looking rows up by key, at 10^5,
// 10^6 and 10^7 rows.  One ratio line per case (ours / SQLite; below 1
// means ours is faster).
//
// SQLite's side: prepared INSERTs in one transaction; SELECT ... ORDER BY
// stepped to the end; CREATE INDEX and a prepared indexed SELECT per key.
// Ours: extend, typed setters; sort_rows and installing the map; set_keys
// and key_lookup (its first lookup builds the key index).

#include <sqlite3.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times a single call of f in milliseconds on the monotonic clock, so a change of the system time
// cannot distort a result.
template <typename F>
double Millis(F &&f)
{
    Clock::time_point start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same pseudo-random data for both sides.
struct Data {
    // Parallel columns: index i across id, group, x, y and name makes up row i.
    std::vector<long> id, group;
    std::vector<double> x, y;
    std::vector<std::string> name;
    std::vector<long> probes;   // Ids to look up, in random order.
};

// Steps a 64-bit linear congruential generator held in *state. The low 17 bits are dropped because
// the low bits of such a generator repeat after short periods; what remains is below 2^47.
uint64_t Next(uint64_t *state)
{
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    return *state >> 17;
}

// The seed is fixed, so a given n yields the same rows and probes in each run. Adding or
// reordering calls of Next changes all data that follows.
Data MakeData(long n)
{
    Data d;
    uint64_t s = 42;
    d.id.resize(n);
    d.group.resize(n);
    d.x.resize(n);
    d.y.resize(n);
    d.name.resize(n);
    for (long i = 0; i < n; i++) {
        // Multiplying by a constant modulo the prime 4294967291 scatters the ids but keeps them
        // distinct for these sizes: rows 0, 1 and 2 get 0, 2654435761 and 1013904231. The lookups
        // rely on one row per id, and the values need a long wider than 32 bits.
        d.id[i] = static_cast<long>((static_cast<uint64_t>(i) * 2654435761u) % 4294967291u);
        // Only 1000 groups exist, so at 10^5 rows about 100 share each one and the sort has to
        // fall back on its second key.
        d.group[i] = static_cast<long>(Next(&s) % 1000);
        d.x[i] = static_cast<double>(Next(&s) % 1000000) / 997.0;
        // Quarters from 0 to 249.75, which a double holds exactly.
        d.y[i] = static_cast<double>(Next(&s) % 1000) * 0.25;
        d.name[i] = "item" + std::to_string(Next(&s) % 100000);
    }
    long numProbes = std::min(n, 1000000L);
    d.probes.resize(numProbes);
    for (long i = 0; i < numProbes; i++) {
        // Probes are drawn from existing ids, with repeats possible, so each lookup must succeed;
        // both sides check that.
        d.probes[i] = d.id[Next(&s) % n];
    }
    return d;
}

struct Times {
    // Starts above any real time so that the first round's std::min replaces it.
    double fill = 1e300, sort = 1e300, lookup = 1e300;
};

// Unlike assert, this evaluates its argument in any build, so callers can put the call being
// checked inside it.
void Check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "datatable bench: %s failed\n", what);
        exit(1);
    }
}

// Fills, sorts and searches one new table, in that order, because each phase uses what the one
// before left. Starting anew each round means the sort never meets sorted rows and the key index
// is built again.
void RunOurs(Tcl_Interp *interp, const Data &d, Times *t)
{
    long n = static_cast<long>(d.id.size());
    Kez_Table *table;
    Check(kez_table_create(interp, nullptr, &table) == TCL_OK, "create");
    // Filled by kez_table_extend_columns in the first phase and used by the later ones for their
    // keys.
    Kez_TableColumn *cols[5];
    const int types[5] = {TABLE_COLUMN_TYPE_LONG, TABLE_COLUMN_TYPE_LONG,
                          TABLE_COLUMN_TYPE_DOUBLE, TABLE_COLUMN_TYPE_DOUBLE,
                          TABLE_COLUMN_TYPE_STRING};
    double fill = Millis([&] {
        Check(kez_table_extend_columns(interp, table, 5, cols) == TCL_OK, "columns");
        for (int i = 0; i < 5; i++) {
            // The types are set before any row or value exists.
            kez_table_set_column_type(interp, table, cols[i], types[i]);
        }
        Check(kez_table_extend_rows(interp, table, n, nullptr) == TCL_OK, "rows");
        // Fetched after the rows have been added, so it covers all n of them.
        Kez_TableRow **map = kez_table_get_row_map(table);
        for (long i = 0; i < n; i++) {
            Kez_TableRow *row = map[i];
            kez_table_set_long(interp, table, row, cols[0], d.id[i]);
            kez_table_set_long(interp, table, row, cols[1], d.group[i]);
            kez_table_set_double(interp, table, row, cols[2], d.x[i]);
            kez_table_set_double(interp, table, row, cols[3], d.y[i]);
            kez_table_set_string(interp, table, row, cols[4], d.name[i].data(),
                                 static_cast<long>(d.name[i].size()));
        }
    });
    double sort = Millis([&] {
        Kez_TableSortKey keys[2] = {};
        // Group first, then x, the same order as SQLite's ORDER BY grp, x.
        keys[0].column = cols[1];
        keys[1].column = cols[2];
        // kez_table_sort_finish takes no table, so the sort state is not tied to one. Keep init,
        // sort and finish together in this order, with no other sort in between.
        kez_table_sort_init(table, keys, 2, 0);
        Kez_TableRow **sorted = kez_table_sort_rows(table);
        kez_table_sort_finish();
        Check(sorted != nullptr, "sort");
        // The sorted map is handed to the table and not freed here. The lookups that follow run on
        // the reordered rows.
        kez_table_set_row_map(table, sorted);
    });
    long found = 0;
    double lookup = Millis([&] {
        // Allocated with Kez_Malloc and not freed here once kez_table_set_keys has it.
        auto **keyCols = static_cast<Kez_TableColumn **>(Kez_Malloc(sizeof(Kez_TableColumn *)));
        keyCols[0] = cols[0];
        kez_table_set_keys(table, 1, keyCols, 0);
        Tcl_Obj *value = Tcl_NewLongObj(0);
        // One object carries all probes. Tcl_SetLongObj panics on a shared object, so this must be
        // the only reference left whenever the next probe is stored.
        Tcl_IncrRefCount(value);
        for (long probe : d.probes) {
            Tcl_SetLongObj(value, probe);
            Kez_TableRow *row;
            Check(kez_table_key_lookup(interp, table, 1, &value, &row) == TCL_OK, "lookup");
            // A missing key shows as a null row with TCL_OK, so hits are counted here and compared
            // with the number of probes after the timing.
            found += (row != nullptr);
        }
        Tcl_DecrRefCount(value);
    });
    Check(found == static_cast<long>(d.probes.size()), "finding every key");
    kez_table_close(table);
    t->fill = std::min(t->fill, fill);
    t->sort = std::min(t->sort, sort);
    t->lookup = std::min(t->lookup, lookup);
}

// For statements whose rows, if any, are not wanted; an error ends the program.
void Exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s: %s\n", sql, err);
        exit(1);
    }
}

// Each round opens its own in-memory database, so no table or index survives from the round
// before.
void RunSqlite(const Data &d, Times *t)
{
    long n = static_cast<long>(d.id.size());
    sqlite3 *db;
    Check(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite open");
    double fill = Millis([&] {
        // id is not declared a primary key, so it stays apart from the rowid and the lookup phase
        // needs an index of its own.
        Exec(db, "CREATE TABLE t(id INTEGER, grp INTEGER, x REAL, y REAL, name TEXT)");
        // Without an open transaction, each INSERT would be committed separately.
        Exec(db, "BEGIN");
        sqlite3_stmt *ins;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &ins, nullptr);
        for (long i = 0; i < n; i++) {
            sqlite3_bind_int64(ins, 1, d.id[i]);
            sqlite3_bind_int64(ins, 2, d.group[i]);
            sqlite3_bind_double(ins, 3, d.x[i]);
            sqlite3_bind_double(ins, 4, d.y[i]);
            // SQLITE_STATIC promises that the bytes stay put, so SQLite makes no copy at binding.
            // That holds because d is const and outlives the statement.
            sqlite3_bind_text(ins, 5, d.name[i].data(), static_cast<int>(d.name[i].size()),
                              SQLITE_STATIC);
            Check(sqlite3_step(ins) == SQLITE_DONE, "insert");
            // A stepped statement must be reset before it can take new bindings.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        Exec(db, "COMMIT");
    });
    long rows = 0;
    double sort = Millis([&] {
        sqlite3_stmt *sel;
        sqlite3_prepare_v2(db, "SELECT rowid FROM t ORDER BY grp, x", -1, &sel, nullptr);
        // Stepping to the end makes SQLite deliver the complete order, as our sort does.
        while (sqlite3_step(sel) == SQLITE_ROW) {
            // Rowids start at 1 in a new table, so the test counts each row, and the total is
            // checked against n.
            rows += sqlite3_column_int64(sel, 0) != 0;
        }
        sqlite3_finalize(sel);
    });
    Check(rows == n, "ordered select");
    long found = 0;
    double lookup = Millis([&] {
        Exec(db, "CREATE INDEX t_id ON t(id)");
        sqlite3_stmt *sel;
        sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE id = ?", -1, &sel, nullptr);
        for (long probe : d.probes) {
            sqlite3_bind_int64(sel, 1, probe);
            // One step is enough because ids are distinct. The reset below then frees the
            // statement for the next binding.
            if (sqlite3_step(sel) == SQLITE_ROW) {
                found++;
            }
            sqlite3_reset(sel);
        }
        sqlite3_finalize(sel);
    });
    Check(found == static_cast<long>(d.probes.size()), "indexed select");
    // sqlite3_close refuses while statements are open, so each one is finalized in its own phase.
    sqlite3_close(db);
    t->fill = std::min(t->fill, fill);
    t->sort = std::min(t->sort, sort);
    t->lookup = std::min(t->lookup, lookup);
}

} // namespace

int main(int, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    // Comes before the first table call.
    Kez_AllocInit(nullptr, nullptr, nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    // KEZ_BENCH_DATATABLE_MAX caps the largest size (10^7 rows need some
    // 4 GB for both sides).
    long maxRows = 10000000;
    if (const char *env = getenv("KEZ_BENCH_DATATABLE_MAX")) {
        // Text that is not a number gives 0, and any cap below 100000 means that no size runs.
        maxRows = atol(env);
    }
    // Sizes grow tenfold up to the cap: a cap of 500000 runs only 10^5 rows.
    for (long n = 100000; n <= maxRows; n *= 10) {
        // Built once per size, outside the timing, and read by both sides in all rounds.
        Data d = MakeData(n);
        Times ours, peer;
        // Rounds alternate so that a busy machine slows both sides alike;
        // the quick mode of a full run (KEZ_BENCH_QUICK) takes one.
        bool quick = getenv("KEZ_BENCH_QUICK") != nullptr;
        int rounds = (n >= 10000000 || quick) ? 1 : 3;
        for (int round = 0; round < rounds; round++) {
            RunOurs(interp, d, &ours);
            RunSqlite(d, &peer);
        }
        const struct {
            const char *op;
            double ours, peer;
        } lines[] = {
            {"fill", ours.fill, peer.fill},
            {"sort 2 columns", ours.sort, peer.sort},
            {"key lookup", ours.lookup, peer.lookup},
        };
        for (const auto &l : lines) {
            // %.0e prints 100000 as 1e+05.
            printf("datatable %s %.0e rows: ours %.1f ms, SQLite %.1f ms, ratio %.2f\n", l.op,
                   static_cast<double>(n), l.ours, l.peer, l.ours / l.peer);
        }
        // Shows each size's results at once even when the output goes to a pipe, as larger sizes
        // take much longer.
        fflush(stdout);
    }
    Tcl_DeleteInterp(interp);
    return 0;
}
