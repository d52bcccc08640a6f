/* kivaro140: rigid-body dynamics of articulated mechanisms with contacts.

   The one public header of the library; valid C99 and C++. Every function is
   called with a model m (read only) and, for simulation, a data object d of
   that model, used by one thread at a time. Arrays are row-major; sizes are
   given as "rows x columns" in units of the element type. */
#ifndef KIVARO_H_
#define KIVARO_H_

#include <stddef.h>
#include <stdint.h>

#include "kxdata.h"
#include "kxexport.h"
#include "kxmodel.h"
#include "kxrender.h"
#include "kxversion.h"
#include "kxvisual.h"

KX_EXTERN_C_BEGIN
/* clang-format off */

/*---------------------------------- version --------------------------------*/

KX_API int kx_version(void); /* KX_VERSION of the library as built (kxversion.h): 140 */

/*---------------------------------- handlers and hooks ---------------------*/

/* Process-wide handlers, all null at load time. */
KX_API extern void (*kxu_user_error)(const char* msg);   /* replaces exit on fatal errors */
KX_API extern void (*kxu_user_warning)(const char* msg); /* replaces logging and printing of warnings */
KX_API extern void* (*kxu_user_malloc)(size_t size);     /* replaces the allocator; must align to 8 */
KX_API extern void (*kxu_user_free)(void* ptr);          /* replaces the release */

typedef void (*kxfGeneric)(const kxModel* m, kxData* d);
typedef kxNum (*kxfAct)(const kxModel* m, const kxData* d, int id);
typedef void (*kxfSensor)(const kxModel* m, kxData* d, int stage);
typedef kxNum (*kxfSolImp)(const kxModel* m, const kxData* d, int row, kxNum pos, kxNum* dmax);
typedef void (*kxfSolRef)(const kxModel* m, const kxData* d, int row, kxNum dmax, kxNum imp, int size, kxNum* aref);
typedef int64_t (*kxfTime)(void);

/* Process-wide physics hooks, all null at load time, consulted at each use. */
KX_API extern kxfGeneric kxcb_control; /* writes ctrl, qfrc_applied, xfrc_applied before actuation */
KX_API extern kxfGeneric kxcb_passive; /* adds user forces to qfrc_passive */
KX_API extern kxfAct kxcb_act_dyn;     /* activation derivative of kxDYN_USER actuators */
KX_API extern kxfAct kxcb_act_gain;    /* gain of kxGAIN_USER actuators */
KX_API extern kxfAct kxcb_act_bias;    /* bias of kxBIAS_USER actuators */
KX_API extern kxfSensor kxcb_sensor;   /* values of user sensors at a kxStage */
KX_API extern kxfSolImp kxcb_sol_imp;  /* impedance under kxIMP_USER */
KX_API extern kxfSolRef kxcb_sol_ref;  /* reference acceleration under kxREF_USER */
KX_API extern kxfTime kxcb_time;       /* timer reading; only differences are used */

KX_API void kxu_clearHandlers(void); /* set the four kxu_user_ pointers to null */
KX_API void kx_resetCallbacks(void); /* set the nine kxcb_ pointers to null */

/*---------------------------------- errors and warnings --------------------*/

/* Fatal error: log entry in "KIVARO_LOG.TXT", then the user handler, or the
   console prompt and exit with status 1. Returns only if a handler returns. */
KX_API void kxu_error(const char* msg);
KX_API void kxu_error_i(const char* format, int value);         /* format with one %d */
KX_API void kxu_error_s(const char* format, const char* value); /* format with one %s */

/* Non-fatal condition: the user handler, or a log entry and console text. */
KX_API void kxu_warning(const char* msg);
KX_API void kxu_warning_i(const char* format, int value);
KX_API void kxu_warning_s(const char* format, const char* value);

/* Simulation warning of kind type (kxWarningType): counted in d->nwarning,
   reported once per reset. */
KX_API void kx_warning(kxData* d, int type, int info);
KX_API const char* kxu_warningText(int type, int info); /* text of a warning kind */

/*---------------------------------- memory ---------------------------------*/

KX_API void* kxu_malloc(size_t size); /* 8-byte aligned block of size rounded up to 8 */
KX_API void kxu_free(void* ptr);      /* release a kxu_malloc block; accepts null */

/*---------------------------------- model ----------------------------------*/

/* New model with the 40 allocation sizes in kxModel order (nq to nnames):
   arrays zero, options, visual and statistics at their defaults. The eight
   data sizes nM to nsensordata are left for the caller to set. */
KX_API kxModel* kx_makeModel(int nq, int nv, int nu, int na, int nbody, int njnt, int ngeom,
                             int nsite, int ncam, int nlight, int nmesh, int nmeshvert,
                             int nmeshface, int nmeshgraph, int nhfield, int nhfielddata, int ntex,
                             int ntexdata, int nmat, int npair, int nexclude, int neq, int ntendon,
                             int nwrap, int nsensor, int nnumeric, int nnumericdata, int ntext,
                             int ntextdata, int ntuple, int ntupledata, int nkey, int nuser_body,
                             int nuser_jnt, int nuser_geom, int nuser_site, int nuser_tendon,
                             int nuser_actuator, int nuser_sensor, int nnames);
KX_API void kx_deleteModel(kxModel* m);      /* release; accepts null */
KX_API void kx_defaultOption(kxOption* opt); /* option defaults */
KX_API void kx_defaultVisual(kxVisual* vis); /* visual defaults */

/* Binary model file (".kxb"): with buffer null the file filename, else the
   buffer_sz bytes at buffer. */
KX_API void kx_saveModel(const kxModel* m, const char* filename, void* buffer, int buffer_sz);
KX_API kxModel* kx_loadModel(const char* filename, const void* buffer, int buffer_sz);
KX_API int kx_sizeModel(const kxModel* m);                       /* bytes written by kx_saveModel */
KX_API kxModel* kx_copyModel(kxModel* dest, const kxModel* src); /* dest null: new model */

/* Printouts to a file, or to standard output when filename is null. */
KX_API void kx_printModel(const kxModel* m, const char* filename);
KX_API void kx_printData(const kxModel* m, kxData* d, const char* filename);

/* Display names of the disable bits, enable bits and timers. */
KX_API extern const char* kxDISABLESTRING[kxNDISABLE];
KX_API extern const char* kxENABLESTRING[kxNENABLE];
KX_API extern const char* kxTIMERSTRING[kxNTIMER];

/*---------------------------------- data -----------------------------------*/

KX_API kxData* kx_makeData(const kxModel* m);                                  /* allocate and reset */
KX_API kxData* kx_copyData(kxData* dest, const kxModel* m, const kxData* src); /* dest null: new */
KX_API void kx_resetData(const kxModel* m, kxData* d);                         /* initial state */
KX_API void kx_seedNoise(kxData* d, unsigned seed); /* set noise_seed and restart the noise stream */
KX_API void kx_resetDataDebug(const kxModel* m, kxData* d, unsigned char debug_value); /* fill first */
KX_API void kx_resetDataKeyframe(const kxModel* m, kxData* d, int key);        /* reset, then keyframe */
KX_API void kx_deleteData(kxData* d);                                          /* release; accepts null */
KX_API kxNum* kx_stackAlloc(kxData* d, int size);                              /* size kxNum from the data stack, not initialised (NaN in checking builds) */

/*---------------------------------- kinematics -----------------------------*/

KX_API void kx_kinematics(const kxModel* m, kxData* d); /* global poses of bodies, joints, geoms, sites */
KX_API void kx_comPos(const kxModel* m, kxData* d);     /* subtree_com, cinert, cdof */
KX_API void kx_camlight(const kxModel* m, kxData* d);   /* camera and light poses */

/*---------------------------------- tendons and transmission ---------------*/

KX_API void kx_tendon(const kxModel* m, kxData* d);       /* ten_length, ten_moment (ntendon x nv), path points */
KX_API void kx_transmission(const kxModel* m, kxData* d); /* actuator_length, actuator_moment (nu x nv) */
/* Wrap the segment x0-x1 (global) around the sphere or cylinder (type
   kxWRAP_SPHERE, kxWRAP_CYLINDER) at xpos/xmat with size (radius first),
   on the side of the global point side (may be null). Returns the arc length
   (in the plane across the axis for a cylinder) and the two global tangent
   points in wpnt (6), or -1 for the straight segment. */
KX_API kxNum kxu_wrap(kxNum wpnt[6], const kxNum x0[3], const kxNum x1[3], const kxNum xpos[3], const kxNum xmat[9], const kxNum size[3], int type, const kxNum side[3]);

/*---------------------------------- passive forces and actuation -----------*/

KX_API void kx_passive(const kxModel* m, kxData* d); /* qfrc_passive (nv); calls kxcb_passive */
/* Clamp ctrl; actuator_force (nu), qfrc_actuator (nv), act_dot (na). */
KX_API void kx_fwdActuation(const kxModel* m, kxData* d);
/* Active muscle force at length l, velocity v, length range [lmin, lmax];
   prm (6): operating range (2), width, velocity scale, peak force, lengthening ratio. */
KX_API kxNum kxu_muscleFVL(kxNum l, kxNum v, kxNum lmin, kxNum lmax, const kxNum* prm);
/* Passive muscle force at length l; prm as for kxu_muscleFVL, prm[2] the scale. */
KX_API kxNum kxu_musclePassive(kxNum l, kxNum lmin, kxNum lmax, const kxNum* prm);
/* a6 a7 + a5, with a7 copied to out when not null; a1 to a4 unused. */
KX_API kxNum kxu_pneumatic(kxNum a1, kxNum a2, kxNum a3, kxNum a4, kxNum a5, kxNum a6, kxNum a7, kxNum* out);

/*---------------------------------- inertia and Newton-Euler ---------------*/

KX_API void kx_crb(const kxModel* m, kxData* d);     /* crb, and qM in tree-sparse storage */
KX_API void kx_factorM(const kxModel* m, kxData* d); /* qM = L' D L into qLD, qLDiagInv, qLDiagSqrtInv */
/* Solve M x = y for n right-hand sides of nv; x may equal y. */
KX_API void kx_backsubM(const kxModel* m, kxData* d, kxNum* x, const kxNum* y, int n);
/* Half solve x = D^-1/2 L'^-1 y for n right-hand sides of nv. */
KX_API void kx_backsubM2(const kxModel* m, kxData* d, kxNum* x, const kxNum* y, int n);
KX_API void kx_fullM(const kxModel* m, kxNum* dst, const kxNum* M); /* dense nv x nv from nM */
KX_API void kx_mulM(const kxModel* m, const kxData* d, kxNum* res, const kxNum* vec); /* res = M vec */
KX_API void kx_comVel(const kxModel* m, kxData* d);                 /* cvel, cdof_dot */
/* result (nv) = bias forces, plus M qacc when flg_acc is non-zero. */
KX_API void kx_rne(const kxModel* m, kxData* d, int flg_acc, kxNum* result);
KX_API void kx_rnePostConstraint(const kxModel* m, kxData* d); /* cacc, cfrc_int, cfrc_ext */

/*---------------------------------- forward dynamics and stepping ----------*/

/* The five stages of forward dynamics, in pipeline order (kx_fwdActuation
   with the passive forces). */
KX_API void kx_fwdPosition(const kxModel* m, kxData* d);     /* kinematics to constraint rows */
KX_API void kx_fwdVelocity(const kxModel* m, kxData* d);     /* velocities, passive, bias force */
KX_API void kx_fwdAcceleration(const kxModel* m, kxData* d); /* qfrc_unc and qacc_unc */
KX_API void kx_fwdConstraint(const kxModel* m, kxData* d);   /* efc_force, qfrc_constraint, qacc */
/* Forward dynamics skipping the stages before skipstage (kxStage) and, with
   skipsensor, the position and velocity sensors and energies. */
KX_API void kx_forwardSkip(const kxModel* m, kxData* d, int skipstage, int skipsensor);
KX_API void kx_forward(const kxModel* m, kxData* d); /* all stages and sensors */
KX_API void kx_Euler(const kxModel* m, kxData* d);   /* semi-implicit Euler, implicit damping */
KX_API void kx_RungeKutta(const kxModel* m, kxData* d, int N); /* Runge-Kutta of order N = 4 */
KX_API void kx_step(const kxModel* m, kxData* d);  /* check, forward, integrate by opt.integrator */
KX_API void kx_step1(const kxModel* m, kxData* d); /* the step up to and with kxcb_control */
KX_API void kx_step2(const kxModel* m, kxData* d); /* the rest of the step, always Euler */
/* Bad-value checks (NaN, |x| > 1e10): warning, then reset. kx_step and kx_step2 also check ctrl,
   qfrc_applied and xfrc_applied in that order as one array (kxWARN_BADQACC), kx_RungeKutta each
   stage's state and qacc; collision skips bad geom poses with kxWARN_BADQPOS. */
KX_API void kx_checkPos(const kxModel* m, kxData* d); /* qpos, then mocap_pos and mocap_quat (info nq + k, nq + 3 nmocap + k) */
KX_API void kx_checkVel(const kxModel* m, kxData* d); /* qvel, then act (info nv + k) */
KX_API void kx_checkAcc(const kxModel* m, kxData* d); /* qacc; forward again after a reset */

/*---------------------------------- sensors and energy ---------------------*/

/* The velocity and acceleration stages compute the subtree velocities
   (kx_subtreeVel) and cacc, cfrc_int, cfrc_ext (kx_rnePostConstraint) only
   when a sensor of the model reads them (subtree, accelerometer, force,
   torque, frame acceleration or user sensors); otherwise call those two. */
KX_API void kx_sensorPos(const kxModel* m, kxData* d); /* position-stage sensors */
KX_API void kx_sensorVel(const kxModel* m, kxData* d); /* subtree velocities, velocity sensors */
KX_API void kx_sensorAcc(const kxModel* m, kxData* d); /* cacc, cfrc_int, cfrc_ext, acc sensors */
KX_API void kx_subtreeVel(const kxModel* m, kxData* d); /* subtree_linvel, subtree_angmom */
KX_API void kx_energyPos(const kxModel* m, kxData* d); /* potential energy into energy[0] */
KX_API void kx_energyVel(const kxModel* m, kxData* d); /* kinetic energy into energy[1] */

/*---------------------------------- inverse dynamics -----------------------*/

KX_API void kx_invPosition(const kxModel* m, kxData* d); /* position stage, no projection */
KX_API void kx_invVelocity(const kxModel* m, kxData* d); /* velocity stage, no bias force */
KX_API void kx_invConstraint(const kxModel* m, kxData* d); /* efc_force, qfrc_constraint from qacc */
/* qfrc_inverse (nv) from qpos, qvel, qacc, skipping the stages before
   skipstage (kxStage) and, with skipsensor, the sensors and energies. */
KX_API void kx_inverseSkip(const kxModel* m, kxData* d, int skipstage, int skipsensor);
KX_API void kx_inverse(const kxModel* m, kxData* d); /* all stages and sensors */
/* solver_fwdinv = (constraint force, total force) differences between the
   forward solution in d and inverse dynamics. */
KX_API void kx_compareFwdInv(const kxModel* m, kxData* d);

/*---------------------------------- model constants ------------------------*/

/* Inverse weights, reference lengths, equality data, camera and light
   references and statistics at qpos0, tendon spring lengths at qpos_spring;
   flag zeroes actuator_lengthrange. Leaves d at qpos_spring. */
KX_API void kx_setConst(kxModel* m, kxData* d, int flag);

/*---------------------------------- Jacobians and queries ------------------*/

/* Jacobians (3 x nv each, either may be null) of a global point moving with body. */
KX_API void kx_jac(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, const kxNum point[3], int body);
KX_API void kx_jacBody(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, int body);
KX_API void kx_jacBodyCom(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, int body);
KX_API void kx_jacGeom(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, int geom);
KX_API void kx_jacSite(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, int site);
/* Point Jacobian and Jacobian of a global axis direction (3 x nv each). */
KX_API void kx_jacPointAxis(const kxModel* m, kxData* d, kxNum* jacPoint, kxNum* jacAxis, const kxNum point[3], const kxNum axis[3], int body);

KX_API int kx_name2id(const kxModel* m, int type, const char* name); /* -1 if not found */
KX_API const char* kx_id2name(const kxModel* m, int type, int id);   /* null if none */

/* Add the generalised force of a global force and torque at a global point
   on body to qfrc_target (nv). */
KX_API void kx_applyFT(const kxModel* m, kxData* d, const kxNum force[3], const kxNum torque[3], const kxNum point[3], int body, kxNum* qfrc_target);
/* 6-D velocity / acceleration (angular, linear) of an object frame, in its
   own axes when flg_local, else in global axes. */
KX_API void kx_objectVelocity(const kxModel* m, const kxData* d, int objtype, int objid, kxNum res[6], int flg_local);
/* kx_objectAcceleration reads cacc: after kx_rnePostConstraint (run by the
   step only for models with acceleration sensors, see kx_sensorAcc). */
KX_API void kx_objectAcceleration(const kxModel* m, const kxData* d, int objtype, int objid, kxNum res[6], int flg_local);
/* Force and torque of contact id in its contact frame (normal first). */
KX_API void kx_contactForce(const kxModel* m, const kxData* d, int id, kxNum result[6]);

/* qvel (nv) that moves qpos1 to qpos2 (nq) in time dt. */
KX_API void kx_differentiatePos(const kxModel* m, kxNum* qvel, kxNum dt, const kxNum* qpos1, const kxNum* qpos2);
KX_API void kx_integratePos(const kxModel* m, kxNum* qpos, const kxNum* qvel, kxNum dt);
KX_API void kx_normalizeQuat(const kxModel* m, kxNum* qpos); /* unit free and ball quaternions */
/* Global position (3) and rotation matrix (9) of a pose local to body. */
KX_API void kx_local2Global(kxData* d, kxNum* xpos, kxNum* xmat, const kxNum pos[3], const kxNum quat[4], int body);
KX_API kxNum kx_getTotalmass(const kxModel* m);         /* sum of body_mass, world excluded */
KX_API void kx_setTotalmass(kxModel* m, kxNum newmass); /* rescale masses and inertias */

/*---------------------------------- constraints ----------------------------*/

/* Rows of the constraint Jacobian (efc_ arrays, ne, nf, nefc) from the
   active equalities, friction losses, limits and contacts, with their
   regulariser efc_R and efc_D. */
KX_API void kx_makeConstraint(const kxModel* m, kxData* d);
KX_API int kx_isPyramid(const kxModel* m); /* 1: pyramidal friction cones, 0: elliptic */
KX_API int kx_isSparse(const kxModel* m);  /* 1: compressed sparse rows, 0: dense nefc x nv */
KX_API void kx_mulJacVec(const kxModel* m, const kxData* d, kxNum* res,
                         const kxNum* vec); /* res (nefc) = efc_J vec (nv) */
KX_API void kx_mulJacTVec(const kxModel* m, const kxData* d, kxNum* res,
                          const kxNum* vec); /* res (nv) = efc_J' vec (nefc) */
/* Dense solvers: efc_AR = J M^-1 J' + diag(efc_R), the factor e_ARchol of
   its equality block, fc_e_rect = A_fe A_ee^-1 and the reduced fc_AR, each
   stored as one block per island (rows coupled through shared dofs; there is
   no entry between islands), packed in island order: island k with n rows
   (island_efcnum[k], listed in island_efcind from island_efcadr[k]), ne of
   them equalities, has an n x n block of efc_AR, ne x ne of e_ARchol,
   (n-ne) x ne of fc_e_rect and (n-ne) x (n-ne) of fc_AR, row-major over its
   rows in that order. With one island (nisland 1) these are the nefc x nefc,
   ne x ne, (nefc-ne) x ne and (nefc-ne) x (nefc-ne) matrices. */
KX_API void kx_projectConstraint(const kxModel* m, kxData* d);
/* efc_vel = J qvel and the reference acceleration efc_aref (nefc each). */
KX_API void kx_referenceConstraint(const kxModel* m, kxData* d);
/* Default solref (time constant 0.02 s, damping ratio 1) and solimp (dmin 0.9,
   dmax 0.95, width 0.001); either may be null. */
KX_API void kx_defaultSolRefImp(kxNum* solref, kxNum* solimp);

/*---------------------------------- colliders ------------------------------*/

#define kxMAXPAIRCON 16 /* contacts a collider may return per call */

/* Collider of geoms g1 and g2: writes dist, pos, frame row 0 (unit normal
   from g1 to g2) and row 1 (preferred tangent or zero) of up to
   kxMAXPAIRCON contacts closer than margin; returns their number. */
typedef int (*kxfCollision)(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2, kxNum margin);

/* Colliders by [type of geom 1][type of geom 2] (kxGeomType, type 1 <= type
   2); null entries never collide. A host may replace entries. */
KX_API extern kxfCollision kxCOLLISIONFUNC[kxNGEOMTYPES][kxNGEOMTYPES];

/*---------------------------------- collision ------------------------------*/

KX_API void kx_collision(const kxModel* m, kxData* d); /* rebuild contact[0 .. ncon) */
/* Append con to contact; 1 (and the contact-full warning) when full. */
KX_API int kx_addContact(const kxModel* m, kxData* d, const kxContact* con);

/*---------------------------------- model files ----------------------------*/

KX_API kxModel* kx_loadXML(const char* filename, const char* xmlstring, char* error, int error_size); /* compile a model file or URDF (xmlstring, when not null, instead of the file); null on failure; error (error_size chars, terminated) gets the message or a warning */
KX_API int kx_saveXML(const char* filename, const kxModel* m, char* error, int error_size); /* write the last loaded model with the values of m; 1 on success, 0 with the message in error */
KX_API int kx_printSchema(const char* filename, char* text, int text_size, int html, int pad); /* schema as text or HTML (pad: padded indent) to the file and to text (text_size chars, terminated) when not null; full length */

/*---------------------------------- utilities ------------------------------*/
/* Results may alias inputs only for element-wise functions. */

KX_API void kxu_zero3(kxNum res[3]);
KX_API void kxu_copy3(kxNum res[3], const kxNum data[3]);
KX_API void kxu_scl3(kxNum res[3], const kxNum vec[3], kxNum scl);
KX_API void kxu_add3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3]);
KX_API void kxu_sub3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3]);
KX_API void kxu_addTo3(kxNum res[3], const kxNum vec[3]);
KX_API void kxu_addToScl3(kxNum res[3], const kxNum vec[3], kxNum scl);
KX_API void kxu_addScl3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3], kxNum scl);
KX_API kxNum kxu_normalize3(kxNum vec[3]); /* returns the former norm; < 1e-14 gives (1,0,0) */
KX_API kxNum kxu_norm3(const kxNum vec[3]);
KX_API kxNum kxu_dot3(const kxNum vec1[3], const kxNum vec2[3]);
KX_API kxNum kxu_dist3(const kxNum pos1[3], const kxNum pos2[3]);
KX_API void kxu_rotVecMat(kxNum res[3], const kxNum vec[3], const kxNum mat[9]); /* mat vec */
KX_API void kxu_rotVecMatT(kxNum res[3], const kxNum vec[3], const kxNum mat[9]); /* mat' vec */
KX_API void kxu_cross(kxNum res[3], const kxNum a[3], const kxNum b[3]);

KX_API void kxu_zero(kxNum* res, int n);
KX_API void kxu_copy(kxNum* res, const kxNum* data, int n);
KX_API void kxu_scl(kxNum* res, const kxNum* vec, kxNum scl, int n);
KX_API void kxu_add(kxNum* res, const kxNum* vec1, const kxNum* vec2, int n);
KX_API void kxu_sub(kxNum* res, const kxNum* vec1, const kxNum* vec2, int n);
KX_API void kxu_addTo(kxNum* res, const kxNum* vec, int n);
KX_API void kxu_addToScl(kxNum* res, const kxNum* vec, kxNum scl, int n);
KX_API void kxu_addScl(kxNum* res, const kxNum* vec1, const kxNum* vec2, kxNum scl, int n);
KX_API kxNum kxu_normalize(kxNum* vec, int n); /* returns the former norm */
KX_API kxNum kxu_norm(const kxNum* vec, int n);
KX_API kxNum kxu_dot(const kxNum* vec1, const kxNum* vec2, int n); /* one sum in index order */

KX_API void kxu_mulMatVec(kxNum* res, const kxNum* mat, const kxNum* vec, int nr, int nc);
KX_API void kxu_mulMatTVec(kxNum* res, const kxNum* mat, const kxNum* vec, int nr, int nc);
KX_API void kxu_transpose(kxNum* res, const kxNum* mat, int nr, int nc);
KX_API void kxu_mulMatMat(kxNum* res, const kxNum* mat1, const kxNum* mat2, int r1, int c1, int c2);
KX_API void kxu_mulMatMatT(kxNum* res, const kxNum* mat1, const kxNum* mat2, int r1, int c1, int r2);
KX_API void kxu_mulMatTMat(kxNum* res, const kxNum* mat1, const kxNum* mat2, int r1, int c1, int c2);
/* res (nr x nr) = mat mat'; scratch of at least nr*nc. */
KX_API void kxu_sqrMat(kxNum* res, const kxNum* mat, int nr, int nc, kxNum* scratch, int nscratch);
/* res (nc x nc) = mat' diag(diag) mat; diag may be null. */
KX_API void kxu_sqrMatTD(kxNum* res, const kxNum* mat, const kxNum* diag, int nr, int nc);
/* In-place Cholesky of a symmetric n x n; returns the rank. */
KX_API int kxu_cholFactor(kxNum* mat, kxNum* diag, int n, kxNum mindiag, kxNum regularize, kxNum* corrections);
/* Solve with a kxu_cholFactor factor; flags bit 0 forward, bit 1 backward. */
KX_API void kxu_cholBacksub(kxNum* res, const kxNum* mat, const kxNum* vec, int n, int nvec, int flags);
/* Eigen-decomposition of a symmetric 3x3; eigenvalues decreasing; returns iterations. */
KX_API int kxu_eig3(kxNum eigval[3], kxNum eigvec[9], kxNum quat[4], const kxNum mat[9]);
KX_API void kxu_printMat(const kxNum* mat, int nr, int nc);

KX_API void kxu_rotVecQuat(kxNum res[3], const kxNum vec[3], const kxNum quat[4]); /* vec rotated by quat */
KX_API void kxu_negQuat(kxNum res[4], const kxNum quat[4]);                     /* conjugate: the inverse rotation */
KX_API void kxu_mulQuat(kxNum res[4], const kxNum quat1[4], const kxNum quat2[4]); /* quat1 * quat2: quat2 applied in the frame of quat1 */
KX_API void kxu_mulQuatAxis(kxNum res[4], const kxNum quat[4], const kxNum axis[3]); /* quat * (0, axis), axis in the frame of quat */
KX_API void kxu_axisAngle2Quat(kxNum res[4], const kxNum axis[3], kxNum angle); /* rotation by angle (rad) about the unit axis */
KX_API void kxu_quat2Vel(kxNum res[3], const kxNum quat[4], kxNum dt);          /* angular velocity (rad/s) turning by quat in dt; its axis is the same in the frames before and after quat */
KX_API void kxu_quat2Mat(kxNum res[9], const kxNum quat[4]);                    /* rotation matrix, local to parent */
KX_API void kxu_mat2Quat(kxNum quat[4], const kxNum mat[9]);                    /* unit quaternion of a rotation matrix */
KX_API void kxu_derivQuat(kxNum res[4], const kxNum quat[4], const kxNum vel[3]); /* dquat/dt = quat * (0, vel) / 2, vel (rad/s) in the local frame of quat */
KX_API void kxu_quatIntegrate(kxNum quat[4], const kxNum vel[3], kxNum scale);  /* quat = quat * exp(vel scale / 2), normalised; vel in the local frame of quat */
KX_API void kxu_quatZ2Vec(kxNum quat[4], const kxNum vec[3]);                   /* shortest rotation of (0,0,1) onto vec */
KX_API void kxu_mulPose(kxNum posres[3], kxNum quatres[4], const kxNum pos1[3], const kxNum quat1[4], const kxNum pos2[3], const kxNum quat2[4]); /* pose 2, given in the frame of pose 1, in the frame of pose 1's parent */
KX_API void kxu_negPose(kxNum posres[3], kxNum quatres[4], const kxNum pos[3], const kxNum quat[4]); /* inverse pose (-R' pos, conjugate quat) */
KX_API void kxu_trnVecPose(kxNum res[3], const kxNum pos[3], const kxNum quat[4], const kxNum vec[3]); /* pos + quat vec: a point of the pose frame in its parent frame */
/* Move a spatial vector (rotation, translation; a motion such as a
   velocity, or a force when flg_force) from oldpos to newpos. vec and both
   positions are in one frame; res is in that frame too, or in the new frame
   when rotnew2old (its rotation matrix, new to old) is given. */
KX_API void kxu_transformSpatial(kxNum res[6], const kxNum vec[6], int flg_force, const kxNum newpos[3], const kxNum oldpos[3], const kxNum rotnew2old[9]);

KX_API kxNum kxu_min(kxNum a, kxNum b);
KX_API kxNum kxu_max(kxNum a, kxNum b);
KX_API kxNum kxu_sign(kxNum x);
KX_API int kxu_round(kxNum x);
KX_API int kxu_isBad(kxNum x);                  /* NaN or |x| > 1e10 */
KX_API int kxu_isZero(const kxNum* vec, int n); /* every element exactly 0 */
KX_API kxNum kxu_standardNormal(kxNum* num2);   /* N(0,1) sample; a second into num2; process-wide state, one thread */
KX_API void kxu_f2n(kxNum* res, const float* vec, int n);
KX_API void kxu_n2f(float* res, const kxNum* vec, int n);
KX_API void kxu_n2d(double* res, const kxNum* vec, int n);
KX_API void kxu_d2n(kxNum* res, const double* vec, int n);
/* Position after dt of x'' = -Kp x - Kv x' from pos0, vel0. */
KX_API kxNum kxu_springDamper(kxNum pos0, kxNum vel0, kxNum Kp, kxNum Kv, kxNum dt);
KX_API const char* kxu_type2Str(int type); /* name of a kxObjType, null if none */
KX_API int kxu_str2Type(const char* str);  /* kxObjType of a name, 0 if none */
/* Contact force (normal, dim-1 friction) to and from 2(dim-1) pyramid forces. */
KX_API void kxu_encodePyramid(kxNum* pyramid, const kxNum* force, const kxNum* mu, int dim);
KX_API void kxu_decodePyramid(kxNum* force, const kxNum* pyramid, const kxNum* mu, int dim);

/* clang-format on */
KX_EXTERN_C_END

#endif /* KIVARO_H_ */
