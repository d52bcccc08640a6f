// Fill-reducing order for the factor of H = M + J' W J.
//
// M couples each dof with its ancestors only, so a tree factored children
// before parents fills in nothing. Constraint rows couple the trees whose
// dofs their columns hold (a contact between two free bodies couples their
// two trees); on a layer of touching spheres the trees form a grid, and in
// dof order the factor fills in with the grid's width. The trees are the
// units of the order: each tree is one node of weight its dof count, and
// the nodes are ordered by minimum degree (Tinney and Walker's scheme 2, as
// in George and Liu, "Computer solution of large sparse positive definite
// systems", 1981, ch. 5):
//   repeat: eliminate the node p of least external degree (the dofs of its
//   neighbours); its neighbours become pairwise adjacent (the fill p's
//   elimination makes), p leaves the graph.
// The elimination graph is kept explicitly, one neighbour list per node in
// an arena that is compacted when full; at this level (a tree per node) its
// work is a small fraction of the factor's. Ties go to the highest tree
// index, so that trees which nothing couples, and chains of trees, keep the
// reversed dof order (and with it their factor to the last bit).
#include "constraint/ordering.h"

#include <cstdint>

#include "stack.h"

namespace {

struct Graph {
  int n;
  int* start;  // first neighbour of node i in the arena, -1 once eliminated
  int* len;
  int* deg;  // external degree: the dofs of the neighbours
  const int* weight;
  int* arena;  // blocks of [owner, length, neighbours...]
  int top, cap;

  // Moves the live lists to the front of the arena, in arena order.
  void compact() {
    int to = 0;
    for (int q = 0; q < top;) {
      const int owner = arena[q], size = arena[q + 1];
      if (owner >= 0 && start[owner] == q + 2) {
        for (int e = 0; e < size + 2; e++) {
          arena[to + e] = arena[q + e];
        }
        start[owner] = to + 2;
        to += size + 2;
      }
      q += size + 2;
    }
    top = to;
  }
  // Room for a block of size neighbours at the top; false when none.
  bool reserve(int size) {
    if (top + size + 2 > cap) {
      compact();
    }
    return top + size + 2 <= cap;
  }
  void retire(int i) { arena[start[i] - 2] = -1; }
};

// Binary min-heap of the live nodes by (degree, highest index first).
struct Heap {
  int* node;  // node[k]: the node in slot k
  int* at;    // at[t]: the slot of node t
  int size;
  const int* deg;
  bool before(int a, int b) const { return deg[a] < deg[b] || (deg[a] == deg[b] && a > b); }
  void place(int k, int t) {
    node[k] = t;
    at[t] = k;
  }
  void up(int k) {
    const int t = node[k];
    for (; k > 0 && before(t, node[(k - 1) / 2]); k = (k - 1) / 2) {
      place(k, node[(k - 1) / 2]);
    }
    place(k, t);
  }
  void down(int k) {
    const int t = node[k];
    for (;;) {
      int c = 2 * k + 1;
      if (c >= size) {
        break;
      }
      if (c + 1 < size && before(node[c + 1], node[c])) {
        c++;
      }
      if (!before(node[c], t)) {
        break;
      }
      place(k, node[c]);
      k = c;
    }
    place(k, t);
  }
  int pop() {
    const int t = node[0];
    if (--size > 0) {
      place(0, node[size]);
      down(0);
    }
    return t;
  }
  void update(int t) {
    up(at[t]);
    down(at[t]);
  }
};

}  // namespace

void kx_factorOrder(const kxModel* m, kxData* d, const int* rows, int nrows, int* order) {
  const int nv = m->nv;
  for (int k = 0; k < nv; k++) {
    order[k] = nv - 1 - k;
  }
  kxStackFrame frame(d);
  const auto room = [d](std::int64_t ints) {
    return static_cast<std::int64_t>(d->nstack) - d->pstack >= ints / 2 + 2;
  };

  // Trees: the dofs below one child of the world, numbered by first dof.
  if (!room(m->nbody + 2 * static_cast<std::int64_t>(nv) + 4)) {
    return;
  }
  int* treeOf = frame.allocInt(m->nbody);
  int* dofTree = frame.allocInt(nv);
  for (int b = 0; b < m->nbody; b++) {
    treeOf[b] = -1;
  }
  int n = 0;
  for (int i = 0; i < nv; i++) {
    int& t = treeOf[m->body_rootid[m->dof_bodyid[i]]];
    if (t < 0) {
      t = n++;
    }
    dofTree[i] = t;
  }
  if (n < 2) {
    return;
  }

  // The trees each row couples, once per row: cnt[t] counts t's neighbours
  // with repeats (over rows), total their sum.
  if (!room(4 * static_cast<std::int64_t>(n) + 4)) {
    return;
  }
  int* weight = frame.allocInt(n);
  int* mark = frame.allocInt(n);
  int* list = frame.allocInt(n);
  int* cnt = frame.allocInt(n + 1);
  for (int t = 0; t < n; t++) {
    weight[t] = 0;
    mark[t] = -1;
    cnt[t] = 0;
  }
  for (int i = 0; i < nv; i++) {
    weight[dofTree[i]]++;
  }
  const auto treesOfRow = [&](int r, int stamp) {
    const int* col = d->efc_colind + d->efc_rowadr[rows[r]];
    int k = 0;
    for (int e = 0; e < d->efc_rownnz[rows[r]]; e++) {
      const int t = dofTree[col[e]];
      if (mark[t] != stamp) {
        mark[t] = stamp;
        list[k++] = t;
      }
    }
    return k;
  };
  std::int64_t total = 0;
  for (int r = 0; r < nrows; r++) {
    const int k = treesOfRow(r, r);
    for (int e = 0; e < k; e++) {
      cnt[list[e]] += k - 1;
    }
    total += static_cast<std::int64_t>(k) * (k - 1);
  }
  if (total == 0) {
    return;
  }

  // The arena: every node's block of neighbours (repeats removed below), then
  // as much room again for the fill, at least a few neighbours per node.
  const std::int64_t base = 2 * static_cast<std::int64_t>(n) + total;
  const std::int64_t cap = 2 * base + 8 * static_cast<std::int64_t>(n);
  if (cap > INT32_MAX / 2 || !room(cap + 6 * static_cast<std::int64_t>(n) + 12)) {
    return;
  }
  Graph g;
  g.n = n;
  g.weight = weight;
  g.start = frame.allocInt(n);
  g.len = frame.allocInt(n);
  g.deg = frame.allocInt(n);
  g.arena = frame.allocInt(static_cast<int>(cap));
  g.cap = static_cast<int>(cap);
  int* pivot = frame.allocInt(n);
  int q = 0;
  for (int t = 0; t < n; t++) {
    g.arena[q] = t;
    g.arena[q + 1] = cnt[t];
    g.start[t] = q + 2;
    g.len[t] = 0;
    q += cnt[t] + 2;
  }
  g.top = q;
  for (int r = 0; r < nrows; r++) {
    const int k = treesOfRow(r, nrows + r);
    for (int e = 0; e < k; e++) {
      for (int f = 0; f < k; f++) {
        if (f != e) {
          g.arena[g.start[list[e]] + g.len[list[e]]++] = list[f];
        }
      }
    }
  }
  int stamp = 2 * nrows;
  for (int t = 0; t < n; t++) {
    int* adj = g.arena + g.start[t];
    int kept = 0, deg = 0;
    stamp++;
    mark[t] = stamp;
    for (int e = 0; e < g.len[t]; e++) {
      if (mark[adj[e]] != stamp) {
        mark[adj[e]] = stamp;
        deg += weight[adj[e]];
        adj[kept++] = adj[e];
      }
    }
    g.len[t] = kept;
    g.arena[g.start[t] - 1] = kept;
    g.deg[t] = deg;
  }

  // Minimum degree; treeOrder[s] is the tree eliminated at step s.
  Heap heap;
  heap.node = frame.allocInt(n);
  heap.at = frame.allocInt(n);
  heap.size = n;
  heap.deg = g.deg;
  for (int t = 0; t < n; t++) {
    heap.place(t, t);
  }
  for (int k = n / 2 - 1; k >= 0; k--) {
    heap.down(k);
  }
  int* treeOrder = list;
  for (int step = 0; step < n; step++) {
    const int p = heap.pop();
    treeOrder[step] = p;
    const int np = g.len[p];
    for (int e = 0; e < np; e++) {
      pivot[e] = g.arena[g.start[p] + e];
    }
    g.retire(p);
    g.start[p] = -1;
    // Each neighbour i of p: N(i) = N(i) u N(p) \ {i, p}.
    for (int e = 0; e < np; e++) {
      const int i = pivot[e];
      if (!g.reserve(g.len[i] + np)) {
        return;  // no room for the fill: the dof order stays
      }
      stamp++;
      mark[i] = stamp;
      mark[p] = stamp;
      const int* old = g.arena + g.start[i];
      int* adj = g.arena + g.top + 2;
      int k = 0, deg = 0;
      for (int f = 0; f < g.len[i]; f++) {
        if (mark[old[f]] != stamp) {
          mark[old[f]] = stamp;
          deg += weight[old[f]];
          adj[k++] = old[f];
        }
      }
      for (int f = 0; f < np; f++) {
        if (mark[pivot[f]] != stamp) {
          mark[pivot[f]] = stamp;
          deg += weight[pivot[f]];
          adj[k++] = pivot[f];
        }
      }
      g.retire(i);
      g.arena[g.top] = i;
      g.arena[g.top + 1] = k;
      g.start[i] = g.top + 2;
      g.len[i] = k;
      g.deg[i] = deg;
      g.top += k + 2;
      heap.update(i);
    }
  }

  // Each tree's dofs, highest first (children before parents), in the order
  // of the trees: cnt[t] becomes the first position of tree t.
  int next = 0;
  for (int s = 0; s < n; s++) {
    cnt[treeOrder[s]] = next;
    next += weight[treeOrder[s]];
  }
  for (int i = nv - 1; i >= 0; i--) {
    order[cnt[dofTree[i]]++] = i;
  }
}
