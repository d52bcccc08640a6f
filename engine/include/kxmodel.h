/* kxModel: the compiled, read-only description of a mechanism, and every
   enumeration of the engine.

   A model is one record plus one buffer. The record holds 49 int sizes, the
   option, visual and statistic records and 228 pointers into the buffer; the
   arrays are laid out in the order of KX_MODEL_ARRAYS, each aligned to its
   element size, so a model is copied or saved with one memory copy.
   Objects refer to each other by 0-based index, -1 meaning none. An array of
   "rows x columns" holds one row per object, row-major. Bodies and degrees of
   freedom are stored parents first. Positions and orientations named "local"
   are in the frame of the owning body; quaternions are (w, x, y, z). */
#ifndef KIVARO_KXMODEL_H_
#define KIVARO_KXMODEL_H_

#include "kxexport.h"

typedef double kxNum;         /* the engine's floating-point scalar */
typedef unsigned char kxByte; /* flags */

/*---------------------------------- enumerations ---------------------------*/

#define kxNGEOMTYPES 8 /* geom types that collide */
#define kxNDISABLE 15  /* disable bits */
#define kxNENABLE 5    /* enable bits */
#define kxNWARNING 8   /* warning kinds */
#define kxNTIMER 13    /* timers */
#define kxNOBJTYPE 22  /* object types, kxOBJ_UNKNOWN included */

typedef enum kxObjType_ {
  kxOBJ_UNKNOWN = 0, /* no object */
  kxOBJ_BODY,        /* body (its inertial frame where a frame is meant) */
  kxOBJ_XBODY,       /* body frame rather than the inertial frame */
  kxOBJ_JOINT,       /* joint */
  kxOBJ_DOF,         /* degree of freedom */
  kxOBJ_GEOM,        /* geom */
  kxOBJ_SITE,        /* site */
  kxOBJ_CAMERA,      /* camera */
  kxOBJ_LIGHT,       /* light */
  kxOBJ_MESH,        /* mesh */
  kxOBJ_HFIELD,      /* height field */
  kxOBJ_TEXTURE,     /* texture */
  kxOBJ_MATERIAL,    /* material */
  kxOBJ_PAIR,        /* predefined geom pair */
  kxOBJ_EXCLUDE,     /* excluded body pair */
  kxOBJ_EQUALITY,    /* equality constraint */
  kxOBJ_TENDON,      /* tendon */
  kxOBJ_ACTUATOR,    /* actuator */
  kxOBJ_SENSOR,      /* sensor */
  kxOBJ_NUMERIC,     /* custom numeric field */
  kxOBJ_TEXT,        /* custom text field */
  kxOBJ_TUPLE        /* custom tuple */
} kxObjType;

typedef enum kxGeomType_ {
  kxGEOM_PLANE = 0, /* size: half x, half y, grid spacing; infinite when 0 */
  kxGEOM_HFIELD,    /* height field, size from the hfield asset */
  kxGEOM_SPHERE,    /* size: radius */
  kxGEOM_CAPSULE,   /* size: radius, half length */
  kxGEOM_ELLIPSOID, /* size: three radii */
  kxGEOM_CYLINDER,  /* size: radius, half length */
  kxGEOM_BOX,       /* size: three half sizes */
  kxGEOM_MESH       /* mesh asset */
} kxGeomType;

typedef enum kxJointType_ {
  kxJNT_FREE = 0, /* 7 qpos (position, unit quaternion), 6 dofs */
  kxJNT_BALL,     /* 4 qpos (unit quaternion), 3 dofs */
  kxJNT_SLIDE,    /* 1 qpos, 1 dof */
  kxJNT_HINGE     /* 1 qpos, 1 dof */
} kxJointType;

typedef enum kxCamLightMode_ {
  kxCAMLIGHT_FIXED = 0,    /* pose fixed in the body */
  kxCAMLIGHT_TRACK,        /* position follows the body, orientation fixed */
  kxCAMLIGHT_TRACKCOM,     /* position follows the subtree com */
  kxCAMLIGHT_TARGETBODY,   /* looks at a target body */
  kxCAMLIGHT_TARGETBODYCOM /* looks at the subtree com of a target body */
} kxCamLightMode;

typedef enum kxTextureType_ {
  kxTEXTURE_2D = 0, /* planar texture */
  kxTEXTURE_CUBE,   /* cube texture for geoms */
  kxTEXTURE_SKYBOX  /* cube texture for the sky */
} kxTextureType;

typedef enum kxIntegratorType_ {
  kxINT_EULER = 0, /* semi-implicit Euler */
  kxINT_RK4        /* fourth-order Runge-Kutta */
} kxIntegratorType;

typedef enum kxCollisionMode_ {
  kxCOL_ALL = 0,    /* predefined pairs and dynamically found pairs */
  kxCOL_PREDEFINED, /* predefined pairs only */
  kxCOL_DYNAMIC     /* dynamically found pairs only */
} kxCollisionMode;

typedef enum kxImpedanceType_ {
  kxIMP_CONSTANT = 0, /* constant impedance */
  kxIMP_SIGMOID,      /* sigmoid in the constraint violation */
  kxIMP_LINEAR,       /* linear in the constraint violation */
  kxIMP_USER          /* kxcb_sol_imp */
} kxImpedanceType;

typedef enum kxReferenceType_ {
  kxREF_SPRING = 0, /* spring-damper reference acceleration */
  kxREF_USER        /* kxcb_sol_ref */
} kxReferenceType;

typedef enum kxSolverType_ {
  kxSOL_CG = 0,     /* conjugate gradient, sparse rows */
  kxSOL_CGELLIPTIC, /* conjugate gradient, elliptic cones, sparse rows */
  kxSOL_PCGSPARSE,  /* preconditioned conjugate gradient, sparse rows */
  kxSOL_PCG,        /* preconditioned conjugate gradient, dense */
  kxSOL_PGS,        /* projected Gauss-Seidel, dense */
  kxSOL_ELLIPTIC,   /* projected Gauss-Seidel, elliptic cones, dense */
  kxSOL_NEWTON      /* Newton on the primal cost, sparse factor, sparse rows */
} kxSolverType;

typedef enum kxEqualityType_ {
  kxEQ_CONNECT = 0, /* two bodies share a point */
  kxEQ_WELD,        /* two bodies share a frame */
  kxEQ_JOINT,       /* polynomial coupling of two joints */
  kxEQ_TENDON,      /* polynomial coupling of two tendons */
  kxEQ_DISTANCE     /* fixed distance between two geoms */
} kxEqualityType;

typedef enum kxWrapType_ {
  kxWRAP_NONE = 0, /* unused */
  kxWRAP_JOINT,    /* joint in a fixed tendon */
  kxWRAP_PULLEY,   /* pulley: divides the path */
  kxWRAP_SITE,     /* site on a spatial tendon */
  kxWRAP_SPHERE,   /* wrapping around a sphere geom */
  kxWRAP_CYLINDER  /* wrapping around a cylinder geom */
} kxWrapType;

typedef enum kxTransmissionType_ {
  kxTRN_JOINT = 0,     /* force on a joint */
  kxTRN_JOINTINPARENT, /* force on a joint, in the parent frame (ball, free) */
  kxTRN_SLIDERCRANK,   /* slider-crank between two sites */
  kxTRN_TENDON,        /* force on a tendon */
  kxTRN_SITE           /* force and torque at a site */
} kxTransmissionType;

typedef enum kxDynType_ {
  kxDYN_NONE = 0,   /* no activation state */
  kxDYN_INTEGRATOR, /* act_dot = ctrl */
  kxDYN_FILTER,     /* act_dot = (ctrl - act) / tau */
  kxDYN_USER        /* kxcb_act_dyn */
} kxDynType;

typedef enum kxGainType_ {
  kxGAIN_FIXED = 0, /* gain = gainprm[0] */
  kxGAIN_USER       /* kxcb_act_gain */
} kxGainType;

typedef enum kxBiasType_ {
  kxBIAS_NONE = 0, /* no bias */
  kxBIAS_AFFINE,   /* bias = prm[0] + prm[1] length + prm[2] velocity */
  kxBIAS_USER      /* kxcb_act_bias */
} kxBiasType;

typedef enum kxSensorType_ {
  kxSENS_TOUCH = 0,     /* scalar contact normal force inside a site volume */
  kxSENS_ACCELEROMETER, /* 3D linear acceleration, local to a site */
  kxSENS_VELOCIMETER,   /* 3D linear velocity, local to a site */
  kxSENS_GYRO,          /* 3D angular velocity, local to a site */
  kxSENS_FORCE,         /* 3D force between a site's body and its parent */
  kxSENS_TORQUE,        /* 3D torque between a site's body and its parent */
  kxSENS_MAGNETOMETER,  /* 3D magnetic field, local to a site */
  kxSENS_JOINTPOS,      /* scalar joint position (hinge, slide) */
  kxSENS_JOINTVEL,      /* scalar joint velocity (hinge, slide) */
  kxSENS_TENDONPOS,     /* scalar tendon length */
  kxSENS_TENDONVEL,     /* scalar tendon velocity */
  kxSENS_ACTUATORPOS,   /* scalar actuator length */
  kxSENS_ACTUATORVEL,   /* scalar actuator velocity */
  kxSENS_ACTUATORFRC,   /* scalar actuator force */
  kxSENS_BALLQUAT,      /* 4D ball joint quaternion */
  kxSENS_BALLANGVEL,    /* 3D ball joint angular velocity */
  kxSENS_FRAMEPOS,      /* 3D position of a frame */
  kxSENS_FRAMEQUAT,     /* 4D orientation of a frame */
  kxSENS_FRAMEXAXIS,    /* 3D x axis of a frame */
  kxSENS_FRAMEYAXIS,    /* 3D y axis of a frame */
  kxSENS_FRAMEZAXIS,    /* 3D z axis of a frame */
  kxSENS_FRAMELINVEL,   /* 3D linear velocity of a frame */
  kxSENS_FRAMEANGVEL,   /* 3D angular velocity of a frame */
  kxSENS_FRAMELINACC,   /* 3D linear acceleration of a frame */
  kxSENS_FRAMEANGACC,   /* 3D angular acceleration of a frame */
  kxSENS_SUBTREECOM,    /* 3D centre of mass of a subtree */
  kxSENS_SUBTREELINVEL, /* 3D linear velocity of a subtree's com */
  kxSENS_SUBTREEANGMOM, /* 3D angular momentum of a subtree */
  kxSENS_USER           /* kxcb_sensor */
} kxSensorType;

typedef enum kxStage_ {
  kxSTAGE_NONE = 0, /* no computation needed */
  kxSTAGE_POS,      /* after the position stage */
  kxSTAGE_VEL,      /* after the velocity stage */
  kxSTAGE_ACC       /* after the acceleration stage */
} kxStage;

typedef enum kxDataType_ {
  kxDATATYPE_REAL = 0, /* real values, no constraint */
  kxDATATYPE_AXIS,     /* 3D unit vector */
  kxDATATYPE_QUAT      /* unit quaternion */
} kxDataType;

typedef enum kxConstraintType_ {
  kxCNSTR_EQUALITY = 0,         /* equality constraint */
  kxCNSTR_FRICTION_DOF,         /* friction loss of a degree of freedom */
  kxCNSTR_FRICTION_TENDON,      /* friction loss of a tendon */
  kxCNSTR_LIMIT_JOINT,          /* joint limit */
  kxCNSTR_LIMIT_TENDON,         /* tendon limit */
  kxCNSTR_CONTACT_FRICTIONLESS, /* contact of dimension 1 */
  kxCNSTR_CONTACT_PYRAMIDAL,    /* contact with a pyramidal friction cone */
  kxCNSTR_CONTACT_ELLIPTIC      /* contact with an elliptic friction cone */
} kxConstraintType;

typedef enum kxWarningType_ {
  kxWARN_INERTIA = 0, /* inertia pivot too small; info: dof */
  kxWARN_CONTACTFULL, /* contact buffer full; info: nconmax */
  kxWARN_CNSTRFULL,   /* constraint buffer full; info: njmax */
  kxWARN_VGEOMFULL,   /* visual geom buffer full; info: capacity */
  kxWARN_BADQPOS,     /* bad qpos or mocap pose; info: first bad index (kx_checkPos) */
  kxWARN_BADQVEL,     /* bad qvel or act; info: first bad index (kx_checkVel) */
  kxWARN_BADQACC,     /* bad qacc, ctrl, qfrc_applied or xfrc_applied; info: first bad index */
  kxWARN_BADCONV      /* poor solver convergence; info: iteration limit */
} kxWarningType;

typedef enum kxTimerType_ {
  kxTIMER_STEP = 0,       /* kx_step */
  kxTIMER_FORWARD,        /* kx_forward */
  kxTIMER_INVERSE,        /* kx_inverse */
  kxTIMER_POSITION,       /* position stage */
  kxTIMER_VELOCITY,       /* velocity stage */
  kxTIMER_ACTUATION,      /* actuation */
  kxTIMER_ACCELERATION,   /* unconstrained acceleration */
  kxTIMER_CONSTRAINT,     /* constraint solver */
  kxTIMER_POS_KINEMATICS, /* kinematics, com, tendons, transmissions */
  kxTIMER_POS_INERTIA,    /* inertia and its factorisation */
  kxTIMER_POS_COLLISION,  /* collision detection */
  kxTIMER_POS_MAKE,       /* constraint construction */
  kxTIMER_POS_PROJECT     /* constraint projection */
} kxTimerType;

typedef enum kxDisableBit_ {
  kxDSBL_CONSTRAINT = 1 << 0,    /* no collision and no constraint rows */
  kxDSBL_EQUALITY = 1 << 1,      /* no equality rows */
  kxDSBL_FRICTIONLOSS = 1 << 2,  /* no friction-loss rows */
  kxDSBL_LIMIT = 1 << 3,         /* no joint or tendon limit rows */
  kxDSBL_CONTACT = 1 << 4,       /* no collision and no contact rows */
  kxDSBL_MOCAP = 1 << 5,         /* mocap bodies keep their model pose */
  kxDSBL_SENSOR = 1 << 6,        /* sensors are not computed */
  kxDSBL_PASSIVE = 1 << 7,       /* no passive forces, no spring energy */
  kxDSBL_GRAVITY = 1 << 8,       /* gravity ignored */
  kxDSBL_CLAMPCTRL = 1 << 9,     /* controls not clamped to their range */
  kxDSBL_WARMSTART = 1 << 10,    /* solvers start from zero */
  kxDSBL_FILTERPARENT = 1 << 11, /* parent-child contacts not excluded */
  kxDSBL_ACTUATION = 1 << 12,    /* actuator forces are zero */
  kxDSBL_BROADPHASE = 1 << 13,   /* every body pair goes to the narrow phase */
  kxDSBL_REFSAFE = 1 << 14       /* no safety clamp of reference time constants */
} kxDisableBit;

typedef enum kxEnableBit_ {
  kxENBL_OVERRIDE = 1 << 0,   /* contact margin, solref, solimp from opt */
  kxENBL_BOXCONVEX = 1 << 1,  /* box-box contacts use the convex collider */
  kxENBL_ENERGY = 1 << 2,     /* potential and kinetic energy are computed */
  kxENBL_FWDINV = 1 << 3,     /* each step compares forward and inverse */
  kxENBL_SENSORNOISE = 1 << 4 /* sensor noise is added */
} kxEnableBit;

/*---------------------------------- records --------------------------------*/

/* Physics options (216 bytes in a binary model file). */
typedef struct kxOption_ {
  kxNum timestep;      /* integration time step (s) */
  kxNum apirate;       /* update rate of an external interface (Hz) */
  kxNum tolerance;     /* solver stopping tolerance, on the statistic of solver_trace */
  kxNum impratio;      /* friction-to-normal impedance ratio (dimensionless) */
  kxNum gravity[3];    /* gravitational acceleration (m/s^2), global */
  kxNum wind[3];       /* velocity of the medium (m/s), global */
  kxNum magnetic[3];   /* magnetic flux, global; any unit, the magnetometer reports it */
  kxNum density;       /* density of the medium (kg/m^3) */
  kxNum viscosity;     /* dynamic viscosity of the medium (Pa s) */
  kxNum o_margin;      /* contact margin under kxENBL_OVERRIDE (m) */
  kxNum o_solref[2];   /* contact solref under kxENBL_OVERRIDE */
  kxNum o_solimp[3];   /* contact solimp under kxENBL_OVERRIDE */
  kxNum mpr_tolerance; /* tolerance of the convex collider (m) */
  int mpr_iterations;  /* iteration limit of the convex collider */
  int integrator;      /* kxIntegratorType */
  int collision;       /* kxCollisionMode */
  int impedance;       /* kxImpedanceType */
  int reference;       /* kxReferenceType */
  int solver;          /* kxSolverType */
  int iterations;      /* solver iteration limit */
  int disableflags;    /* bit set of kxDisableBit */
  int enableflags;     /* bit set of kxEnableBit */
} kxOption;

/* The fields of kxOption in their order, one row each: member type, name,
   count, and how a model file carries the field: NUM exactly that many
   numbers, PART up to that many, INT an integer, KEY a keyword of the named
   list, FLAGS the bits of the flag element, NONE not at all. The binary
   file, the model file and the comparisons of models expand these rows. */
#define KX_OPTION_FIELDS(X)              \
  X(kxNum, timestep, 1, NUM, None)       \
  X(kxNum, apirate, 1, NUM, None)        \
  X(kxNum, tolerance, 1, NUM, None)      \
  X(kxNum, impratio, 1, NUM, None)       \
  X(kxNum, gravity, 3, NUM, None)        \
  X(kxNum, wind, 3, NUM, None)           \
  X(kxNum, magnetic, 3, NONE, None)      \
  X(kxNum, density, 1, NUM, None)        \
  X(kxNum, viscosity, 1, NUM, None)      \
  X(kxNum, o_margin, 1, NUM, None)       \
  X(kxNum, o_solref, 2, PART, None)      \
  X(kxNum, o_solimp, 3, PART, None)      \
  X(kxNum, mpr_tolerance, 1, NUM, None)  \
  X(int, mpr_iterations, 1, INT, None)   \
  X(int, integrator, 1, KEY, Integrator) \
  X(int, collision, 1, KEY, Collision)   \
  X(int, impedance, 1, KEY, Impedance)   \
  X(int, reference, 1, KEY, Reference)   \
  X(int, solver, 1, KEY, Solver)         \
  X(int, iterations, 1, INT, None)       \
  X(int, disableflags, 1, FLAGS, None)   \
  X(int, enableflags, 1, FLAGS, None)

/* Visual defaults: six records of 4-byte fields (468 bytes in a file). */
typedef struct kxVisual_ {
  struct {
    float fovy;      /* vertical field of view of the free camera (deg) */
    float ipd;       /* inter-pupillary distance (m) */
    float linewidth; /* line width for wireframes */
    float glow;      /* glow of selected bodies */
    int offwidth;    /* offscreen buffer width (pixels) */
    int offheight;   /* offscreen buffer height (pixels) */
  } global;
  struct {
    int shadowsize; /* shadow map size (pixels) */
    int offsamples; /* multisamples of the offscreen buffer */
    int numslices;  /* slices of built-in geom meshes */
    int numstacks;  /* stacks of built-in geom meshes */
    int numarrows;  /* arrows of the torque decoration */
    int numquads;   /* quads per side of a box */
  } quality;
  struct {
    float ambient[3];  /* ambient colour of the head light */
    float diffuse[3];  /* diffuse colour */
    float specular[3]; /* specular colour */
    int active;        /* head light on */
  } headlight;
  struct {
    float stiffness;    /* mouse perturbation stiffness */
    float stiffnessrot; /* rotational perturbation stiffness */
    float force;        /* force to length scale of decorations */
    float torque;       /* torque to length scale */
    float alpha;        /* transparency scale */
    float fogstart;     /* fog start, in model extents */
    float fogend;       /* fog end, in model extents */
    float znear;        /* near clipping plane, in model extents */
    float zfar;         /* far clipping plane, in model extents */
    float shadowclip;   /* directional light shadow clipping, in extents */
    float shadowscale;  /* spot light shadow scale */
  } map;
  struct {
    float forcewidth;     /* width of force arrows */
    float contactwidth;   /* width of contact decorations */
    float contactheight;  /* height of contact decorations */
    float connect;        /* width of connectors */
    float com;            /* size of com markers */
    float camera;         /* size of camera markers */
    float light;          /* size of light markers */
    float selectpoint;    /* size of the selection point */
    float jointlength;    /* length of joint arrows */
    float jointwidth;     /* width of joint arrows */
    float actuatorlength; /* length of actuator arrows */
    float actuatorwidth;  /* width of actuator arrows */
    float framelength;    /* length of frame axes */
    float framewidth;     /* width of frame axes */
    float constraint;     /* width of constraint decorations */
    float slidercrank;    /* width of slider-crank rods */
  } scale;
  struct {
    float fog[4];             /* fog colour */
    float force[4];           /* force arrows */
    float inertia[4];         /* inertia boxes */
    float joint[4];           /* joint arrows */
    float actuator[4];        /* actuator arrows */
    float com[4];             /* com markers */
    float camera[4];          /* camera markers */
    float light[4];           /* light markers */
    float selectpoint[4];     /* selection point */
    float connect[4];         /* connectors */
    float contactpoint[4];    /* contact points */
    float contactforce[4];    /* contact forces */
    float contactfriction[4]; /* contact friction forces */
    float contacttorque[4];   /* contact torques */
    float constraint[4];      /* constraint violations */
    float slidercrank[4];     /* slider-crank rods */
    float crankbroken[4];     /* slider-crank rods out of range */
  } rgba;
} kxVisual;

/* The records of kxVisual in their order, each with its fields in order:
   member type, name, count. A model file has an element per record (in
   visual) and an attribute per field. */
#define KX_VISUAL_GLOBAL(X) \
  X(float, fovy, 1)         \
  X(float, ipd, 1)          \
  X(float, linewidth, 1)    \
  X(float, glow, 1)         \
  X(int, offwidth, 1)       \
  X(int, offheight, 1)
#define KX_VISUAL_QUALITY(X) \
  X(int, shadowsize, 1)      \
  X(int, offsamples, 1)      \
  X(int, numslices, 1)       \
  X(int, numstacks, 1)       \
  X(int, numarrows, 1)       \
  X(int, numquads, 1)
#define KX_VISUAL_HEADLIGHT(X) \
  X(float, ambient, 3)         \
  X(float, diffuse, 3)         \
  X(float, specular, 3)        \
  X(int, active, 1)
#define KX_VISUAL_MAP(X)    \
  X(float, stiffness, 1)    \
  X(float, stiffnessrot, 1) \
  X(float, force, 1)        \
  X(float, torque, 1)       \
  X(float, alpha, 1)        \
  X(float, fogstart, 1)     \
  X(float, fogend, 1)       \
  X(float, znear, 1)        \
  X(float, zfar, 1)         \
  X(float, shadowclip, 1)   \
  X(float, shadowscale, 1)
#define KX_VISUAL_SCALE(X)    \
  X(float, forcewidth, 1)     \
  X(float, contactwidth, 1)   \
  X(float, contactheight, 1)  \
  X(float, connect, 1)        \
  X(float, com, 1)            \
  X(float, camera, 1)         \
  X(float, light, 1)          \
  X(float, selectpoint, 1)    \
  X(float, jointlength, 1)    \
  X(float, jointwidth, 1)     \
  X(float, actuatorlength, 1) \
  X(float, actuatorwidth, 1)  \
  X(float, framelength, 1)    \
  X(float, framewidth, 1)     \
  X(float, constraint, 1)     \
  X(float, slidercrank, 1)
#define KX_VISUAL_RGBA(X)      \
  X(float, fog, 4)             \
  X(float, force, 4)           \
  X(float, inertia, 4)         \
  X(float, joint, 4)           \
  X(float, actuator, 4)        \
  X(float, com, 4)             \
  X(float, camera, 4)          \
  X(float, light, 4)           \
  X(float, selectpoint, 4)     \
  X(float, connect, 4)         \
  X(float, contactpoint, 4)    \
  X(float, contactforce, 4)    \
  X(float, contactfriction, 4) \
  X(float, contacttorque, 4)   \
  X(float, constraint, 4)      \
  X(float, slidercrank, 4)     \
  X(float, crankbroken, 4)
#define KX_VISUAL_RECORDS(R)        \
  R(global, KX_VISUAL_GLOBAL)       \
  R(quality, KX_VISUAL_QUALITY)     \
  R(headlight, KX_VISUAL_HEADLIGHT) \
  R(map, KX_VISUAL_MAP)             \
  R(scale, KX_VISUAL_SCALE)         \
  R(rgba, KX_VISUAL_RGBA)

/* Model statistics, computed by the compiler (48 bytes in a file). */
typedef struct kxStatistic_ {
  kxNum meanmass;  /* mean body mass (kg) */
  kxNum meansize;  /* mean body size (m) */
  kxNum extent;    /* spatial extent of the model (m) */
  kxNum center[3]; /* centre of the model, global */
} kxStatistic;

/*---------------------------------- model ----------------------------------*/

/* The 49 int sizes, in file order: X(name) meaning. The first 40 determine
   the buffer; the next eight only size the data; nbuffer is computed. */
/* clang-format off */
#define KX_MODEL_ALLOC_SIZES(X) \
  X(nq)             /* position coordinates (length of qpos) */ \
  X(nv)             /* degrees of freedom (length of qvel) */ \
  X(nu)             /* actuators and controls */ \
  X(na)             /* activation states (actuators with dynamics) */ \
  X(nbody)          /* bodies, including the world body 0 */ \
  X(njnt)           /* joints */ \
  X(ngeom)          /* geoms */ \
  X(nsite)          /* sites */ \
  X(ncam)           /* cameras */ \
  X(nlight)         /* lights */ \
  X(nmesh)          /* meshes */ \
  X(nmeshvert)      /* vertices of all meshes */ \
  X(nmeshface)      /* triangles of all meshes */ \
  X(nmeshgraph)     /* ints of all convex-hull graphs */ \
  X(nhfield)        /* height fields */ \
  X(nhfielddata)    /* samples of all height fields */ \
  X(ntex)           /* textures */ \
  X(ntexdata)       /* bytes of all texture pixels */ \
  X(nmat)           /* materials */ \
  X(npair)          /* predefined geom pairs */ \
  X(nexclude)       /* excluded body pairs */ \
  X(neq)            /* equality constraints */ \
  X(ntendon)        /* tendons */ \
  X(nwrap)          /* path elements of all tendons */ \
  X(nsensor)        /* sensors */ \
  X(nnumeric)       /* custom numeric fields */ \
  X(nnumericdata)   /* values of all numeric fields */ \
  X(ntext)          /* custom text fields */ \
  X(ntextdata)      /* characters of all text fields */ \
  X(ntuple)         /* custom tuples */ \
  X(ntupledata)     /* elements of all tuples */ \
  X(nkey)           /* keyframes */ \
  X(nuser_body)     /* user parameters per body */ \
  X(nuser_jnt)      /* user parameters per joint */ \
  X(nuser_geom)     /* user parameters per geom */ \
  X(nuser_site)     /* user parameters per site */ \
  X(nuser_tendon)   /* user parameters per tendon */ \
  X(nuser_actuator) /* user parameters per actuator */ \
  X(nuser_sensor)   /* user parameters per sensor */ \
  X(nnames)         /* characters of all names, terminators included */

#define KX_MODEL_DATA_SIZES(X) \
  X(nM)             /* stored elements of the sparse joint-space inertia */ \
  X(nemax)          /* capacity for equality constraint rows */ \
  X(njmax)          /* capacity for constraint rows */ \
  X(nconmax)        /* capacity for contacts */ \
  X(nstack)         /* capacity of the data stack, in kxNum */ \
  X(nuserdata)      /* kxNum user values in the data */ \
  X(nmocap)         /* mocap bodies */ \
  X(nsensordata)    /* values of all sensors */ \
  X(nbuffer)        /* size of buffer in bytes */
/* clang-format on */

#define KX_MODEL_SIZES(X) KX_MODEL_ALLOC_SIZES(X) KX_MODEL_DATA_SIZES(X)

/* Declares every size of the model src as a 64-bit local under its own name,
   so that the dimensions of KX_MODEL_ARRAYS and KX_DATA_ARRAYS read as
   written there: for code that walks those tables. */
#define KX_MODEL_SIZE_LOCAL_(name)        \
  const long long name = kx_sizes_->name; \
  (void)name;
#define KX_MODEL_SIZE_LOCALS(src)         \
  const kxModel* const kx_sizes_ = (src); \
  (void)kx_sizes_;                        \
  KX_MODEL_SIZES(KX_MODEL_SIZE_LOCAL_)

#define kxNMODELSIZES 49   /* int size fields of kxModel */
#define kxNMODELALLOC 40   /* sizes that determine the buffer */
#define kxNMODELARRAYS 228 /* array pointers of kxModel */

/* Model arrays, in buffer order: X(type, name, rows, columns) meaning.
   rows and columns are size names or numbers; "local" means in the frame of
   the owning body. Each meaning ends with its unit in parentheses, one per
   column where they differ: "-" for indices, counts, flags and dimensionless
   numbers, "by joint type" where a hinge or ball gives rad and a slide m.
   solref is (time constant s, damping ratio -), solimp (dmin, dmax, width)
   with width in the unit of the constrained position. Tendon lengths are m for
   spatial tendons and the weighted joint coordinates' unit for fixed ones. */
/* clang-format off */
#define KX_MODEL_ARRAYS(X) \
  X(kxNum , qpos0,                 nq,         1             ) /* position coordinates of the initial configuration (rad or m by joint type; ball and free joints: m, then a unit quaternion) */ \
  X(kxNum , qpos_spring,           nq,         1             ) /* reference configuration of joint springs (rad or m by joint type; ball and free joints: m, then a unit quaternion) */ \
  X(int   , body_parentid,         nbody,      1             ) /* parent body (-) */ \
  X(int   , body_rootid,           nbody,      1             ) /* the child of the world body at the top of this body's subtree (0 for the world body) (-) */ \
  X(int   , body_weldid,           nbody,      1             ) /* the body to which this body is rigidly welded (-) */ \
  X(int   , body_mocapid,          nbody,      1             ) /* index into the data's mocap arrays, -1 if not a mocap body (-) */ \
  X(int   , body_jntnum,           nbody,      1             ) /* number of joints of the body (-) */ \
  X(int   , body_jntadr,           nbody,      1             ) /* first joint of the body, -1 if none (-) */ \
  X(int   , body_dofnum,           nbody,      1             ) /* number of degrees of freedom of the body (-) */ \
  X(int   , body_dofadr,           nbody,      1             ) /* first degree of freedom, -1 if none (-) */ \
  X(int   , body_geomnum,          nbody,      1             ) /* number of geoms (-) */ \
  X(int   , body_geomadr,          nbody,      1             ) /* first geom, -1 if none (-) */ \
  X(kxNum , body_pos,              nbody,      3             ) /* position offset in the parent frame (m) */ \
  X(kxNum , body_quat,             nbody,      4             ) /* orientation offset in the parent frame (unit quaternion w, x, y, z) (-) */ \
  X(kxNum , body_ipos,             nbody,      3             ) /* centre of mass in the body frame (m) */ \
  X(kxNum , body_iquat,            nbody,      4             ) /* principal axes of inertia in the body frame (unit quaternion, -) */ \
  X(kxNum , body_mass,             nbody,      1             ) /* mass (kg) */ \
  X(kxNum , body_subtreemass,      nbody,      1             ) /* mass of the subtree rooted at the body (kg) */ \
  X(kxNum , body_inertia,          nbody,      3             ) /* principal moments of inertia (kg m^2) */ \
  X(kxNum , body_invweight0,       nbody,      2             ) /* mean inverse translational and rotational inertia at qpos0 (1/kg, 1/(kg m^2)) */ \
  X(kxNum , body_user,             nbody,      nuser_body    ) /* user parameters (user-defined) */ \
  X(int   , jnt_type,              njnt,       1             ) /* kxJointType (-) */ \
  X(int   , jnt_qposadr,           njnt,       1             ) /* first position coordinate in qpos (-) */ \
  X(int   , jnt_dofadr,            njnt,       1             ) /* first degree of freedom in qvel (-) */ \
  X(int   , jnt_bodyid,            njnt,       1             ) /* body the joint belongs to (-) */ \
  X(kxByte, jnt_limited,           njnt,       1             ) /* the joint has a range limit (-) */ \
  X(kxNum , jnt_solref,            njnt,       2             ) /* limit reference parameters (s, -) */ \
  X(kxNum , jnt_solimp,            njnt,       3             ) /* limit impedance parameters (-, -, rad or m by joint type) */ \
  X(kxNum , jnt_pos,               njnt,       3             ) /* anchor position in the body frame (m) */ \
  X(kxNum , jnt_axis,              njnt,       3             ) /* axis in the body frame (hinge and slide) (unit vector, -) */ \
  X(kxNum , jnt_stiffness,         njnt,       1             ) /* spring stiffness (N m/rad or N/m by joint type) */ \
  X(kxNum , jnt_range,             njnt,       2             ) /* lower and upper limit (rad or m by joint type) */ \
  X(kxNum , jnt_margin,            njnt,       1             ) /* distance at which the limit becomes active (rad or m by joint type) */ \
  X(kxNum , jnt_user,              njnt,       nuser_jnt     ) /* user parameters (user-defined) */ \
  X(int   , dof_bodyid,            nv,         1             ) /* body the degree of freedom moves (-) */ \
  X(int   , dof_jntid,             nv,         1             ) /* joint it belongs to (-) */ \
  X(int   , dof_parentid,          nv,         1             ) /* previous degree of freedom on the path to the root, -1 at a root (-) */ \
  X(int   , dof_Madr,              nv,         1             ) /* position of the diagonal element of this row in the sparse inertia qM (-) */ \
  X(kxByte, dof_frictional,        nv,         1             ) /* the degree of freedom has friction loss (-) */ \
  X(kxNum , dof_solref,            nv,         2             ) /* friction-loss reference parameters (s, -) */ \
  X(kxNum , dof_solimp,            nv,         3             ) /* friction-loss impedance parameters (-, -, unit of the row's efc_pos) */ \
  X(kxNum , dof_frictionloss,      nv,         1             ) /* friction loss (N m or N by joint type) */ \
  X(kxNum , dof_armature,          nv,         1             ) /* armature inertia added to the diagonal of qM (kg m^2 or kg by joint type) */ \
  X(kxNum , dof_damping,           nv,         1             ) /* viscous damping (N m s/rad or N s/m by joint type) */ \
  X(kxNum , dof_invweight0,        nv,         1             ) /* inverse inertia at qpos0 (1/(kg m^2) or 1/kg by joint type) */ \
  X(int   , geom_type,             ngeom,      1             ) /* kxGeomType (-) */ \
  X(int   , geom_contype,          ngeom,      1             ) /* contact type bit mask (-) */ \
  X(int   , geom_conaffinity,      ngeom,      1             ) /* contact affinity bit mask (-) */ \
  X(int   , geom_condim,           ngeom,      1             ) /* contact dimensionality: 1, 3, 4 or 6 (-) */ \
  X(int   , geom_bodyid,           ngeom,      1             ) /* body the geom is attached to (-) */ \
  X(int   , geom_dataid,           ngeom,      1             ) /* mesh or height field index, -1 for primitives (-) */ \
  X(int   , geom_matid,            ngeom,      1             ) /* material, -1 if none (-) */ \
  X(int   , geom_group,            ngeom,      1             ) /* visual group (-) */ \
  X(kxNum , geom_solmix,           ngeom,      1             ) /* weight for mixing the contact parameters of two geoms (-) */ \
  X(kxNum , geom_solref,           ngeom,      2             ) /* contact reference parameters (s, -) */ \
  X(kxNum , geom_solimp,           ngeom,      3             ) /* contact impedance parameters (-, -, m) */ \
  X(kxNum , geom_size,             ngeom,      3             ) /* type-specific size (m) */ \
  X(kxNum , geom_rbound,           ngeom,      1             ) /* radius of the bounding sphere about the geom centre (m) */ \
  X(kxNum , geom_pos,              ngeom,      3             ) /* position in the body frame (m) */ \
  X(kxNum , geom_quat,             ngeom,      4             ) /* orientation in the body frame (-) */ \
  X(kxNum , geom_friction,         ngeom,      3             ) /* sliding, torsional and rolling friction (-, m, m) */ \
  X(kxNum , geom_margin,           ngeom,      1             ) /* contact detection margin (m) */ \
  X(kxNum , geom_gap,              ngeom,      1             ) /* part of the margin that does not generate force (m) */ \
  X(kxNum , geom_user,             ngeom,      nuser_geom    ) /* user parameters (user-defined) */ \
  X(float , geom_rgba,             ngeom,      4             ) /* colour (0 to 1) */ \
  X(int   , site_type,             nsite,      1             ) /* kxGeomType of the site's shape (-) */ \
  X(int   , site_bodyid,           nsite,      1             ) /* body (-) */ \
  X(int   , site_matid,            nsite,      1             ) /* material, -1 if none (-) */ \
  X(int   , site_group,            nsite,      1             ) /* visual group (-) */ \
  X(kxNum , site_size,             nsite,      3             ) /* size (m) */ \
  X(kxNum , site_pos,              nsite,      3             ) /* position in the body frame (m) */ \
  X(kxNum , site_quat,             nsite,      4             ) /* orientation in the body frame (-) */ \
  X(kxNum , site_user,             nsite,      nuser_site    ) /* user parameters (user-defined) */ \
  X(float , site_rgba,             nsite,      4             ) /* colour (0 to 1) */ \
  X(int   , cam_mode,              ncam,       1             ) /* kxCamLightMode (-) */ \
  X(int   , cam_bodyid,            ncam,       1             ) /* body the camera is attached to (-) */ \
  X(int   , cam_targetbodyid,      ncam,       1             ) /* target body for the target modes, -1 if none (-) */ \
  X(kxNum , cam_pos,               ncam,       3             ) /* position in the body frame (m) */ \
  X(kxNum , cam_quat,              ncam,       4             ) /* orientation in the body frame (-) */ \
  X(kxNum , cam_poscom0,           ncam,       3             ) /* global position relative to the subtree centre of mass at qpos0 (m) */ \
  X(kxNum , cam_pos0,              ncam,       3             ) /* global position relative to the body at qpos0 (m) */ \
  X(kxNum , cam_mat0,              ncam,       9             ) /* global orientation at qpos0 (-) */ \
  X(kxNum , cam_fovy,              ncam,       1             ) /* vertical field of view (degrees) */ \
  X(kxNum , cam_ipd,               ncam,       1             ) /* inter-pupillary distance (m) */ \
  X(int   , light_mode,            nlight,     1             ) /* kxCamLightMode (-) */ \
  X(int   , light_bodyid,          nlight,     1             ) /* body (-) */ \
  X(int   , light_targetbodyid,    nlight,     1             ) /* target body, -1 if none (-) */ \
  X(kxByte, light_directional,     nlight,     1             ) /* directional light (-) */ \
  X(kxByte, light_castshadow,      nlight,     1             ) /* casts shadows (-) */ \
  X(kxByte, light_active,          nlight,     1             ) /* switched on (-) */ \
  X(kxNum , light_pos,             nlight,     3             ) /* position in the body frame (m) */ \
  X(kxNum , light_dir,             nlight,     3             ) /* direction in the body frame (unit vector, -) */ \
  X(kxNum , light_poscom0,         nlight,     3             ) /* global position relative to the subtree centre of mass at qpos0 (m) */ \
  X(kxNum , light_pos0,            nlight,     3             ) /* global position relative to the body at qpos0 (m) */ \
  X(kxNum , light_dir0,            nlight,     3             ) /* global direction at qpos0 (unit vector, -) */ \
  X(float , light_attenuation,     nlight,     3             ) /* constant, linear and quadratic attenuation (-, 1/m, 1/m^2) */ \
  X(float , light_cutoff,          nlight,     1             ) /* spot cut-off angle (degrees) */ \
  X(float , light_exponent,        nlight,     1             ) /* spot exponent (-) */ \
  X(float , light_ambient,         nlight,     3             ) /* ambient colour (0 to 1) */ \
  X(float , light_diffuse,         nlight,     3             ) /* diffuse colour (0 to 1) */ \
  X(float , light_specular,        nlight,     3             ) /* specular colour (0 to 1) */ \
  X(int   , mesh_faceadr,          nmesh,      1             ) /* first triangle in mesh_face (-) */ \
  X(int   , mesh_facenum,          nmesh,      1             ) /* number of triangles (-) */ \
  X(int   , mesh_vertadr,          nmesh,      1             ) /* first vertex in mesh_vert (-) */ \
  X(int   , mesh_vertnum,          nmesh,      1             ) /* number of vertices (-) */ \
  X(int   , mesh_graphadr,         nmesh,      1             ) /* first int of the mesh's convex-hull graph in mesh_graph, -1 if none (-) */ \
  X(float , mesh_vert,             nmeshvert,  3             ) /* vertex positions (m, mesh frame) */ \
  X(float , mesh_normal,           nmeshvert,  3             ) /* vertex normals (unit vectors, -) */ \
  X(int   , mesh_face,             nmeshface,  3             ) /* vertex indices of triangles, relative to the mesh's first vertex (-) */ \
  X(int   , mesh_graph,            nmeshgraph, 1             ) /* convex-hull graph data per mesh: V, F, V edge addresses, V vertex ids, V+3F edge lists ended by -1, 3F face vertex ids (-) */ \
  X(kxNum , hfield_size,           nhfield,    4             ) /* the four size parameters of the height field (half extents x and y, elevation scale, base depth; m) */ \
  X(int   , hfield_nrow,           nhfield,    1             ) /* rows (-) */ \
  X(int   , hfield_ncol,           nhfield,    1             ) /* columns (-) */ \
  X(int   , hfield_adr,            nhfield,    1             ) /* first sample in hfield_data (-) */ \
  X(float , hfield_data,           nhfielddata, 1             ) /* elevation samples, row-major (-, scaled by the third size) */ \
  X(int   , tex_type,              ntex,       1             ) /* kxTextureType (-) */ \
  X(int   , tex_height,            ntex,       1             ) /* height in pixels (-) */ \
  X(int   , tex_width,             ntex,       1             ) /* width in pixels (-) */ \
  X(int   , tex_adr,               ntex,       1             ) /* first byte in tex_rgb (-) */ \
  X(kxByte, tex_rgb,               ntexdata,   1             ) /* pixel data, three bytes per pixel (-) */ \
  X(int   , mat_texid,             nmat,       1             ) /* texture, -1 if none (-) */ \
  X(kxByte, mat_texuniform,        nmat,       1             ) /* uniform texture mapping flag (-) */ \
  X(float , mat_texrepeat,         nmat,       2             ) /* texture repetitions (-) */ \
  X(float , mat_emission,          nmat,       1             ) /* emission (-) */ \
  X(float , mat_specular,          nmat,       1             ) /* specularity (-) */ \
  X(float , mat_shininess,         nmat,       1             ) /* shininess (-) */ \
  X(float , mat_reflectance,       nmat,       1             ) /* reflectance (-) */ \
  X(float , mat_rgba,              nmat,       4             ) /* colour (0 to 1) */ \
  X(int   , pair_dim,              npair,      1             ) /* contact dimensionality (-) */ \
  X(int   , pair_geom1,            npair,      1             ) /* first geom (-) */ \
  X(int   , pair_geom2,            npair,      1             ) /* second geom (-) */ \
  X(int   , pair_signature,        npair,      1             ) /* body-pair signature used to match pairs during collision (-) */ \
  X(kxNum , pair_solref,           npair,      2             ) /* contact reference parameters (s, -) */ \
  X(kxNum , pair_solimp,           npair,      3             ) /* contact impedance parameters (-, -, m) */ \
  X(kxNum , pair_margin,           npair,      1             ) /* margin (m) */ \
  X(kxNum , pair_gap,              npair,      1             ) /* gap (m) */ \
  X(kxNum , pair_friction,         npair,      5             ) /* two sliding, one torsional and two rolling friction coefficients (-, -, m, m, m) */ \
  X(int   , exclude_signature,     nexclude,   1             ) /* body-pair signature of an excluded pair (-) */ \
  X(int   , eq_type,               neq,        1             ) /* kxEqualityType (-) */ \
  X(int   , eq_obj1id,             neq,        1             ) /* first object (body, joint or tendon by type) (-) */ \
  X(int   , eq_obj2id,             neq,        1             ) /* second object, -1 if none (-) */ \
  X(kxByte, eq_active,             neq,        1             ) /* the constraint is active (-) */ \
  X(kxNum , eq_solref,             neq,        2             ) /* reference parameters (s, -) */ \
  X(kxNum , eq_solimp,             neq,        3             ) /* impedance parameters (-, -, unit of the violation) */ \
  X(kxNum , eq_data,               neq,        7             ) /* type-specific numeric data (by eq_type) */ \
  X(int   , tendon_adr,            ntendon,    1             ) /* first path element in the wrap_ arrays (-) */ \
  X(int   , tendon_num,            ntendon,    1             ) /* number of path elements (-) */ \
  X(int   , tendon_matid,          ntendon,    1             ) /* material, -1 if none (-) */ \
  X(kxByte, tendon_limited,        ntendon,    1             ) /* the tendon has a length limit (-) */ \
  X(kxByte, tendon_frictional,     ntendon,    1             ) /* the tendon has friction loss (-) */ \
  X(kxNum , tendon_width,          ntendon,    1             ) /* visual width (m) */ \
  X(kxNum , tendon_solref_lim,     ntendon,    2             ) /* limit reference parameters (s, -) */ \
  X(kxNum , tendon_solimp_lim,     ntendon,    3             ) /* limit impedance parameters (-, -, unit of the tendon length) */ \
  X(kxNum , tendon_solref_fri,     ntendon,    2             ) /* friction-loss reference parameters (s, -) */ \
  X(kxNum , tendon_solimp_fri,     ntendon,    3             ) /* friction-loss impedance parameters (-, -, unit of the row's efc_pos) */ \
  X(kxNum , tendon_range,          ntendon,    2             ) /* length limits (unit of the tendon length) */ \
  X(kxNum , tendon_margin,         ntendon,    1             ) /* limit margin (unit of the tendon length) */ \
  X(kxNum , tendon_stiffness,      ntendon,    1             ) /* spring stiffness (force per unit of the tendon length) */ \
  X(kxNum , tendon_damping,        ntendon,    1             ) /* damping (force per unit of the tendon velocity) */ \
  X(kxNum , tendon_frictionloss,   ntendon,    1             ) /* friction loss (force along the tendon) */ \
  X(kxNum , tendon_lengthspring,   ntendon,    1             ) /* spring rest length (unit of the tendon length) */ \
  X(kxNum , tendon_length0,        ntendon,    1             ) /* length at qpos0 (unit of the tendon length) */ \
  X(kxNum , tendon_invweight0,     ntendon,    1             ) /* inverse weight at qpos0 (1 / inertia along the tendon) */ \
  X(kxNum , tendon_user,           ntendon,    nuser_tendon  ) /* user parameters (user-defined) */ \
  X(float , tendon_rgba,           ntendon,    4             ) /* colour (0 to 1) */ \
  X(int   , wrap_type,             nwrap,      1             ) /* kxWrapType (-) */ \
  X(int   , wrap_objid,            nwrap,      1             ) /* joint, site or geom of the path element (-) */ \
  X(kxNum , wrap_prm,              nwrap,      1             ) /* type-specific parameter of the path element (by wrap_type) */ \
  X(int   , actuator_trntype,      nu,         1             ) /* kxTransmissionType (-) */ \
  X(int   , actuator_dyntype,      nu,         1             ) /* kxDynType (-) */ \
  X(int   , actuator_gaintype,     nu,         1             ) /* kxGainType (-) */ \
  X(int   , actuator_biastype,     nu,         1             ) /* kxBiasType (-) */ \
  X(int   , actuator_trnid,        nu,         2             ) /* transmission target objects (joint, tendon or sites) (-) */ \
  X(kxByte, actuator_ctrllimited,  nu,         1             ) /* the control is clamped to actuator_ctrlrange (-) */ \
  X(kxByte, actuator_forcelimited, nu,         1             ) /* the force is clamped to actuator_forcerange (-) */ \
  X(kxNum , actuator_dynprm,       nu,         3             ) /* dynamics parameters (by actuator_dyntype) */ \
  X(kxNum , actuator_gainprm,      nu,         3             ) /* gain parameters (by actuator_gaintype) */ \
  X(kxNum , actuator_biasprm,      nu,         3             ) /* bias parameters (by actuator_biastype) */ \
  X(kxNum , actuator_ctrlrange,    nu,         2             ) /* control range (unit of ctrl) */ \
  X(kxNum , actuator_forcerange,   nu,         2             ) /* force range (unit of actuator_force) */ \
  X(kxNum , actuator_gear,         nu,         6             ) /* gear: scale of the transmission, a 6-vector for site transmissions (by actuator_trntype) */ \
  X(kxNum , actuator_cranklength,  nu,         1             ) /* slider-crank rod length (m) */ \
  X(kxNum , actuator_invweight0,   nu,         1             ) /* inverse weight at qpos0 (1 / inertia along the transmission) */ \
  X(kxNum , actuator_length0,      nu,         1             ) /* transmission length at qpos0 (unit of actuator_length) */ \
  X(kxNum , actuator_lengthrange,  nu,         2             ) /* range of the transmission length (unit of actuator_length) */ \
  X(kxNum , actuator_user,         nu,         nuser_actuator) /* user parameters (user-defined) */ \
  X(int   , sensor_type,           nsensor,    1             ) /* kxSensorType (-) */ \
  X(int   , sensor_datatype,       nsensor,    1             ) /* kxDataType (-) */ \
  X(int   , sensor_needstage,      nsensor,    1             ) /* kxStage at which the sensor can be evaluated (-) */ \
  X(int   , sensor_objtype,        nsensor,    1             ) /* kxObjType of the sensed object (-) */ \
  X(int   , sensor_objid,          nsensor,    1             ) /* sensed object (-) */ \
  X(int   , sensor_dim,            nsensor,    1             ) /* number of values (-) */ \
  X(int   , sensor_adr,            nsensor,    1             ) /* first value in the data's sensordata (-) */ \
  X(kxNum , sensor_noise,          nsensor,    1             ) /* noise standard deviation (unit of the sensor's values) */ \
  X(kxNum , sensor_user,           nsensor,    nuser_sensor  ) /* user parameters (user-defined) */ \
  X(int   , numeric_adr,           nnumeric,   1             ) /* first value in numeric_data (-) */ \
  X(int   , numeric_size,          nnumeric,   1             ) /* number of values (-) */ \
  X(kxNum , numeric_data,          nnumericdata, 1             ) /* values (user-defined) */ \
  X(int   , text_adr,              ntext,      1             ) /* first character in text_data (-) */ \
  X(int   , text_size,             ntext,      1             ) /* number of characters of the text in text_data (-) */ \
  X(char  , text_data,             ntextdata,  1             ) /* zero-terminated texts (-) */ \
  X(int   , tuple_adr,             ntuple,     1             ) /* first element in the tuple_obj arrays (-) */ \
  X(int   , tuple_size,            ntuple,     1             ) /* number of elements (-) */ \
  X(int   , tuple_objtype,         ntupledata, 1             ) /* kxObjType of each element (-) */ \
  X(int   , tuple_objid,           ntupledata, 1             ) /* object of each element (-) */ \
  X(kxNum , tuple_objprm,          ntupledata, 1             ) /* parameter of each element (user-defined) */ \
  X(kxNum , key_time,              nkey,       1             ) /* time of each keyframe (s) */ \
  X(kxNum , key_qpos,              nkey,       nq            ) /* positions (rad or m by joint type; ball and free joints: m, then a unit quaternion) */ \
  X(kxNum , key_qvel,              nkey,       nv            ) /* velocities (rad/s or m/s by joint type) */ \
  X(kxNum , key_act,               nkey,       na            ) /* activations (unit of act) */ \
  X(int   , name_bodyadr,          nbody,      1             ) /* start of the body's name in names (-) */ \
  X(int   , name_jntadr,           njnt,       1             ) /* the same for joints (-) */ \
  X(int   , name_geomadr,          ngeom,      1             ) /* geoms (-) */ \
  X(int   , name_siteadr,          nsite,      1             ) /* sites (-) */ \
  X(int   , name_camadr,           ncam,       1             ) /* cameras (-) */ \
  X(int   , name_lightadr,         nlight,     1             ) /* lights (-) */ \
  X(int   , name_meshadr,          nmesh,      1             ) /* meshes (-) */ \
  X(int   , name_hfieldadr,        nhfield,    1             ) /* height fields (-) */ \
  X(int   , name_texadr,           ntex,       1             ) /* textures (-) */ \
  X(int   , name_matadr,           nmat,       1             ) /* materials (-) */ \
  X(int   , name_eqadr,            neq,        1             ) /* equality constraints (-) */ \
  X(int   , name_tendonadr,        ntendon,    1             ) /* tendons (-) */ \
  X(int   , name_actuatoradr,      nu,         1             ) /* actuators (-) */ \
  X(int   , name_sensoradr,        nsensor,    1             ) /* sensors (-) */ \
  X(int   , name_numericadr,       nnumeric,   1             ) /* numeric fields (-) */ \
  X(int   , name_textadr,          ntext,      1             ) /* text fields (-) */ \
  X(int   , name_tupleadr,         ntuple,     1             ) /* tuples (-) */ \
  X(char  , names,                 nnames,     1             ) /* all names, each followed by a zero byte; the first is the model's own name (-) */
/* clang-format on */

#define KX_DECLARE_FIELD_(type, name, rows, cols) type* name;
#define KX_DECLARE_SIZE_(name) int name;

typedef struct kxModel_ {
  KX_MODEL_SIZES(KX_DECLARE_SIZE_)
  kxOption opt;     /* physics options */
  kxVisual vis;     /* visual defaults */
  kxStatistic stat; /* model statistics */
  void* buffer;     /* the one allocation holding all arrays, nbuffer bytes */
  KX_MODEL_ARRAYS(KX_DECLARE_FIELD_)
} kxModel;

#endif /* KIVARO_KXMODEL_H_ */
