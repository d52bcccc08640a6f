/* kxData: the state of one simulation of a kxModel, every intermediate and
   output quantity of the pipeline, diagnostics and the workspace stack.

   A data object is one record, one buffer holding the arrays of
   KX_DATA_ARRAYS in order (each aligned to its element size) and a stack of
   nstack kxNum. Spatial 6-vectors are (rotation, translation); "com-based"
   quantities are expressed about the centre of mass of the body's kinematic
   tree (subtree_com of body_rootid), in global axes. */
#ifndef KIVARO_KXDATA_H_
#define KIVARO_KXDATA_H_

#include "kxmodel.h"

#define kxNSOLVER 200 /* length of solver_trace; later iterations overwrite its last element */

/* kxContact.exclude: whether a contact makes constraint rows. */
typedef enum kxContactExclude_ {
  kxEXCLUDE_NONE = 0,    /* active: makes its rows */
  kxEXCLUDE_GAP = 1,     /* in the gap zone (includemargin <= dist < margin): no rows */
  kxEXCLUDE_DISTANCE = 3 /* a distance equality's measurement, not a contact: no rows */
} kxContactExclude;

/* kxContact.efc_address of a contact without rows (-1), and of the
   distance equality eq's measurement (-2 - eq; the equality is -2 - address). */
#define kxEFC_NONE (-1)
#define kxEFC_DISTANCE(eq) (-2 - (eq))

/* One detected contact between two geoms. */
typedef struct kxContact_ {
  kxNum dist;          /* signed distance along the normal; < 0: penetration */
  kxNum pos[3];        /* contact point, global */
  kxNum frame[9];      /* rows: normal (geom1 to geom2), tangent 1, tangent 2 */
  kxNum includemargin; /* margin - gap: rows only while dist < includemargin */
  kxNum friction[5];   /* tangent 1, tangent 2, torsional, rolling 1, 2 */
  kxNum solref[2];     /* constraint reference parameters */
  kxNum solimp[3];     /* constraint impedance parameters */
  kxNum mu;            /* friction of the cone approximation */
  kxNum coef[5];       /* per-direction cone coefficients */
  int conestate;       /* elliptic cone: 0 interior, 1 surface, 2 separated */
  int dim;             /* contact dimensionality: 1, 3, 4 or 6 */
  int geom1;           /* first geom (the smaller geom type) */
  int geom2;           /* second geom */
  int exclude;         /* kxContactExclude */
  int efc_address;     /* first constraint row; kxEFC_NONE; kxEFC_DISTANCE(eq) */
} kxContact;

/* Data arrays, in buffer order: X(type, name, rows, columns) meaning.
   rows and columns are sizes of the model, and three sizes of the layout,
   fixed when the data is made, from the solver then selected: for a dense
   solver (PGS, PGS elliptic, dense PCG) njrow = nv, njdense = njmax and
   nedense = nemax; for a sparse one njrow bounds the entries of one row (nv
   with tendons, else twice the deepest dof chain, at most nv) and the dense
   matrices are left out (njdense = nedense = 0). Data made for a sparse
   solver cannot run a dense one: make it again after such a change. Each "----" line names who
   writes the rows below it, in the order of the pipeline stages. */
/* clang-format off */
#define KX_DATA_ARRAYS(X) \
  /* ---- state and inputs: set by the caller (ctrl also by kxcb_control); the integrators advance qpos, qvel and act */ \
  X(kxNum    , qpos,                nq,       1     ) /* position coordinates, joint space (rad or m by joint type; ball and free joints: position in m, then a unit quaternion) */ \
  X(kxNum    , qvel,                nv,       1     ) /* velocities, joint space (rad/s or m/s by joint type; ball and free rotations about the body axes) */ \
  X(kxNum    , act,                 na,       1     ) /* actuator activations */ \
  X(kxNum    , ctrl,                nu,       1     ) /* controls */ \
  X(kxNum    , qfrc_applied,        nv,       1     ) /* applied generalised forces, joint space (N m or N by dof type) */ \
  X(kxNum    , xfrc_applied,        nbody,    6     ) /* applied force then torque per body, at its centre of mass, global (N, N m) */ \
  /* ---- outputs of forward dynamics: qacc by kx_fwdConstraint, act_dot by kx_fwdActuation */ \
  X(kxNum    , qacc,                nv,       1     ) /* accelerations, joint space (output of forward dynamics, input of inverse dynamics) */ \
  X(kxNum    , act_dot,             na,       1     ) /* time derivative of act */ \
  /* ---- set by the caller */ \
  X(kxNum    , mocap_pos,           nmocap,   3     ) /* position of each mocap body, global (m) */ \
  X(kxNum    , mocap_quat,          nmocap,   4     ) /* orientation of each mocap body, global, unit quaternion */ \
  X(kxNum    , userdata,            nuserdata, 1     ) /* free user values */ \
  /* ---- kx_sensorPos, kx_sensorVel, kx_sensorAcc */ \
  X(kxNum    , sensordata,          nsensordata, 1     ) /* sensor outputs */ \
  /* ---- position stage. kx_kinematics: */ \
  X(kxNum    , xpos,                nbody,    3     ) /* body frame positions, global */ \
  X(kxNum    , xquat,               nbody,    4     ) /* body frame orientations, global, unit quaternions */ \
  X(kxNum    , xmat,                nbody,    9     ) /* body frame orientations as 3x3 matrices, global, row-major: columns are the body axes */ \
  X(kxNum    , xipos,               nbody,    3     ) /* body centres of mass, global */ \
  X(kxNum    , ximat,               nbody,    9     ) /* body inertial (principal axes) frame orientations, global */ \
  X(kxNum    , xanchor,             njnt,     3     ) /* joint anchors, global */ \
  X(kxNum    , xaxis,               njnt,     3     ) /* joint axes, global */ \
  X(kxNum    , geom_xpos,           ngeom,    3     ) /* geom positions, global */ \
  X(kxNum    , geom_xmat,           ngeom,    9     ) /* geom orientations, global */ \
  X(kxNum    , site_xpos,           nsite,    3     ) /* site positions, global */ \
  X(kxNum    , site_xmat,           nsite,    9     ) /* site orientations, global */ \
  /* ---- kx_camlight: */ \
  X(kxNum    , cam_xpos,            ncam,     3     ) /* camera positions, global */ \
  X(kxNum    , cam_xmat,            ncam,     9     ) /* camera orientations, global */ \
  X(kxNum    , light_xpos,          nlight,   3     ) /* light positions, global */ \
  X(kxNum    , light_xdir,          nlight,   3     ) /* light directions, global, unit */ \
  /* ---- kx_comPos: */ \
  X(kxNum    , subtree_com,         nbody,    3     ) /* centre of mass of each body's subtree, global */ \
  X(kxNum    , cdof,                nv,       6     ) /* motion axis of each degree of freedom [rot; lin], com-based, global axes */ \
  X(kxNum    , cinert,              nbody,    10    ) /* body inertia, com-based, global axes: (Ixx, Iyy, Izz, Ixy, Ixz, Iyz, m dx, m dy, m dz, m), d = xipos - subtree_com of the root */ \
  /* ---- kx_tendon: */ \
  X(int      , ten_wrapadr,         ntendon,  1     ) /* first point of each tendon's path in wrap_obj and wrap_xpos */ \
  X(int      , ten_wrapnum,         ntendon,  1     ) /* number of path points of each tendon */ \
  X(kxNum    , ten_length,          ntendon,  1     ) /* tendon lengths */ \
  X(kxNum    , ten_moment,          ntendon,  nv    ) /* tendon moment arms d length / d qvel, joint space */ \
  X(int      , wrap_obj,            nwrap,    2     ) /* object of each path point */ \
  X(kxNum    , wrap_xpos,           nwrap,    6     ) /* path points, global: two 3-vectors per path element */ \
  /* ---- kx_transmission: */ \
  X(kxNum    , actuator_length,     nu,       1     ) /* transmission lengths */ \
  X(kxNum    , actuator_moment,     nu,       nv    ) /* transmission moment arms d length / d qvel, joint space */ \
  /* ---- kx_crb (crb, qM), then kx_factorM: */ \
  X(kxNum    , crb,                 nbody,    10    ) /* composite rigid-body inertias of each subtree, com-based, global axes, laid out as cinert */ \
  X(kxNum    , qM,                  nM,       1     ) /* joint-space inertia in the tree's sparse storage */ \
  X(kxNum    , qLD,                 nM,       1     ) /* its factorisation L'DL in the same storage */ \
  X(kxNum    , qLDiagInv,           nv,       1     ) /* 1 / diagonal of D */ \
  X(kxNum    , qLDiagSqrtInv,       nv,       1     ) /* 1 / square root of the diagonal of D */ \
  /* ---- kx_collision: */ \
  X(kxContact, contact,             nconmax,  1     ) /* detected contacts; the first ncon are valid */ \
  /* ---- kx_makeConstraint, which ends with the regulariser (efc_D, efc_R): */ \
  X(int      , efc_type,            njmax,    1     ) /* kxConstraintType of each row */ \
  X(int      , efc_id,              njmax,    1     ) /* object of each row (equality, degree of freedom, joint, tendon or contact) */ \
  X(int      , efc_rownnz,          njmax,    1     ) /* non-zeros per row of the sparse Jacobian */ \
  X(int      , efc_rowadr,          njmax,    1     ) /* first element of each row in efc_colind and efc_J */ \
  X(int      , efc_colind,          njmax,    njrow ) /* column indices of the sparse Jacobian */ \
  X(int      , efc_rownnz_T,        nv,       1     ) /* non-zeros per row of the transposed Jacobian */ \
  X(int      , efc_rowadr_T,        nv,       1     ) /* first element of each row of the transpose */ \
  X(int      , efc_colind_T,        njrow,    njmax ) /* column indices of the transpose */ \
  X(kxNum    , efc_solref,          njmax,    2     ) /* reference parameters per row */ \
  X(kxNum    , efc_solimp,          njmax,    3     ) /* impedance parameters per row */ \
  X(kxNum    , efc_margin,          njmax,    1     ) /* margin per row */ \
  X(kxNum    , efc_frictionloss,    njmax,    1     ) /* friction loss per row */ \
  X(kxNum    , efc_pos,             njmax,    1     ) /* constraint position (violation) per row */ \
  X(kxNum    , efc_J,               njmax,    njrow ) /* constraint Jacobian, constraint rows x joint space (dense, or the sparse values) */ \
  X(kxNum    , efc_JT,              njrow,    njmax ) /* its transpose */ \
  X(kxNum    , efc_diagApprox,      njmax,    1     ) /* approximate diagonal of the constraint inverse inertia */ \
  X(kxNum    , efc_D,               njmax,    1     ) /* constraint stiffness from the impedance */ \
  X(kxNum    , efc_R,               njmax,    1     ) /* regulariser per row */ \
  X(int      , dof_island,          nv,       1     ) /* island of each degree of freedom; -1 when no row reaches its tree */ \
  X(int      , efc_island,          njmax,    1     ) /* island of each row */ \
  X(int      , island_efcnum,       njmax,    1     ) /* rows of each island (the first nisland valid) */ \
  X(int      , island_efcadr,       njmax,    1     ) /* first element of each island in island_efcind */ \
  X(int      , island_efcind,       njmax,    1     ) /* rows of each island in increasing order, island after island */ \
  /* ---- kx_projectConstraint (dense solvers only): one block per island, packed in island order (kivaro.h) */ \
  X(kxNum    , efc_AR,              njdense,  njdense) /* inverse inertia in constraint space plus regulariser (dense solvers) */ \
  X(kxNum    , e_ARchol,            nedense,  nedense) /* factor of the equality block of efc_AR */ \
  X(kxNum    , fc_e_rect,           nedense,  njdense) /* coupling block between equality rows and the other rows */ \
  X(kxNum    , fc_AR,               njdense,  njdense) /* reduced matrix of the non-equality rows */ \
  /* ---- velocity stage. kx_fwdVelocity: */ \
  X(kxNum    , ten_velocity,        ntendon,  1     ) /* tendon velocities */ \
  X(kxNum    , actuator_velocity,   nu,       1     ) /* transmission velocities */ \
  /* ---- kx_comVel: */ \
  X(kxNum    , cvel,                nbody,    6     ) /* body velocities [rot; lin], com-based, global axes */ \
  X(kxNum    , cdof_dot,            nv,       6     ) /* time derivative of cdof [rot; lin], com-based, global axes */ \
  /* ---- kx_rne with flg_acc 0, at the end of the velocity stage: */ \
  X(kxNum    , qfrc_bias,           nv,       1     ) /* Coriolis, centrifugal and gravitational forces, joint space */ \
  /* ---- kx_passive: */ \
  X(kxNum    , qfrc_passive,        nv,       1     ) /* passive forces, joint space */ \
  /* ---- kx_referenceConstraint: */ \
  X(kxNum    , efc_vel,             njmax,    1     ) /* constraint velocity per row */ \
  X(kxNum    , efc_aref,            njmax,    1     ) /* reference acceleration per row */ \
  /* ---- kx_subtreeVel (from kx_sensorVel when a sensor reads them): */ \
  X(kxNum    , subtree_linvel,      nbody,    3     ) /* linear velocity of each subtree's centre of mass, global */ \
  X(kxNum    , subtree_angmom,      nbody,    3     ) /* angular momentum of each subtree about its centre of mass, global axes */ \
  /* ---- acceleration stage. kx_fwdActuation: */ \
  X(kxNum    , actuator_force,      nu,       1     ) /* actuator forces, actuator space (scalar along each transmission) */ \
  X(kxNum    , qfrc_actuator,       nv,       1     ) /* actuator forces, joint space */ \
  /* ---- kx_fwdAcceleration: */ \
  X(kxNum    , qfrc_unc,            nv,       1     ) /* net unconstrained force, joint space */ \
  X(kxNum    , qacc_unc,            nv,       1     ) /* unconstrained acceleration, joint space */ \
  /* ---- kx_fwdConstraint and its solver (efc_force): */ \
  X(kxNum    , efc_b,               njmax,    1     ) /* unconstrained constraint-space acceleration minus reference */ \
  X(kxNum    , fc_b,                njmax,    1     ) /* the same reduced to the non-equality rows */ \
  X(kxNum    , efc_force,           njmax,    1     ) /* constraint forces, constraint space (one per row) */ \
  X(kxNum    , qfrc_constraint,     nv,       1     ) /* constraint forces, joint space */ \
  /* ---- kx_inverse: */ \
  X(kxNum    , qfrc_inverse,        nv,       1     ) /* forces computed by inverse dynamics, joint space */ \
  /* ---- kx_rnePostConstraint (from kx_sensorAcc when a sensor reads them): */ \
  X(kxNum    , cacc,                nbody,    6     ) /* body accelerations [rot; lin], com-based, global axes, gravity included as an acceleration of the world */ \
  X(kxNum    , cfrc_int,            nbody,    6     ) /* interaction forces [torque; force] between each body and its parent, com-based, global axes */ \
  X(kxNum    , cfrc_ext,            nbody,    6     ) /* external forces [torque; force] on each body (contacts, applied), com-based, global axes */
/* clang-format on */

typedef struct kxData_ {
  /* stack and buffer */
  int nstack;  /* capacity of stack, in kxNum */
  int nbuffer; /* size of buffer in bytes */
  int njrow;   /* layout sizes of the constraint arrays, fixed by kx_makeData */
  int njdense; /* from the solver then selected (see KX_DATA_ARRAYS) */
  int nedense;
  int pstack; /* first free element of stack */

  /* diagnostics since the last reset */
  int maxuse_stack;               /* largest pstack */
  int maxuse_con;                 /* largest ncon */
  int maxuse_efc;                 /* largest nefc */
  int nwarning[kxNWARNING];       /* occurrences of each kxWarningType */
  int warning_info[kxNWARNING];   /* info of the latest occurrence */
  int timer_ncall[kxNTIMER];      /* calls per kxTimerType */
  kxNum timer_duration[kxNTIMER]; /* accumulated duration, kxcb_time units */
  int solver_iter;                /* iterations of the last solver run (largest island's) */
  kxNum solver_trace[kxNSOLVER];  /* per iteration, solver_iter valid; islands: root-sum-square */
  kxNum solver_fwdinv[2];         /* forward-inverse comparison */

  /* constraint and contact counts */
  int ne;   /* equality rows */
  int nf;   /* friction-loss rows */
  int nefc; /* all constraint rows */
  int ncon; /* contacts */

  /* islands of the constraint rows, found by kx_makeConstraint */
  int nisland; /* classes of rows and dofs coupled through row columns and kinematic trees */

  /* 1 while qLD, qLDiagInv, qLDiagSqrtInv are behind qM: a deep tree
     without constraint rows solved its accelerations without the factor;
     kx_backsubM and kx_backsubM2 factorise first */
  int factor_pending;

  kxNum time;      /* simulation time (s) */
  kxNum energy[2]; /* potential, kinetic energy */

  /* Sensor noise draws from this data object's own stream, never from the
     process-wide generator: its noise depends on its seed alone, whichever
     thread steps it. kx_resetData restarts the stream from noise_seed. */
  unsigned noise_seed;  /* seed of the stream; 1 in a new data object */
  unsigned noise_state; /* current state of the stream */

  void* buffer; /* the one allocation holding all arrays, nbuffer bytes */
  kxNum* stack; /* workspace stack, nstack elements */

  KX_DATA_ARRAYS(KX_DECLARE_FIELD_)
} kxData;

#endif /* KIVARO_KXDATA_H_ */
