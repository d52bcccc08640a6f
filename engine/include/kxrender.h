/* OpenGL rendering of an abstract scene: the rendering context with the
   uploaded assets of a model, scene rendering and selection, and 2D
   overlays and pixel transfer. Every function draws into the caller's
   current OpenGL context (fixed-function OpenGL 1.5 with framebuffer
   objects) and runs on the thread that owns it; the library never creates
   a window or a context itself. Pixel coordinates have their origin at the
   bottom left of the framebuffer. */
#ifndef KIVARO_KXRENDER_H_
#define KIVARO_KXRENDER_H_

#include "kxexport.h"
#include "kxmodel.h"
#include "kxvisual.h"

/*---------------------------------- sizes and enumerations -----------------*/

#define kxMAXTEXTURE 100 /* textures of a rendering context */

/* framebuffer selectors of kxr_setBuffer */
typedef enum kxrFramebuffer_ {
  kxFB_WINDOW = 0, /* the window's default framebuffer */
  kxFB_OFFSCREEN   /* the context's offscreen framebuffer */
} kxrFramebuffer;

/* fonts of kxr_text and kxr_overlay */
typedef enum kxrFont_ {
  kxFONT_NORMAL = 0, /* normal glyphs */
  kxFONT_SHADOW,     /* normal glyphs over a black shadow */
  kxFONT_BIG         /* big glyphs */
} kxrFont;

/* corners of a viewport for kxr_overlay */
typedef enum kxrGridPos_ {
  kxGRID_TOPLEFT = 0, /* top left */
  kxGRID_TOPRIGHT,    /* top right */
  kxGRID_BOTTOMLEFT,  /* bottom left */
  kxGRID_BOTTOMRIGHT  /* bottom right */
} kxrGridPos;

/*---------------------------------- records --------------------------------*/

/* A viewport in pixels. */
typedef struct kxrRect_ {
  int left;   /* left edge */
  int bottom; /* bottom edge */
  int width;  /* width */
  int height; /* height */
} kxrRect;

/* OpenGL resources of one model; GL object names are unsigned. */
typedef struct kxrContext_ {
  float linewidth;              /* line width, vis.global.linewidth */
  float shadowclip;             /* directional shadow half-size: vis.map.shadowclip * stat.extent */
  float shadowscale;            /* spot-light frustum scaling, vis.map.shadowscale */
  int shadowsize;               /* shadow map size in texels (0: no shadows) */
  int offwidth;                 /* offscreen buffer width (pixels) */
  int offheight;                /* offscreen buffer height (pixels) */
  int offsamples;               /* multisamples of the offscreen buffer, as created */
  unsigned int offfbo;          /* offscreen framebuffer */
  unsigned int offfbo_r;        /* its single-sample resolve framebuffer */
  unsigned int offcolor;        /* colour renderbuffer of offfbo */
  unsigned int offcolor_r;      /* colour renderbuffer of offfbo_r */
  unsigned int offdepthstencil; /* depth-stencil renderbuffer of offfbo */
  unsigned int offdepthstencil_r;     /* depth-stencil renderbuffer of offfbo_r */
  unsigned int shadowfbo;             /* shadow framebuffer */
  unsigned int shadowtex;             /* its depth texture */
  int ntexture;                       /* textures (at most kxMAXTEXTURE) */
  int texturetype[kxMAXTEXTURE];      /* kxTextureType of each texture */
  unsigned int texture[kxMAXTEXTURE]; /* GL texture names */
  unsigned int baseplane;      /* display lists: the generic plane, then one per plane geom */
  int rangeplane;              /* number of plane lists */
  unsigned int basemesh;       /* two lists per mesh: the mesh and its convex hull */
  int rangemesh;               /* number of mesh lists */
  unsigned int basehfield;     /* one list per height field */
  int rangehfield;             /* number of height-field lists */
  unsigned int basebuiltin;    /* the 7 built-in shapes */
  int rangebuiltin;            /* number of built-in lists */
  unsigned int basefontnormal; /* 128 lists of the normal font, by character code */
  unsigned int basefontshadow; /* 128 lists of the shadow font */
  unsigned int basefontbig;    /* 128 lists of the big font */
  int rangefont;               /* lists per font */
  int charwidth[127];          /* advance of each character in the normal font (pixels) */
  int charwidthbig[127];       /* advance of each character in the big font (pixels) */
  int charheight;              /* glyph height of the normal font (pixels) */
  int charheightbig;           /* glyph height of the big font (pixels) */
  int glewinitialized;         /* GLEW has been initialised (kept across free) */
  int windowavailable;         /* the default framebuffer exists (kept across free) */
  int windowsamples;           /* multisamples of the window (kept across free) */
  int windowstereo;            /* the window is quad-buffered stereo (kept across free) */
  int windowdoublebuffer;      /* the window is double-buffered (kept across free) */
  int currentbuffer;           /* kxFB_WINDOW or kxFB_OFFSCREEN */
} kxrContext;

KX_EXTERN_C_BEGIN
/* clang-format off */

/*---------------------------------- context and assets ---------------------*/

KX_API void kxr_defaultContext(kxrContext* con);                                /* every field 0 */
KX_API void kxr_makeContext(const kxModel* m, kxrContext* con, int fontscale);  /* all resources of m (may be null) in the current GL context; fontscale 100, 150 or 200 (snapped) */
KX_API void kxr_freeContext(kxrContext* con);                                   /* delete the resources; keeps the GLEW and window facts */
KX_API void kxr_uploadMesh(const kxModel* m, const kxrContext* con, int meshid);     /* rebuild the mesh and hull lists of one mesh */
KX_API void kxr_uploadHField(const kxModel* m, const kxrContext* con, int hfieldid); /* rebuild the list of one height field */
KX_API void kxr_uploadTexture(const kxModel* m, const kxrContext* con, int texid);   /* upload one texture from tex_rgb */
KX_API void kxr_setBuffer(int framebuffer, kxrContext* con);                    /* draw and read framebuffer: kxrFramebuffer */
KX_API kxrRect kxr_maxViewport(const kxrContext* con);                          /* the whole offscreen buffer, or the window's scissor box */

/*---------------------------------- scene ----------------------------------*/

KX_API void kxr_render(kxrRect viewport, kxvScene* scn, const kxrContext* con); /* draw the scene; fills transparent, camdist, geomorder, clears reflectance of later mirrors */
/* Geom index under pixel (mousex, mousey) of the current framebuffer, -1 for
   background; pos (3) the model-space point under it, depth (may be null)
   its window depth in 0..1. */
KX_API int kxr_select(kxrRect viewport, const kxvScene* scn, const kxrContext* con, int mousex, int mousey, kxNum pos[3], kxNum* depth);

/*---------------------------------- overlays and pixels --------------------*/

KX_API void kxr_readPixels(unsigned char* rgb, float* depth, kxrRect viewport, const kxrContext* con); /* rgb (3 x width x height bytes) and depth (width x height), rows bottom first; either may be null */
KX_API void kxr_drawPixels(const unsigned char* rgb, const float* depth, kxrRect viewport, const kxrContext* con); /* the same layout drawn at the viewport's corner */
KX_API void kxr_blitBuffer(kxrRect src, kxrRect dst, int flg_color, int flg_depth, const kxrContext* con); /* copy between the current buffer and the other one */
KX_API void kxr_text(int font, const char* txt, const kxrContext* con, float x, float y, float r, float g, float b); /* text at (x, y) of the unit square of the viewport */
KX_API void kxr_overlay(int font, int gridpos, kxrRect viewport, const char* overlay, const char* overlay2, const kxrContext* con); /* text boxes at a corner (kxrGridPos); overlay2 may be null */
KX_API void kxr_rectangle(kxrRect viewport, float r, float g, float b, float a);  /* fill the viewport, blended */
/* Line plots: line i in colour rgb[3i..3i+2] through the next npoint[i]
   (x, y) pairs of data, scaled to fit the viewport. */
KX_API void kxr_lines(kxrRect viewport, int nline, const float* rgb, const int* npoint, const kxNum* data);
KX_API void kxr_finish(void);   /* wait until OpenGL has finished */
KX_API int kxr_getError(void);  /* next OpenGL error code, 0 for none */

/* clang-format on */
KX_EXTERN_C_END

#endif /* KIVARO_KXRENDER_H_ */
