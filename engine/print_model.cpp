// kx_printModel: a complete, human-readable listing of a model, for reading
// by eye and for comparing two models with a text diff.
//
// Names and texts of the model are printed as arguments, never as formats,
// and are cut at the end of their array, so that a model with no names or
// with bad addresses still prints.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kivaro.h"
#include "print_file.h"

namespace {

// Row i of an array with n elements per row.
template <class T>
const T* row(const T* a, int i, int n) {
  // The index is widened before the multiplication, so large arrays do not overflow int. Row 4 of
  // an array with 3 elements per row starts at element 12; with n = 0, as for user fields of size
  // zero, the result is a itself.
  return a + static_cast<std::ptrdiff_t>(i) * n;
}

// The zero-terminated text at adr inside a block of n chars: its start and
// length, cut at the end of the block; empty when adr lies outside.
struct Text {
  // Borrowed from the model, and not necessarily followed by a zero at str + len, so it has to be
  // printed with an explicit precision.
  const char* str;
  int len;
};

Text textAt(const char* block, int n, int adr) {
  if (adr < 0 || adr >= n) {
    return {"", 0};
  }
  // The search ends at the end of the block even if no zero was found. In a block of 7 chars
  // holding arm, a zero and leg, adr 0 gives length 3; adr 4 finds no zero and gives 7 - 4 = 3.
  const void* end = std::memchr(block + adr, 0, static_cast<std::size_t>(n - adr));
  int len = end ? static_cast<int>(static_cast<const char*>(end) - (block + adr)) : n - adr;
  return {block + adr, len};
}

// Writes the model one kind of object after the other. Apart from sizesAndOptions and keyframes, a
// section loops over its objects, starts each with header, prints fields through the helpers and
// closes with endKind. The sections share only the two borrowed pointers, so none depends on
// another having run. Ids and addresses are printed as stored; where a section follows an address
// into names, paths or data arrays, the range is checked first.
class ModelPrinter {
 public:
  ModelPrinter(const kxModel* m, std::FILE* fp) : m_(m), fp_(fp) {}

  void print();

 private:
  void name(int adr) {
    Text t = textAt(m_->names, m_->nnames, adr);
    std::fprintf(fp_, "  name         %.*s\n", t.len, t.str);
  }
  // The three label widths put first digits in the same column: 2 + 13 here, 2 + 12 and the sign
  // column in numbers, 2 + 11, a space and the sign column in solver. A longer label is not cut
  // but shifts its value.
  void integer(const char* label, int value) { std::fprintf(fp_, "  %-13s%d\n", label, value); }

  // kxNum and float fields: label padded to 12, values separated by spaces.
  template <class T>
  void numbers(const char* label, const T* v, int n) {
    std::fprintf(fp_, "  %-12s", label);
    for (int i = 0; i < n; i++) {
      // The cast lets one format serve both float and kxNum arrays. The first value follows the
      // padded label directly, without a separator.
      std::fprintf(fp_, i ? " % -9.2g" : "% -9.2g", static_cast<double>(v[i]));
    }
    std::fputc('\n', fp_);
  }

  // solref and solimp vectors: label padded to 11, each value after a space.
  void solver(const char* label, const kxNum* v, int n) {
    // The extra space before the first value keeps labels of 11 characters, such as solreflimit,
    // apart from a negative number.
    std::fprintf(fp_, "  %-11s", label);
    for (int i = 0; i < n; i++) {
      std::fprintf(fp_, " % -9.2g", v[i]);
    }
    std::fputc('\n', fp_);
  }

  void user(const kxNum* v, int n) {
    if (n == 0) {
      return;
    }
    std::fputs("  userdata    ", fp_);
    for (int i = 0; i < n; i++) {
      std::fprintf(fp_, "% -9.2g ", v[i]);
    }
    std::fputc('\n', fp_);
  }

  void rgba(const float* v) {
    // The empty line added here comes on top of the line break that header starts with, so
    // coloured geoms, sites and materials are set further apart; in tendons it separates the
    // fields from the path.
    numbers("rgba", v, 4);
    std::fputc('\n', fp_);
  }

  // Starts with a line break, so consecutive objects are separated without the sections having to
  // end each one.
  void header(const char* kind, int i) { std::fprintf(fp_, "\n%s %d:\n", kind, i); }
  void endKind(int n) {
    // A kind with no objects leaves no trace in the listing, not even an empty line.
    if (n > 0) {
      std::fputc('\n', fp_);
    }
  }

  // Label and key number are joined, so key 2 prints as key_qpos2; all n values stay on one line.
  void keyRow(const char* label, int k, const kxNum* v, int n) {
    std::fprintf(fp_, "%s%d   ", label, k);
    for (int i = 0; i < n; i++) {
      std::fprintf(fp_, "% -9.2g ", v[i]);
    }
    std::fputc('\n', fp_);
  }

  void sizesAndOptions();
  void bodies();
  void joints();
  void dofs();
  void geoms();
  void sites();
  void cameras();
  void lights();
  void meshes();
  void hfields();
  void textures();
  void materials();
  void pairs();
  void excludes();
  void equalities();
  void tendons();
  void actuators();
  void sensors();
  void custom();
  void keyframes();

  const kxModel* m_;
  std::FILE* fp_;
};

// The call order is the order of the listing and nothing else depends on it, but a change would
// show up throughout a text diff against an earlier printout.
void ModelPrinter::print() {
  sizesAndOptions();
  bodies();
  joints();
  dofs();
  geoms();
  sites();
  cameras();
  lights();
  meshes();
  hfields();
  textures();
  materials();
  pairs();
  excludes();
  equalities();
  tendons();
  actuators();
  sensors();
  custom();
  keyframes();
}

void ModelPrinter::sizesAndOptions() {
  const kxModel* m = m_;
  std::FILE* fp = fp_;
  // The name of the model is the text at the start of the names block, so its address is the
  // constant 0.
  Text model = textAt(m->names, m->nnames, 0);
  // kx_version counts in hundredths: a return value of 150 prints as 1.50.
  std::fprintf(fp, "Kivaro version %.2f\n", 0.01 * kx_version());
  std::fprintf(fp, "model name     %.*s\n\n", model.len, model.str);

  // The allocation sizes end with nnames, the data sizes with nbuffer; each
  // group is followed by an empty line.
#define KX_PRINT_SIZE_(name) std::fprintf(fp, "%-15s%d\n", #name, m->name);
  // The list macro applies KX_PRINT_SIZE_ to each size field; KX_PRINT_SIZE_ supplies its own
  // semicolon and uses the field name as the label, so a size added to the list is printed without
  // a change here.
  KX_MODEL_ALLOC_SIZES(KX_PRINT_SIZE_)
  std::fputc('\n', fp);
  KX_MODEL_DATA_SIZES(KX_PRINT_SIZE_)
  std::fputc('\n', fp);
#undef KX_PRINT_SIZE_

  const kxOption& o = m->opt;
  // Two significant digits are kept here and in the other real-valued options, so 0.002 and
  // 0.00204 print alike.
  std::fprintf(fp, "timestep      % -9.2g\n", o.timestep);
  std::fprintf(fp, "apirate       % -9.2g\n", o.apirate);
  std::fprintf(fp, "tolerance     % -9.2g\n", o.tolerance);
  std::fprintf(fp, "impratio      % -9.2g\n", o.impratio);
  std::fprintf(fp, "gravity       % -9.2g % -9.2g % -9.2g\n", o.gravity[0], o.gravity[1],
               o.gravity[2]);
  std::fprintf(fp, "wind          % -9.2g % -9.2g % -9.2g\n", o.wind[0], o.wind[1], o.wind[2]);
  std::fprintf(fp, "magentic      % -9.2g % -9.2g % -9.2g\n", o.magnetic[0], o.magnetic[1],
               o.magnetic[2]);
  std::fprintf(fp, "density       % -9.2g\n", o.density);
  std::fprintf(fp, "viscosity     % -9.2g\n", o.viscosity);
  std::fprintf(fp, "o_margin      % -9.2g\n", o.o_margin);
  std::fprintf(fp, "o_solref      % -9.2g % -9.2g\n", o.o_solref[0], o.o_solref[1]);
  std::fprintf(fp, "o_solimp      % -9.2g % -9.2g % -9.2g\n", o.o_solimp[0], o.o_solimp[1],
               o.o_solimp[2]);
  std::fprintf(fp, "mpr_iterations %d\n", o.mpr_iterations);
  std::fprintf(fp, "mpr_tolerance  % -9.2g\n", o.mpr_tolerance);
  std::fprintf(fp, "integrator     %d\n", o.integrator);
  std::fprintf(fp, "collision      %d\n", o.collision);
  std::fprintf(fp, "impedance      %d\n", o.impedance);
  std::fprintf(fp, "reference      %d\n", o.reference);
  std::fprintf(fp, "solver         %d\n", o.solver);
  std::fprintf(fp, "iterations     %d\n", o.iterations);
  std::fprintf(fp, "disableflags   %d\n", o.disableflags);
  std::fprintf(fp, "enableflags    %d\n\n", o.enableflags);

  kxNum totalmass = 0;
  for (int i = 0; i < m->nbody; i++) {
    totalmass += m->body_mass[i];
  }
  std::fprintf(fp, "totalmass     % -9.2g\n\n", totalmass);
  std::fprintf(fp, "meanmass      % -9.2g\n", m->stat.meanmass);
  std::fprintf(fp, "meansize      % -9.2g\n", m->stat.meansize);
  std::fprintf(fp, "extent        % -9.2g\n", m->stat.extent);
  std::fprintf(fp, "center        % -9.2g % -9.2g % -9.2g\n\n", m->stat.center[0],
               m->stat.center[1], m->stat.center[2]);

  std::fputs("qpos0         ", fp);
  for (int i = 0; i < m->nq; i++) {
    std::fprintf(fp, "% -9.2g ", m->qpos0[i]);
  }
  std::fputs("\n\n", fp);
  // The pose in which joint springs are at rest; kx_passive measures their deflection from it. It
  // has the layout of qpos0, so the two lines can be compared value by value.
  std::fputs("qpos_spring   ", fp);
  for (int i = 0; i < m->nq; i++) {
    std::fprintf(fp, "% -9.2g ", m->qpos_spring[i]);
  }
  std::fputs("\n\n", fp);
}

void ModelPrinter::bodies() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nbody; i++) {
    header("BODY", i);
    name(m->name_bodyadr[i]);
    integer("parentid", m->body_parentid[i]);
    integer("rootid", m->body_rootid[i]);
    integer("weldid", m->body_weldid[i]);
    integer("mocapid", m->body_mocapid[i]);
    integer("jntnum", m->body_jntnum[i]);
    integer("jntadr", m->body_jntadr[i]);
    integer("dofnum", m->body_dofnum[i]);
    integer("dofadr", m->body_dofadr[i]);
    integer("geomnum", m->body_geomnum[i]);
    integer("geomadr", m->body_geomadr[i]);
    numbers("pos", row(m->body_pos, i, 3), 3);
    numbers("quat", row(m->body_quat, i, 4), 4);
    numbers("ipos", row(m->body_ipos, i, 3), 3);
    numbers("iquat", row(m->body_iquat, i, 4), 4);
    numbers("mass", m->body_mass + i, 1);
    numbers("subtreemass", m->body_subtreemass + i, 1);
    numbers("inertia", row(m->body_inertia, i, 3), 3);
    numbers("invweight0", row(m->body_invweight0, i, 2), 2);
    user(row(m->body_user, i, m->nuser_body), m->nuser_body);
  }
  endKind(m->nbody);
}

void ModelPrinter::joints() {
  const kxModel* m = m_;
  for (int i = 0; i < m->njnt; i++) {
    header("JOINT", i);
    name(m->name_jntadr[i]);
    integer("type", m->jnt_type[i]);
    // Start of the joint in qpos and in the velocity vectors. The two drift apart after a joint
    // with a quaternion: a free joint takes 7 positions (3 and a quaternion) but 6 dofs, so a
    // hinge placed right after one at 0 and 0 has 7 and 6.
    integer("qposadr", m->jnt_qposadr[i]);
    integer("dofadr", m->jnt_dofadr[i]);
    integer("bodyid", m->jnt_bodyid[i]);
    integer("limited", m->jnt_limited[i]);
    numbers("pos", row(m->jnt_pos, i, 3), 3);
    numbers("axis", row(m->jnt_axis, i, 3), 3);
    numbers("stiffness", m->jnt_stiffness + i, 1);
    numbers("range", row(m->jnt_range, i, 2), 2);
    solver("solref", row(m->jnt_solref, i, 2), 2);
    solver("solimp", row(m->jnt_solimp, i, 3), 3);
    numbers("margin", m->jnt_margin + i, 1);
    user(row(m->jnt_user, i, m->nuser_jnt), m->nuser_jnt);
  }
  endKind(m->njnt);
}

void ModelPrinter::dofs() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nv; i++) {
    header("DOF", i);
    integer("bodyid", m->dof_bodyid[i]);
    integer("jntid", m->dof_jntid[i]);
    integer("parentid", m->dof_parentid[i]);
    integer("Madr", m->dof_Madr[i]);
    integer("frictional", m->dof_frictional[i]);
    solver("solref", row(m->dof_solref, i, 2), 2);
    solver("solimp", row(m->dof_solimp, i, 3), 3);
    numbers("frictionloss", m->dof_frictionloss + i, 1);
    numbers("armature", m->dof_armature + i, 1);
    // kx_passive subtracts this value times the dof's velocity: 0.5 at a velocity of 2 adds a
    // force of -1.
    numbers("damping", m->dof_damping + i, 1);
    numbers("invweight0", m->dof_invweight0 + i, 1);
  }
  endKind(m->nv);
}

void ModelPrinter::geoms() {
  const kxModel* m = m_;
  for (int i = 0; i < m->ngeom; i++) {
    header("GEOM", i);
    name(m->name_geomadr[i]);
    integer("type", m->geom_type[i]);
    integer("contype", m->geom_contype[i]);
    integer("conaffinity", m->geom_conaffinity[i]);
    integer("condim", m->geom_condim[i]);
    integer("bodyid", m->geom_bodyid[i]);
    integer("dataid", m->geom_dataid[i]);
    integer("matid", m->geom_matid[i]);
    integer("group", m->geom_group[i]);
    numbers("solmix", m->geom_solmix + i, 1);
    solver("solref", row(m->geom_solref, i, 2), 2);
    solver("solimp", row(m->geom_solimp, i, 3), 3);
    numbers("size", row(m->geom_size, i, 3), 3);
    numbers("rbound", m->geom_rbound + i, 1);
    numbers("pos", row(m->geom_pos, i, 3), 3);
    numbers("quat", row(m->geom_quat, i, 4), 4);
    // Three coefficients per geom, while pair_friction below has five per pair.
    numbers("friction", row(m->geom_friction, i, 3), 3);
    numbers("margin", m->geom_margin + i, 1);
    numbers("gap", m->geom_gap + i, 1);
    user(row(m->geom_user, i, m->nuser_geom), m->nuser_geom);
    rgba(row(m->geom_rgba, i, 4));
  }
  endKind(m->ngeom);
}

void ModelPrinter::sites() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nsite; i++) {
    header("SITE", i);
    name(m->name_siteadr[i]);
    integer("type", m->site_type[i]);
    integer("bodyid", m->site_bodyid[i]);
    integer("matid", m->site_matid[i]);
    integer("group", m->site_group[i]);
    numbers("size", row(m->site_size, i, 3), 3);
    numbers("pos", row(m->site_pos, i, 3), 3);
    numbers("quat", row(m->site_quat, i, 4), 4);
    user(row(m->site_user, i, m->nuser_site), m->nuser_site);
    rgba(row(m->site_rgba, i, 4));
  }
  endKind(m->nsite);
}

void ModelPrinter::cameras() {
  const kxModel* m = m_;
  for (int i = 0; i < m->ncam; i++) {
    header("CAMERA", i);
    name(m->name_camadr[i]);
    integer("mode", m->cam_mode[i]);
    integer("bodyid", m->cam_bodyid[i]);
    integer("targetbodyid", m->cam_targetbodyid[i]);
    numbers("pos", row(m->cam_pos, i, 3), 3);
    numbers("quat", row(m->cam_quat, i, 4), 4);
    numbers("poscom0", row(m->cam_poscom0, i, 3), 3);
    numbers("pos0", row(m->cam_pos0, i, 3), 3);
    numbers("mat0", row(m->cam_mat0, i, 9), 9);
    numbers("fovy", m->cam_fovy + i, 1);
    numbers("ipd", m->cam_ipd + i, 1);
  }
  endKind(m->ncam);
}

void ModelPrinter::lights() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nlight; i++) {
    header("LIGHT", i);
    name(m->name_lightadr[i]);
    integer("mode", m->light_mode[i]);
    integer("bodyid", m->light_bodyid[i]);
    integer("targetbodyid", m->light_targetbodyid[i]);
    integer("directional", m->light_directional[i]);
    integer("castshadow", m->light_castshadow[i]);
    integer("active", m->light_active[i]);
    numbers("pos", row(m->light_pos, i, 3), 3);
    numbers("dir", row(m->light_dir, i, 3), 3);
    numbers("poscom0", row(m->light_poscom0, i, 3), 3);
    numbers("pos0", row(m->light_pos0, i, 3), 3);
    numbers("dir0", row(m->light_dir0, i, 3), 3);
    numbers("attenuation", row(m->light_attenuation, i, 3), 3);
    numbers("cutoff", m->light_cutoff + i, 1);
    numbers("exponent", m->light_exponent + i, 1);
    numbers("ambient", row(m->light_ambient, i, 3), 3);
    numbers("diffuse", row(m->light_diffuse, i, 3), 3);
    numbers("specular", row(m->light_specular, i, 3), 3);
  }
  endKind(m->nlight);
}

void ModelPrinter::meshes() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nmesh; i++) {
    header("MESH", i);
    name(m->name_meshadr[i]);
    integer("faceadr", m->mesh_faceadr[i]);
    integer("facenum", m->mesh_facenum[i]);
    integer("vertadr", m->mesh_vertadr[i]);
    integer("vertnum", m->mesh_vertnum[i]);
    int graph = m->mesh_graphadr[i];
    integer("graphadr", graph);
    // The graph starts with the hull's vertex and face counts.
    if (graph >= 0 && graph < m->nmeshgraph - 1) {
      std::fprintf(fp_, "  qhull face   %d\n", m->mesh_graph[graph + 1]);
      std::fprintf(fp_, "  qhull vert   %d\n", m->mesh_graph[graph]);
    }
  }
  endKind(m->nmesh);
}

void ModelPrinter::hfields() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nhfield; i++) {
    header("HEIGHTFIELD", i);
    name(m->name_hfieldadr[i]);
    numbers("size", row(m->hfield_size, i, 4), 4);
    integer("nrow", m->hfield_nrow[i]);
    integer("ncol", m->hfield_ncol[i]);
    // Only the start address is printed; the elevation values themselves are not listed.
    integer("adr", m->hfield_adr[i]);
  }
  endKind(m->nhfield);
}

void ModelPrinter::textures() {
  const kxModel* m = m_;
  for (int i = 0; i < m->ntex; i++) {
    header("TEXTURE", i);
    name(m->name_texadr[i]);
    integer("type", m->tex_type[i]);
    integer("height", m->tex_height[i]);
    integer("width", m->tex_width[i]);
    integer("adr", m->tex_adr[i]);
  }
  endKind(m->ntex);
}

void ModelPrinter::materials() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nmat; i++) {
    header("MATERIAL", i);
    name(m->name_matadr[i]);
    integer("texid", m->mat_texid[i]);
    integer("texuniform", m->mat_texuniform[i]);
    numbers("texrepeat", row(m->mat_texrepeat, i, 2), 2);
    numbers("emission", m->mat_emission + i, 1);
    numbers("specular", m->mat_specular + i, 1);
    numbers("shininess", m->mat_shininess + i, 1);
    numbers("reflectance", m->mat_reflectance + i, 1);
    rgba(row(m->mat_rgba, i, 4));
  }
  endKind(m->nmat);
}

void ModelPrinter::pairs() {
  const kxModel* m = m_;
  for (int i = 0; i < m->npair; i++) {
    header("PAIR", i);
    // Pairs have no names, as with dofs and excludes, and are told apart by their index and geoms.
    integer("dim", m->pair_dim[i]);
    integer("geom1", m->pair_geom1[i]);
    integer("geom2", m->pair_geom2[i]);
    integer("signature", m->pair_signature[i]);
    solver("solref", row(m->pair_solref, i, 2), 2);
    solver("solimp", row(m->pair_solimp, i, 3), 3);
    numbers("margin", m->pair_margin + i, 1);
    numbers("gap", m->pair_gap + i, 1);
    numbers("friction", row(m->pair_friction, i, 5), 5);
  }
  endKind(m->npair);
}

void ModelPrinter::excludes() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nexclude; i++) {
    header("EXCLUDE", i);
    integer("signature", m->exclude_signature[i]);
  }
  endKind(m->nexclude);
}

void ModelPrinter::equalities() {
  const kxModel* m = m_;
  for (int i = 0; i < m->neq; i++) {
    header("EQUALITY", i);
    name(m->name_eqadr[i]);
    integer("type", m->eq_type[i]);
    integer("obj1id", m->eq_obj1id[i]);
    integer("obj2id", m->eq_obj2id[i]);
    integer("active", m->eq_active[i]);
    solver("solref", row(m->eq_solref, i, 2), 2);
    solver("solimp", row(m->eq_solimp, i, 3), 3);
    // All seven values are printed whatever the constraint type, so the line has the same number
    // of values for each equality.
    numbers("data", row(m->eq_data, i, 7), 7);
  }
  endKind(m->neq);
}

void ModelPrinter::tendons() {
  const kxModel* m = m_;
  for (int i = 0; i < m->ntendon; i++) {
    header("TENDON", i);
    name(m->name_tendonadr[i]);
    integer("num", m->tendon_num[i]);
    integer("limited", m->tendon_limited[i]);
    integer("frictional", m->tendon_frictional[i]);
    integer("matid", m->tendon_matid[i]);
    numbers("width", m->tendon_width + i, 1);
    // Two sets of solver parameters: limit reads the _lim arrays, frctn the _fri arrays. The
    // labels fill the padding of 11 exactly.
    solver("solreflimit", row(m->tendon_solref_lim, i, 2), 2);
    solver("solimplimit", row(m->tendon_solimp_lim, i, 3), 3);
    solver("solreffrctn", row(m->tendon_solref_fri, i, 2), 2);
    solver("solimpfrctn", row(m->tendon_solimp_fri, i, 3), 3);
    numbers("range", row(m->tendon_range, i, 2), 2);
    numbers("margin", m->tendon_margin + i, 1);
    // Used with damping and lengthspring by kx_passive: force = -stiffness * (length -
    // lengthspring) - damping * velocity. With stiffness 100, lengthspring 0.5, length 0.6 and no
    // damping, the force is -10.
    numbers("stiffness", m->tendon_stiffness + i, 1);
    numbers("damping", m->tendon_damping + i, 1);
    numbers("frictionloss", m->tendon_frictionloss + i, 1);
    numbers("lengthspring", m->tendon_lengthspring + i, 1);
    numbers("length0", m->tendon_length0 + i, 1);
    numbers("invweight0", m->tendon_invweight0 + i, 1);
    user(row(m->tendon_user, i, m->nuser_tendon), m->nuser_tendon);
    rgba(row(m->tendon_rgba, i, 4));
    std::fputs("  path         \n", fp_);
    for (int j = 0; j < m->tendon_num[i]; j++) {
      int w = m->tendon_adr[i] + j;
      // The path is cut at the end of the wrap arrays: with tendon_adr 6, tendon_num 4 and nwrap
      // 8, elements 6 and 7 print. The num field above still shows the stored count, so a list
      // shorter than num points to a bad address or count.
      if (w < 0 || w >= m->nwrap) {
        break;
      }
      std::fprintf(fp_, "    %d %d % -9.2g\n", m->wrap_type[w], m->wrap_objid[w], m->wrap_prm[w]);
    }
  }
  endKind(m->ntendon);
}

void ModelPrinter::actuators() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nu; i++) {
    header("ACTUATOR", i);
    name(m->name_actuatoradr[i]);
    integer("trntype", m->actuator_trntype[i]);
    integer("dyntype", m->actuator_dyntype[i]);
    integer("gaintype", m->actuator_gaintype[i]);
    integer("biastype", m->actuator_biastype[i]);
    integer("ctrllimited", m->actuator_ctrllimited[i]);
    integer("forcelimited", m->actuator_forcelimited[i]);
    // The three parameter vectors have a fixed length of 3 and are printed in full whatever
    // dyntype, gaintype and biastype are.
    numbers("dynprm", row(m->actuator_dynprm, i, 3), 3);
    numbers("gainprm", row(m->actuator_gainprm, i, 3), 3);
    numbers("biasprm", row(m->actuator_biasprm, i, 3), 3);
    numbers("ctrlrange", row(m->actuator_ctrlrange, i, 2), 2);
    numbers("forcerange", row(m->actuator_forcerange, i, 2), 2);
    numbers("gear", row(m->actuator_gear, i, 6), 6);
    numbers("cranklength", m->actuator_cranklength + i, 1);
    numbers("invweight0", m->actuator_invweight0 + i, 1);
    numbers("length0", m->actuator_length0 + i, 1);
    numbers("lengthrange", row(m->actuator_lengthrange, i, 2), 2);
    user(row(m->actuator_user, i, m->nuser_actuator), m->nuser_actuator);
  }
  endKind(m->nu);
}

void ModelPrinter::sensors() {
  const kxModel* m = m_;
  for (int i = 0; i < m->nsensor; i++) {
    header("SENSOR", i);
    name(m->name_sensoradr[i]);
    integer("type", m->sensor_type[i]);
    integer("datatype", m->sensor_datatype[i]);
    integer("needstage", m->sensor_needstage[i]);
    integer("objtype", m->sensor_objtype[i]);
    integer("objid", m->sensor_objid[i]);
    integer("dim", m->sensor_dim[i]);
    integer("adr", m->sensor_adr[i]);
    numbers("noise", m->sensor_noise + i, 1);
    user(row(m->sensor_user, i, m->nuser_sensor), m->nuser_sensor);
  }
  endKind(m->nsensor);
}

void ModelPrinter::custom() {
  const kxModel* m = m_;
  std::FILE* fp = fp_;
  for (int i = 0; i < m->nnumeric; i++) {
    header("NUMERIC", i);
    name(m->name_numericadr[i]);
    integer("size", m->numeric_size[i]);
    std::fputs("  value       ", fp);
    for (int j = 0; j < m->numeric_size[i]; j++) {
      int k = m->numeric_adr[i] + j;
      // Values at or beyond nnumericdata are dropped, while the size field above shows the stored
      // count. A negative address ends the loop at its first value, leaving the line empty.
      if (k < 0 || k >= m->nnumericdata) {
        break;
      }
      std::fprintf(fp, "% -9.2g ", m->numeric_data[k]);
    }
    std::fputc('\n', fp);
  }
  endKind(m->nnumeric);

  for (int i = 0; i < m->ntext; i++) {
    header("TEXT", i);
    name(m->name_textadr[i]);
    integer("size", m->text_size[i]);
    // The text ends at its first zero or at the end of text_data; the stored size is printed but
    // does not limit it.
    Text t = textAt(m->text_data, m->ntextdata, m->text_adr[i]);
    std::fprintf(fp, "  value        %.*s\n", t.len, t.str);
  }
  endKind(m->ntext);

  for (int i = 0; i < m->ntuple; i++) {
    header("TUPLE", i);
    name(m->name_tupleadr[i]);
    integer("size", m->tuple_size[i]);
    std::fputs("  elements\n", fp);
    for (int j = 0; j < m->tuple_size[i]; j++) {
      int k = m->tuple_adr[i] + j;
      // Same cut as for numeric values, here guarding the three parallel tuple arrays that share
      // the index k.
      if (k < 0 || k >= m->ntupledata) {
        break;
      }
      // A null result must not reach %s, so the word unknown is printed in its place.
      const char* type = kxu_type2Str(m->tuple_objtype[k]);
      std::fprintf(fp, "       %s %d, prm = % -9.2g\n", type ? type : "unknown", m->tuple_objid[k],
                   m->tuple_objprm[k]);
    }
  }
  endKind(m->ntuple);
}

// Each key lists only what differs from the model's initial state. The time
// line has its own line break, so that keys never run together.
void ModelPrinter::keyframes() {
  const kxModel* m = m_;
  for (int k = 0; k < m->nkey; k++) {
    if (m->key_time[k] != 0) {
      std::fprintf(fp_, "key_time%d    %.4f\n", k, m->key_time[k]);
    }
    const kxNum* qpos = row(m->key_qpos, k, m->nq);
    const kxNum* qvel = row(m->key_qvel, k, m->nv);
    const kxNum* act = row(m->key_act, k, m->na);
    bool moved = false;
    for (int i = 0; i < m->nq; i++) {
      // Positions are compared with qpos0, not with zero, and exactly, without a tolerance: a
      // single differing element lists the whole vector. Velocities and activations below are
      // tested against zero instead.
      moved = moved || qpos[i] != m->qpos0[i];
    }
    // Tracks whether a vector was printed, since the empty line after a key belongs only to those.
    // A key with just a time ends with its own line break, and a key equal to the initial state
    // prints nothing at all.
    bool printed = false;
    if (moved) {
      keyRow("key_qpos", k, qpos, m->nq);
      printed = true;
    }
    if (!kxu_isZero(qvel, m->nv)) {
      keyRow("key_qvel", k, qvel, m->nv);
      printed = true;
    }
    if (!kxu_isZero(act, m->na)) {
      keyRow("key_act", k, act, m->na);
      printed = true;
    }
    if (printed) {
      std::fputc('\n', fp_);
    }
  }
}

}  // namespace

// Opens the file, or standard output for a null name, and hands it to a printer that lives for one
// statement. Unlike kx_printData this takes no stack memory and needs no data object. The file is
// closed or flushed when the local variable goes out of scope at the return.
void kx_printModel(const kxModel* m, const char* filename) {
  kxPrintFile file(filename);
  if (!file.get()) {
    kxu_warning_s("Could not open file '%s' for writing kxModel", filename);
    return;
  }
  ModelPrinter(m, file.get()).print();
}
