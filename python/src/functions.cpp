// The pipeline, the queries and the name lookups, under the engine's names
// without the kx_ prefix. Results that the C functions write into caller
// arrays come back as new numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "bindings.h"
#include "engine_calls.h"
#include "kivaro.h"

namespace kxpy {

using Vec = py::array_t<kxNum, py::array::c_style | py::array::forcecast>;

// Matching pointers settle the check at once. Only a different model has its sizes compared with
// those of the data's own model, one by one. A second model with equal sizes is therefore accepted
// even when its values differ. The bindings below run this before they release the GIL, so a
// mismatch reaches Python as a ValueError and no engine code has run.
kxData* dataOf(const Model& m, Data& d) {
  const kxModel* a = m.m;
  const kxModel* b = d.mp;
  if (a != b) {
#define KXPY_SAME_(name)                                                          \
  if (a->name != b->name) {                                                       \
    throw py::value_error("the data object was made for a model of other sizes"); \
  }
    // Expands to one comparison for each size in the list, so a size added to KX_MODEL_SIZES is
    // checked here without an edit.
    KX_MODEL_SIZES(KXPY_SAME_)
#undef KXPY_SAME_
  }
  return d.d;
}

namespace {

// Vec has already converted the argument to a contiguous C-order array of kxNum, so the engine can
// read it through a plain pointer. Only the total count is checked: for n = 3, shapes (3,) and (3,
// 1) both pass. The pointer belongs to v and must not be used after v is gone.
const kxNum* vecArg(const Vec& v, py::ssize_t n, const char* what) {
  if (v.size() != n) {
    throw py::value_error(std::string(what) + " must have " + std::to_string(n) + " elements");
  }
  return v.data();
}

// A cols of 1 asks for a vector: zeros(6, 1) has shape (6,), while zeros(3, 8) has shape (3, 8).
py::array_t<kxNum> zeros(py::ssize_t rows, py::ssize_t cols) {
  py::array_t<kxNum> a(cols == 1 ? std::vector<py::ssize_t>{rows}
                                 : std::vector<py::ssize_t>{rows, cols});
  // An array built from a shape alone holds uninitialised memory. Without the fill, an element the
  // engine leaves unwritten would reach Python as garbage.
  std::fill_n(a.mutable_data(), a.size(), 0.0);
  return a;
}

// A stage function f(m, d).
template <void (*F)(const kxModel*, kxData*)>
void stage(const Model& m, Data& d) {
  // F is a template argument, so each stage gets its own plain function that pybind11 can bind by
  // address.
  kxData* dd = dataOf(m, d);
  call([&] { F(m.m, dd); });
}

// Shared body for the engine Jacobians that take an object id. The result arrays are created
// before call(), since making Python objects needs the GIL, and the engine then writes straight
// into their memory.
template <void (*F)(const kxModel*, const kxData*, kxNum*, kxNum*, int)>
py::tuple jacobian(const Model& m, Data& d, int id) {
  kxData* dd = dataOf(m, d);
  auto jacp = zeros(3, m.m->nv), jacr = zeros(3, m.m->nv);
  call([&] { F(m.m, dd, jacp.mutable_data(), jacr.mutable_data(), id); });
  return py::make_tuple(jacp, jacr);
}

// The type argument of the name lookups: a kxObjType or its name
// ("body", "joint", ...).
int objType(py::handle type) {
  // A string is looked up in the table; anything else must convert to an int, or the cast throws.
  if (py::isinstance<py::str>(type)) {
    // The position in the table is the value returned, so the order must follow kxObjType: "geom"
    // gives 5. Every type needs an entry, because a missing one would be a null pointer in the
    // comparison below.
    static const char* const kNames[kxNOBJTYPE] = {
        "unknown", "body",     "xbody",  "joint",   "dof",      "geom", "site",    "camera",
        "light",   "mesh",     "hfield", "texture", "material", "pair", "exclude", "equality",
        "tendon",  "actuator", "sensor", "numeric", "text",     "tuple"};
    const std::string s = type.cast<std::string>();
    for (int i = 0; i < kxNOBJTYPE; i++) {
      if (s == kNames[i]) {
        return i;
      }
    }
    throw py::value_error("unknown object type '" + s + "'");
  }
  return type.cast<int>();
}

}  // namespace

// The functions that use call() keep one order: check the arguments and create the results with
// the GIL held, run the engine without it, then return. The names in py::arg are the Python
// keywords, so renaming one changes the interface for callers.
void bindFunctions(py::module_& mod) {
  mod.def(
      "step",
      [](const Model& m, Data& d, int nstep) {
        kxData* dd = dataOf(m, d);
        // An error left over from an earlier call would make errorPending() true at the start, and
        // the loop would run no step at all.
        clearPending();
        {
          // One release covers the whole loop rather than each step. The block ends before
          // raisePending(), which needs the GIL back.
          py::gil_scoped_release release;
          // A fatal error ends the loop: the step returned at once.
          for (int i = 0; i < nstep && !errorPending(); i++) {
            // With nstep = 10 and a fatal error in the third step, the remaining seven are not run
            // and the error is raised below. An nstep of 0 or less runs nothing.
            kx_step(m.m, dd);
          }
        }
        raisePending();
      },
      py::arg("m"), py::arg("d"), py::arg("nstep") = 1, "nstep steps of kx_step.");

// The name is used both as the Python name and to build the engine's: crb binds "crb" to
// stage<kx_crb>.
#define KXPY_STAGE_(name, doc) mod.def(#name, &stage<kx_##name>, py::arg("m"), py::arg("d"), doc);
  KXPY_STAGE_(step1, "The step up to and with the control hook.")
  KXPY_STAGE_(step2, "The rest of the step (Euler).")
  KXPY_STAGE_(forward, "Forward dynamics: every stage and sensor.")
  KXPY_STAGE_(inverse, "Inverse dynamics: qfrc_inverse from qpos, qvel, qacc.")
  KXPY_STAGE_(Euler, "Semi-implicit Euler integration.")
  KXPY_STAGE_(kinematics, "Global poses of bodies, joints, geoms and sites.")
  KXPY_STAGE_(comPos, "subtree_com, cinert, cdof.")
  KXPY_STAGE_(camlight, "Camera and light poses.")
  KXPY_STAGE_(tendon, "Tendon lengths and moments.")
  KXPY_STAGE_(transmission, "Actuator lengths and moments.")
  KXPY_STAGE_(crb, "Composite inertias and qM.")
  KXPY_STAGE_(factorM, "Factorisation of qM.")
  KXPY_STAGE_(comVel, "cvel, cdof_dot.")
  KXPY_STAGE_(passive, "Passive forces.")
  KXPY_STAGE_(collision, "Contacts.")
  KXPY_STAGE_(makeConstraint, "Constraint rows.")
  KXPY_STAGE_(fwdPosition, "Position stage of forward dynamics.")
  KXPY_STAGE_(fwdVelocity, "Velocity stage of forward dynamics.")
  KXPY_STAGE_(fwdActuation, "Actuation.")
  KXPY_STAGE_(fwdAcceleration, "Unconstrained acceleration.")
  KXPY_STAGE_(fwdConstraint, "Constraint forces and qacc.")
  KXPY_STAGE_(rnePostConstraint, "cacc, cfrc_int, cfrc_ext.")
  KXPY_STAGE_(sensorPos, "Position-stage sensors.")
  KXPY_STAGE_(sensorVel, "Velocity-stage sensors.")
  KXPY_STAGE_(subtreeVel, "subtree_linvel, subtree_angmom.")
  KXPY_STAGE_(sensorAcc, "Acceleration-stage sensors.")
  KXPY_STAGE_(energyPos, "Potential energy into energy[0].")
  KXPY_STAGE_(energyVel, "Kinetic energy into energy[1].")
  KXPY_STAGE_(checkPos, "Bad-value check of qpos.")
  KXPY_STAGE_(checkVel, "Bad-value check of qvel.")
  KXPY_STAGE_(checkAcc, "Bad-value check of qacc.")
  KXPY_STAGE_(compareFwdInv, "Forward-inverse comparison into solver_fwdinv.")
#undef KXPY_STAGE_
  mod.def(
      "RungeKutta",
      [](const Model& m, Data& d, int n) {
        kxData* dd = dataOf(m, d);
        call([&] { kx_RungeKutta(m.m, dd, n); });
      },
      py::arg("m"), py::arg("d"), py::arg("N") = 4);
  // The extra integers keep this function and inverseSkip out of the stage template, which accepts
  // only functions of (m, d).
  mod.def(
      "forwardSkip",
      [](const Model& m, Data& d, int skipstage, int skipsensor) {
        kxData* dd = dataOf(m, d);
        call([&] { kx_forwardSkip(m.m, dd, skipstage, skipsensor); });
      },
      py::arg("m"), py::arg("d"), py::arg("skipstage"), py::arg("skipsensor"));
  mod.def(
      "inverseSkip",
      [](const Model& m, Data& d, int skipstage, int skipsensor) {
        kxData* dd = dataOf(m, d);
        call([&] { kx_inverseSkip(m.m, dd, skipstage, skipsensor); });
      },
      py::arg("m"), py::arg("d"), py::arg("skipstage"), py::arg("skipsensor"));

  // Jacobians: (jacp, jacr), each 3 x nv.
  mod.def("jacBody", &jacobian<kx_jacBody>, py::arg("m"), py::arg("d"), py::arg("body"));
  mod.def("jacBodyCom", &jacobian<kx_jacBodyCom>, py::arg("m"), py::arg("d"), py::arg("body"));
  mod.def("jacGeom", &jacobian<kx_jacGeom>, py::arg("m"), py::arg("d"), py::arg("geom"));
  mod.def("jacSite", &jacobian<kx_jacSite>, py::arg("m"), py::arg("d"), py::arg("site"));
  mod.def(
      "jac",
      [](const Model& m, Data& d, const Vec& point, int body) {
        kxData* dd = dataOf(m, d);
        // The length is checked here because the engine receives a bare pointer.
        const kxNum* p = vecArg(point, 3, "point");
        auto jacp = zeros(3, m.m->nv), jacr = zeros(3, m.m->nv);
        call([&] { kx_jac(m.m, dd, jacp.mutable_data(), jacr.mutable_data(), p, body); });
        return py::make_tuple(jacp, jacr);
      },
      py::arg("m"), py::arg("d"), py::arg("point"), py::arg("body"),
      "Jacobians (jacp, jacr) of a global point moving with body.");

  mod.def(
      "name2id",
      [](const Model& m, py::handle type, const std::string& name) {
        return kx_name2id(m.m, objType(type), name.c_str());
      },
      py::arg("m"), py::arg("type"), py::arg("name"), "Id of a named object, -1 if none.");
  mod.def(
      "id2name",
      [](const Model& m, py::handle type, int id) -> py::object {
        const char* name = kx_id2name(m.m, objType(type), id);
        // py::str copies the characters, so the result does not depend on the model staying alive.
        // Both branches are wrapped in py::object because the conditional needs a single type.
        return name ? py::object(py::str(name)) : py::object(py::none());
      },
      py::arg("m"), py::arg("type"), py::arg("id"), "Name of an object, None if it has none.");

  mod.def(
      "fullM",
      [](const Model& m, Data& d) {
        // Called for its check alone; the data pointer is then read from d directly.
        dataOf(m, d);
        auto M = zeros(m.m->nv, m.m->nv);
        kx_fullM(m.m, M.mutable_data(), d.d->qM);
        return M;
      },
      py::arg("m"), py::arg("d"), "Dense joint-space inertia (nv x nv) from qM.");
  mod.def(
      "mulM",
      [](const Model& m, Data& d, const Vec& vec) {
        dataOf(m, d);
        const kxNum* v = vecArg(vec, m.m->nv, "vec");
        auto res = zeros(m.m->nv, 1);
        call([&] { kx_mulM(m.m, d.d, res.mutable_data(), v); });
        return res;
      },
      py::arg("m"), py::arg("d"), py::arg("vec"));
  mod.def(
      "objectVelocity",
      [](const Model& m, Data& d, py::handle objtype, int objid, bool local) {
        dataOf(m, d);
        auto res = zeros(6, 1);
        // Resolved before call(), since reading a Python object needs the GIL.
        const int type = objType(objtype);
        call([&] { kx_objectVelocity(m.m, d.d, type, objid, res.mutable_data(), local); });
        return res;
      },
      py::arg("m"), py::arg("d"), py::arg("objtype"), py::arg("objid"), py::arg("local") = false);
  mod.def(
      "objectAcceleration",
      [](const Model& m, Data& d, py::handle objtype, int objid, bool local) {
        dataOf(m, d);
        auto res = zeros(6, 1);
        const int type = objType(objtype);
        call([&] { kx_objectAcceleration(m.m, d.d, type, objid, res.mutable_data(), local); });
        return res;
      },
      py::arg("m"), py::arg("d"), py::arg("objtype"), py::arg("objid"), py::arg("local") = false);
  mod.def(
      "contactForce",
      [](const Model& m, Data& d, int id) {
        dataOf(m, d);
        // The bound is the contact count at this moment, so an id kept from before a step may no
        // longer be valid. With ncon = 3, ids 0 to 2 pass; with no contacts every id raises
        // IndexError.
        if (id < 0 || id >= d.d->ncon) {
          throw py::index_error("contact " + std::to_string(id) + " is not among the " +
                                std::to_string(d.d->ncon) + " contacts");
        }
        auto res = zeros(6, 1);
        call([&] { kx_contactForce(m.m, d.d, id, res.mutable_data()); });
        return res;
      },
      py::arg("m"), py::arg("d"), py::arg("id"));
  mod.def(
      "differentiatePos",
      [](const Model& m, kxNum dt, const Vec& qpos1, const Vec& qpos2) {
        // Positions have nq elements and the resulting velocity nv, two sizes that can differ.
        const kxNum* a = vecArg(qpos1, m.m->nq, "qpos1");
        const kxNum* b = vecArg(qpos2, m.m->nq, "qpos2");
        auto qvel = zeros(m.m->nv, 1);
        call([&] { kx_differentiatePos(m.m, qvel.mutable_data(), dt, a, b); });
        return qvel;
      },
      py::arg("m"), py::arg("dt"), py::arg("qpos1"), py::arg("qpos2"));
  mod.def(
      "integratePos",
      [](const Model& m, const Vec& qpos, const Vec& qvel, kxNum dt) {
        // Must come before the copy below, which reads nq elements from qpos whatever its length.
        vecArg(qpos, m.m->nq, "qpos");
        const kxNum* v = vecArg(qvel, m.m->nv, "qvel");
        py::array_t<kxNum> res(m.m->nq);
        // The engine updates the positions in place, so it is given a copy. Vec may refer to the
        // caller's own array when no conversion was needed, and writing there would change it.
        std::copy_n(qpos.data(), m.m->nq, res.mutable_data());
        call([&] { kx_integratePos(m.m, res.mutable_data(), v, dt); });
        return res;
      },
      py::arg("m"), py::arg("qpos"), py::arg("qvel"), py::arg("dt"),
      "qpos moved by qvel over dt, as a new array.");
  mod.def(
      "getTotalmass", [](const Model& m) { return kx_getTotalmass(m.m); }, py::arg("m"));
}

}  // namespace kxpy
