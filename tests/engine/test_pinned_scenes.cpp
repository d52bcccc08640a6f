// Pinned scenes: every bundled model, and the pile and the humanoid with
// every solver and both integrators, stepped a fixed number of steps from
// their initial state; the hash of qpos and qvel and a few readable values
// must equal the numbers in tests/data/pinned_scenes.txt, bit for bit. Any
// change of results is then a visible line in a reviewed diff.
//
// The engine compiles without contraction and fast-math, so gcc, clang, -O0
// and the sanitizer builds give the same bits; a build that legitimately
// differs gets its own line with the reason.
//
// Re-pinning after an intended change of results is one command: run this
// test with KIVARO_REPIN set to the table's path, from the repository root
//   KIVARO_REPIN=tests/data/pinned_scenes.txt build-check/tests/kivaro_tests
//   --gtest_filter='PinnedScenes.*'
// (one command line), which writes the table anew (the test then passes), and review the diff.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kivaro.h"

namespace {

const char* const kSolverNames[] = {"CG",  "CGELLIPTIC", "PCGSPARSE", "PCG",
                                    "PGS", "ELLIPTIC",   "NEWTON"};
static_assert(sizeof(kSolverNames) / sizeof(kSolverNames[0]) == kxSOL_NEWTON + 1,
              "a name for every kxSolverType");
const char* const kIntegratorNames[] = {"EULER", "RK4"};
constexpr int kSteps = 200;

struct Scene {
  std::string model;
  int solver;      // kxSolverType; -1 keeps the model's own
  int integrator;  // kxIntegratorType; -1 keeps the model's own
};

// The bundled models with their own options, then the pile and the
// humanoid under every solver and integrator.
std::vector<Scene> scenes() {
  std::vector<Scene> out;
  for (const char* model : {"arm7.urdf", "chain.xml", "humanoid.xml", "mesh_hull.xml", "pile.xml",
                            "sensors.xml", "tendons.xml", "terrain.xml"}) {
    out.push_back({model, -1, -1});
  }
  for (const char* model : {"pile.xml", "humanoid.xml"}) {
    for (int solver = kxSOL_CG; solver <= kxSOL_NEWTON; solver++) {
      for (int integrator = kxINT_EULER; integrator <= kxINT_RK4; integrator++) {
        out.push_back({model, solver, integrator});
      }
    }
  }
  return out;
}

std::string key(const Scene& s) {
  return s.model + " " + (s.solver < 0 ? "model" : kSolverNames[s.solver]) + " " +
         (s.integrator < 0 ? "model" : kIntegratorNames[s.integrator]);
}

// 64-bit FNV-1a over the bytes of n numbers.
uint64_t hashBytes(uint64_t h, const kxNum* x, int n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(x);
  for (size_t i = 0; i < sizeof(kxNum) * static_cast<size_t>(n); i++) {
    h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

// The state after kSteps steps as one table line: key, hash of qpos and
// qvel, then readable values (contacts and rows at the last step, the sum
// of qpos and the largest |qvel|) so that a changed line says how much.
std::string run(const Scene& s, std::string& error) {
  char err[1000] = "";
  const std::string path = std::string(KIVARO_MODELS_DIR "/") + s.model;
  kxModel* m = kx_loadXML(path.c_str(), nullptr, err, sizeof(err));
  if (!m) {
    error = s.model + ": " + err;
    return "";
  }
  if (s.solver >= 0) {
    m->opt.solver = s.solver;
  }
  if (s.integrator >= 0) {
    m->opt.integrator = s.integrator;
  }
  kxData* d = kx_makeData(m);
  for (int i = 0; i < kSteps; i++) {
    kx_step(m, d);
  }
  uint64_t h = 14695981039346656037ull;
  h = hashBytes(h, d->qpos, m->nq);
  h = hashBytes(h, d->qvel, m->nv);
  kxNum qsum = 0, vmax = 0;
  for (int i = 0; i < m->nq; i++) {
    qsum += d->qpos[i];
  }
  for (int i = 0; i < m->nv; i++) {
    vmax = std::fmax(vmax, std::fabs(d->qvel[i]));
  }
  char line[400];
  std::snprintf(line, sizeof(line), "%s %016" PRIx64 " ncon=%d nefc=%d qpos_sum=%.9g qvel_max=%.9g",
                key(s).c_str(), h, d->ncon, d->nefc, qsum, vmax);
  kx_deleteData(d);
  kx_deleteModel(m);
  return line;
}

std::string tablePath() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind('/')) + "/../data/pinned_scenes.txt";
}

// Lines of the table by key (model solver integrator).
std::map<std::string, std::string> readTable(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream words(line);
    std::string model, solver, integrator;
    words >> model >> solver >> integrator;
    out[model + " " + solver + " " + integrator] = line;
  }
  return out;
}

TEST(PinnedScenes, StateAfterFixedStepsMatchesTheTable) {
  const std::vector<Scene> all = scenes();
  std::vector<std::string> lines;
  for (const Scene& s : all) {
    std::string error;
    lines.push_back(run(s, error));
    ASSERT_TRUE(error.empty()) << error;
  }

  const char* repin = std::getenv("KIVARO_REPIN");
  if (repin && *repin) {
    std::ofstream out(repin);
    out << "# Pinned scenes (tests/engine/test_pinned_scenes.cpp): model, solver and\n"
           "# integrator (\"model\": the file's own), then after "
        << kSteps
        << " steps the FNV-1a hash of\n"
           "# qpos and qvel, contacts and constraint rows, sum of qpos, largest |qvel|.\n";
    for (const std::string& line : lines) {
      out << line << "\n";
    }
    ASSERT_TRUE(out.good()) << "cannot write " << repin;
    std::printf("re-pinned %zu scenes into %s\n", lines.size(), repin);
  }

  const std::map<std::string, std::string> table = readTable(repin && *repin ? repin : tablePath());
  for (size_t i = 0; i < all.size(); i++) {
    const auto it = table.find(key(all[i]));
    if (it == table.end()) {
      ADD_FAILURE() << "no pinned line for " << key(all[i]) << "; now:\n" << lines[i];
      continue;
    }
    EXPECT_EQ(it->second, lines[i]) << "re-pin with KIVARO_REPIN (see this test's file) if the "
                                       "change of results is intended";
  }
  std::map<std::string, bool> known;
  for (const Scene& s : all) {
    known[key(s)] = true;
  }
  for (const auto& entry : table) {
    EXPECT_TRUE(known.count(entry.first)) << "pinned line of no scene: " << entry.second;
  }
}

}  // namespace
