// Field tables of the model elements. Each row is a field of a user
// element that a model file carries, in the order the writer writes them:
//   X(member, count, kind, list, write, compiled, array)
// member is also the attribute name. kind says how the file carries it: NUM
// exactly count numbers, PART up to count, REQ exactly count and required,
// INT (count 2: a pair), KEY a keyword of the named list, BOOL, STR, VEC a
// list of up to count numbers, CUBE the six cube-file names; OWN an
// attribute read and written by hand beside the rows (a rule of its own);
// NONE not at all, as for the compiled frames. write says when the writer
// writes it: CLASS when it differs from the element's class (or a fresh
// element for those without classes), ELEM as CLASS but an attribute of
// elements only, not of class prototypes; ZERO when it differs from zero;
// OPT as CLASS where the element takes the option (a spatial tendon, a
// slider-crank actuator, a built-in texture; fixed tendons lack the
// attribute), ALT as CLASS where it does not; ALWAYS always; NO never (the
// reader alone takes it, or the writer writes it by hand). compiled says
// where it goes (BACK into the compiled array named last, from which
// CopyBack brings it back; COPY into that array only; FILE nowhere, the
// compiler reads it). Names, classes, frames and user data are read and
// written by hand around these rows; the schema lists them around the rows.
#ifndef KIVARO_COMPILER_ELEMENT_FIELDS_H_
#define KIVARO_COMPILER_ELEMENT_FIELDS_H_

#include <type_traits>

#include "compiler/user_model.h"

#define KX_JOINT_FIELDS(X)                               \
  X(type, 1, KEY, JointType, CLASS, COPY, jnt_type)      \
  X(ref, 1, NUM, None, ZERO, FILE, _)                    \
  X(springref, 1, NUM, None, ZERO, FILE, _)              \
  X(limited, 1, BOOL, None, CLASS, COPY, jnt_limited)    \
  X(frictional, 1, BOOL, None, CLASS, FILE, _)           \
  X(solreflimit, 2, PART, None, CLASS, BACK, jnt_solref) \
  X(solimplimit, 3, PART, None, CLASS, BACK, jnt_solimp) \
  X(solreffriction, 2, PART, None, CLASS, FILE, _)       \
  X(solimpfriction, 3, PART, None, CLASS, FILE, _)       \
  X(stiffness, 1, NUM, None, CLASS, BACK, jnt_stiffness) \
  X(range, 2, NUM, None, CLASS, BACK, jnt_range)         \
  X(margin, 1, NUM, None, CLASS, BACK, jnt_margin)       \
  X(armature, 1, NUM, None, CLASS, FILE, _)              \
  X(damping, 1, NUM, None, CLASS, FILE, _)               \
  X(frictionloss, 1, NUM, None, CLASS, FILE, _)          \
  X(pos, 3, NUM, None, NO, FILE, _)                      \
  X(axis, 3, NUM, None, NO, FILE, _)                     \
  X(springdamper, 2, NUM, None, NO, FILE, _)             \
  X(locpos, 3, NONE, None, NO, BACK, jnt_pos)            \
  X(locaxis, 3, NONE, None, NO, BACK, jnt_axis)

#define KX_GEOM_FIELDS(X)                                     \
  X(size, 3, PART, None, NO, BACK, geom_size)                 \
  X(type, 1, KEY, GeomType, CLASS, COPY, geom_type)           \
  X(contype, 1, INT, None, CLASS, COPY, geom_contype)         \
  X(conaffinity, 1, INT, None, CLASS, COPY, geom_conaffinity) \
  X(condim, 1, INT, None, CLASS, COPY, geom_condim)           \
  X(group, 1, INT, None, CLASS, COPY, geom_group)             \
  X(friction, 3, PART, None, CLASS, BACK, geom_friction)      \
  X(solmix, 1, NUM, None, CLASS, BACK, geom_solmix)           \
  X(solref, 2, PART, None, CLASS, BACK, geom_solref)          \
  X(solimp, 3, PART, None, CLASS, BACK, geom_solimp)          \
  X(margin, 1, NUM, None, CLASS, BACK, geom_margin)           \
  X(gap, 1, NUM, None, CLASS, BACK, geom_gap)                 \
  X(material, 1, STR, None, CLASS, FILE, _)                   \
  X(rgba, 4, NUM, None, CLASS, BACK, geom_rgba)               \
  X(hfield, 1, STR, None, NO, FILE, _)                        \
  X(mesh, 1, STR, None, NO, FILE, _)                          \
  X(fitscale, 1, NUM, None, NO, FILE, _)                      \
  X(mass, 1, NUM, None, NO, FILE, _)                          \
  X(density, 1, NUM, None, NO, FILE, _)                       \
  X(fromto, 6, NUM, None, NO, FILE, _)                        \
  X(pos, 3, NUM, None, NO, FILE, _)                           \
  X(quat, 4, NUM, None, NO, FILE, _)                          \
  X(locpos, 3, NONE, None, NO, BACK, geom_pos)                \
  X(locquat, 4, NONE, None, NO, BACK, geom_quat)

#define KX_SITE_FIELDS(X)                           \
  X(size, 3, PART, None, NO, BACK, site_size)       \
  X(group, 1, INT, None, CLASS, COPY, site_group)   \
  X(type, 1, KEY, GeomType, CLASS, COPY, site_type) \
  X(material, 1, STR, None, CLASS, FILE, _)         \
  X(rgba, 4, NUM, None, CLASS, BACK, site_rgba)     \
  X(pos, 3, NUM, None, NO, FILE, _)                 \
  X(quat, 4, NUM, None, NO, FILE, _)                \
  X(locpos, 3, NONE, None, NO, BACK, site_pos)      \
  X(locquat, 4, NONE, None, NO, BACK, site_quat)

#define KX_CAMERA_FIELDS(X)                        \
  X(ipd, 1, NUM, None, CLASS, BACK, cam_ipd)       \
  X(fovy, 1, NUM, None, CLASS, BACK, cam_fovy)     \
  X(mode, 1, KEY, CamLight, CLASS, COPY, cam_mode) \
  X(pos, 3, NUM, None, NO, FILE, _)                \
  X(quat, 4, NUM, None, NO, FILE, _)               \
  X(locpos, 3, NONE, None, NO, BACK, cam_pos)      \
  X(locquat, 4, NONE, None, NO, BACK, cam_quat)

#define KX_LIGHT_FIELDS(X)                                      \
  X(directional, 1, BOOL, None, CLASS, COPY, light_directional) \
  X(castshadow, 1, BOOL, None, CLASS, COPY, light_castshadow)   \
  X(active, 1, BOOL, None, CLASS, COPY, light_active)           \
  X(attenuation, 3, NUM, None, CLASS, BACK, light_attenuation)  \
  X(cutoff, 1, NUM, None, CLASS, BACK, light_cutoff)            \
  X(exponent, 1, NUM, None, CLASS, BACK, light_exponent)        \
  X(ambient, 3, NUM, None, CLASS, BACK, light_ambient)          \
  X(diffuse, 3, NUM, None, CLASS, BACK, light_diffuse)          \
  X(specular, 3, NUM, None, CLASS, BACK, light_specular)        \
  X(mode, 1, KEY, CamLight, CLASS, COPY, light_mode)            \
  X(pos, 3, NUM, None, NO, FILE, _)                             \
  X(dir, 3, NUM, None, NO, FILE, _)                             \
  X(locpos, 3, NONE, None, NO, BACK, light_pos)                 \
  X(locdir, 3, NONE, None, NO, BACK, light_dir)

#define KX_MATERIAL_FIELDS(X)                                \
  X(texture, 1, STR, None, CLASS, FILE, _)                   \
  X(texuniform, 1, BOOL, None, CLASS, COPY, mat_texuniform)  \
  X(texrepeat, 2, NUM, None, CLASS, BACK, mat_texrepeat)     \
  X(emission, 1, NUM, None, CLASS, BACK, mat_emission)       \
  X(specular, 1, NUM, None, CLASS, BACK, mat_specular)       \
  X(shininess, 1, NUM, None, CLASS, BACK, mat_shininess)     \
  X(reflectance, 1, NUM, None, CLASS, BACK, mat_reflectance) \
  X(rgba, 4, NUM, None, CLASS, BACK, mat_rgba)

#define KX_PAIR_FIELDS(X)                            \
  X(condim, 1, INT, None, CLASS, COPY, pair_dim)     \
  X(margin, 1, NUM, None, CLASS, BACK, pair_margin)  \
  X(gap, 1, NUM, None, CLASS, BACK, pair_gap)        \
  X(solref, 2, PART, None, CLASS, BACK, pair_solref) \
  X(solimp, 3, PART, None, CLASS, BACK, pair_solimp) \
  X(friction, 5, PART, None, CLASS, BACK, pair_friction)

#define KX_TENDON_FIELDS(X)                                        \
  X(limited, 1, BOOL, None, CLASS, COPY, tendon_limited)           \
  X(frictional, 1, BOOL, None, CLASS, COPY, tendon_frictional)     \
  X(material, 1, STR, None, OPT, FILE, _)                          \
  X(width, 1, NUM, None, OPT, BACK, tendon_width)                  \
  X(solreflimit, 2, PART, None, CLASS, BACK, tendon_solref_lim)    \
  X(solimplimit, 3, PART, None, CLASS, BACK, tendon_solimp_lim)    \
  X(solreffriction, 2, PART, None, CLASS, BACK, tendon_solref_fri) \
  X(solimpfriction, 3, PART, None, CLASS, BACK, tendon_solimp_fri) \
  X(range, 2, NUM, None, CLASS, BACK, tendon_range)                \
  X(margin, 1, NUM, None, CLASS, BACK, tendon_margin)              \
  X(stiffness, 1, NUM, None, CLASS, BACK, tendon_stiffness)        \
  X(damping, 1, NUM, None, CLASS, BACK, tendon_damping)            \
  X(frictionloss, 1, NUM, None, CLASS, BACK, tendon_frictionloss)  \
  X(rgba, 4, NUM, None, OPT, BACK, tendon_rgba)

#define KX_MESH_FIELDS(X)              \
  X(file, 1, STR, None, ELEM, FILE, _) \
  X(scale, 3, NUM, None, CLASS, FILE, _)

// A body's frame as given: the writer writes the compiled frame by hand.
// Its compiled frames, mass and inertia (the inertial element's) go into
// the compiled arrays and back.
#define KX_BODY_FIELDS(X)                          \
  X(pos, 3, NUM, None, NO, FILE, _)                \
  X(quat, 4, NUM, None, NO, FILE, _)               \
  X(mocap, 1, BOOL, None, CLASS, FILE, _)          \
  X(locpos, 3, NONE, None, NO, BACK, body_pos)     \
  X(locquat, 4, NONE, None, NO, BACK, body_quat)   \
  X(locipos, 3, NONE, None, NO, BACK, body_ipos)   \
  X(lociquat, 4, NONE, None, NO, BACK, body_iquat) \
  X(mass, 1, NONE, None, NO, BACK, body_mass)      \
  X(inertia, 3, NONE, None, NO, BACK, body_inertia)

// A keyframe: the writer writes a state vector only where it has the
// model's length and differs from the reference state.
#define KX_KEY_FIELDS(X)                \
  X(time, 1, NUM, None, ZERO, FILE, _)  \
  X(qpos, 1000, VEC, None, NO, FILE, _) \
  X(qvel, 1000, VEC, None, NO, FILE, _) \
  X(act, 1000, VEC, None, NO, FILE, _)

// The statistic element: overrides of the model statistics, members of the
// model; an undefined (NaN) value is not written.
#define KX_STATISTIC_FIELDS(X)               \
  X(meanmass, 1, NUM, None, ALWAYS, FILE, _) \
  X(meansize, 1, NUM, None, ALWAYS, FILE, _) \
  X(extent, 1, NUM, None, ALWAYS, FILE, _)   \
  X(center, 3, NUM, None, ALWAYS, FILE, _)

// Custom data: a numeric's size and data (between 1 and 500 numbers) and a
// tuple's objects (the elements below it) follow rules of their own.
// clang-format off
#define KX_NUMERIC_FIELDS(X) X(name, 1, REQ, None, CLASS, FILE, _) X(size, 1, OWN, None, NO, FILE, _) X(data, 500, OWN, None, NO, FILE, _)
#define KX_TEXT_FIELDS(X) X(name, 1, REQ, None, CLASS, FILE, _) X(data, 1, REQ, None, CLASS, FILE, _)
#define KX_TUPLE_FIELDS(X) X(name, 1, REQ, None, CLASS, FILE, _)
#define KX_TUPLE_ELEMENT_FIELDS(X) X(objtype, 1, OWN, None, NO, FILE, _) X(objname, 1, OWN, None, NO, FILE, _) X(prm, 1, OWN, None, NO, FILE, _)
// A contact exclusion: the two bodies whose contacts are dropped.
#define KX_EXCLUDE_FIELDS(X) X(body1, 1, REQ, None, ALWAYS, FILE, _) X(body2, 1, REQ, None, ALWAYS, FILE, _)
// clang-format on

// Elements whose attributes land in members of other names: each row
//   X(attribute, member, count, kind, list, write)
// with kind and write as above; none is compiled from its row.
// The inertial element of a body: the writer writes the compiled frame by
// hand, the reader reads the orientation beside the rows.
#define KX_INERTIAL_FIELDS(X)                   \
  X(pos, ipos, 3, REQ, None, NO)                \
  X(quat, iquat, 4, NUM, None, NO)              \
  X(mass, mass, 1, REQ, None, ALWAYS)           \
  X(diaginertia, inertia, 3, NUM, None, ALWAYS) \
  X(fullinertia, ialt.fullinertia, 6, NUM, None, NO)

// The path of a tendon: an object named by the element's own attribute and
// a joint coefficient or pulley divisor. The writer writes the compiled
// objects' names.
// clang-format off
#define KX_WRAP_SITE_FIELDS(X) X(site, name, 1, REQ, None, ALWAYS)
#define KX_WRAP_GEOM_FIELDS(X) X(geom, name, 1, REQ, None, ALWAYS) X(sidesite, sidesite, 1, STR, None, ALWAYS)
#define KX_WRAP_PULLEY_FIELDS(X) X(divisor, prm, 1, REQ, None, ALWAYS)
#define KX_WRAP_JOINT_FIELDS(X) X(joint, name, 1, REQ, None, ALWAYS) X(coef, prm, 1, REQ, None, ALWAYS)
// clang-format on

// The alternative orientations of a frame, any one of which replaces its
// quaternion (quat, or the inertial element's); the writer writes the
// quaternion.
#define KX_ORIENTATION_FIELDS(X)            \
  X(axisangle, axisangle, 4, NUM, None, NO) \
  X(xyaxes, xyaxes, 6, NUM, None, NO)       \
  X(zaxis, zaxis, 3, NUM, None, NO)         \
  X(euler, euler, 3, NUM, None, NO)

// The compiler element. The writer writes the compiled model, its frames
// local, its angles in radians and its bounds, masses and inertias applied:
// of these settings it writes the angle unit and those that still act when
// the file is read again, the mesh hulls and the asset folders. coordinate
// and angle are keywords of the flags global and degree; the Euler sequence
// must have three letters.
#define KX_COMPILER_FIELDS(X)                                      \
  X(convexhull, convexhull, 1, BOOL, None, CLASS)                  \
  X(angle, degree, 1, KEY, Angle, ALWAYS)                          \
  X(meshdir, meshdir, 1, STR, None, CLASS)                         \
  X(texturedir, texturedir, 1, STR, None, CLASS)                   \
  X(boundmass, boundmass, 1, NUM, None, NO)                        \
  X(boundinertia, boundinertia, 1, NUM, None, NO)                  \
  X(settotalmass, settotalmass, 1, NUM, None, NO)                  \
  X(balanceinertia, balanceinertia, 1, BOOL, None, NO)             \
  X(strippath, strippath, 1, BOOL, None, NO)                       \
  X(coordinate, global, 1, KEY, Coordinate, NO)                    \
  X(fitaabb, fitaabb, 1, BOOL, None, NO)                           \
  X(eulerseq, eulerseq, 1, OWN, None, NO)                          \
  X(discardvisual, discardvisual, 1, BOOL, None, NO)               \
  X(inertiafromgeom, inertiafromgeom, 1, KEY, InertiaFromGeom, NO) \
  X(inertiagrouprange, inertiagrouprange, 2, INT, None, NO)

// A sensor element, in the schema's order: its name, the object it senses,
// named by the attribute of its kind (KX_SENSOR_KINDS) or, for a frame or
// user sensor, by objtype and objname (any type; the compiler resolves it),
// a user sensor's output form, every attribute of it required, the noise
// and user data. The writer writes the name after the object.
// clang-format off
#define KX_SENSOR_FIELDS(X) X(noise, noise, 1, NUM, None, ZERO)
#define KX_SENSOR_FRAME_FIELDS(X)                \
  X(objtype, objtype, 1, OWN, None, NO)          \
  X(objname, objname, 1, REQ, None, ALWAYS)
#define KX_SENSOR_OUTPUT_FIELDS(X)               \
  X(dim, dim, 1, INT, None, ALWAYS)              \
  X(needstage, needstage, 1, KEY, Stage, ALWAYS) \
  X(datatype, datatype, 1, KEY, DataType, ALWAYS)
// clang-format on

// The elements with a table of that form: the user-model type, its table,
// and the element that carries it; a tendon's path elements are named
// wrap_*, the attributes of a sensor's forms sensor_*.
#define KX_CHILD_TABLES(E)                              \
  E(kxCCompilerSettings, KX_COMPILER_FIELDS, compiler)  \
  E(kxCBody, KX_INERTIAL_FIELDS, inertial)              \
  E(kxCOrientation, KX_ORIENTATION_FIELDS, orientation) \
  E(kxCWrap, KX_WRAP_SITE_FIELDS, wrap_site)            \
  E(kxCWrap, KX_WRAP_GEOM_FIELDS, wrap_geom)            \
  E(kxCWrap, KX_WRAP_PULLEY_FIELDS, wrap_pulley)        \
  E(kxCWrap, KX_WRAP_JOINT_FIELDS, wrap_joint)          \
  E(kxCSensor, KX_SENSOR_FIELDS, sensor)                \
  E(kxCSensor, KX_SENSOR_FRAME_FIELDS, sensor_frame)    \
  E(kxCSensor, KX_SENSOR_OUTPUT_FIELDS, sensor_output)

// Elements without classes: rows compared with a fresh element. A texture's
// option is a built-in pattern; a height field's a file.
#define KX_TEXTURE_FIELDS(X)                    \
  X(type, 1, KEY, TextureType, ALWAYS, FILE, _) \
  X(name, 1, STR, None, CLASS, FILE, _)         \
  X(builtin, 1, KEY, Builtin, OPT, FILE, _)     \
  X(mark, 1, KEY, Mark, OPT, FILE, _)           \
  X(rgb1, 3, NUM, None, OPT, FILE, _)           \
  X(rgb2, 3, NUM, None, OPT, FILE, _)           \
  X(markrgb, 3, NUM, None, OPT, FILE, _)        \
  X(random, 1, NUM, None, OPT, FILE, _)         \
  X(width, 1, INT, None, OPT, FILE, _)          \
  X(height, 1, INT, None, OPT, FILE, _)         \
  X(file, 1, STR, None, ALT, FILE, _)           \
  X(cubefiles, 6, CUBE, None, ALT, FILE, _)     \
  X(gridsize, 2, INT, None, ALT, FILE, _)       \
  X(gridlayout, 1, OWN, None, NO, FILE, _)

#define KX_HFIELD_FIELDS(X)              \
  X(name, 1, STR, None, CLASS, FILE, _)  \
  X(size, 4, REQ, None, ALWAYS, FILE, _) \
  X(file, 1, STR, None, CLASS, FILE, _)  \
  X(nrow, 1, INT, None, ALT, FILE, _)    \
  X(ncol, 1, INT, None, ALT, FILE, _)

// An equality's data is anchor, polycoef or distance by type, and its
// objects are named by attributes of the type (KX_X_EQUALITY_FORMS); these
// rows carry the rest. obj1id and obj2id are the compiled ids of the names.
#define KX_EQUALITY_FIELDS(X)                      \
  X(type, 1, NONE, None, NO, COPY, eq_type)        \
  X(obj1id, 1, NONE, None, NO, COPY, eq_obj1id)    \
  X(obj2id, 1, NONE, None, NO, COPY, eq_obj2id)    \
  X(active, 1, BOOL, None, CLASS, COPY, eq_active) \
  X(solref, 2, PART, None, CLASS, BACK, eq_solref) \
  X(solimp, 3, PART, None, CLASS, BACK, eq_solimp) \
  X(data, 7, NONE, None, NO, BACK, eq_data)

// An actuator: every element form takes the limits, gear and crank length;
// the OPT rows are the general form's own (the shortcut forms set them from
// attributes of their own), and the writer writes the general form. Its
// target is named by one attribute of KX_X_ACTUATOR_TARGETS; trntype and
// trnid are the compiled transmission type and ids.
#define KX_ACTUATOR_FIELDS(X)                                        \
  X(trntype, 1, NONE, None, NO, COPY, actuator_trntype)              \
  X(trnid, 2, NONE, None, NO, COPY, actuator_trnid)                  \
  X(ctrllimited, 1, BOOL, None, CLASS, COPY, actuator_ctrllimited)   \
  X(forcelimited, 1, BOOL, None, CLASS, COPY, actuator_forcelimited) \
  X(ctrlrange, 2, NUM, None, CLASS, BACK, actuator_ctrlrange)        \
  X(forcerange, 2, NUM, None, CLASS, BACK, actuator_forcerange)      \
  X(gear, 6, PART, None, CLASS, BACK, actuator_gear)                 \
  X(cranklength, 1, NUM, None, CLASS, BACK, actuator_cranklength)    \
  X(dyntype, 1, KEY, Dyn, OPT, COPY, actuator_dyntype)               \
  X(gaintype, 1, KEY, Gain, OPT, COPY, actuator_gaintype)            \
  X(biastype, 1, KEY, Bias, OPT, COPY, actuator_biastype)            \
  X(dynprm, 3, PART, None, OPT, BACK, actuator_dynprm)               \
  X(gainprm, 3, PART, None, OPT, BACK, actuator_gainprm)             \
  X(biasprm, 3, PART, None, OPT, BACK, actuator_biasprm)

// The first value of a member, a scalar or an array.
template <typename T>
T* kxFirst(T& x) {
  return &x;
}
template <typename T, int N>
T* kxFirst(T (&x)[N]) {
  return x;
}

// The elements with a field table: the user-model type, its table, and the
// element that carries it in a model file.
#define KX_ELEMENT_TABLES(E)                   \
  E(kxCJoint, KX_JOINT_FIELDS, joint)          \
  E(kxCGeom, KX_GEOM_FIELDS, geom)             \
  E(kxCSite, KX_SITE_FIELDS, site)             \
  E(kxCCamera, KX_CAMERA_FIELDS, camera)       \
  E(kxCLight, KX_LIGHT_FIELDS, light)          \
  E(kxCMaterial, KX_MATERIAL_FIELDS, material) \
  E(kxCPair, KX_PAIR_FIELDS, pair)             \
  E(kxCTendon, KX_TENDON_FIELDS, tendon)       \
  E(kxCMesh, KX_MESH_FIELDS, mesh)             \
  E(kxCTexture, KX_TEXTURE_FIELDS, texture)    \
  E(kxCHField, KX_HFIELD_FIELDS, hfield)       \
  E(kxCEquality, KX_EQUALITY_FIELDS, equality) \
  E(kxCActuator, KX_ACTUATOR_FIELDS, general)  \
  E(kxCBody, KX_BODY_FIELDS, body)             \
  E(kxCKey, KX_KEY_FIELDS, key)                \
  E(kxCNumeric, KX_NUMERIC_FIELDS, numeric)    \
  E(kxCText, KX_TEXT_FIELDS, text)             \
  E(kxCTuple, KX_TUPLE_FIELDS, tuple)          \
  E(kxCExclude, KX_EXCLUDE_FIELDS, exclude)    \
  E(kxCModel, KX_STATISTIC_FIELDS, statistic)

// The compiled arrays of element obj at index i of model m: kxCopyFields
// fills them from obj (rows BACK and COPY), kxBackFields brings the BACK
// rows back into obj.
#define KX_COPY_BACK(member, n, array) KX_COPY_COPY(member, n, array)
#define KX_COPY_COPY(member, n, array)                                                      \
  for (int k = 0; k < (n); k++) {                                                           \
    m->array[(n)*i + k] =                                                                   \
        static_cast<std::remove_reference_t<decltype(*m->array)>>(kxFirst(obj->member)[k]); \
  }
#define KX_COPY_FILE(member, n, array)
#define KX_COPY_FIELD_(member, n, kind, list, write, compiled, array) \
  KX_COPY_##compiled(member, n, array)

#define KX_BACK_BACK(member, n, array)                                         \
  for (int k = 0; k < (n); k++) {                                              \
    kxFirst(obj->member)[k] =                                                  \
        static_cast<std::remove_reference_t<decltype(*kxFirst(obj->member))>>( \
            m->array[(n)*i + k]);                                              \
  }
#define KX_BACK_COPY(member, n, array)
#define KX_BACK_FILE(member, n, array)
#define KX_BACK_FIELD_(member, n, kind, list, write, compiled, array) \
  KX_BACK_##compiled(member, n, array)

#define KX_COPY_FUNCTIONS_(Type, FIELDS, element)                                     \
  inline void kxCopyFields([[maybe_unused]] kxModel* m, [[maybe_unused]] int i,       \
                           [[maybe_unused]] const Type* obj) {                        \
    FIELDS(KX_COPY_FIELD_)                                                            \
  }                                                                                   \
  inline void kxBackFields([[maybe_unused]] const kxModel* m, [[maybe_unused]] int i, \
                           [[maybe_unused]] Type* obj) {                              \
    FIELDS(KX_BACK_FIELD_)                                                            \
  }
KX_ELEMENT_TABLES(KX_COPY_FUNCTIONS_)
#undef KX_COPY_FUNCTIONS_

#endif  // KIVARO_COMPILER_ELEMENT_FIELDS_H_
