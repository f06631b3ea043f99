// Tests of the mesh programming interface: lookups and references,
// notifier events from configuration, hiding, idle recomputation and lost
// sources, notifiers that remove themselves, and the accessors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kezDataTable.h"
#include "kezMesh.h"
#include "kezTestAlloc.h"
#include "kezVector.h"

namespace {

struct Recorder {
    std::vector<unsigned int> events;
    Kez_Mesh *removeFrom = nullptr;   // Remove this notifier when called.
};

void Record(Kez_Mesh *meshPtr, ClientData clientData, unsigned int event)
{
    auto *r = static_cast<Recorder *>(clientData);
    r->events.push_back(event);
    if (r->removeFrom != nullptr) {
        Kez_Mesh_DeleteNotifier(meshPtr, Record, clientData);
    }
}

// A client that lets go of the mesh when a source goes away.
void ReleaseOnLoss(Kez_Mesh *meshPtr, ClientData clientData,
                   unsigned int event)
{
    auto *held = static_cast<int *>(clientData);
    if (event == KEZ_MESH_DELETE_NOTIFY && *held) {
        *held = 0;
        Kez_FreeMesh(meshPtr);
    }
}

class MeshTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Kez_VectorCmdInitProc(interp), TCL_OK);
        ASSERT_EQ(Kez_MeshCmdInitProc(interp), TCL_OK);
    }
    void TearDown() override
    {
        if (interp != nullptr) {
            Tcl_DeleteInterp(interp);
        }
    }
    int Eval(const char *script) { return Tcl_Eval(interp, script); }
    static void RunIdle()
    {
        while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
        }
    }
    Kez_Mesh *Get(const char *name)
    {
        Tcl_Obj *obj = Tcl_NewStringObj(name, -1);
        Tcl_IncrRefCount(obj);
        Kez_Mesh *m = nullptr;
        EXPECT_EQ(Kez_GetMeshFromObj(interp, obj, &m), TCL_OK)
            << Tcl_GetStringResult(interp);
        Tcl_DecrRefCount(obj);
        return m;
    }
    Tcl_Interp *interp = nullptr;
};

TEST_F(MeshTest, LookupsAndAccessors)
{
    ASSERT_EQ(Eval("::kez::mesh create regular g -x {0 1 3} -y {0 2 2}"),
              TCL_OK);
    Kez_Mesh *m = Get("g");
    ASSERT_NE(m, nullptr);
    Kez_Mesh *same = nullptr;
    EXPECT_EQ(Kez_GetMesh(interp, "::g", &same), TCL_OK);
    EXPECT_EQ(same, m);
    EXPECT_EQ(Kez_GetMesh(interp, "g", &same), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "can't find a mesh \"g\"");
    EXPECT_STREQ(Kez_Mesh_Name(m), "::g");
    EXPECT_EQ(Kez_Mesh_Type(m), KEZ_MESH_REGULAR);
    int n;
    Kez_Point2d *v = Kez_Mesh_GetVertices(m, &n);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(v[4].x, 0.5);
    EXPECT_EQ(v[4].y, 2.0);
    Kez_MeshTriangle *t = Kez_Mesh_GetTriangles(m, &n);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(t[3].a, 2);
    EXPECT_EQ(t[3].b, 5);
    EXPECT_EQ(t[3].c, 4);
    int *hull = Kez_Mesh_GetHull(m, &n);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(hull[2], 5);
    float x0, y0, x1, y1;
    Kez_Mesh_GetExtents(m, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 0.0f);
    EXPECT_EQ(y0, 0.0f);
    EXPECT_EQ(x1, 1.0f);
    EXPECT_EQ(y1, 2.0f);

    // Deleted by the command, the mesh lives on for the client, unnamed.
    ASSERT_EQ(Eval("::kez::mesh delete g"), TCL_OK);
    EXPECT_EQ(Eval("::kez::mesh names"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    EXPECT_STREQ(Kez_Mesh_Name(m), "::g");
    Kez_Mesh_GetVertices(m, &n);
    EXPECT_EQ(n, 6);
    Kez_FreeMesh(m);
}

TEST_F(MeshTest, NotifierEvents)
{
    ASSERT_EQ(Eval("::kez::vector X Y; X set {0 4 1 2}; Y set {0 0 3 1};"
                   "::kez::mesh create cloud c -x X -y Y"),
              TCL_OK);
    Kez_Mesh *m = Get("c");
    Recorder r;
    Kez_Mesh_CreateNotifier(m, Record, &r);
    Kez_Mesh_CreateNotifier(m, Record, &r);   // Not added twice.

    ASSERT_EQ(Eval("::kez::mesh configure c -y {0 0 3 2}"), TCL_OK);
    ASSERT_EQ(Eval("::kez::mesh hide c 1"), TCL_OK);
    // Three changes of a source, one recomputation at idle.
    ASSERT_EQ(Eval("X set {0 4 1 3}; X set {0 4 1 2}; X set {0 5 1 2}"),
              TCL_OK);
    EXPECT_EQ(r.events, (std::vector<unsigned int>{2, 1, 1}));
    RunIdle();
    EXPECT_EQ(r.events, (std::vector<unsigned int>{2, 1, 1, 1}));
    // A destroyed vector: event 2 at once.
    ASSERT_EQ(Eval("::kez::vector destroy X"), TCL_OK);
    EXPECT_EQ(r.events, (std::vector<unsigned int>{2, 1, 1, 1, 2}));
    RunIdle();

    // A notifier that removes itself is called once.
    Recorder once;
    once.removeFrom = m;
    Kez_Mesh_CreateNotifier(m, Record, &once);
    ASSERT_EQ(Eval("::kez::mesh hide c"), TCL_OK);
    ASSERT_EQ(Eval("::kez::mesh hide c"), TCL_OK);
    EXPECT_EQ(once.events, (std::vector<unsigned int>{1}));

    Kez_Mesh_DeleteNotifier(m, Record, &r);
    Kez_Mesh_DeleteNotifier(m, Record, &r);   // Nothing left: no effect.
    ASSERT_EQ(Eval("::kez::mesh hide c"), TCL_OK);
    EXPECT_EQ(r.events.size(), 7u);
    Kez_FreeMesh(m);
}

// A mesh freed by its last holder while a recomputation is pending: the
// idle call never runs on it.
TEST_F(MeshTest, FreeCancelsPendingRecomputation)
{
    ASSERT_EQ(Eval("::kez::vector X Y; X set {0 4 1}; Y set {0 0 3};"
                   "::kez::mesh create cloud c -x X -y Y"),
              TCL_OK);
    Kez_Mesh *m = Get("c");
    ASSERT_EQ(Eval("X set {0 4 2}; ::kez::mesh delete c"), TCL_OK);
    Kez_FreeMesh(m);
    RunIdle();
    EXPECT_EQ(Eval("X set {0 5 2}"), TCL_OK);
    RunIdle();
}

// Data-table columns as sources: values in row order, one recomputation
// per burst of writes, a deleted column is a lost source, and two sources
// share one table client.
TEST_F(MeshTest, TableColumnSources)
{
    Kez_Table *t = nullptr;
    ASSERT_EQ(kez_table_create(interp, "t", &t), TCL_OK);
    Kez_TableColumn *cx = kez_table_create_column(interp, t, "x");
    Kez_TableColumn *cy = kez_table_create_column(interp, t, "y");
    ASSERT_NE(cx, nullptr);
    ASSERT_NE(cy, nullptr);
    const double xs[] = {0, 4, 1, 2}, ys[] = {0, 0, 3, 1};
    std::vector<Kez_TableRow *> rows;
    for (int i = 0; i < 4; i++) {
        Kez_TableRow *row = kez_table_create_row(interp, t, nullptr);
        ASSERT_NE(row, nullptr);
        rows.push_back(row);
        kez_table_set_double(interp, t, row, cx, i < 3 ? xs[i] : 2);
        kez_table_set_double(interp, t, row, cy, ys[i]);
    }
    // The last row's x is written again below; first a wrong x.
    kez_table_set_double(interp, t, rows[3], cx, 7);
    ASSERT_EQ(Eval("::kez::mesh create cloud c -x {t x} -y {t y}"), TCL_OK)
        << Tcl_GetStringResult(interp);
    ASSERT_EQ(Eval("::kez::mesh cget c -x"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "::t 0");
    Kez_Mesh *m = Get("c");
    Recorder r;
    Kez_Mesh_CreateNotifier(m, Record, &r);

    kez_table_set_double(interp, t, rows[3], cx, 3);
    kez_table_set_double(interp, t, rows[3], cx, 2);
    EXPECT_TRUE(r.events.empty());
    RunIdle();
    EXPECT_EQ(r.events, (std::vector<unsigned int>{1}));
    ASSERT_EQ(Eval("::kez::mesh triangles c"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "{3 1 0} {0 2 3} {2 1 3}");

    // A missing column fails the switch; the mesh keeps its sources.
    EXPECT_EQ(Eval("::kez::mesh configure c -x {t nosuch}"), TCL_ERROR);

    kez_table_delete_column(t, cy);
    RunIdle();
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_EQ(r.events[1], 2u);
    ASSERT_EQ(Eval("::kez::mesh cget c -y"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");

    // Releasing the client's reference also removes the name.
    Kez_FreeMesh(m);
    ASSERT_EQ(Eval("::kez::mesh names"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    kez_table_close(t);
}

// Clients that release the mesh from their notifier, when a vector goes,
// when a column goes, and while the interpreter is deleted.
TEST_F(MeshTest, NotifierReleasesTheMesh)
{
    ASSERT_EQ(Eval("::kez::vector X Y; X set {0 4 1}; Y set {0 0 3};"
                   "::kez::mesh create cloud a -x X -y Y;"
                   "::kez::mesh create cloud b -x X -y Y"),
              TCL_OK);
    int heldA = 1, heldB = 1;
    Kez_Mesh *a = Get("a");
    Kez_Mesh *b = Get("b");
    Kez_Mesh_CreateNotifier(a, ReleaseOnLoss, &heldA);
    Kez_Mesh_CreateNotifier(b, ReleaseOnLoss, &heldB);
    ASSERT_EQ(Eval("::kez::mesh delete a"), TCL_OK);
    // Only the clients hold the meshes now; losing X makes both let go.
    ASSERT_EQ(Eval("::kez::vector destroy X"), TCL_OK);
    EXPECT_EQ(heldA, 0);
    EXPECT_EQ(heldB, 0);
    RunIdle();
    ASSERT_EQ(Eval("::kez::mesh names"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");

    Kez_Table *t = nullptr;
    ASSERT_EQ(kez_table_create(interp, "t", &t), TCL_OK);
    Kez_TableColumn *cx = kez_table_create_column(interp, t, "x");
    for (double v : {0.0, 4.0, 1.0}) {
        Kez_TableRow *row = kez_table_create_row(interp, t, nullptr);
        kez_table_set_double(interp, t, row, cx, v);
    }
    ASSERT_EQ(Eval("::kez::mesh create cloud c -x {t x} -y Y"), TCL_OK)
        << Tcl_GetStringResult(interp);
    int heldC = 1;
    Kez_Mesh *c = Get("c");
    Kez_Mesh_CreateNotifier(c, ReleaseOnLoss, &heldC);
    ASSERT_EQ(Eval("::kez::mesh delete c"), TCL_OK);
    kez_table_delete_column(t, cx);
    EXPECT_EQ(heldC, 0);
    RunIdle();
    kez_table_close(t);

    // Still held at interpreter deletion: told of its lost sources there.
    ASSERT_EQ(Eval("::kez::mesh create cloud d -x {0 1 0} -y Y"), TCL_OK);
    static int heldD;
    heldD = 1;
    Kez_Mesh *d = Get("d");
    Kez_Mesh_CreateNotifier(d, ReleaseOnLoss, &heldD);
}

// Deleting the interpreter while our token and the mesh's are open frees
// both whatever order its registries go in; ours is closed last.
TEST_F(MeshTest, InterpreterDeletionWithTableSources)
{
    Kez_Table *t = nullptr;
    ASSERT_EQ(kez_table_create(interp, "t", &t), TCL_OK);
    Kez_TableColumn *cx = kez_table_create_column(interp, t, "x");
    Kez_TableColumn *cy = kez_table_create_column(interp, t, "y");
    for (int i = 0; i < 3; i++) {
        Kez_TableRow *row = kez_table_create_row(interp, t, nullptr);
        kez_table_set_double(interp, t, row, cx, i);
        kez_table_set_double(interp, t, row, cy, i * i);
    }
    ASSERT_EQ(Eval("::kez::mesh create cloud c -x {t x} -y {t y}"), TCL_OK)
        << Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    interp = nullptr;
    kez_table_close(t);
}

// The mesh's tokens follow the table: closing the last other token lets
// every source on it go (event 2 each, the points kept, the name freed),
// also when a client lets go of the mesh at the first loss.
TEST_F(MeshTest, DestroyedTableReleasesTheSources)
{
    Kez_Table *t = nullptr;
    ASSERT_EQ(kez_table_create(interp, "t", &t), TCL_OK);
    Kez_TableColumn *cx = kez_table_create_column(interp, t, "x");
    Kez_TableColumn *cy = kez_table_create_column(interp, t, "y");
    const double xs[] = {0, 4, 1}, ys[] = {0, 0, 3};
    for (int i = 0; i < 3; i++) {
        Kez_TableRow *row = kez_table_create_row(interp, t, nullptr);
        kez_table_set_double(interp, t, row, cx, xs[i]);
        kez_table_set_double(interp, t, row, cy, ys[i]);
    }
    ASSERT_EQ(Eval("::kez::mesh create cloud a -x {t x} -y {t y};"
                   "::kez::mesh create cloud b -x {t y} -y {0 1 0};"
                   "::kez::mesh create cloud c -x {t x} -y {t y}"),
              TCL_OK)
        << Tcl_GetStringResult(interp);
    Kez_Mesh *a = Get("a");
    Recorder r;
    Kez_Mesh_CreateNotifier(a, Record, &r);
    // Only a client holds c; it lets go when the first source goes, while
    // the second is still to go.
    Kez_Mesh *c = Get("c");
    int heldC = 1;
    Kez_Mesh_CreateNotifier(c, ReleaseOnLoss, &heldC);
    ASSERT_EQ(Eval("::kez::mesh delete c"), TCL_OK);
    ASSERT_EQ(Eval("::kez::mesh vertices a"), TCL_OK);
    std::string before = Tcl_GetStringResult(interp);

    kez_table_close(t);
    EXPECT_EQ(r.events, (std::vector<unsigned int>{2, 2}));
    EXPECT_EQ(heldC, 0);
    EXPECT_FALSE(kez_table_exists(interp, "t"));
    RunIdle();
    ASSERT_EQ(Eval("list [::kez::mesh cget a -x] [::kez::mesh cget a -y] "
                   "[::kez::mesh cget b -x] [::kez::mesh cget b -y] "
                   "[::kez::mesh names]"),
              TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "{} {} {} {0.0 1.0 0.0} {::a ::b}");
    ASSERT_EQ(Eval("::kez::mesh vertices a"), TCL_OK);
    EXPECT_EQ(before, Tcl_GetStringResult(interp));

    // A new table of the name is another table, read once configured.
    ASSERT_EQ(kez_table_create(interp, "t", &t), TCL_OK);
    cx = kez_table_create_column(interp, t, "x");
    for (double v : {5.0, 6.0, 9.0}) {
        Kez_TableRow *row = kez_table_create_row(interp, t, nullptr);
        kez_table_set_double(interp, t, row, cx, v);
    }
    ASSERT_EQ(Eval("::kez::mesh configure b -x {t x}; ::kez::mesh vertices b"),
              TCL_OK)
        << Tcl_GetStringResult(interp);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "{0 5.0 0.0} {1 6.0 1.0} {2 9.0 0.0}");
    Kez_FreeMesh(a);
    kez_table_close(t);
    ASSERT_EQ(Eval("::kez::mesh cget b -x"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
}

} // namespace
