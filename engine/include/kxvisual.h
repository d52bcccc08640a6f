/* Abstract visualization: the scene of visual geoms, lights and eye cameras
   built from a model and its data, the abstract camera, and mouse-driven
   perturbation of a selected body. Nothing here depends on a graphics
   interface; the renderer draws a kxvScene.

   Visual geoms and lights are in model coordinates ("model space"); the
   scene's optional model transform maps them into the "room" of the
   display. Numeric fields of the scene records are 32-bit floats. */
#ifndef KIVARO_KXVISUAL_H_
#define KIVARO_KXVISUAL_H_

#include "kxdata.h"
#include "kxexport.h"
#include "kxmodel.h"

/*---------------------------------- sizes ----------------------------------*/

#define kxNGROUP 5    /* geom and site groups with a visibility switch */
#define kxMAXLIGHT 8  /* lights of a scene */
#define kxNVISFLAG 18 /* visualization flags */
#define kxNRNDFLAG 5  /* render flags */
#define kxNLABEL 13   /* label kinds */
#define kxNFRAME 7    /* frame kinds */

/*---------------------------------- enumerations ---------------------------*/

/* visual-only geom types, beside kxGeomType */
typedef enum kxvGeomType_ {
  kxGEOM_ARROW = 100, /* shaft with a head 1.75 times as wide */
  kxGEOM_ARROW1,      /* shaft with a head of the shaft's width */
  kxGEOM_ARROW2,      /* double-headed arrow */
  kxGEOM_LABEL,       /* text only */
  kxGEOM_NONE = 1001  /* placeholder while a geom is being filled; not drawn */
} kxvGeomType;

/* geom categories, a bit set */
typedef enum kxvCatBit_ {
  kxCAT_STATIC = 1,  /* attached to the world body */
  kxCAT_DYNAMIC = 2, /* attached to a moving body */
  kxCAT_DECOR = 4,   /* decoration */
  kxCAT_ALL = 7      /* every category */
} kxvCatBit;

/* what the label option names */
typedef enum kxvLabel_ {
  kxLABEL_NONE = 0,    /* no labels */
  kxLABEL_BODY,        /* bodies */
  kxLABEL_JOINT,       /* joints */
  kxLABEL_GEOM,        /* geoms */
  kxLABEL_SITE,        /* sites */
  kxLABEL_CAMERA,      /* cameras */
  kxLABEL_LIGHT,       /* lights */
  kxLABEL_TENDON,      /* tendons */
  kxLABEL_ACTUATOR,    /* actuators */
  kxLABEL_CONSTRAINT,  /* equality constraints */
  kxLABEL_SELECTION,   /* the selected body */
  kxLABEL_SELPNT,      /* coordinates of the selection point */
  kxLABEL_CONTACTFORCE /* magnitude of contact forces */
} kxvLabel;

/* which frames the frame option draws */
typedef enum kxvFrame_ {
  kxFRAME_NONE = 0, /* no frames */
  kxFRAME_BODY,     /* body frames */
  kxFRAME_GEOM,     /* geom frames */
  kxFRAME_SITE,     /* site frames */
  kxFRAME_CAMERA,   /* camera frames */
  kxFRAME_LIGHT,    /* light frames */
  kxFRAME_WORLD     /* the world frame */
} kxvFrame;

/* index into kxvOption.flags */
typedef enum kxvVisFlag_ {
  kxVIS_CONVEXHULL = 0, /* mesh geoms shown as their convex hulls */
  kxVIS_TEXTURE,        /* textures */
  kxVIS_JOINT,          /* joint axes */
  kxVIS_ACTUATOR,       /* actuator arrows */
  kxVIS_CAMERA,         /* model cameras */
  kxVIS_LIGHT,          /* model lights */
  kxVIS_CONSTRAINT,     /* equality constraint violations */
  kxVIS_INERTIA,        /* equivalent inertia boxes */
  kxVIS_PERTFORCE,      /* applied Cartesian forces */
  kxVIS_PERTOBJ,        /* the perturbation reference */
  kxVIS_CONTACTPOINT,   /* contact points */
  kxVIS_CONTACTFORCE,   /* contact forces */
  kxVIS_CONTACTSPLIT,   /* contact forces split into normal and friction */
  kxVIS_TRANSPARENT,    /* moving bodies transparent */
  kxVIS_AUTOCONNECT,    /* chains linking centres of mass and joints */
  kxVIS_COM,            /* subtree centres of mass of the trees */
  kxVIS_SELECT,         /* the selection point */
  kxVIS_STATIC          /* geoms and sites of the world body */
} kxvVisFlag;

/* index into kxvScene.flags */
typedef enum kxvRndFlag_ {
  kxRND_SHADOW = 0, /* shadows */
  kxRND_WIREFRAME,  /* wireframe */
  kxRND_REFLECTION, /* planar reflection */
  kxRND_FOG,        /* fog */
  kxRND_SKYBOX      /* skybox */
} kxvRndFlag;

/* kxvPerturb.active, a bit set */
typedef enum kxvPertBit_ {
  kxPERT_TRANSLATE = 1, /* pull the body towards refpos */
  kxPERT_ROTATE = 2     /* turn the body towards refquat */
} kxvPertBit;

/* kxvCamera.type */
typedef enum kxvCameraType_ {
  kxCAMERA_FREE = 0, /* orbits lookat */
  kxCAMERA_TRACKING, /* orbits lookat, which follows a body's subtree com */
  kxCAMERA_FIXED,    /* a camera of the model */
  kxCAMERA_USER      /* eye cameras set by the caller */
} kxvCameraType;

/* mouse actions of the move functions */
typedef enum kxvMouse_ {
  kxMOUSE_NONE = 0, /* nothing */
  kxMOUSE_ROTATE_V, /* rotate about the vertical */
  kxMOUSE_ROTATE_H, /* rotate about the horizontal */
  kxMOUSE_MOVE_V,   /* move in the vertical plane */
  kxMOUSE_MOVE_H,   /* move in the horizontal plane */
  kxMOUSE_ZOOM      /* zoom */
} kxvMouse;

/*---------------------------------- records --------------------------------*/

/* One visual geom, in model coordinates. */
typedef struct kxvGeom_ {
  int type;           /* kxGeomType or kxvGeomType */
  int dataid;         /* mesh, height-field or plane asset id for the renderer, -1 for none */
  int objtype;        /* kxObjType of the element shown, kxOBJ_UNKNOWN for decoration */
  int objid;          /* index of that element */
  int category;       /* one kxvCatBit */
  int texid;          /* texture, -1 for none */
  int texuniform;     /* uniform texture mapping */
  float texrepeat[2]; /* texture repetitions */
  float size[3];      /* half-sizes as for model geoms */
  float pos[3];       /* position */
  float mat[9];       /* orientation, row-major; the geom's z axis is the third column */
  float rgba[4];      /* colour */
  float emission;     /* emission */
  float specular;     /* specularity */
  float shininess;    /* shininess */
  float reflectance;  /* reflectance */
  char label[100];    /* text shown at the geom; empty for none */
  float camdist;      /* distance from the camera, filled by the renderer */
  float rbound;       /* bounding radius */
  kxByte transparent; /* set by the renderer */
} kxvGeom;

/* One scene light, in model coordinates. */
typedef struct kxvLight_ {
  float pos[3];         /* position */
  float dir[3];         /* direction */
  float attenuation[3]; /* constant, linear and quadratic attenuation */
  float cutoff;         /* spot cut-off angle (deg) */
  float exponent;       /* spot exponent */
  float ambient[3];     /* ambient colour */
  float diffuse[3];     /* diffuse colour */
  float specular[3];    /* specular colour */
  kxByte headlight;     /* placed at the camera by the renderer */
  kxByte directional;   /* directional light */
  kxByte castshadow;    /* casts shadows */
} kxvLight;

/* One eye of the camera, in model coordinates. */
typedef struct kxvGLCamera_ {
  float pos[3];         /* eye position */
  float forward[3];     /* viewing direction */
  float up[3];          /* up direction */
  float frustum_center; /* horizontal centre of the frustum at the near plane */
  float frustum_bottom; /* bottom of the frustum at the near plane */
  float frustum_top;    /* top of the frustum at the near plane */
  float frustum_near;   /* near clipping distance */
  float frustum_far;    /* far clipping distance */
} kxvGLCamera;

/* Visualization options. */
typedef struct kxvOption_ {
  int label;                  /* kxvLabel */
  int frame;                  /* kxvFrame */
  kxByte geomgroup[kxNGROUP]; /* geom groups 0 to 4 shown */
  kxByte sitegroup[kxNGROUP]; /* site groups 0 to 4 shown */
  kxByte flags[kxNVISFLAG];   /* one per kxvVisFlag */
} kxvOption;

/* The abstract scene. */
typedef struct kxvScene_ {
  int maxgeom;                 /* capacity of geoms */
  int ngeom;                   /* geoms in use */
  kxvGeom* geoms;              /* owned array of maxgeom */
  int* geomorder;              /* owned array of maxgeom, drawing order filled by the renderer */
  int nlight;                  /* lights in use */
  kxvLight lights[kxMAXLIGHT]; /* lights */
  kxvGLCamera camera[2];       /* left and right eye */
  kxByte enabletransform;      /* apply the model transform below */
  float translate[3];          /* model translation in the room */
  float rotate[4];             /* model rotation quaternion */
  float scale;                 /* model scaling */
  int stereo;                  /* stereo mode of the renderer */
  kxByte flags[kxNRNDFLAG];    /* one per kxvRndFlag */
} kxvScene;

/* Perturbation of a selected body. */
typedef struct kxvPerturb_ {
  int select;        /* selected body; 0 for none */
  int active;        /* bit set of kxvPertBit */
  kxNum refpos[3];   /* reference position of the body's inertial frame, global */
  kxNum refquat[4];  /* reference orientation of that frame */
  kxNum localpos[3]; /* selection point, local to the body frame */
  kxNum scale;       /* translation per unit of mouse motion */
} kxvPerturb;

/* Abstract camera. */
typedef struct kxvCamera_ {
  int type;        /* kxvCameraType */
  int fixedcamid;  /* model camera of the fixed type */
  int trackbodyid; /* body followed by the tracking type */
  kxNum lookat[3]; /* point looked at (free and tracking), global */
  kxNum distance;  /* distance of the head from lookat */
  kxNum azimuth;   /* azimuth (deg) */
  kxNum elevation; /* elevation (deg) */
} kxvCamera;

KX_EXTERN_C_BEGIN
/* clang-format off */

/*---------------------------------- exported strings -----------------------*/

/* Rows of display name (accelerator after "&"), default "0" or "1", shortcut key. */
KX_API extern const char* kxVISSTRING[kxNVISFLAG][3]; /* visualization flags, by kxvVisFlag */
KX_API extern const char* kxRNDSTRING[kxNRNDFLAG][3]; /* render flags, by kxvRndFlag */
KX_API extern const char* kxLABELSTRING[kxNLABEL];    /* names of the label kinds, by kxvLabel */
KX_API extern const char* kxFRAMESTRING[kxNFRAME];    /* names of the frame kinds, by kxvFrame */

/*---------------------------------- scene ----------------------------------*/

/* catmask: bit set of kxvCatBit; pert may be null (no selection). Geoms are
   appended until maxgeom, then kxWARN_VGEOMFULL ends the call. */
KX_API void kxv_defaultOption(kxvOption* opt);         /* label, frame none; groups 0-2 shown; flags from kxVISSTRING */
KX_API void kxv_makeScene(kxvScene* scn, int maxgeom); /* clear; allocate maxgeom geoms and order entries when > 0 */
KX_API void kxv_freeScene(kxvScene* scn);              /* release both buffers, clear the record */
KX_API void kxv_addGeoms(const kxModel* m, kxData* d, const kxvOption* opt, const kxvPerturb* pert, int catmask, kxvScene* scn); /* append the visual geoms of m and d */
KX_API void kxv_updateScene(const kxModel* m, kxData* d, const kxvOption* opt, const kxvPerturb* pert, kxvCamera* cam, int catmask, kxvScene* scn); /* ngeom = 0, add geoms, lights, eye cameras */

/*---------------------------------- cameras --------------------------------*/

KX_API void kxv_defaultCamera(kxvCamera* cam);    /* free, lookat 0, distance 2, azimuth 90, elevation -45 */
KX_API void kxv_defaultPerturb(kxvPerturb* pert); /* no selection, identity reference, scale 1 */
KX_API void kxv_updateCamera(const kxModel* m, kxData* d, kxvCamera* cam, kxvScene* scn); /* the two eyes of scn from cam; clears enabletransform */

/* Poses (position 3, unit quaternion 4) between room and model through the
   scene's model transform; plain copies while it is off. */
KX_API void kxv_room2model(kxNum modelpos[3], kxNum modelquat[4], const kxNum roompos[3], const kxNum roomquat[4], const kxvScene* scn); /* model = R'(room - translate) / scale */
KX_API void kxv_model2room(kxNum roompos[3], kxNum roomquat[4], const kxNum modelpos[3], const kxNum modelquat[4], const kxvScene* scn); /* room = scale R model + translate */
KX_API void kxv_cameraInModel(kxNum headpos[3], kxNum forward[3], const kxvScene* scn); /* mean eye position, unit view direction, in the model; either may be null */
KX_API void kxv_cameraInRoom(kxNum headpos[3], kxNum forward[3], const kxvScene* scn);  /* the same in the room */
KX_API kxNum kxv_frustumHeight(const kxvScene* scn);                                    /* frustum height per unit distance, mean of the eyes */
KX_API void kxv_alignToCamera(kxNum res[3], const kxNum vec[3], const kxNum forward[3]); /* vec (right, forward, up of the horizontal view along forward) in global axes */

/*---------------------------------- mouse ----------------------------------*/

/* action: kxvMouse; reldx, reldy: mouse displacement as fractions of the window size. */
KX_API void kxv_moveCamera(const kxModel* m, int action, kxNum reldx, kxNum reldy, const kxvScene* scn, kxvCamera* cam);                      /* rotate, pan or zoom a free or tracking camera */
KX_API void kxv_movePerturb(const kxModel* m, const kxData* d, int action, kxNum reldx, kxNum reldy, const kxvScene* scn, kxvPerturb* pert); /* turn or move the reference pose */
KX_API void kxv_moveModel(const kxModel* m, int action, kxNum reldx, kxNum reldy, const kxNum roomup[3], kxvScene* scn);                      /* turn, move or scale the model transform */

/*---------------------------------- perturbation ---------------------------*/

/* Nothing happens for active 0 or a select outside the bodies (0, the world, counts as none
   except for the force, which the world body then receives). */
KX_API void kxv_initPerturb(const kxModel* m, const kxData* d, const kxvScene* scn, kxvPerturb* pert);   /* reference = the body's inertial frame; scale from the view */
KX_API void kxv_applyPerturbPose(const kxModel* m, kxData* d, const kxvPerturb* pert, int flg_paused); /* mocap body, or when paused a free body or its free root, to the reference */
KX_API void kxv_applyPerturbForce(const kxModel* m, kxData* d, const kxvPerturb* pert);                /* spring-damper force and torque towards the reference into xfrc_applied */

/* clang-format on */
KX_EXTERN_C_END

#endif /* KIVARO_KXVISUAL_H_ */
