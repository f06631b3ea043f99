// Tests of the vector C API as other modules use it: creation and lookup,
// storage growth, client tokens and their notifications (when idle, always,
// never, destroy), storage replacement and special indices.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kez.h"
#include "kezVector.h"

namespace {

struct Client {
    std::vector<int> kinds;
    Kez_VectorId id = nullptr;
    bool releaseOnDestroy = false;
};

void
ChangedProc(Tcl_Interp *, ClientData clientData, int kind)
{
    auto *c = static_cast<Client *>(clientData);
    c->kinds.push_back(kind);
    if (kind == KEZ_VECTOR_NOTIFY_DESTROY && c->releaseOnDestroy) {
        Kez_FreeVectorId(c->id);
        c->id = nullptr;
    }
}

double
FirstIndexProc(Kez_Vector *vecPtr)
{
    return vecPtr->values[vecPtr->first];
}

class VectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    std::string Eval(const char *script)
    {
        int code = Tcl_Eval(interp, script);
        std::string result = Tcl_GetStringResult(interp);
        return (code == TCL_OK) ? result : "error: " + result;
    }

    void Idle()
    {
        while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
        }
    }

    Tcl_Interp *interp = nullptr;
};

TEST_F(VectorTest, CreateFindAndSizes)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    EXPECT_STREQ(Kez_NameOfVector(v), "::x");
    EXPECT_EQ(v->length, 0);
    EXPECT_EQ(v->size, 64);
    Kez_Vector *again = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 5, &again), TCL_OK);
    EXPECT_EQ(again, v);
    EXPECT_EQ(v->length, 5);
    EXPECT_TRUE(std::isnan(v->values[4]));
    EXPECT_TRUE(Kez_VectorExists(interp, "x"));
    EXPECT_FALSE(Kez_VectorExists(interp, "nosuch::x"));

    // Growth: doubling from 64, except through the exact set-length form.
    ASSERT_EQ(Kez_ResizeVector(v, 64), TCL_OK);
    EXPECT_EQ(v->size, 64);
    ASSERT_EQ(Kez_ResizeVector(v, 65), TCL_OK);
    EXPECT_EQ(v->size, 128);
    EXPECT_EQ(Eval("x length 200; x length 0"), "0");
    EXPECT_EQ(v->size, 64);

    EXPECT_EQ(Kez_CreateVector(interp, "bad-name", 0, &v), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "bad vector name \"bad-name\": must contain only digits, "
                 "letters, underscore, or period");
    EXPECT_EQ(Kez_CreateVector(interp, "y", -1, &v), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "bad vector size \"-1\"");
}

TEST_F(VectorTest, GetVectorWithRangeAndExtremes)
{
    EXPECT_EQ(Eval("kez::vector create x; x set {5 1 NaN 9 3}"), "");
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_GetVector(interp, "x(3:4)", &v), TCL_OK);
    EXPECT_EQ(v->first, 3);
    EXPECT_EQ(v->last, 4);
    EXPECT_EQ(v->min, 3.0);
    EXPECT_EQ(v->max, 9.0);
    EXPECT_EQ(Kez_GetVector(interp, "x(3", &v), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "unbalanced parentheses \"3\"");
    EXPECT_EQ(Kez_GetVector(interp, "x(1)y", &v), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "extra characters after vector name");
    ASSERT_EQ(Kez_GetVector(interp, "x", &v), TCL_OK);
    EXPECT_EQ(Kez_VecMin(v), 1.0);
    EXPECT_EQ(Kez_VecMax(v), 9.0);
}

TEST_F(VectorTest, NotificationModes)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    Client c;
    c.id = Kez_AllocVectorId(interp, "x");
    ASSERT_NE(c.id, nullptr);
    Kez_SetVectorChangedProc(c.id, ChangedProc, &c);

    struct Case {
        const char *mode;
        size_t calls;
    } cases[] = {{"whenidle", 1}, {"always", 10}, {"never", 0}};
    for (const Case &k : cases) {
        c.kinds.clear();
        Eval((std::string("x notify ") + k.mode).c_str());
        int before = v->changeCounter;
        for (int i = 0; i < 10; i++) {
            Eval("x append 1");
        }
        EXPECT_EQ(Kez_VectorNotifyPending(c.id) != 0,
                  std::string(k.mode) == "whenidle");
        Idle();
        EXPECT_EQ(c.kinds.size(), k.calls) << k.mode;
        EXPECT_EQ(v->changeCounter - before, 10) << k.mode;
        for (int kind : c.kinds) {
            EXPECT_EQ(kind, KEZ_VECTOR_NOTIFY_UPDATE);
        }
    }

    // cancel withdraws a pending notification; now delivers at once.
    Eval("x notify whenidle; x append 2; x notify cancel");
    c.kinds.clear();
    Idle();
    EXPECT_TRUE(c.kinds.empty());
    Eval("x append 3; x notify now");
    EXPECT_EQ(c.kinds.size(), 1u);
    EXPECT_EQ(Kez_VectorNotifyPending(c.id), 0);
    Kez_FreeVectorId(c.id);
}

TEST_F(VectorTest, DestroyTellsEveryClientAndDetachesTokens)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 3, &v), TCL_OK);
    Client a, b;
    a.id = Kez_AllocVectorId(interp, "x");
    b.id = Kez_AllocVectorId(interp, "x");
    b.releaseOnDestroy = true;
    Kez_SetVectorChangedProc(a.id, ChangedProc, &a);
    Kez_SetVectorChangedProc(b.id, ChangedProc, &b);
    Eval("x append 1");
    EXPECT_EQ(Eval("kez::vector destroy x"), "");
    EXPECT_EQ(a.kinds, std::vector<int>{KEZ_VECTOR_NOTIFY_DESTROY});
    EXPECT_EQ(b.kinds, std::vector<int>{KEZ_VECTOR_NOTIFY_DESTROY});
    EXPECT_EQ(b.id, nullptr);
    Idle();  // The pending update was withdrawn.
    EXPECT_EQ(a.kinds.size(), 1u);
    EXPECT_EQ(Kez_NameOfVectorId(a.id), nullptr);
    Kez_Vector *w = nullptr;
    EXPECT_EQ(Kez_GetVectorById(interp, a.id, &w), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "vector no longer exists");
    Kez_FreeVectorId(a.id);

    // A token with a wrong magic number is ignored, and reported only here.
    struct Kez_VectorIdRec fake = {};
    EXPECT_EQ(Kez_GetVectorById(interp, &fake, &w), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "bad vector token");
    Kez_FreeVectorId(&fake);
    EXPECT_EQ(Kez_NameOfVectorId(&fake), nullptr);
    EXPECT_EQ(Kez_AllocVectorId(interp, "x"), nullptr);
}

TEST_F(VectorTest, ClientDestroyingTheVectorDuringAnUpdate)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    struct Killer {
        Tcl_Interp *interp;
        int calls = 0;
    } killer{interp};
    Kez_VectorId id = Kez_AllocVectorId(interp, "x");
    Kez_VectorId other = Kez_AllocVectorId(interp, "x");
    Kez_SetVectorChangedProc(
        id,
        [](Tcl_Interp *ip, ClientData cd, int kind) {
            auto *k = static_cast<Killer *>(cd);
            k->calls++;
            if (kind == KEZ_VECTOR_NOTIFY_UPDATE) {
                Tcl_Eval(ip, "kez::vector destroy x");
            }
        },
        &killer);
    Client c;
    Kez_SetVectorChangedProc(other, ChangedProc, &c);
    Eval("x append 1");
    Idle();
    EXPECT_EQ(killer.calls, 2);  // The update, then the destroy.
    EXPECT_EQ(c.kinds, std::vector<int>{KEZ_VECTOR_NOTIFY_DESTROY});
    EXPECT_EQ(Kez_NameOfVectorId(other), nullptr);
    Kez_FreeVectorId(id);
    Kez_FreeVectorId(other);
}

// A client that releases other clients' tokens from inside its call, as an
// element holding several tokens on one vector does when it lets go of all.
TEST_F(VectorTest, ClientReleasingOtherTokensDuringAWalk)
{
    for (int kind : {KEZ_VECTOR_NOTIFY_UPDATE, KEZ_VECTOR_NOTIFY_DESTROY}) {
        SCOPED_TRACE(kind);
        Kez_Vector *v = nullptr;
        ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
        struct Releaser {
            int kind;
            Kez_VectorId *others;
            int calls = 0;
        };
        Kez_VectorId ids[4];
        for (auto &id : ids) {
            id = Kez_AllocVectorId(interp, "x");
        }
        Releaser r{kind, &ids[1]};
        Kez_SetVectorChangedProc(
            ids[0],
            [](Tcl_Interp *, ClientData cd, int k) {
                auto *rp = static_cast<Releaser *>(cd);
                rp->calls++;
                if (k == rp->kind && rp->others[0] != nullptr) {
                    for (int i = 0; i < 2; i++) {
                        Kez_FreeVectorId(rp->others[i]);
                        rp->others[i] = nullptr;
                    }
                }
            },
            &r);
        Client c1, c2, last;
        Kez_SetVectorChangedProc(ids[1], ChangedProc, &c1);
        Kez_SetVectorChangedProc(ids[2], ChangedProc, &c2);
        Kez_SetVectorChangedProc(ids[3], ChangedProc, &last);
        Eval("x append 1");
        Idle();
        EXPECT_EQ(Eval("kez::vector destroy x"), "");
        EXPECT_EQ(r.calls, 2);
        // The released clients are not called after their release; the
        // client after them is called for both changes.
        EXPECT_EQ(c1.kinds.size() + c2.kinds.size(),
                  kind == KEZ_VECTOR_NOTIFY_UPDATE ? 0u : 2u);
        EXPECT_EQ(last.kinds, (std::vector<int>{KEZ_VECTOR_NOTIFY_UPDATE,
                                                KEZ_VECTOR_NOTIFY_DESTROY}));
        Kez_FreeVectorId(ids[0]);
        Kez_FreeVectorId(ids[3]);
    }
}

TEST_F(VectorTest, ResetVector)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    Client c;
    c.id = Kez_AllocVectorId(interp, "x");
    Kez_SetVectorChangedProc(c.id, ChangedProc, &c);
    Eval("x notify always");

    double data[3] = {1, 2, 3};
    ASSERT_EQ(Kez_ResetVector(v, data, 3, 3, TCL_VOLATILE), TCL_OK);
    data[0] = 99;
    EXPECT_EQ(Eval("x values"), "1.0 2.0 3.0");
    EXPECT_NE(v->values, data);
    double *own = v->values;
    own[1] = 7;
    ASSERT_EQ(Kez_ResetVector(v, own, 3, v->size, v->freeProc), TCL_OK);
    EXPECT_EQ(v->values, own);
    EXPECT_EQ(Eval("x values"), "1.0 7.0 3.0");

    static double fixed[2] = {4, 5};
    ASSERT_EQ(Kez_ResetVector(v, fixed, 2, 2, TCL_STATIC), TCL_OK);
    EXPECT_EQ(Eval("x append 6; x values"), "4.0 5.0 6.0");
    EXPECT_EQ(fixed[1], 5.0);

    ASSERT_EQ(Kez_ResetVector(v, nullptr, 10, 0, TCL_DYNAMIC), TCL_OK);
    EXPECT_EQ(v->length, 0);
    EXPECT_EQ(v->size, 64);
    EXPECT_EQ(Kez_ResetVector(v, own, 5, 3, TCL_STATIC), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "bad array size");
    EXPECT_EQ(Kez_ResetVector(v, own, 1, -1, TCL_STATIC), TCL_ERROR);
    EXPECT_EQ(c.kinds.size(), 5u);
    Kez_FreeVectorId(c.id);
}

TEST_F(VectorTest, InstalledIndexProc)
{
    EXPECT_EQ(Eval("kez::vector create x; x set {4 5 6}; set x(first)"),
              "error: can't read \"x(first)\": bad index \"first\"");
    Kez_InstallIndexProc(interp, "first", FirstIndexProc);
    EXPECT_EQ(Eval("set x(first)"), "4.0");
    Kez_InstallIndexProc(interp, "first", nullptr);
    EXPECT_EQ(Eval("set x(first)"),
              "error: can't read \"x(first)\": bad index \"first\"");
}

TEST_F(VectorTest, DeleteByNameAndInterpreterDeletion)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector2(interp, "a", nullptr, nullptr, 2, &v),
              TCL_OK);
    EXPECT_EQ(Eval("info commands ::a"), "");
    EXPECT_EQ(Kez_DeleteVectorByName(interp, "a"), TCL_OK);
    EXPECT_EQ(Kez_DeleteVectorByName(interp, "a"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "can't find a vector named \"a\"");

    // Tokens held when the interpreter goes hear of the destruction.
    ASSERT_EQ(Kez_CreateVector(interp, "b", 2, &v), TCL_OK);
    Client c;
    c.id = Kez_AllocVectorId(interp, "b");
    Kez_SetVectorChangedProc(c.id, ChangedProc, &c);
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(c.kinds, std::vector<int>{KEZ_VECTOR_NOTIFY_DESTROY});
    Kez_FreeVectorId(c.id);
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
}

}  // namespace
