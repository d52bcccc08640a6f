// Convex-hull graph of a mesh with Qhull's reentrant library, in the layout
// of mesh_graph (V hull vertices, F hull triangles, 2 + 3V + 6F ints):
//   V, F | edge address per vertex (V) | global vertex id (V)
//   | neighbour lists, local ids, each ended by -1 (V + 3F) | triangles, global ids (3F)
// Each hull vertex lists every other corner of its triangles once; in a
// closed triangulated surface the degrees sum to 3F, hence V + 3F.
#include <libqhull_r/qhull_ra.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

#include "asset_file.h"
#include "mesh.h"

namespace {

enum HullStatus {
  kHullOk = 0,
  kHullQhullError,
  kHullNotTriangle,
  kHullWrongSize,
  kHullBadVertexId,  // Qhull named a point outside the input: drop the graph
  kHullIdNotFound,
  kHullNoMemory
};

// Hull, triangulation and vertex neighbours. Qhull reports its own errors
// by longjmp to qh->errexit: qh_new_qhull guards itself, the two later
// calls are guarded here. No object with a destructor lives in this frame.
int runQhull(qhT* qh, int npoint, coordT* points, FILE* errfile) {
  char options[] = "qhull Qt";
  qh_zero(qh, errfile);
  if (qh_new_qhull(qh, 3, npoint, points, False, options, nullptr, errfile)) {
    return kHullQhullError;
  }
  if (setjmp(qh->errexit)) {
    qh->NOerrexit = True;
    return kHullQhullError;
  }
  qh->NOerrexit = False;
  qh_triangulate(qh);
  qh_vertexneighbors(qh);
  qh->NOerrexit = True;
  return kHullOk;
}

int buildGraph(qhT* qh, int nvert, std::vector<int>& graph) {
  vertexT* vertex;
  facetT* facet;
  int V = 0, F = 0;
  FORALLvertices {
    V++;
  }
  FORALLfacets {
    F++;
  }
  const long long total = 2 + 3LL * V + 6LL * F;
  if (V < 1 || F < 1 || total > (1LL << 30)) {
    return kHullWrongSize;
  }
  graph.assign(static_cast<std::size_t>(total), 0);
  graph[0] = V;
  graph[1] = F;
  int* vertadr = graph.data() + 2;
  int* globalid = vertadr + V;
  int* edge = globalid + V;
  int* triangle = edge + V + 3 * F;
  const int nedge = V + 3 * F;

  int cur = 0, i = 0;
  FORALLvertices {
    vertadr[i] = cur;
    globalid[i] = qh_pointid(qh, vertex->point);
    const int start = cur;
    facetT *neighbor, **neighborp;
    FOREACHneighbor_(vertex) {
      if (qh_setsize(qh, neighbor->vertices) != 3) {
        return kHullNotTriangle;
      }
      vertexT *other, **otherp;
      FOREACHsetelement_(vertexT, neighbor->vertices, other) {
        if (other == vertex) {
          continue;
        }
        const int id = qh_pointid(qh, other->point);
        bool seen = false;
        for (int k = start; k < cur && !seen; k++) {
          seen = edge[k] == id;
        }
        if (!seen) {
          if (cur >= nedge) {
            return kHullWrongSize;
          }
          edge[cur++] = id;
        }
      }
    }
    if (cur >= nedge) {
      return kHullWrongSize;
    }
    edge[cur++] = -1;
    i++;
  }
  if (cur != nedge) {
    return kHullWrongSize;
  }

  int j = 0;
  FORALLfacets {
    int corner[3], n = 0;
    vertexT *fv, **fvp;
    FOREACHsetelement_(vertexT, facet->vertices, fv) {
      if (n < 3) {
        corner[n] = qh_pointid(qh, fv->point);
      }
      n++;
    }
    if (n != 3) {
      return kHullNotTriangle;
    }
    // Qhull stores a top-oriented facet's vertices in the other order.
    if (facet->toporient) {
      const int t = corner[0];
      corner[0] = corner[1];
      corner[1] = t;
    }
    for (int k = 0; k < 3; k++) {
      triangle[3 * j + k] = corner[k];
    }
    j++;
  }

  // Every id must be a mesh vertex; the edge list then switches to local ids.
  for (int k = 0; k < V; k++) {
    if (globalid[k] < 0 || globalid[k] >= nvert) {
      return kHullBadVertexId;
    }
  }
  for (int k = 0; k < 3 * F; k++) {
    if (triangle[k] < 0 || triangle[k] >= nvert) {
      return kHullBadVertexId;
    }
  }
  std::vector<int> local(static_cast<std::size_t>(nvert), -1);
  for (int k = 0; k < V; k++) {
    local[globalid[k]] = k;
  }
  for (int k = 0; k < nedge; k++) {
    if (edge[k] == -1) {
      continue;
    }
    if (edge[k] < 0 || edge[k] >= nvert) {
      return kHullBadVertexId;
    }
    if (local[edge[k]] < 0) {
      return kHullIdNotFound;
    }
    edge[k] = local[edge[k]];
  }
  return kHullOk;
}

}  // namespace

bool kx_meshHull(kxMeshData& mesh, std::string& error) {
  mesh.graph.clear();
  mesh.warning.clear();
  const int nvert = mesh.nvert();
  if (nvert < 4) {
    return true;
  }

  std::vector<coordT> points;
  try {
    points.assign(mesh.vert.begin(), mesh.vert.end());
  } catch (const std::bad_alloc&) {
    error = "could not allocate data for qhull";
    return false;
  }

  // Qhull writes its diagnostics to standard error even without an error
  // file; they go to a sink instead.
  FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) {
    sink = std::tmpfile();
  }
  qhT qh_qh;
  qhT* qh = &qh_qh;
  int status = runQhull(qh, nvert, points.data(), sink);
  if (status == kHullOk) {
    try {
      status = buildGraph(qh, nvert, mesh.graph);
    } catch (const std::bad_alloc&) {
      status = kHullNoMemory;
    }
  }
  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0, totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
  if (sink) {
    std::fclose(sink);
  }

  if (status != kHullOk) {
    mesh.graph.clear();
  }
  switch (status) {
    case kHullOk:
      return true;
    case kHullBadVertexId:
      mesh.warning = "Could not construct convex hull graph";
      return true;
    case kHullNotTriangle:
      error = kxASSET_ENGINE_PREFIX "Qhull did not return triangle";
      return false;
    case kHullWrongSize:
      error = kxASSET_ENGINE_PREFIX "Wrong size in convex hull graph";
      return false;
    case kHullIdNotFound:
      error = kxASSET_ENGINE_PREFIX "Vertex id not found in convex hull";
      return false;
    case kHullNoMemory:
      return kx_assetNoMemory(error);
    default:
      error = kxASSET_ENGINE_PREFIX "Qhull error";
      return false;
  }
}
