// Data-table clients: the name registry, tokens opened by name, traces
// and notifiers with their flags and delivery, tags, and callbacks that
// change the table under the dispatch (the hostile cases).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"

namespace {

using testing::HasSubstr;

// Fixture giving each test two client tokens, a and b, on one table object named "t". A change
// made through one token is visible through the other, so tests act on one and watch the other. A
// test that closes a token itself must null the member, or TearDown closes it a second time.
class Clients : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // The allocator is set up once per process, so the check keeps this suite from repeating
        // it when something else has already done so. Tcl_FindExecutable then initialises the Tcl
        // library, which has to happen before the first Tcl_CreateInterp.
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(nullptr, nullptr, nullptr);
        }
        Tcl_FindExecutable(nullptr);
    }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(kez_table_create(interp, "t", &a), TCL_OK);
        ASSERT_EQ(kez_table_open(interp, "t", &b), TCL_OK);
    }
    void TearDown() override
    {
        // Tokens are closed before their interpreter goes. The null checks cover tests that closed
        // a token early or handed it to a callback that closes it.
        if (a != nullptr) {
            kez_table_close(a);
        }
        if (b != nullptr) {
            kez_table_close(b);
        }
        Tcl_DeleteInterp(interp);
    }
    // Copies the interpreter's result, so the returned text survives later calls that overwrite
    // it.
    std::string Result() { return Tcl_GetStringResult(interp); }
    static void RunIdle()
    {
        // Runs queued idle handlers until none is left. TCL_DONT_WAIT makes Tcl_DoOneEvent return
        // 0 instead of blocking when the queue is empty, which ends the loop.
        while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
        }
    }

    // These start as null because gtest runs TearDown even after a fatal failure in SetUp; a token
    // that was never opened is then skipped.
    Tcl_Interp *interp = nullptr;
    Kez_Table *a = nullptr;
    Kez_Table *b = nullptr;
};

// One trace call as the callback saw it. The table is the token of the client that owns the trace,
// not the token that made the access.
struct Seen {
    std::string who;
    unsigned int mask;
    Kez_Table *table;
};

// Client data for a trace: Proc receives the address of this object and appends to the vector it
// points to. Several logs can share one vector, which then records the order of calls across
// traces and clients. Both the log and the vector must outlive any trace that can still fire.
struct TraceLog {
    std::string name;
    std::vector<Seen> *seen;
    // Handed back to the dispatcher by Proc. A test can change it between writes to make the same
    // trace break or fail.
    int result = TCL_OK;
    static int Proc(ClientData cd, Kez_TableTraceEvent *e)
    {
        auto *t = static_cast<TraceLog *>(cd);
        t->seen->push_back({t->name, e->mask, e->table});
        return t->result;
    }
};

// Client data for a notifier. Each event becomes a "type:label:self" string, so a whole sequence
// can be compared at once: "0x11:r1:1" is the creation of row r1, made by the client that owns the
// notifier.
struct NotifyLog {
    std::vector<std::string> events;
    static int Proc(ClientData cd, Kez_TableNotifyEvent *e)
    {
        auto *log = static_cast<NotifyLog *>(cd);
        char buf[80];
        // An event may carry a row, a column or neither. With neither, as for a move, the label
        // reads "none"; a header whose label is null reads "-".
        const Kez_TableHeader *h = e->row ? e->row : e->column;
        snprintf(buf, sizeof(buf), "%#x:%s:%d", e->type,
                 h ? (h->label ? h->label : "-") : "none", e->self);
        log->events.push_back(buf);
        return TCL_OK;
    }
};

TEST_F(Clients, NamesAreRegisteredOnceWhileATokenIsOpen)
{
    Kez_Table *t;
    EXPECT_EQ(kez_table_create(interp, "t", &t), TCL_ERROR);
    EXPECT_EQ(Result(), "a table object \"t\" already exists");
    // "t" and "::t" are the same name here, since an unqualified name is created in the current
    // namespace, which is the global one.
    EXPECT_EQ(kez_table_create(interp, "::t", &t), TCL_ERROR);
    EXPECT_STREQ(kez_table_name(a), "::t");
    EXPECT_STREQ(kez_table_name(b), "::t");
    EXPECT_TRUE(kez_table_same_object(a, b));
    EXPECT_TRUE(kez_table_exists(interp, "t"));
    kez_table_close(a);
    a = nullptr;
    EXPECT_TRUE(kez_table_exists(interp, "t"));  // b is still open.
    kez_table_close(b);
    // The name lives as long as its last token: closing a left it registered, and closing b
    // removes it, so the open below fails and the name can be created afresh.
    b = nullptr;
    EXPECT_FALSE(kez_table_exists(interp, "t"));
    EXPECT_EQ(kez_table_open(interp, "t", &t), TCL_ERROR);
    EXPECT_EQ(Result(), "can't find a table object \"t\"");
    ASSERT_EQ(kez_table_create(interp, "t", &a), TCL_OK);

    // Generated names skip names in use.
    ASSERT_EQ(kez_table_create(interp, "datatable0", &t), TCL_OK);
    Kez_Table *g;
    ASSERT_EQ(kez_table_create(interp, nullptr, &g), TCL_OK);
    EXPECT_STREQ(kez_table_name(g), "::datatable1");
    kez_table_close(g);
    kez_table_close(t);

    // A missing namespace is not created on demand. The call fails, names the namespace in its
    // message and registers nothing.
    EXPECT_EQ(kez_table_create(interp, "::nowhere::t", &t), TCL_ERROR);
    EXPECT_THAT(Result(), HasSubstr("nowhere"));
    EXPECT_FALSE(kez_table_exists(interp, "::nowhere::t"));
}

TEST_F(Clients, OpenLooksInTheCurrentNamespaceThenTheGlobalOne)
{
    ASSERT_EQ(Tcl_Eval(interp, "namespace eval ::a {}"), TCL_OK);
    Tcl_Namespace *ns = Tcl_FindNamespace(interp, "::a", nullptr, 0);
    Tcl_CallFrame *frame = Kez_EnterNamespace(interp, ns);
    Kez_Table *t;
    // Namespace ::a has no "t" yet, so the lookup falls back to ::t. Creation does not fall back:
    // the next create makes ::a::t although ::t exists, and from then on the same open finds the
    // local table.
    ASSERT_EQ(kez_table_open(interp, "t", &t), TCL_OK);
    EXPECT_STREQ(kez_table_name(t), "::t");
    Kez_Table *local;
    ASSERT_EQ(kez_table_create(interp, "t", &local), TCL_OK);
    EXPECT_STREQ(kez_table_name(local), "::a::t");
    Kez_Table *t2;
    ASSERT_EQ(kez_table_open(interp, "t", &t2), TCL_OK);
    EXPECT_TRUE(kez_table_same_object(t2, local));
    Kez_LeaveNamespace(interp, frame);
    Kez_Table *t3;
    // Back in the global namespace, the relative name a::t resolves to the table made inside ::a.
    ASSERT_EQ(kez_table_open(interp, "a::t", &t3), TCL_OK);
    EXPECT_TRUE(kez_table_same_object(t3, local));
    // Every successful create or open yields a token of its own, so t2 and t3 are closed as well,
    // though they share an object with local.
    for (Kez_Table *x : {t, local, t2, t3}) {
        kez_table_close(x);
    }
}

TEST_F(Clients, CloseRefusesAnInvalidToken)
{
    // A zeroed struct does not pass the token check, so close reports it on stderr and returns
    // instead of treating it as a client.
    Kez_Table fake{};
    testing::internal::CaptureStderr();
    kez_table_close(&fake);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("invalid table object token 0x"));
}

TEST_F(Clients, TracesOfEveryClientSeeTheAccessWithTheSelfBit)
{
    Kez_TableColumn *c = kez_table_create_column(interp, a, "c");
    Kez_TableRow *r = kez_table_create_row(interp, a, nullptr);
    std::vector<Seen> seen;
    TraceLog ta{"A", &seen}, tb{"B", &seen};
    // Both clients trace only reads, so the set_string below adds nothing to the log and the
    // single get_obj accounts for both entries.
    kez_table_create_column_trace(a, c, TABLE_TRACE_READS, TraceLog::Proc, nullptr, &ta);
    kez_table_create_column_trace(b, c, TABLE_TRACE_READS, TraceLog::Proc, nullptr, &tb);
    ASSERT_EQ(kez_table_set_string(interp, a, r, c, "v", 1), TCL_OK);
    Tcl_Obj *o = kez_table_get_obj(a, r, c);
    // Taking and dropping a reference frees the returned object if nobody else holds it, and
    // leaves it alone otherwise.
    Tcl_IncrRefCount(o);
    Tcl_DecrRefCount(o);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].who, "A");
    // 0x401 is the read bit 0x1 plus the self bit 0x400, set because a made the access and owns
    // this trace. For b's trace the same read arrives as plain 0x1.
    EXPECT_EQ(seen[0].mask, 0x401u);
    EXPECT_EQ(seen[0].table, a);
    EXPECT_EQ(seen[1].who, "B");
    EXPECT_EQ(seen[1].mask, 0x1u);
    EXPECT_EQ(seen[1].table, b);
}

TEST_F(Clients, TraceSelectionByCellRowColumnAndTag)
{
    Kez_TableColumn *c1 = kez_table_create_column(interp, a, "c1");
    Kez_TableColumn *c2 = kez_table_create_column(interp, a, "c2");
    Kez_TableRow *r1 = kez_table_create_row(interp, a, nullptr);
    Kez_TableRow *r2 = kez_table_create_row(interp, a, nullptr);
    ASSERT_EQ(kez_table_set_row_tag(interp, a, r2, "hot"), TCL_OK);
    ASSERT_EQ(kez_table_set_column_tag(interp, a, c2, "wide"), TCL_OK);
    std::vector<Seen> seen;
    TraceLog cell{"cell", &seen}, row{"row", &seen}, col{"col", &seen},
        rtag{"rtag", &seen}, ctag{"ctag", &seen}, any{"any", &seen};
    unsigned int w = TABLE_TRACE_WRITES;
    // The six traces differ only in how they select cells. Null for a row, column or tag means no
    // restriction, so the last one, with four nulls, matches every cell. They are created in the
    // order in which the expected strings list them.
    kez_table_create_trace(a, r1, c1, nullptr, nullptr, w, TraceLog::Proc, nullptr, &cell);
    kez_table_trace_row(a, r1, w, TraceLog::Proc, nullptr, &row);
    kez_table_trace_column(a, c2, w, TraceLog::Proc, nullptr, &col);
    kez_table_create_row_tag_trace(a, "hot", w, TraceLog::Proc, nullptr, &rtag);
    kez_table_create_column_tag_trace(a, "wide", w, TraceLog::Proc, nullptr, &ctag);
    kez_table_create_trace(a, nullptr, nullptr, nullptr, nullptr, w, TraceLog::Proc,
                           nullptr, &any);
    struct Case {
        Kez_TableRow *r;
        Kez_TableColumn *c;
        const char *expected;
    } cases[] = {
        {r1, c1, "cell row any"},
        {r1, c2, "row col ctag any"},
        {r2, c1, "rtag any"},
        {r2, c2, "col rtag ctag any"},
    };
    // Each case writes one cell and joins the names of the traces that fired. For r1 and c2: the
    // cell trace wants c1 and stays silent, row matches r1, rtag needs the "hot" tag that only r2
    // has, col and ctag match c2, and any always matches, giving "row col ctag any".
    for (const Case &k : cases) {
        seen.clear();
        ASSERT_EQ(kez_table_set_double(interp, b, k.r, k.c, 1.0), TCL_OK);
        std::string who;
        for (const Seen &s : seen) {
            who += (who.empty() ? "" : " ") + s.who;
        }
        EXPECT_EQ(who, k.expected);
    }
    // The bound traces of a row go with kez_table_clear_row_traces; tag
    // traces stay.
    kez_table_clear_row_traces(a, r1);
    seen.clear();
    ASSERT_EQ(kez_table_set_double(interp, a, r1, c1, 1.0), TCL_OK);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].who, "any");
}

TEST_F(Clients, BreakStopsOnlyTheSameClientsTraces)
{
    Kez_TableColumn *c = kez_table_create_column(interp, a, "c");
    Kez_TableRow *r = kez_table_create_row(interp, a, nullptr);
    std::vector<Seen> seen;
    TraceLog a1{"a1", &seen}, a2{"a2", &seen}, b1{"b1", &seen};
    // TCL_BREAK from a1 ends the round for a's remaining traces, so a2 is skipped. b1 belongs to
    // another client and still runs.
    a1.result = TCL_BREAK;
    kez_table_create_trace(a, nullptr, nullptr, nullptr, nullptr, TABLE_TRACE_WRITES,
                           TraceLog::Proc, nullptr, &a1);
    kez_table_create_trace(a, nullptr, nullptr, nullptr, nullptr, TABLE_TRACE_WRITES,
                           TraceLog::Proc, nullptr, &a2);
    kez_table_create_trace(b, nullptr, nullptr, nullptr, nullptr, TABLE_TRACE_WRITES,
                           TraceLog::Proc, nullptr, &b1);
    ASSERT_EQ(kez_table_set_double(interp, a, r, c, 1.0), TCL_OK);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].who, "a1");
    EXPECT_EQ(seen[1].who, "b1");

    // An error is a warning and a background error, and the next trace runs.
    seen.clear();
    a1.result = TCL_ERROR;
    // The warning takes its text from the interpreter's result, so the result is set by hand
    // before the failing write. The write itself still returns TCL_OK: a trace error does not fail
    // the change. All three traces run this time, since an error, unlike a break, does not stop
    // a2.
    Tcl_SetResult(interp, const_cast<char *>("boom"), TCL_STATIC);
    testing::internal::CaptureStderr();
    ASSERT_EQ(kez_table_set_double(interp, a, r, c, 2.0), TCL_OK);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("error in trace callback: boom"));
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Clients, IdleTracesAndNotifiersCarryTheFirstEventOfABurst)
{
    Kez_TableColumn *c = kez_table_create_column(interp, a, "c");
    std::vector<Kez_TableRow *> rows(3);
    // The rows exist before the notifier does, so their create events are not part of the burst
    // and the first event it holds is the relabel to "x".
    ASSERT_EQ(kez_table_extend_rows(interp, a, 3, rows.data()), TCL_OK);
    std::vector<Seen> seen;
    TraceLog t{"idle", &seen};
    kez_table_create_trace(b, nullptr, nullptr, nullptr, nullptr,
                           TABLE_TRACE_WRITES | TABLE_TRACE_WHENIDLE, TraceLog::Proc,
                           nullptr, &t);
    NotifyLog log;
    kez_table_create_row_notifier(interp, b, nullptr,
                                  TABLE_NOTIFY_ALL_EVENTS | TABLE_NOTIFY_WHENIDLE,
                                  NotifyLog::Proc, nullptr, &log);
    for (Kez_TableRow *r : rows) {
        ASSERT_EQ(kez_table_set_double(interp, a, r, c, 1.0), TCL_OK);
    }
    ASSERT_EQ(kez_table_set_row_label(interp, a, rows[2], "x"), TCL_OK);
    ASSERT_EQ(kez_table_set_row_label(interp, a, rows[1], "y"), TCL_OK);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(log.events.empty());
    RunIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mask, 0x4u);
    // Two relabels give one delivery, carrying the first of them: rows[2] with label "x", not "y".
    // Likewise the three writes above reach the trace as a single call with the write bit 0x4.
    EXPECT_EQ(log.events, std::vector<std::string>{"0x8:x:0"});
    // The next burst is told again.
    ASSERT_EQ(kez_table_set_double(interp, a, rows[1], c, 2.0), TCL_OK);
    RunIdle();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(Clients, NotifierMasksRowAndColumnBits)
{
    // A notifier hears an event when their masks share a bit, and a row or column notifier also
    // carries the bit of its kind, 0x10 or 0x20. Creating a row is 0x11, so it reaches even the
    // notifier that asked only for relabels. A row relabel is plain 0x8 without the row bit, so
    // only a mask holding RELABEL gets it.
    NotifyLog relabelOnly, noRelabel, columns, spared;
    kez_table_create_row_notifier(interp, a, nullptr, TABLE_NOTIFY_RELABEL,
                                  NotifyLog::Proc, nullptr, &relabelOnly);
    kez_table_create_row_notifier(interp, a, nullptr, TABLE_NOTIFY_CREATE,
                                  NotifyLog::Proc, nullptr, &noRelabel);
    kez_table_create_column_notifier(interp, a, nullptr, TABLE_NOTIFY_CREATE,
                                     NotifyLog::Proc, nullptr, &columns);
    kez_table_create_row_notifier(interp, b, nullptr,
                                  TABLE_NOTIFY_ALL_EVENTS | TABLE_NOTIFY_SELF,
                                  NotifyLog::Proc, nullptr, &spared);
    Kez_TableRow *r1 = kez_table_create_row(interp, a, nullptr);
    Kez_TableRow *r2 = kez_table_create_row(interp, b, nullptr);
    ASSERT_EQ(kez_table_set_row_label(interp, a, r1, "one"), TCL_OK);
    ASSERT_EQ(kez_table_move_row(interp, a, r1, r2, 1), TCL_OK);
    kez_table_delete_row(a, r2);
    Kez_TableColumn *c = kez_table_create_column(interp, a, nullptr);
    ASSERT_EQ(kez_table_set_column_label(interp, a, c, "cc"), TCL_OK);
    std::vector<std::string> rowEvents{"0x11:r1:1", "0x11:r2:0", "0x14:none:1",
                                       "0x12:-:1"};
    std::vector<std::string> withRelabel = rowEvents;
    // The relabel comes after the two creates and before the move, hence index 2.
    withRelabel.insert(withRelabel.begin() + 2, "0x8:one:1");
    EXPECT_EQ(relabelOnly.events, withRelabel);
    EXPECT_EQ(noRelabel.events, rowEvents);
    // A column relabel is 0x28 and does carry the column bit, so this notifier hears it although
    // its mask names only CREATE.
    EXPECT_EQ(columns.events, (std::vector<std::string>{"0x21:c1:1", "0x28:cc:1"}));
    // b's notifier skips b's own change.
    EXPECT_EQ(spared.events, (std::vector<std::string>{"0x11:r1:0", "0x8:one:0",
                                                       "0x14:none:0", "0x12:-:0"}));
}

TEST_F(Clients, TagNotifiersNeverMatchEventsWithoutAHeader)
{
    Kez_TableRow *r1 = kez_table_create_row(interp, a, nullptr);
    Kez_TableRow *r2 = kez_table_create_row(interp, a, nullptr);
    ASSERT_EQ(kez_table_set_row_tag(interp, a, r1, "t1"), TCL_OK);
    NotifyLog tagged, bound;
    kez_table_create_row_tag_notifier(interp, b, "all", TABLE_NOTIFY_ALL_EVENTS,
                                      NotifyLog::Proc, nullptr, &tagged);
    kez_table_create_row_notifier(interp, b, r2, TABLE_NOTIFY_ALL_EVENTS,
                                  NotifyLog::Proc, nullptr, &bound);
    // A move event has no row in it. Neither the "all" tag notifier nor the one bound to r2
    // matches it, though r2 takes part in the move; both hear only the relabel that follows.
    ASSERT_EQ(kez_table_move_row(interp, a, r1, r2, 1), TCL_OK);
    ASSERT_EQ(kez_table_set_row_label(interp, a, r2, "two"), TCL_OK);
    EXPECT_EQ(tagged.events, std::vector<std::string>{"0x8:two:0"});
    EXPECT_EQ(bound.events, std::vector<std::string>{"0x8:two:0"});
    EXPECT_FALSE(kez_table_row_has_tag(a, nullptr, "all"));
    EXPECT_FALSE(kez_table_column_has_tag(a, nullptr, "t1"));
}

TEST_F(Clients, TagRules)
{
    Kez_TableRow *r = kez_table_create_row(interp, a, nullptr);
    Kez_TableRow *r2 = kez_table_create_row(interp, a, nullptr);
    struct Case {
        const char *tag;
        const char *error;
    } cases[] = {
        {"12", "tag \"12\" can't be a number."},
        {"-x", "tag \"-x\" can't start with a '-'."},
        {"", "tag \"\" can't be empty."},
        {"a12", nullptr},
        {"all", nullptr},
        {"end", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.tag);
        int result = kez_table_set_row_tag(interp, a, r, k.tag);
        EXPECT_EQ(result, k.error ? TCL_ERROR : TCL_OK);
        if (k.error) {
            EXPECT_EQ(Result(), k.error);
            // A bad tag is refused for columns too, with a null interpreter that leaves no place
            // for a message.
            EXPECT_EQ(kez_table_set_column_tag(nullptr, a, nullptr, k.tag), TCL_ERROR);
        }
    }
    // all and end are not stored; they are true by definition.
    EXPECT_EQ(kez_table_get_tagged_rows(a, "all"), nullptr);
    EXPECT_TRUE(kez_table_row_has_tag(a, r, "all"));
    // "end" holds only for the last row, which is r2 here, while "all" holds for any row.
    EXPECT_FALSE(kez_table_row_has_tag(a, r, "end"));
    EXPECT_TRUE(kez_table_row_has_tag(a, r2, "end"));
    EXPECT_TRUE(kez_table_row_has_tag(a, r, "a12"));
    ASSERT_EQ(kez_table_set_row_tag(interp, a, r2, "a12"), TCL_OK);
    ASSERT_EQ(kez_table_set_row_tag(interp, a, r2, "b"), TCL_OK);
    // A null row adds the tag itself without giving it a member.
    ASSERT_EQ(kez_table_set_row_tag(interp, a, nullptr, "empty"), TCL_OK);
    Kez_Chain *members = kez_table_get_tagged_rows(a, "a12");
    ASSERT_EQ(Kez_Chain_GetLength(members), 2);
    EXPECT_EQ(Kez_Chain_GetValue(Kez_Chain_FirstLink(members)), r);
    EXPECT_EQ(Kez_Chain_GetLength(kez_table_get_tagged_rows(a, "empty")), 0);
    // The caller owns this list and destroys it, unlike the member chain above, which belongs to
    // the tag. It counts a12 and b; the built-in all and end are not listed.
    Kez_Chain *tags = kez_table_get_row_tags(a, r2);
    EXPECT_EQ(Kez_Chain_GetLength(tags), 2);
    Kez_Chain_Destroy(tags);
    ASSERT_EQ(kez_table_unset_row_tag(interp, a, r, "a12"), TCL_OK);
    EXPECT_FALSE(kez_table_row_has_tag(a, r, "a12"));
    kez_table_clear_row_tags(a, r2);
    EXPECT_FALSE(kez_table_row_has_tag(a, r2, "b"));
    // Clearing r2's tags took away the membership; forgetting the tag removes the tag itself, so
    // the lookup then returns null.
    ASSERT_EQ(kez_table_forget_row_tag(interp, a, "b"), TCL_OK);
    EXPECT_EQ(kez_table_get_tagged_rows(a, "b"), nullptr);
    EXPECT_NE(kez_table_get_row_tag_table(a), nullptr);
}

TEST_F(Clients, TagsAreSharedByNameUntilMadePrivate)
{
    Kez_TableRow *r = kez_table_create_row(interp, a, nullptr);
    EXPECT_TRUE(kez_table_tags_are_shared(a));
    ASSERT_EQ(kez_table_set_row_tag(interp, a, r, "x"), TCL_OK);
    EXPECT_TRUE(kez_table_row_has_tag(b, r, "x"));
    // b gets a tag set of its own, starting empty, so "x" no longer shows through b. a is then the
    // only user of the old set and also stops reporting it as shared.
    kez_table_new_tags(b);
    EXPECT_FALSE(kez_table_tags_are_shared(a));
    EXPECT_FALSE(kez_table_row_has_tag(b, r, "x"));
    ASSERT_EQ(kez_table_set_row_tag(interp, b, r, "y"), TCL_OK);
    // Deleting the row clears it from every client's tags.
    kez_table_delete_row(a, r);
    EXPECT_EQ(Kez_Chain_GetLength(kez_table_get_tagged_rows(a, "x")), 0);
    EXPECT_EQ(Kez_Chain_GetLength(kez_table_get_tagged_rows(b, "y")), 0);
    kez_table_release_tags(b);
    EXPECT_EQ(kez_table_get_tagged_rows(b, "y"), nullptr);
}

// The deletion of a header reaches the records of every client.
TEST_F(Clients, DeletingAHeaderUnbindsEveryClientsRecords)
{
    Kez_TableColumn *c = kez_table_create_column(interp, a, "c");
    Kez_TableRow *r = kez_table_create_row(interp, a, nullptr);
    Kez_TableRow *keep = kez_table_create_row(interp, a, nullptr);
    std::vector<Seen> seen;
    TraceLog mine{"mine", &seen}, theirs{"theirs", &seen};
    // Static because a lambda without captures is needed to convert to a plain function pointer.
    // It is reset by hand, as a static keeps its value if the test runs again in the same process.
    static int deleted;
    deleted = 0;
    auto countDelete = [](ClientData) { ++deleted; };
    kez_table_trace_row(a, r, TABLE_TRACE_ALL, TraceLog::Proc, countDelete, &mine);
    Kez_TableTrace *other = kez_table_trace_row(b, r, TABLE_TRACE_ALL, TraceLog::Proc,
                                                nullptr, &theirs);
    NotifyLog log, ownLog;
    Kez_TableNotifier *theirNotifier = kez_table_create_row_notifier(
        interp, b, r, TABLE_NOTIFY_ALL_EVENTS, NotifyLog::Proc, nullptr, &log);
    kez_table_create_row_notifier(interp, a, r, TABLE_NOTIFY_ALL_EVENTS, NotifyLog::Proc,
                                  countDelete, &ownLog);
    kez_table_delete_row(a, r);
    // a's own notifier hears the deletion before it is deleted along with the row.
    EXPECT_EQ(ownLog.events.size(), 1u);
    EXPECT_EQ(deleted, 2);    // a's trace and notifier were deleted.
        // A row loses its label before its delete event is told.
    EXPECT_EQ(log.events, std::vector<std::string>{"0x12:-:0"});
    // b's records are only marked dead and unbound, not freed, so the pointers b holds stay valid
    // until b deletes them at the end of this test.
    EXPECT_TRUE(other->flags & TABLE_TRACE_DEAD);
    EXPECT_EQ(other->row, nullptr);
    EXPECT_TRUE(theirNotifier->flags & TABLE_NOTIFY_DEAD);
    // Dead records never fire (a NULL row would otherwise mean "any row").
    ASSERT_EQ(kez_table_set_double(interp, a, keep, c, 1.0), TCL_OK);
    Kez_TableRow *again = kez_table_create_row(interp, a, nullptr);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(log.events.size(), 1u);
    kez_table_delete_trace(b, other);
    kez_table_delete_notifier(b, theirNotifier);
    (void)again;
}

TEST_F(Clients, PendingIdleEventsNeverReadADeletedHeader)
{
    Kez_TableColumn *c = kez_table_create_column(interp, a, "c");
    Kez_TableRow *r = kez_table_create_row(interp, a, nullptr);
    std::vector<Seen> seen;
    TraceLog t{"idle", &seen};
    kez_table_create_trace(b, nullptr, nullptr, nullptr, nullptr,
                           TABLE_TRACE_WRITES | TABLE_TRACE_WHENIDLE, TraceLog::Proc,
                           nullptr, &t);
    NotifyLog log;
    kez_table_create_column_notifier(interp, b, nullptr,
                                     TABLE_NOTIFY_ALL_EVENTS | TABLE_NOTIFY_WHENIDLE,
                                     NotifyLog::Proc, nullptr, &log);
    ASSERT_EQ(kez_table_set_double(interp, a, r, c, 1.0), TCL_OK);
    ASSERT_EQ(kez_table_set_column_label(interp, a, c, "renamed"), TCL_OK);
    kez_table_delete_row(a, r);
    kez_table_delete_column(a, c);
    // Both events were queued before the row and column went away. The notifier keeps its first
    // event, the relabel 0x28, but its column is gone, so it is told with no header and logs
    // "none".
    RunIdle();
    EXPECT_TRUE(seen.empty());  // The trace event of the deleted cell is dropped.
    EXPECT_EQ(log.events, std::vector<std::string>{"0x28:none:0"});
}

// Callbacks that pull the table apart under the dispatch.
struct Hostile {
    Kez_Table *table;
    Kez_TableRow *row = nullptr;
    Kez_TableTrace *trace = nullptr;
    Kez_TableNotifier *notifier = nullptr;
    int calls = 0;
};

TEST_F(Clients, CallbacksMayDeleteTheRowTheirRecordOrTheirToken)
{
    Kez_TableColumn *c = kez_table_create_column(interp, a, "c");
    Kez_TableRow *r = kez_table_create_row(interp, a, nullptr);
    Hostile h{b, r};
    // A write trace of b deletes the row being written, then itself.
    h.trace = kez_table_create_trace(
        b, nullptr, nullptr, nullptr, nullptr, TABLE_TRACE_WRITES,
        [](ClientData cd, Kez_TableTraceEvent *e) {
            // The row goes first, through the token that owns the trace, and then the trace
            // deletes itself while still running. The dispatcher must not touch either one through
            // freed memory once this returns.
            auto *hp = static_cast<Hostile *>(cd);
            hp->calls++;
            kez_table_delete_row(e->table, e->row);
            kez_table_delete_trace(hp->table, hp->trace);
            return TCL_OK;
        },
        nullptr, &h);
    std::vector<Seen> seen;
    TraceLog later{"later", &seen};
    kez_table_create_trace(b, nullptr, nullptr, nullptr, nullptr, TABLE_TRACE_WRITES,
                           TraceLog::Proc, nullptr, &later);
    ASSERT_EQ(kez_table_set_double(interp, a, r, c, 1.0), TCL_OK);
    EXPECT_EQ(h.calls, 1);
    EXPECT_TRUE(seen.empty());  // The cell is gone: nothing more to tell.
    EXPECT_EQ(kez_table_num_rows(a), 0);

    // A delete notifier that deletes the row again and closes its token.
    Kez_TableRow *r2 = kez_table_create_row(interp, a, nullptr);
    Hostile h2{b, r2};
    h2.notifier = kez_table_create_row_notifier(
        interp, b, nullptr, TABLE_NOTIFY_DELETE,
        [](ClientData cd, Kez_TableNotifyEvent *e) {
            auto *hp = static_cast<Hostile *>(cd);
            hp->calls++;
            // The row is already being deleted, so this nested call must neither start a second
            // delete event nor remove the row twice; the count of one below checks that.
            kez_table_delete_row(hp->table, e->row);
            kez_table_close(hp->table);
            return TCL_OK;
        },
        nullptr, &h2);
    kez_table_delete_row(a, r2);
    // The callback has already closed this token, so TearDown must not see it.
    b = nullptr;
    EXPECT_EQ(h2.calls, 1);
    EXPECT_EQ(kez_table_num_rows(a), 0);

    // A read trace that closes the last token: the content is freed after
    // the read returns.
    Kez_TableRow *r3 = kez_table_create_row(interp, a, nullptr);
    ASSERT_EQ(kez_table_set_double(interp, a, r3, c, 2.0), TCL_OK);
    Kez_Table *dying = a;
    // The callback will close this token, and with b gone it is the last one on the table. The
    // member is nulled beforehand, and dying is not used again after the read.
    a = nullptr;
    kez_table_create_trace(dying, nullptr, nullptr, nullptr, nullptr, TABLE_TRACE_READS,
                           [](ClientData cd, Kez_TableTraceEvent *) {
                               kez_table_close(*static_cast<Kez_Table **>(cd));
                               return TCL_OK;
                           },
                           nullptr, &dying);
    Tcl_Obj *o = kez_table_get_obj(dying, r3, c);
    // The read may come back empty-handed once its table has been closed, so the object is
    // released only if there is one.
    if (o != nullptr) {
        Tcl_IncrRefCount(o);
        Tcl_DecrRefCount(o);
    }
    EXPECT_FALSE(kez_table_exists(interp, "t"));
}

TEST_F(Clients, DeletingTheInterpreterLeavesTokensUsable)
{
    Tcl_Interp *other = Tcl_CreateInterp();
    Kez_Table *t, *t2;
    ASSERT_EQ(kez_table_create(other, "x", &t), TCL_OK);
    ASSERT_EQ(kez_table_open(other, "x", &t2), TCL_OK);
    Tcl_DeleteInterp(other);
    EXPECT_STREQ(kez_table_name(t), "::x");
    // With the interpreter gone, the tokens still share live content: rows added through t, with
    // no interpreter and no array for the new rows, are counted through t2.
    ASSERT_EQ(kez_table_extend_rows(nullptr, t, 2, nullptr), TCL_OK);
    EXPECT_EQ(kez_table_num_rows(t2), 2);
    kez_table_close(t);
    kez_table_close(t2);
}

TEST_F(Clients, NotifiersMayCloseTheTokenThatMakesTheChange)
{
    static int calls;
    calls = 0;
    auto closer = [](ClientData cd, Kez_TableNotifyEvent *) {
        calls++;
        Kez_Table **tp = static_cast<Kez_Table **>(cd);
        // Closes the token once and nulls the test's variable, so later events only raise the
        // count.
        if (*tp != nullptr) {
            kez_table_close(*tp);
            *tp = nullptr;
        }
        return TCL_OK;
    };
    Kez_Table *dying = b;
    b = nullptr;
    kez_table_create_row_notifier(interp, a, nullptr, TABLE_NOTIFY_CREATE | TABLE_NOTIFY_DELETE,
                                  closer, nullptr, &dying);
    // The callback nulls dying during the first create event, so the call is made through a copy.
    // The notifier belongs to a and therefore outlives the token it closes, and the remaining two
    // rows are still created.
    Kez_Table *maker = dying;
    std::vector<Kez_TableRow *> rows(3);
    ASSERT_EQ(kez_table_extend_rows(interp, maker, 3, rows.data()), TCL_OK);
    EXPECT_EQ(dying, nullptr);
    EXPECT_EQ(kez_table_num_rows(a), 3);
    EXPECT_EQ(calls, 3);  // a hears every create; the closed maker nothing more.

    // The deleting token closes during its delete event: the row still goes.
    ASSERT_EQ(kez_table_open(interp, "t", &dying), TCL_OK);
    // TraceLog::Proc would dereference the null client data, so this trace must never fire; it
    // only gives the closing token a record bound to the row under deletion.
    Kez_TableTrace *t = kez_table_trace_row(dying, rows[1], TABLE_TRACE_ALL, TraceLog::Proc,
                                            nullptr, nullptr);
    (void)t;
    kez_table_delete_row(dying, rows[1]);
    EXPECT_EQ(dying, nullptr);
    EXPECT_EQ(kez_table_num_rows(a), 2);
    Kez_Table *creator;
    ASSERT_EQ(kez_table_open(interp, "t", &creator), TCL_OK);
    dying = creator;
    // The token closes during its own create event, so the call returns null, yet the row stays in
    // the table: two rows were left, and a now counts three.
    EXPECT_EQ(kez_table_create_row(interp, creator, "named"), nullptr);
    EXPECT_EQ(kez_table_num_rows(a), 3);
}

TEST_F(Clients, ATraceThatWritesItsOwnCellDoesNotRecurse)
{
    Kez_TableColumn *c = kez_table_create_column(interp, a, "c");
    Kez_TableRow *r = kez_table_create_row(interp, a, nullptr);
    struct Echo {
        int calls = 0;
    } echo;
    Kez_TableTrace *t = kez_table_create_trace(
        a, r, c, nullptr, nullptr, TABLE_TRACE_WRITES,
        [](ClientData cd, Kez_TableTraceEvent *e) {
            static_cast<Echo *>(cd)->calls++;
            // The nested write goes through a's token to the very cell being traced. b writes 1.0,
            // the trace reads it and stores 2.0, and because a running trace is not entered again
            // the value stops there and the count stays at one.
            double d = kez_table_get_double(nullptr, e->table, e->row, e->column);
            return kez_table_set_double(nullptr, e->table, e->row, e->column, d + 1);
        },
        nullptr, &echo);
    std::vector<Seen> seen;
    TraceLog other{"other", &seen};
    kez_table_create_trace(b, r, c, nullptr, nullptr, TABLE_TRACE_WRITES, TraceLog::Proc,
                           nullptr, &other);
    ASSERT_EQ(kez_table_set_double(interp, b, r, c, 1.0), TCL_OK);
    EXPECT_EQ(echo.calls, 1);
    EXPECT_EQ(kez_table_get_double(nullptr, a, r, c), 2.0);
    // Clients are told in opening order: a's trace writes first, so b's
    // trace hears a's nested write before its own.
    ASSERT_EQ(seen.size(), 2u);
    // The nested write is made by a, so b's trace sees it without the self bit, as 0x4. b's own
    // write follows as 0x404.
    EXPECT_EQ(seen[0].mask, 0x4u);
    EXPECT_EQ(seen[1].mask, 0x404u);
    // A client can't delete another client's trace.
    kez_table_delete_trace(b, t);
    EXPECT_FALSE(t->flags & TABLE_TRACE_DESTROYED);
    kez_table_delete_trace(a, t);
}

} // namespace
