// kezTriangulate.cpp --
//
// Delaunay triangulation by a sweep line over the Voronoi diagram of the
// points: every Voronoi vertex the sweep reaches gives one triangle, the
// three sites whose regions meet there.  The beach line is a doubly linked
// list of half-edges found through a coarse hash on x; pending circle
// events sit in a priority queue on y.  All state lives in one record per
// call and every node comes from free lists filled a block at a time, so
// one pass at the end returns all memory.
//
// The queue's order decides the order of the triangles, which scripts see.
// That order is the one of a queue of buckets on y, each a list sorted by
// y then x, a new event going before the equal ones.  Points along an arc
// put every event in one bucket, so the lists are kept as a binary heap
// with the same order instead (y, x, then the later insertion first).  The
// heap gives that order only while every event's bucket grows with its y:
// an event whose y, x or bucket position is not a finite number turns the
// heap back into the buckets, exactly as they would hold the same events,
// and the sweep goes on with them.

#include "kezTriangulate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kez.h"
#include "kezChain.h"

namespace {

enum { LEFT = 0, RIGHT = 1 };

struct Site {
    Kez_Point2d pt;
    int number;                 // Input position; unused for vertices.
    int refCount;
};

struct Edge {
    double a, b, c;             // a*x + b*y = c, with a or b equal to 1.
    Site *ep[2];                // Endpoints, or NULL.
    Site *reg[2];               // The two sites the edge bisects.
};

struct HalfEdge {
    HalfEdge *left, *right;
    Edge *edge;                 // NULL for the two ends; deletedEdge once
                                // removed from the list.
    int refCount;               // Hash slots that hold it.
    int side;                   // LEFT or RIGHT.
    Site *vertex;               // Pending circle event, or NULL.
    double ystar;               // Its priority.
    HalfEdge *next;             // Next in its queue bucket.
    int heapPos;                // Place in the heap, or -1.
    uint64_t serial;            // Insertion count of its event.
};

struct FreeList {
    void *head;
    size_t nodeSize;
};

// The mark of a half-edge removed from the edge list.
Edge deletedEdge;

struct Voronoi {
    double xMin, xMax, yMin, yMax;
    Site *sites;
    int numSites;
    int siteIndex;
    Site *bottomSite;
    FreeList siteFree, edgeFree, halfEdgeFree;
    int blockNodes;             // Nodes per free-list block.
    HalfEdge *leftEnd, *rightEnd;
    HalfEdge **elHash;
    int elHashSize;
    HalfEdge *pqHash;
    int pqHashSize;
    int pqCount;
    int pqMin;
    bool useHeap;               // The heap holds the events, not pqHash.
    HalfEdge **heap;
    int heapRoom;
    uint64_t serial;
    Kez_Chain *blocks;
};

void *AllocBlock(Voronoi *vPtr, size_t size)
{
    void *block = Kez_AssertMalloc(size);
    Kez_Chain_Append(vPtr->blocks, block);
    return block;
}

// Free-list nodes keep the link in their first bytes while free.
void PushFree(FreeList *listPtr, void *node)
{
    memcpy(node, &listPtr->head, sizeof(void *));
    listPtr->head = node;
}

void *PopFree(Voronoi *vPtr, FreeList *listPtr)
{
    if (listPtr->head == nullptr) {
        char *block = static_cast<char *>(
            AllocBlock(vPtr, listPtr->nodeSize * vPtr->blockNodes));
        for (int i = 0; i < vPtr->blockNodes; i++) {
            PushFree(listPtr, block + i * listPtr->nodeSize);
        }
    }
    void *node = listPtr->head;
    memcpy(&listPtr->head, node, sizeof(void *));
    return node;
}

void RefSite(Site *sitePtr) { sitePtr->refCount++; }

void DerefSite(Voronoi *vPtr, Site *sitePtr)
{
    if (--sitePtr->refCount == 0) {
        PushFree(&vPtr->siteFree, sitePtr);
    }
}

// qsort order of the sweep: y, then x.  Non-finite coordinates sort after
// every number so that the order stays total.
int CompareSites(const void *a, const void *b)
{
    const Kez_Point2d &p = static_cast<const Site *>(a)->pt;
    const Kez_Point2d &q = static_cast<const Site *>(b)->pt;
    bool pn = std::isnan(p.y), qn = std::isnan(q.y);
    if (pn || qn) {
        return (pn == qn) ? 0 : (pn ? 1 : -1);
    }
    if (p.y < q.y) {
        return -1;
    }
    if (p.y > q.y) {
        return 1;
    }
    pn = std::isnan(p.x);
    qn = std::isnan(q.x);
    if (pn || qn) {
        return (pn == qn) ? 0 : (pn ? 1 : -1);
    }
    if (p.x < q.x) {
        return -1;
    }
    if (p.x > q.x) {
        return 1;
    }
    return 0;
}

// A bucket from a fraction of the range, clamped; 0 when not finite.
int Bucket(double fraction, int size)
{
    double b = fraction * size;
    if (!std::isfinite(b) || b < 0.0) {
        return 0;
    }
    if (b >= size) {
        return size - 1;
    }
    return static_cast<int>(b);
}

HalfEdge *NewHalfEdge(Voronoi *vPtr, Edge *edgePtr, int side)
{
    auto *hePtr = static_cast<HalfEdge *>(PopFree(vPtr, &vPtr->halfEdgeFree));
    hePtr->edge = edgePtr;
    hePtr->side = side;
    hePtr->next = nullptr;
    hePtr->heapPos = -1;
    hePtr->vertex = nullptr;
    hePtr->refCount = 0;
    hePtr->left = hePtr->right = nullptr;
    hePtr->ystar = 0.0;
    return hePtr;
}

void InsertRightOf(HalfEdge *lbPtr, HalfEdge *newPtr)
{
    newPtr->left = lbPtr;
    newPtr->right = lbPtr->right;
    lbPtr->right->left = newPtr;
    lbPtr->right = newPtr;
}

void RemoveHalfEdge(HalfEdge *hePtr)
{
    hePtr->left->right = hePtr->right;
    hePtr->right->left = hePtr->left;
    hePtr->edge = &deletedEdge;
}

Site *LeftRegion(Voronoi *vPtr, HalfEdge *hePtr)
{
    if (hePtr->edge == nullptr) {
        return vPtr->bottomSite;
    }
    return (hePtr->side == LEFT) ? hePtr->edge->reg[LEFT]
                                 : hePtr->edge->reg[RIGHT];
}

Site *RightRegion(Voronoi *vPtr, HalfEdge *hePtr)
{
    if (hePtr->edge == nullptr) {
        return vPtr->bottomSite;
    }
    return (hePtr->side == LEFT) ? hePtr->edge->reg[RIGHT]
                                 : hePtr->edge->reg[LEFT];
}

Edge *Bisect(Voronoi *vPtr, Site *s1, Site *s2)
{
    auto *e = static_cast<Edge *>(PopFree(vPtr, &vPtr->edgeFree));
    e->reg[0] = s1;
    e->reg[1] = s2;
    RefSite(s1);
    RefSite(s2);
    e->ep[0] = e->ep[1] = nullptr;
    double dx = s2->pt.x - s1->pt.x;
    double dy = s2->pt.y - s1->pt.y;
    e->c = s1->pt.x * dx + s1->pt.y * dy + (dx * dx + dy * dy) * 0.5;
    if (std::fabs(dx) > std::fabs(dy)) {
        e->a = 1.0;
        e->b = dy / dx;
        e->c /= dx;
    } else {
        e->b = 1.0;
        e->a = dx / dy;
        e->c /= dy;
    }
    return e;
}

void SetEndpoint(Voronoi *vPtr, Edge *e, int side, Site *v)
{
    e->ep[side] = v;
    RefSite(v);
    if (e->ep[RIGHT - side] == nullptr) {
        return;
    }
    DerefSite(vPtr, e->reg[LEFT]);
    DerefSite(vPtr, e->reg[RIGHT]);
    PushFree(&vPtr->edgeFree, e);
}

Site *Intersect(Voronoi *vPtr, HalfEdge *h1, HalfEdge *h2)
{
    Edge *e1 = h1->edge, *e2 = h2->edge;
    if (e1 == nullptr || e2 == nullptr || e1 == &deletedEdge ||
        e2 == &deletedEdge || e1->reg[1] == e2->reg[1]) {
        return nullptr;
    }
    double d = e1->a * e2->b - e1->b * e2->a;
    if (-1.0e-10 < d && d < 1.0e-10) {
        return nullptr;
    }
    double x = (e1->c * e2->b - e2->c * e1->b) / d;
    double y = (e2->c * e1->a - e1->c * e2->a) / d;
    HalfEdge *hePtr;
    Edge *e;
    const Kez_Point2d &r1 = e1->reg[1]->pt, &r2 = e2->reg[1]->pt;
    if (r1.y < r2.y || (r1.y == r2.y && r1.x < r2.x)) {
        hePtr = h1;
        e = e1;
    } else {
        hePtr = h2;
        e = e2;
    }
    bool rightOfSite = (x >= e->reg[1]->pt.x);
    if ((rightOfSite && hePtr->side == LEFT) ||
        (!rightOfSite && hePtr->side == RIGHT)) {
        return nullptr;
    }
    auto *v = static_cast<Site *>(PopFree(vPtr, &vPtr->siteFree));
    v->refCount = 0;
    v->number = -1;
    v->pt.x = x;
    v->pt.y = y;
    return v;
}

// 1 when point p lies right of the half-edge.
int RightOf(HalfEdge *hePtr, const Kez_Point2d &p)
{
    Edge *e = hePtr->edge;
    const Kez_Point2d &top = e->reg[1]->pt;
    bool rightOfSite = (p.x > top.x);
    if (rightOfSite && hePtr->side == LEFT) {
        return 1;
    }
    if (!rightOfSite && hePtr->side == RIGHT) {
        return 0;
    }
    bool above;
    if (e->a == 1.0) {
        double dxp = p.x - top.x;
        double dyp = p.y - top.y;
        bool fast = false;
        if ((!rightOfSite && e->b < 0.0) || (rightOfSite && e->b >= 0.0)) {
            above = (dyp >= e->b * dxp);
            fast = above;
        } else {
            above = (p.x + p.y * e->b > e->c);
            if (e->b < 0.0) {
                above = !above;
            }
            fast = !above;
        }
        if (!fast) {
            double dxs = top.x - e->reg[0]->pt.x;
            above = (e->b * (dxp * dxp - dyp * dyp) <
                     dxs * dyp * (1.0 + 2.0 * dxp / dxs + e->b * e->b));
            if (e->b < 0.0) {
                above = !above;
            }
        }
    } else {
        double yl = e->c - e->a * p.x;
        double t1 = p.y - yl;
        double t2 = p.x - top.x;
        double t3 = yl - top.y;
        above = (t1 * t1 > t2 * t2 + t3 * t3);
    }
    return (hePtr->side == LEFT) ? above : !above;
}

// Reads one hash slot, emptying it of a deleted half-edge.
HalfEdge *GetHash(Voronoi *vPtr, int b)
{
    if (b < 0 || b >= vPtr->elHashSize) {
        return nullptr;
    }
    HalfEdge *hePtr = vPtr->elHash[b];
    if (hePtr == nullptr || hePtr->edge != &deletedEdge) {
        return hePtr;
    }
    vPtr->elHash[b] = nullptr;
    if (--hePtr->refCount == 0) {
        PushFree(&vPtr->halfEdgeFree, hePtr);
    }
    return nullptr;
}

// The half-edge immediately left of point p.
HalfEdge *LeftBound(Voronoi *vPtr, const Kez_Point2d &p)
{
    int size = vPtr->elHashSize;
    int bucket = Bucket((p.x - vPtr->xMin) / (vPtr->xMax - vPtr->xMin), size);
    HalfEdge *hePtr = GetHash(vPtr, bucket);
    for (int i = 1; hePtr == nullptr; i++) {
        if ((hePtr = GetHash(vPtr, bucket - i)) != nullptr) {
            break;
        }
        hePtr = GetHash(vPtr, bucket + i);
    }
    if (hePtr == vPtr->leftEnd ||
        (hePtr != vPtr->rightEnd && RightOf(hePtr, p))) {
        do {
            hePtr = hePtr->right;
        } while (hePtr != vPtr->rightEnd && RightOf(hePtr, p));
        hePtr = hePtr->left;
    } else {
        do {
            hePtr = hePtr->left;
        } while (hePtr != vPtr->leftEnd && !RightOf(hePtr, p));
    }
    if (bucket > 0 && bucket < size - 1) {
        if (vPtr->elHash[bucket] != nullptr) {
            vPtr->elHash[bucket]->refCount--;
        }
        vPtr->elHash[bucket] = hePtr;
        hePtr->refCount++;
    }
    return hePtr;
}

int QueueBucket(Voronoi *vPtr, HalfEdge *hePtr)
{
    int b = Bucket((hePtr->ystar - vPtr->yMin) / (vPtr->yMax - vPtr->yMin),
                   vPtr->pqHashSize);
    if (b < vPtr->pqMin) {
        vPtr->pqMin = b;
    }
    return b;
}

// Whether the event may sit in the heap: its bucket grows with its y only
// where the bucket position is a finite number.
bool HeapOrdered(Voronoi *vPtr, HalfEdge *hePtr)
{
    double b = (hePtr->ystar - vPtr->yMin) / (vPtr->yMax - vPtr->yMin) *
               vPtr->pqHashSize;
    return std::isfinite(b) && std::isfinite(hePtr->ystar) &&
           std::isfinite(hePtr->vertex->pt.x);
}

// The order of the bucket lists: y, then x, then the later event first.
bool Before(const HalfEdge *a, const HalfEdge *b)
{
    if (a->ystar != b->ystar) {
        return a->ystar < b->ystar;
    }
    double ax = a->vertex->pt.x, bx = b->vertex->pt.x;
    if (ax != bx) {
        return ax < bx;
    }
    return a->serial > b->serial;
}

void HeapPlace(Voronoi *vPtr, HalfEdge *hePtr, int i)
{
    vPtr->heap[i] = hePtr;
    hePtr->heapPos = i;
}

void HeapUp(Voronoi *vPtr, int i)
{
    HalfEdge *hePtr = vPtr->heap[i];
    while (i > 0) {
        int parent = (i - 1) / 2;
        if (!Before(hePtr, vPtr->heap[parent])) {
            break;
        }
        HeapPlace(vPtr, vPtr->heap[parent], i);
        i = parent;
    }
    HeapPlace(vPtr, hePtr, i);
}

void HeapDown(Voronoi *vPtr, int i)
{
    HalfEdge *hePtr = vPtr->heap[i];
    int n = vPtr->pqCount;
    for (;;) {
        int child = 2 * i + 1;
        if (child >= n) {
            break;
        }
        if (child + 1 < n && Before(vPtr->heap[child + 1], vPtr->heap[child])) {
            child++;
        }
        if (!Before(vPtr->heap[child], hePtr)) {
            break;
        }
        HeapPlace(vPtr, vPtr->heap[child], i);
        i = child;
    }
    HeapPlace(vPtr, hePtr, i);
}

void HeapRemove(Voronoi *vPtr, HalfEdge *hePtr)
{
    int i = hePtr->heapPos;
    hePtr->heapPos = -1;
    HalfEdge *last = vPtr->heap[--vPtr->pqCount];
    if (last == hePtr) {
        return;
    }
    HeapPlace(vPtr, last, i);
    if (i > 0 && Before(last, vPtr->heap[(i - 1) / 2])) {
        HeapUp(vPtr, i);
    } else {
        HeapDown(vPtr, i);
    }
}

void BucketInsert(Voronoi *vPtr, HalfEdge *hePtr)
{
    HalfEdge *last = &vPtr->pqHash[QueueBucket(vPtr, hePtr)];
    HalfEdge *next;
    while ((next = last->next) != nullptr &&
           (hePtr->ystar > next->ystar ||
            (hePtr->ystar == next->ystar &&
             hePtr->vertex->pt.x > next->vertex->pt.x))) {
        last = next;
    }
    hePtr->next = last->next;
    last->next = hePtr;
    vPtr->pqCount++;
}

// Moves the heap's events into the buckets: in heap order each bucket's
// list comes out as its own insertions would have sorted it.
void HeapToBuckets(Voronoi *vPtr)
{
    HalfEdge **events = vPtr->heap;
    int n = vPtr->pqCount;
    std::sort(events, events + n, Before);
    std::vector<HalfEdge *> tails(static_cast<size_t>(vPtr->pqHashSize));
    for (int b = 0; b < vPtr->pqHashSize; b++) {
        tails[static_cast<size_t>(b)] = &vPtr->pqHash[b];
    }
    vPtr->pqMin = 0;
    for (int i = 0; i < n; i++) {
        HalfEdge *hePtr = events[i];
        hePtr->heapPos = -1;
        hePtr->next = nullptr;
        HalfEdge *&tail = tails[static_cast<size_t>(QueueBucket(vPtr, hePtr))];
        tail->next = hePtr;
        tail = hePtr;
    }
    vPtr->useHeap = false;
}

void QueueInsert(Voronoi *vPtr, HalfEdge *hePtr, Site *v, double offset)
{
    hePtr->vertex = v;
    RefSite(v);
    hePtr->ystar = v->pt.y + offset;
    hePtr->serial = vPtr->serial++;
    if (vPtr->useHeap && !HeapOrdered(vPtr, hePtr)) {
        HeapToBuckets(vPtr);
    }
    if (!vPtr->useHeap) {
        BucketInsert(vPtr, hePtr);
        return;
    }
    if (vPtr->pqCount == vPtr->heapRoom) {
        vPtr->heapRoom = 2 * vPtr->heapRoom + 16;
        vPtr->heap = static_cast<HalfEdge **>(Kez_AssertRealloc(
            vPtr->heap, sizeof(HalfEdge *) * static_cast<size_t>(vPtr->heapRoom)));
    }
    HeapPlace(vPtr, hePtr, vPtr->pqCount++);
    HeapUp(vPtr, hePtr->heapPos);
}

void QueueDelete(Voronoi *vPtr, HalfEdge *hePtr)
{
    if (hePtr->vertex == nullptr) {
        return;
    }
    if (vPtr->useHeap) {
        if (hePtr->heapPos >= 0) {
            HeapRemove(vPtr, hePtr);
        }
    } else {
        HalfEdge *last = &vPtr->pqHash[QueueBucket(vPtr, hePtr)];
        while (last->next != nullptr && last->next != hePtr) {
            last = last->next;
        }
        if (last->next == hePtr) {
            last->next = hePtr->next;
            vPtr->pqCount--;
        }
    }
    DerefSite(vPtr, hePtr->vertex);
    hePtr->vertex = nullptr;
}

// The first event of the queue, or NULL.
HalfEdge *QueueMin(Voronoi *vPtr)
{
    if (vPtr->useHeap) {
        return (vPtr->pqCount > 0) ? vPtr->heap[0] : nullptr;
    }
    while (vPtr->pqMin < vPtr->pqHashSize &&
           vPtr->pqHash[vPtr->pqMin].next == nullptr) {
        vPtr->pqMin++;
    }
    if (vPtr->pqMin >= vPtr->pqHashSize) {
        vPtr->pqCount = 0;
        return nullptr;
    }
    return vPtr->pqHash[vPtr->pqMin].next;
}

// Takes the first event (QueueMin's) out of the queue.
void QueuePopMin(Voronoi *vPtr, HalfEdge *minPtr)
{
    if (vPtr->useHeap) {
        HeapRemove(vPtr, minPtr);
        return;
    }
    vPtr->pqHash[vPtr->pqMin].next = minPtr->next;
    vPtr->pqCount--;
}

double Distance(const Site *s, const Site *t)
{
    return std::hypot(s->pt.x - t->pt.x, s->pt.y - t->pt.y);
}

Site *NextSite(Voronoi *vPtr)
{
    if (vPtr->siteIndex < vPtr->numSites) {
        return vPtr->sites + vPtr->siteIndex++;
    }
    return nullptr;
}

// The sweep squares coordinates and multiplies them in threes, so points
// far beyond 2^256 (or all below 2^-256) would overflow (or underflow) on
// the way.  The triangulation does not change when every point is scaled
// by one factor, and scaling by a power of two is exact, so such points are
// brought to magnitudes about 1 first.
void ScaleIntoSafeRange(Site *sites, int n)
{
    double maxAbs = 0.0;
    for (int i = 0; i < n; i++) {
        maxAbs = std::max({maxAbs, std::fabs(sites[i].pt.x), std::fabs(sites[i].pt.y)});
    }
    constexpr double kHigh = 0x1p256, kLow = 0x1p-256;
    if (!std::isfinite(maxAbs) || maxAbs == 0.0 || (maxAbs <= kHigh && maxAbs >= kLow)) {
        return;
    }
    int exponent;
    std::frexp(maxAbs, &exponent);
    for (int i = 0; i < n; i++) {
        sites[i].pt.x = std::ldexp(sites[i].pt.x, -exponent);
        sites[i].pt.y = std::ldexp(sites[i].pt.y, -exponent);
    }
}

} // namespace

extern "C" int Kez_Triangulate(Tcl_Interp *, int n, Kez_Point2d *points,
                               int sorted, Kez_MeshTriangle *triangles)
{
    if (n < 1 || points == nullptr) {
        return 0;
    }
    Voronoi v;
    memset(&v, 0, sizeof(v));
    v.blocks = Kez_Chain_Create();
    KEZ_ASSERT(v.blocks != nullptr);

    v.sites = static_cast<Site *>(AllocBlock(&v, sizeof(Site) * n));
    for (int i = 0; i < n; i++) {
        v.sites[i].pt = points[i];
        v.sites[i].number = i;
        v.sites[i].refCount = 0;
    }
    v.numSites = n;
    ScaleIntoSafeRange(v.sites, n);
    if (!sorted) {
        qsort(v.sites, n, sizeof(Site), CompareSites);
    }
    v.xMin = v.xMax = v.sites[0].pt.x;
    for (int i = 1; i < n; i++) {
        double x = v.sites[i].pt.x;
        if (x < v.xMin) {
            v.xMin = x;
        }
        if (x > v.xMax) {
            v.xMax = x;
        }
    }
    v.yMin = v.sites[0].pt.y;
    v.yMax = v.sites[n - 1].pt.y;

    int s = static_cast<int>(std::sqrt(static_cast<double>(n) + 4.0));
    v.blockNodes = s;
    v.siteFree.nodeSize = sizeof(Site);
    v.edgeFree.nodeSize = sizeof(Edge);
    v.halfEdgeFree.nodeSize = sizeof(HalfEdge);

    v.pqHashSize = 4 * s;
    v.pqHash = static_cast<HalfEdge *>(
        Kez_Calloc(v.pqHashSize, sizeof(HalfEdge)));
    KEZ_ASSERT(v.pqHash != nullptr);
    Kez_Chain_Append(v.blocks, v.pqHash);
    v.pqCount = 0;
    v.pqMin = 0;
    // Buckets grow with y only over a positive range (points given as
    // sorted may not be).
    v.useHeap = v.yMax - v.yMin > 0.0;
    v.siteIndex = 0;
    v.bottomSite = NextSite(&v);

    v.elHashSize = 2 * s;
    v.elHash = static_cast<HalfEdge **>(
        Kez_Calloc(v.elHashSize, sizeof(HalfEdge *)));
    KEZ_ASSERT(v.elHash != nullptr);
    Kez_Chain_Append(v.blocks, v.elHash);
    v.leftEnd = NewHalfEdge(&v, nullptr, LEFT);
    v.rightEnd = NewHalfEdge(&v, nullptr, LEFT);
    v.leftEnd->right = v.rightEnd;
    v.rightEnd->left = v.leftEnd;
    v.elHash[0] = v.leftEnd;
    v.elHash[v.elHashSize - 1] = v.rightEnd;

    const int64_t capacity = 2 * static_cast<int64_t>(n);
    int numTriangles = 0;
    Site *newSite = NextSite(&v);
    for (;;) {
        HalfEdge *minPtr = (v.pqCount > 0) ? QueueMin(&v) : nullptr;
        if (newSite != nullptr &&
            (minPtr == nullptr || newSite->pt.y < minPtr->ystar ||
             (newSite->pt.y == minPtr->ystar &&
              newSite->pt.x < minPtr->vertex->pt.x))) {
            // Site event: the new site splits the region above it.
            HalfEdge *lbnd = LeftBound(&v, newSite->pt);
            HalfEdge *rbnd = lbnd->right;
            Site *bot = RightRegion(&v, lbnd);
            Edge *e = Bisect(&v, bot, newSite);
            HalfEdge *bisector = NewHalfEdge(&v, e, LEFT);
            InsertRightOf(lbnd, bisector);
            Site *p = Intersect(&v, lbnd, bisector);
            if (p != nullptr) {
                QueueDelete(&v, lbnd);
                QueueInsert(&v, lbnd, p, Distance(p, newSite));
            }
            lbnd = bisector;
            bisector = NewHalfEdge(&v, e, RIGHT);
            InsertRightOf(lbnd, bisector);
            p = Intersect(&v, bisector, rbnd);
            if (p != nullptr) {
                QueueInsert(&v, bisector, p, Distance(p, newSite));
            }
            newSite = NextSite(&v);
        } else if (minPtr != nullptr) {
            // Circle event: a Voronoi vertex, so one triangle.
            HalfEdge *lbnd = minPtr;
            QueuePopMin(&v, lbnd);
            HalfEdge *llbnd = lbnd->left;
            HalfEdge *rbnd = lbnd->right;
            Site *vertex = lbnd->vertex;
            if (rbnd->edge == nullptr || rbnd->edge == &deletedEdge ||
                lbnd->edge == nullptr || lbnd->edge == &deletedEdge) {
                // Only degenerate input (coincident or non-finite points)
                // leaves an event whose neighbour is gone: drop it.
                lbnd->vertex = nullptr;
                DerefSite(&v, vertex);
                continue;
            }
            HalfEdge *rrbnd = rbnd->right;
            Site *bot = LeftRegion(&v, lbnd);
            Site *top = RightRegion(&v, rbnd);
            Site *mid = RightRegion(&v, lbnd);
            if (numTriangles < capacity) {
                triangles[numTriangles].a = bot->number;
                triangles[numTriangles].b = top->number;
                triangles[numTriangles].c = mid->number;
                numTriangles++;
            }
            SetEndpoint(&v, lbnd->edge, lbnd->side, vertex);
            SetEndpoint(&v, rbnd->edge, rbnd->side, vertex);
            RemoveHalfEdge(lbnd);
            QueueDelete(&v, rbnd);
            RemoveHalfEdge(rbnd);
            int side = LEFT;
            if (bot->pt.y > top->pt.y) {
                Site *tmp = bot;
                bot = top;
                top = tmp;
                side = RIGHT;
            }
            Edge *e = Bisect(&v, bot, top);
            HalfEdge *bisector = NewHalfEdge(&v, e, side);
            InsertRightOf(llbnd, bisector);
            SetEndpoint(&v, e, RIGHT - side, vertex);
            DerefSite(&v, vertex);
            Site *p = Intersect(&v, llbnd, bisector);
            if (p != nullptr) {
                QueueDelete(&v, llbnd);
                QueueInsert(&v, llbnd, p, Distance(p, bot));
            }
            p = Intersect(&v, bisector, rrbnd);
            if (p != nullptr) {
                QueueInsert(&v, bisector, p, Distance(p, bot));
            }
        } else {
            break;
        }
    }

    for (Kez_ChainLink *link = Kez_Chain_FirstLink(v.blocks); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        Kez_Free(Kez_Chain_GetValue(link));
    }
    Kez_Chain_Destroy(v.blocks);
    if (v.heap != nullptr) {
        Kez_Free(v.heap);
    }
    return numTriangles;
}
