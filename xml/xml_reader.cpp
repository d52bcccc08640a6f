// The model file reader: every section, attribute and keyword of the format.
#include "xml/xml_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "compiler/hfield.h"
#include "xml/xml_load.h"

namespace {

constexpr kxNum kPiOver4 = 0.7853981633974483;
constexpr int kMaxCustom = 500;
constexpr int kMaxKeyValues = 1000;

void setPos(kxCBase* obj, const TiXmlElement* elem) {
  obj->xmlpos[0] = elem->Row();
  obj->xmlpos[1] = elem->Column();
}

// Bit order of the flag attributes.
const char* const kDisableNames[kxNDISABLE] = {
    "constraint", "equality",     "frictionloss", "limit",      "contact",
    "mocap",      "sensor",       "passive",      "gravity",    "clampctrl",
    "warmstart",  "filterparent", "actuation",    "broadphase", "refsafe"};
const char* const kEnableNames[kxNENABLE] = {"override", "boxconvex", "energy", "fwdinv",
                                             "sensornoise"};

// Values of the option element no simulation can run with: a time step
// that does not advance (or a non-finite one), negative solver tolerances,
// rates and medium properties, a non-positive impedance ratio.
void checkOptionValues(const TiXmlElement* s, const kxOption& opt) {
  struct Rule {
    const char* name;
    kxNum value;
    bool positive;  // else non-negative
  };
  const Rule rules[] = {
      {"timestep", opt.timestep, true},
      {"impratio", opt.impratio, true},
      {"apirate", opt.apirate, false},
      {"tolerance", opt.tolerance, false},
      {"mpr_tolerance", opt.mpr_tolerance, false},
      {"density", opt.density, false},
      {"viscosity", opt.viscosity, false},
  };
  for (const Rule& r : rules) {
    const bool ok = std::isfinite(r.value) && (r.positive ? r.value > 0 : r.value >= 0);
    if (!ok) {
      char detail[kxXError::kMaxDetail];
      std::snprintf(detail, sizeof(detail), "%s must be %s, not %g", r.name,
                    r.positive ? "greater than 0" : "at least 0", static_cast<double>(r.value));
      throw kxXError(s, "%s", detail);
    }
  }
}

}  // namespace

//---------------------------------- construction -------------------------------

kxXReader::kxXReader(kxCModel* m) : kxXBase(m), schema(kxXSchemaTable, kxXSCHEMA_ROWS, true) {
  if (!schema.message.empty()) {
    throw kxXError(nullptr, "Schema construction error: %s", schema.message.c_str());
  }
}

void kxXReader::ParseRoot(const TiXmlElement* root) {
  // The validator and the readers of bodies and classes recurse.
  kxXCheckTreeDepth(root, kxXMAX_DEPTH);
  if (const TiXmlElement* bad = schema.Validate(root, 0)) {
    throw kxXError(bad, "Schema violation: %s\n", schema.message.c_str());
  }
  ReadString(root, "model", model->modelname);

  auto each = [root](const char* name, auto read) {
    for (const TiXmlElement* s = root->FirstChildElement(name); s;
         s = s->NextSiblingElement(name)) {
      read(s);
    }
  };
  each("compiler", [this](const TiXmlElement* s) { Compiler(s, model); });
  each("option", [this](const TiXmlElement* s) { Option(s, &model->option); });
  each("size", [this](const TiXmlElement* s) { Size(s, model); });
  each("visual", [this](const TiXmlElement* s) { Visual(s); });
  each("statistic", [this](const TiXmlElement* s) { Statistic(s); });
  indefaults = true;
  each("default", [this](const TiXmlElement* s) { Default(s, -1); });
  indefaults = false;
  each("custom", [this](const TiXmlElement* s) { Custom(s); });
  each("asset", [this](const TiXmlElement* s) { Asset(s); });
  each("worldbody", [this](const TiXmlElement* s) { Body(s, model->GetWorld()); });
  each("contact", [this](const TiXmlElement* s) { Contact(s); });
  each("equality", [this](const TiXmlElement* s) { Equality(s); });
  each("tendon", [this](const TiXmlElement* s) { Tendon(s); });
  each("actuator", [this](const TiXmlElement* s) { Actuator(s); });
  each("sensor", [this](const TiXmlElement* s) { Sensor(s); });
  each("keyframe", [this](const TiXmlElement* s) { Keyframe(s); });
}

kxCDefault* kxXReader::ClassOf(const TiXmlElement* elem, kxCDefault* fallback) {
  std::string name;
  if (!ReadString(elem, "class", name)) {
    return fallback;
  }
  kxCDefault* def = model->FindDefault(name);
  if (!def) {
    throw kxXError(elem, "unknown default class");
  }
  return def;
}

//---------------------------------- settings -----------------------------------

void kxXReader::Compiler(const TiXmlElement* s, kxCModel* m) {
  ReadNumbers(s, "boundmass", 1, &m->boundmass);
  ReadNumbers(s, "boundinertia", 1, &m->boundinertia);
  ReadNumbers(s, "settotalmass", 1, &m->settotalmass);
  ReadBool(s, "balanceinertia", m->balanceinertia);
  ReadBool(s, "strippath", m->strippath);
  ReadBool(s, "fitaabb", m->fitaabb);
  int value = 0;
  if (ReadKeyword(s, "coordinate", value, kxXCoordinateTable)) {
    m->global = value == 1;
  }
  if (ReadKeyword(s, "angle", value, kxXAngleTable)) {
    m->degree = value == 1;
  }
  std::string text;
  if (ReadString(s, "eulerseq", text)) {
    if (text.size() != 3) {
      throw kxXError(s, "euler format must have length 3");
    }
    std::memcpy(m->eulerseq, text.c_str(), 4);
  }
  ReadString(s, "meshdir", m->meshdir);
  ReadString(s, "texturedir", m->texturedir);
  ReadBool(s, "discardvisual", m->discardvisual);
  ReadBool(s, "convexhull", m->convexhull);
  ReadKeyword(s, "inertiafromgeom", m->inertiafromgeom, kxXInertiaFromGeomTable);
  ReadIntPair(s, "inertiagrouprange", m->inertiagrouprange);
}

void kxXReader::Option(const TiXmlElement* s, kxOption* opt) {
  ReadNumbers(s, "timestep", 1, &opt->timestep);
  ReadNumbers(s, "apirate", 1, &opt->apirate);
  ReadNumbers(s, "tolerance", 1, &opt->tolerance);
  ReadNumbers(s, "impratio", 1, &opt->impratio);
  ReadNumbers(s, "gravity", 3, opt->gravity);
  ReadNumbers(s, "wind", 3, opt->wind);
  ReadNumbers(s, "density", 1, &opt->density);
  ReadNumbers(s, "viscosity", 1, &opt->viscosity);
  ReadNumbers(s, "o_margin", 1, &opt->o_margin);
  ReadNumbers(s, "o_solref", 2, opt->o_solref, false, false);
  ReadNumbers(s, "o_solimp", 3, opt->o_solimp, false, false);
  ReadNumbers(s, "mpr_tolerance", 1, &opt->mpr_tolerance);
  ReadInt(s, "mpr_iterations", opt->mpr_iterations);
  ReadKeyword(s, "integrator", opt->integrator, kxXIntegratorTable);
  ReadKeyword(s, "collision", opt->collision, kxXCollisionTable);
  ReadKeyword(s, "impedance", opt->impedance, kxXImpedanceTable);
  ReadKeyword(s, "reference", opt->reference, kxXReferenceTable);
  ReadKeyword(s, "solver", opt->solver, kxXSolverTable);
  ReadInt(s, "iterations", opt->iterations);
  if (opt->mpr_iterations <= 0) {
    throw kxXError(s, "mpr_iterations must be greater than 0");
  }
  if (opt->iterations <= 0) {
    throw kxXError(s, "iterations must be greater than 0");
  }
  checkOptionValues(s, *opt);

  if (const TiXmlElement* flag = UniqueChild(s, "flag")) {
    int value = 0;
    for (int i = 0; i < kxNDISABLE; i++) {
      if (ReadKeyword(flag, kDisableNames[i], value, kxXEnableTable)) {
        opt->disableflags =
            value == 0 ? (opt->disableflags | (1 << i)) : (opt->disableflags & ~(1 << i));
      }
    }
    for (int i = 0; i < kxNENABLE; i++) {
      if (ReadKeyword(flag, kEnableNames[i], value, kxXEnableTable)) {
        opt->enableflags =
            value == 1 ? (opt->enableflags | (1 << i)) : (opt->enableflags & ~(1 << i));
      }
    }
  }
}

void kxXReader::Size(const TiXmlElement* s, kxCModel* m) {
  ReadInt(s, "njmax", m->njmax);
  ReadInt(s, "nconmax", m->nconmax);
  ReadInt(s, "nstack", m->nstack);
  ReadInt(s, "nuserdata", m->nuserdata);
  ReadInt(s, "nkey", m->nkey);
  ReadInt(s, "nuser_body", m->nuser_body);
  ReadInt(s, "nuser_jnt", m->nuser_jnt);
  ReadInt(s, "nuser_geom", m->nuser_geom);
  ReadInt(s, "nuser_site", m->nuser_site);
  ReadInt(s, "nuser_tendon", m->nuser_tendon);
  ReadInt(s, "nuser_actuator", m->nuser_actuator);
  ReadInt(s, "nuser_sensor", m->nuser_sensor);
}

void kxXReader::Visual(const TiXmlElement* s) {
  kxVisual& v = model->visual;
  if (const TiXmlElement* e = UniqueChild(s, "global")) {
    ReadFloats(e, "fovy", 1, &v.global.fovy);
    ReadFloats(e, "ipd", 1, &v.global.ipd);
    ReadFloats(e, "linewidth", 1, &v.global.linewidth);
    ReadFloats(e, "glow", 1, &v.global.glow);
    ReadInt(e, "offwidth", v.global.offwidth);
    ReadInt(e, "offheight", v.global.offheight);
  }
  if (const TiXmlElement* e = UniqueChild(s, "quality")) {
    ReadInt(e, "shadowsize", v.quality.shadowsize);
    ReadInt(e, "offsamples", v.quality.offsamples);
    ReadInt(e, "numslices", v.quality.numslices);
    ReadInt(e, "numstacks", v.quality.numstacks);
    ReadInt(e, "numarrows", v.quality.numarrows);
    ReadInt(e, "numquads", v.quality.numquads);
  }
  if (const TiXmlElement* e = UniqueChild(s, "headlight")) {
    ReadFloats(e, "ambient", 3, v.headlight.ambient);
    ReadFloats(e, "diffuse", 3, v.headlight.diffuse);
    ReadFloats(e, "specular", 3, v.headlight.specular);
    ReadInt(e, "active", v.headlight.active);
  }
  if (const TiXmlElement* e = UniqueChild(s, "map")) {
    ReadFloats(e, "stiffness", 1, &v.map.stiffness);
    ReadFloats(e, "stiffnessrot", 1, &v.map.stiffnessrot);
    ReadFloats(e, "force", 1, &v.map.force);
    ReadFloats(e, "torque", 1, &v.map.torque);
    ReadFloats(e, "alpha", 1, &v.map.alpha);
    ReadFloats(e, "fogstart", 1, &v.map.fogstart);
    ReadFloats(e, "fogend", 1, &v.map.fogend);
    ReadFloats(e, "znear", 1, &v.map.znear);
    ReadFloats(e, "zfar", 1, &v.map.zfar);
    ReadFloats(e, "shadowclip", 1, &v.map.shadowclip);
    ReadFloats(e, "shadowscale", 1, &v.map.shadowscale);
  }
  if (const TiXmlElement* e = UniqueChild(s, "scale")) {
    ReadFloats(e, "forcewidth", 1, &v.scale.forcewidth);
    ReadFloats(e, "contactwidth", 1, &v.scale.contactwidth);
    ReadFloats(e, "contactheight", 1, &v.scale.contactheight);
    ReadFloats(e, "connect", 1, &v.scale.connect);
    ReadFloats(e, "com", 1, &v.scale.com);
    ReadFloats(e, "camera", 1, &v.scale.camera);
    ReadFloats(e, "light", 1, &v.scale.light);
    ReadFloats(e, "selectpoint", 1, &v.scale.selectpoint);
    ReadFloats(e, "jointlength", 1, &v.scale.jointlength);
    ReadFloats(e, "jointwidth", 1, &v.scale.jointwidth);
    ReadFloats(e, "actuatorlength", 1, &v.scale.actuatorlength);
    ReadFloats(e, "actuatorwidth", 1, &v.scale.actuatorwidth);
    ReadFloats(e, "framelength", 1, &v.scale.framelength);
    ReadFloats(e, "framewidth", 1, &v.scale.framewidth);
    ReadFloats(e, "constraint", 1, &v.scale.constraint);
    ReadFloats(e, "slidercrank", 1, &v.scale.slidercrank);
  }
  if (const TiXmlElement* e = UniqueChild(s, "rgba")) {
    ReadFloats(e, "fog", 4, v.rgba.fog);
    ReadFloats(e, "force", 4, v.rgba.force);
    ReadFloats(e, "inertia", 4, v.rgba.inertia);
    ReadFloats(e, "joint", 4, v.rgba.joint);
    ReadFloats(e, "actuator", 4, v.rgba.actuator);
    ReadFloats(e, "com", 4, v.rgba.com);
    ReadFloats(e, "camera", 4, v.rgba.camera);
    ReadFloats(e, "light", 4, v.rgba.light);
    ReadFloats(e, "selectpoint", 4, v.rgba.selectpoint);
    ReadFloats(e, "connect", 4, v.rgba.connect);
    ReadFloats(e, "contactpoint", 4, v.rgba.contactpoint);
    ReadFloats(e, "contactforce", 4, v.rgba.contactforce);
    ReadFloats(e, "contactfriction", 4, v.rgba.contactfriction);
    ReadFloats(e, "contacttorque", 4, v.rgba.contacttorque);
    ReadFloats(e, "constraint", 4, v.rgba.constraint);
    ReadFloats(e, "slidercrank", 4, v.rgba.slidercrank);
    ReadFloats(e, "crankbroken", 4, v.rgba.crankbroken);
  }
}

void kxXReader::Statistic(const TiXmlElement* s) {
  ReadNumbers(s, "meanmass", 1, &model->meanmass);
  ReadNumbers(s, "meansize", 1, &model->meansize);
  ReadNumbers(s, "extent", 1, &model->extent);
  ReadNumbers(s, "center", 3, model->center);
}

//---------------------------------- default classes ----------------------------

void kxXReader::Default(const TiXmlElement* s, int parentid) {
  std::string name;
  ReadString(s, "class", name);
  kxCDefault* def = nullptr;
  if (parentid < 0) {
    def = model->defaults[0];
    def->name = name.empty() ? "main" : name;
  } else {
    if (name.empty()) {
      throw kxXError(s, "empty class name");
    }
    def = model->AddDefault(name, parentid);
    if (!def) {
      throw kxXError(s, "repeated default class name");
    }
  }
  const int id = parentid < 0 ? 0 : static_cast<int>(model->defaults.size()) - 1;

  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const std::string kind = c->Value();
    if (kind == "default") {
      Default(c, id);
      def = model->defaults[id];  // the list may have grown
    } else if (kind == "joint") {
      OneJoint(c, &def->joint);
    } else if (kind == "geom") {
      OneGeom(c, &def->geom);
    } else if (kind == "site") {
      OneSite(c, &def->site);
    } else if (kind == "camera") {
      OneCamera(c, &def->camera);
    } else if (kind == "light") {
      OneLight(c, &def->light);
    } else if (kind == "mesh") {
      OneMesh(c, &def->mesh);
    } else if (kind == "material") {
      OneMaterial(c, &def->material);
    } else if (kind == "pair") {
      OnePair(c, &def->pair);
    } else if (kind == "equality") {
      OneEquality(c, &def->equality);
    } else if (kind == "tendon") {
      OneTendon(c, &def->tendon);
    } else {
      OneActuator(c, &def->actuator);  // general, motor, position, velocity, cylinder
    }
  }
}

//---------------------------------- custom data --------------------------------

void kxXReader::Custom(const TiXmlElement* s) {
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const std::string kind = c->Value();
    if (kind == "numeric") {
      kxCNumeric* num = model->AddNumeric();
      setPos(num, c);
      ReadString(c, "name", num->name, true);
      int size = 0;
      std::vector<kxNum> data;
      if (ReadInt(c, "size", size)) {
        if (size < 1 || size > kMaxCustom) {
          throw kxXError(c, "custom field size must be between 1 and 500");
        }
        data.assign(size, 0);
        ReadNumbers(c, "data", size, data.data(), false, false);
      } else {
        data.assign(kMaxCustom + 1, 0);
        size = ReadNumbers(c, "data", kMaxCustom + 1, data.data(), false, false);
      }
      if (size < 1 || size > kMaxCustom) {
        throw kxXError(c, "custom field size must be between 1 and 500");
      }
      data.resize(size);
      num->data = data;
      num->size = size;
    } else if (kind == "text") {
      kxCText* text = model->AddText();
      setPos(text, c);
      ReadString(c, "name", text->name, true);
      ReadString(c, "data", text->data, true);
      if (text->data.empty()) {
        throw kxXError(c, "text field cannot be empty");
      }
    } else if (kind == "tuple") {
      kxCTuple* tuple = model->AddTuple();
      setPos(tuple, c);
      ReadString(c, "name", tuple->name, true);
      for (const TiXmlElement* e = c->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::string text;
        ReadString(e, "objtype", text, true);
        const int type = kxu_str2Type(text.c_str());
        if (type == kxOBJ_UNKNOWN) {
          throw kxXError(e, "unknown object type");
        }
        std::string objname;
        ReadString(e, "objname", objname, true);
        kxNum prm = 0;
        ReadNumbers(e, "prm", 1, &prm);
        tuple->objtype.push_back(type);
        tuple->objname.push_back(objname);
        tuple->objprm.push_back(prm);
      }
    }
  }
}

//---------------------------------- assets -------------------------------------

void kxXReader::Asset(const TiXmlElement* s) {
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const std::string kind = c->Value();
    if (kind == "texture") {
      kxCTexture* tex = model->AddTexture();
      ReadKeyword(c, "type", tex->type, kxXTextureTypeTable);
      ReadString(c, "name", tex->name);
      ReadString(c, "file", tex->file);
      ReadInt(c, "width", tex->width);
      ReadInt(c, "height", tex->height);
      ReadNumbers(c, "rgb1", 3, tex->rgb1);
      ReadNumbers(c, "rgb2", 3, tex->rgb2);
      ReadNumbers(c, "markrgb", 3, tex->markrgb);
      ReadNumbers(c, "random", 1, &tex->random);
      ReadKeyword(c, "builtin", tex->builtin, kxXBuiltinTable);
      ReadKeyword(c, "mark", tex->mark, kxXMarkTable);
      ReadIntPair(c, "gridsize", tex->gridsize);
      std::string layout;
      if (ReadString(c, "gridlayout", layout)) {
        constexpr std::size_t kMaxLayout = sizeof(tex->gridlayout) - 1;
        if (layout.size() > kMaxLayout) {
          throw kxXError(c, "gridlayout length cannot exceed 12 characters");
        }
        const long long cells = static_cast<long long>(tex->gridsize[0]) * tex->gridsize[1];
        if (static_cast<long long>(layout.size()) != cells) {
          throw kxXError(c, "gridlayout length must match gridsize");
        }
        std::snprintf(tex->gridlayout, sizeof(tex->gridlayout), "%s", layout.c_str());
      }
      const char* const cube[6] = {"fileright", "fileleft",  "fileup",
                                   "filedown",  "filefront", "fileback"};
      for (int k = 0; k < 6; k++) {
        ReadString(c, cube[k], tex->cubefiles[k]);
      }
      setPos(tex, c);
    } else if (kind == "hfield") {
      kxCHField* hf = model->AddHField();
      ReadString(c, "name", hf->name);
      ReadString(c, "file", hf->file);
      ReadInt(c, "nrow", hf->nrow);
      ReadInt(c, "ncol", hf->ncol);
      ReadNumbers(c, "size", 4, hf->size, true);
      if (hf->file.empty() && hf->nrow > 0 && hf->ncol > 0) {
        // Zero elevations, to be filled through the compiled model. The
        // compiler's cap on samples applies here too, before allocating.
        const long long n = static_cast<long long>(hf->nrow) * hf->ncol;
        if (n > kxHFIELD_MAXDATA) {
          throw kxXError(c, "hfield nrow x ncol is too large");
        }
        hf->data.assign(static_cast<std::size_t>(n), 0.0f);
      }
      setPos(hf, c);
    } else if (kind == "mesh") {
      kxCMesh* mesh = model->AddMesh(ClassOf(c, model->defaults[0]));
      OneMesh(c, mesh);
    } else if (kind == "material") {
      kxCMaterial* mat = model->AddMaterial(ClassOf(c, model->defaults[0]));
      OneMaterial(c, mat);
    }
  }
}

//---------------------------------- bodies -------------------------------------

void kxXReader::Body(const TiXmlElement* s, kxCBody* body) {
  const bool world = body == model->GetWorld();
  if (world && s->FirstAttribute()) {
    throw kxXError(s, "World body cannot have attributes");
  }
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const std::string kind = c->Value();
    if (kind == "inertial") {
      if (world) {
        throw kxXError(c, "World body cannot have inertia");
      }
      ReadNumbers(c, "pos", 3, body->ipos, true);
      ReadNumbers(c, "quat", 4, body->iquat);
      ReadNumbers(c, "mass", 1, &body->mass, true);
      ReadNumbers(c, "diaginertia", 3, body->inertia);
      ReadOrientation(c, body->ialt);
    } else if (kind == "joint") {
      if (world) {
        throw kxXError(c, "World body cannot have joints");
      }
      OneJoint(c, body->AddJoint(ClassOf(c, body->def)));
    } else if (kind == "geom") {
      kxCGeom* geom = body->AddGeom(ClassOf(c, body->def));
      OneGeom(c, geom);
      if (model->discardvisual && geom->contype == 0 && geom->conaffinity == 0) {
        body->geoms.pop_back();
        delete geom;
      }
    } else if (kind == "site") {
      OneSite(c, body->AddSite(ClassOf(c, body->def)));
    } else if (kind == "camera") {
      OneCamera(c, body->AddCamera(ClassOf(c, body->def)));
    } else if (kind == "light") {
      OneLight(c, body->AddLight(ClassOf(c, body->def)));
    } else if (kind == "body") {
      kxCDefault* def = nullptr;
      std::string childclass;
      if (ReadString(c, "childclass", childclass)) {
        def = model->FindDefault(childclass);
        if (!def) {
          throw kxXError(c, "unknown default childclass");
        }
      }
      kxCBody* child = body->AddBody(def);
      ReadString(c, "name", child->name);
      ReadString(c, "childclass", child->classname);
      ReadNumbers(c, "pos", 3, child->pos);
      ReadNumbers(c, "quat", 4, child->quat);
      ReadBool(c, "mocap", child->mocap);
      ReadOrientation(c, child->alt);
      ReadUserData(c, child->userdata);
      setPos(child, c);
      Body(c, child);
    } else {
      throw kxXError(c, "unrecognized model element '%s'", kind.c_str());
    }
  }
}

//---------------------------------- element readers ----------------------------

void kxXReader::OneMesh(const TiXmlElement* e, kxCMesh* mesh) {
  ReadString(e, "name", mesh->name);
  ReadString(e, "class", mesh->classname);
  ReadString(e, "file", mesh->file);
  ReadNumbers(e, "scale", 3, mesh->scale);
  setPos(mesh, e);
}

void kxXReader::OneMaterial(const TiXmlElement* e, kxCMaterial* mat) {
  ReadString(e, "name", mat->name);
  ReadString(e, "class", mat->classname);
  ReadString(e, "texture", mat->texture);
  ReadBool(e, "texuniform", mat->texuniform);
  ReadFloats(e, "texrepeat", 2, mat->texrepeat);
  ReadFloats(e, "emission", 1, &mat->emission);
  ReadFloats(e, "specular", 1, &mat->specular);
  ReadFloats(e, "shininess", 1, &mat->shininess);
  ReadFloats(e, "reflectance", 1, &mat->reflectance);
  ReadFloats(e, "rgba", 4, mat->rgba);
  setPos(mat, e);
}

void kxXReader::OneJoint(const TiXmlElement* e, kxCJoint* j) {
  ReadString(e, "name", j->name);
  ReadString(e, "class", j->classname);
  ReadKeyword(e, "type", j->type, kxXJointTypeTable);
  ReadBool(e, "limited", j->limited);
  ReadBool(e, "frictional", j->frictional);
  ReadNumbers(e, "solreflimit", 2, j->solreflimit, false, false);
  ReadNumbers(e, "solimplimit", 3, j->solimplimit, false, false);
  ReadNumbers(e, "solreffriction", 2, j->solreffriction, false, false);
  ReadNumbers(e, "solimpfriction", 3, j->solimpfriction, false, false);
  ReadNumbers(e, "pos", 3, j->pos);
  ReadNumbers(e, "axis", 3, j->axis);
  ReadNumbers(e, "springdamper", 2, j->springdamper);
  ReadNumbers(e, "range", 2, j->range);
  ReadNumbers(e, "stiffness", 1, &j->stiffness);
  ReadNumbers(e, "margin", 1, &j->margin);
  ReadNumbers(e, "ref", 1, &j->ref);
  ReadNumbers(e, "springref", 1, &j->springref);
  ReadNumbers(e, "armature", 1, &j->armature);
  ReadNumbers(e, "damping", 1, &j->damping);
  ReadNumbers(e, "frictionloss", 1, &j->frictionloss);
  ReadUserData(e, j->userdata);
  setPos(j, e);
}

void kxXReader::OneGeom(const TiXmlElement* e, kxCGeom* g) {
  ReadString(e, "name", g->name);
  ReadString(e, "class", g->classname);
  ReadString(e, "hfield", g->hfield);
  ReadString(e, "mesh", g->mesh);
  ReadString(e, "material", g->material);
  ReadKeyword(e, "type", g->type, kxXGeomTypeTable);
  ReadNumbers(e, "size", 3, g->size, false, false);
  ReadInt(e, "contype", g->contype);
  ReadInt(e, "conaffinity", g->conaffinity);
  ReadInt(e, "condim", g->condim);
  ReadInt(e, "group", g->group);
  ReadNumbers(e, "friction", 3, g->friction, false, false);
  ReadNumbers(e, "solmix", 1, &g->solmix);
  ReadNumbers(e, "margin", 1, &g->margin);
  ReadNumbers(e, "gap", 1, &g->gap);
  ReadNumbers(e, "fitscale", 1, &g->fitscale);
  ReadNumbers(e, "mass", 1, &g->mass);
  ReadNumbers(e, "density", 1, &g->density);
  ReadNumbers(e, "solref", 2, g->solref, false, false);
  ReadNumbers(e, "solimp", 3, g->solimp, false, false);
  ReadFloats(e, "rgba", 4, g->rgba);
  ReadUserData(e, g->userdata);
  ReadNumbers(e, "fromto", 6, g->fromto);
  ReadOrientation(e, g->alt);
  ReadNumbers(e, "pos", 3, g->pos);
  ReadNumbers(e, "quat", 4, g->quat);
  setPos(g, e);
}

void kxXReader::OneSite(const TiXmlElement* e, kxCSite* s) {
  ReadString(e, "name", s->name);
  ReadString(e, "class", s->classname);
  ReadString(e, "material", s->material);
  ReadKeyword(e, "type", s->type, kxXGeomTypeTable);
  ReadNumbers(e, "size", 3, s->size, false, false);
  ReadInt(e, "group", s->group);
  ReadNumbers(e, "pos", 3, s->pos);
  ReadNumbers(e, "quat", 4, s->quat);
  ReadFloats(e, "rgba", 4, s->rgba);
  ReadOrientation(e, s->alt);
  ReadUserData(e, s->userdata);
  setPos(s, e);
}

void kxXReader::OneCamera(const TiXmlElement* e, kxCCamera* cam) {
  ReadString(e, "name", cam->name);
  ReadString(e, "class", cam->classname);
  ReadString(e, "target", cam->target);
  ReadKeyword(e, "mode", cam->mode, kxXCamLightTable);
  ReadNumbers(e, "pos", 3, cam->pos);
  ReadNumbers(e, "quat", 4, cam->quat);
  ReadOrientation(e, cam->alt);
  ReadNumbers(e, "fovy", 1, &cam->fovy);
  ReadNumbers(e, "ipd", 1, &cam->ipd);
  setPos(cam, e);
}

void kxXReader::OneLight(const TiXmlElement* e, kxCLight* l) {
  ReadString(e, "name", l->name);
  ReadString(e, "class", l->classname);
  ReadString(e, "target", l->target);
  ReadKeyword(e, "mode", l->mode, kxXCamLightTable);
  ReadBool(e, "directional", l->directional);
  ReadBool(e, "castshadow", l->castshadow);
  ReadBool(e, "active", l->active);
  ReadNumbers(e, "pos", 3, l->pos);
  ReadNumbers(e, "dir", 3, l->dir);
  ReadFloats(e, "attenuation", 3, l->attenuation);
  ReadFloats(e, "cutoff", 1, &l->cutoff);
  ReadFloats(e, "exponent", 1, &l->exponent);
  ReadFloats(e, "ambient", 3, l->ambient);
  ReadFloats(e, "diffuse", 3, l->diffuse);
  ReadFloats(e, "specular", 3, l->specular);
  setPos(l, e);
}

void kxXReader::OnePair(const TiXmlElement* e, kxCPair* p) {
  if (!indefaults) {
    ReadString(e, "class", p->classname);
    ReadString(e, "geom1", p->geom1, true);
    ReadString(e, "geom2", p->geom2, true);
  }
  ReadInt(e, "condim", p->condim);
  ReadNumbers(e, "solref", 2, p->solref, false, false);
  ReadNumbers(e, "solimp", 3, p->solimp, false, false);
  ReadNumbers(e, "margin", 1, &p->margin);
  ReadNumbers(e, "gap", 1, &p->gap);
  ReadNumbers(e, "friction", 5, p->friction, false, false);
  setPos(p, e);
}

void kxXReader::OneEquality(const TiXmlElement* e, kxCEquality* eq) {
  // A class prototype is named "equality" and has no type of its own.
  if (!indefaults) {
    const int type = kxXKeywordValue(kxXEqualityTable, e->Value());
    if (type < 0) {
      throw kxXError(e, "unrecognized equality constraint type");
    }
    eq->type = type;
    ReadString(e, "name", eq->name);
    ReadString(e, "class", eq->classname);
    switch (type) {
      case kxEQ_CONNECT:
        ReadString(e, "body1", eq->name1, true);
        ReadString(e, "body2", eq->name2);
        ReadNumbers(e, "anchor", 3, eq->data, true);
        break;
      case kxEQ_WELD:
        ReadString(e, "body1", eq->name1, true);
        ReadString(e, "body2", eq->name2);
        break;
      case kxEQ_JOINT:
        ReadString(e, "joint1", eq->name1, true);
        ReadString(e, "joint2", eq->name2);
        ReadNumbers(e, "polycoef", 5, eq->data);
        break;
      case kxEQ_TENDON:
        ReadString(e, "tendon1", eq->name1, true);
        ReadString(e, "tendon2", eq->name2);
        ReadNumbers(e, "polycoef", 5, eq->data);
        break;
      default:  // distance
        ReadString(e, "geom1", eq->name1, true);
        ReadString(e, "geom2", eq->name2, true);
        ReadNumbers(e, "distance", 1, eq->data);
        break;
    }
  }
  ReadBool(e, "active", eq->active);
  ReadNumbers(e, "solref", 2, eq->solref, false, false);
  ReadNumbers(e, "solimp", 3, eq->solimp, false, false);
  setPos(eq, e);
}

void kxXReader::OneTendon(const TiXmlElement* e, kxCTendon* t) {
  ReadString(e, "name", t->name);
  ReadString(e, "class", t->classname);
  ReadString(e, "material", t->material);
  ReadBool(e, "limited", t->limited);
  ReadBool(e, "frictional", t->frictional);
  ReadNumbers(e, "width", 1, &t->width);
  ReadNumbers(e, "solreflimit", 2, t->solreflimit, false, false);
  ReadNumbers(e, "solreffriction", 2, t->solreffriction, false, false);
  ReadNumbers(e, "solimplimit", 3, t->solimplimit, false, false);
  ReadNumbers(e, "solimpfriction", 3, t->solimpfriction, false, false);
  ReadNumbers(e, "range", 2, t->range);
  ReadNumbers(e, "margin", 1, &t->margin);
  ReadNumbers(e, "stiffness", 1, &t->stiffness);
  ReadNumbers(e, "damping", 1, &t->damping);
  ReadNumbers(e, "frictionloss", 1, &t->frictionloss);
  ReadFloats(e, "rgba", 4, t->rgba);
  ReadUserData(e, t->userdata);
  setPos(t, e);
}

void kxXReader::OneActuator(const TiXmlElement* e, kxCActuator* a) {
  ReadString(e, "name", a->name);
  ReadString(e, "class", a->classname);
  ReadBool(e, "ctrllimited", a->ctrllimited);
  ReadBool(e, "forcelimited", a->forcelimited);
  ReadNumbers(e, "ctrlrange", 2, a->ctrlrange);
  ReadNumbers(e, "forcerange", 2, a->forcerange);
  ReadNumbers(e, "gear", 6, a->gear, false, false);

  struct Target {
    const char* attribute;
    int trntype;
  };
  const Target targets[] = {{"joint", kxTRN_JOINT},
                            {"jointinparent", kxTRN_JOINTINPARENT},
                            {"tendon", kxTRN_TENDON},
                            {"cranksite", kxTRN_SLIDERCRANK},
                            {"site", kxTRN_SITE}};
  int found = 0;
  for (const Target& t : targets) {
    if (ReadString(e, t.attribute, a->target)) {
      a->trntype = t.trntype;
      found++;
    }
  }
  if (found > 1) {
    throw kxXError(e, "actuator can have at most one of transmission target");
  }
  const bool crank = ReadNumbers(e, "cranklength", 1, &a->cranklength) > 0;
  const bool slider = ReadString(e, "slidersite", a->slidersite);
  if ((crank || slider) && a->trntype != kxTRN_SLIDERCRANK && a->trntype != kxCTRN_UNDEFINED) {
    throw kxXError(e, "cranklength and slidersite can only be used in slidercrank transmission");
  }

  const std::string kind = e->Value();
  if (kind == "general") {
    ReadKeyword(e, "dyntype", a->dyntype, kxXDynTable);
    ReadKeyword(e, "gaintype", a->gaintype, kxXGainTable);
    ReadKeyword(e, "biastype", a->biastype, kxXBiasTable);
    ReadNumbers(e, "dynprm", 3, a->dynprm, false, false);
    ReadNumbers(e, "gainprm", 3, a->gainprm, false, false);
    ReadNumbers(e, "biasprm", 3, a->biasprm, false, false);
  } else if (kind == "motor") {
    a->gainprm[0] = 1;
    a->dyntype = kxDYN_NONE;
    a->gaintype = kxGAIN_FIXED;
    a->biastype = kxBIAS_NONE;
  } else if (kind == "position" || kind == "velocity") {
    const bool position = kind == "position";
    a->biasprm[0] = a->biasprm[1] = a->biasprm[2] = 0;
    ReadNumbers(e, position ? "kp" : "kv", 1, a->gainprm);
    a->biasprm[position ? 1 : 2] = -a->gainprm[0];
    a->dyntype = kxDYN_NONE;
    a->gaintype = kxGAIN_FIXED;
    a->biastype = kxBIAS_AFFINE;
  } else if (kind == "cylinder") {
    ReadNumbers(e, "timeconst", 1, a->dynprm);
    ReadNumbers(e, "bias", 3, a->biasprm);
    ReadNumbers(e, "area", 1, a->gainprm);
    kxNum diameter = 0;
    if (ReadNumbers(e, "diameter", 1, &diameter) > 0) {
      a->gainprm[0] = kPiOver4 * diameter * diameter;
    }
    a->dyntype = kxDYN_FILTER;
    a->gaintype = kxGAIN_FIXED;
    a->biastype = kxBIAS_AFFINE;
  } else {
    throw kxXError(e, "unrecognized actuator type: %s", kind.c_str());
  }
  ReadUserData(e, a->userdata);
  setPos(a, e);
}

//---------------------------------- top-level lists ----------------------------

void kxXReader::Contact(const TiXmlElement* s) {
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (std::strcmp(c->Value(), "pair") == 0) {
      OnePair(c, model->AddPair(ClassOf(c, model->defaults[0])));
    } else {
      kxCExclude* ex = model->AddExclude();
      ReadString(c, "body1", ex->body1, true);
      ReadString(c, "body2", ex->body2, true);
      setPos(ex, c);
    }
  }
}

void kxXReader::Equality(const TiXmlElement* s) {
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    OneEquality(c, model->AddEquality(ClassOf(c, model->defaults[0])));
  }
}

void kxXReader::Tendon(const TiXmlElement* s) {
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    kxCTendon* t = model->AddTendon(ClassOf(c, model->defaults[0]));
    OneTendon(c, t);
    for (const TiXmlElement* w = c->FirstChildElement(); w; w = w->NextSiblingElement()) {
      const std::string kind = w->Value();
      std::string name;
      if (kind == "site") {
        ReadString(w, "site", name, true);
        t->WrapSite(name, w->Row(), w->Column());
      } else if (kind == "geom") {
        std::string side;
        ReadString(w, "geom", name, true);
        ReadString(w, "sidesite", side);
        t->WrapGeom(name, side, w->Row(), w->Column());
      } else if (kind == "pulley") {
        kxNum divisor = 0;
        ReadNumbers(w, "divisor", 1, &divisor, true);
        t->WrapPulley(divisor, w->Row(), w->Column());
      } else if (kind == "joint") {
        kxNum coef = 0;
        ReadString(w, "joint", name, true);
        ReadNumbers(w, "coef", 1, &coef, true);
        t->WrapJoint(name, coef, w->Row(), w->Column());
      } else {
        throw kxXError(w, "unknown wrap type");
      }
    }
  }
}

void kxXReader::Actuator(const TiXmlElement* s) {
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    OneActuator(c, model->AddActuator(ClassOf(c, model->defaults[0])));
  }
}

void kxXReader::Sensor(const TiXmlElement* s) {
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    kxCSensor* sen = model->AddSensor();
    ReadString(c, "name", sen->name);
    ReadNumbers(c, "noise", 1, &sen->noise);
    ReadUserData(c, sen->userdata);

    const int type = kxXSensorType(c->Value());
    if (type < 0) {
      throw kxXError(c, "unrecognized model element '%s'", c->Value());
    }
    sen->type = type;
    std::string objtype;
    switch (type) {
      case kxSENS_TOUCH:
      case kxSENS_ACCELEROMETER:
      case kxSENS_VELOCIMETER:
      case kxSENS_GYRO:
      case kxSENS_FORCE:
      case kxSENS_TORQUE:
      case kxSENS_MAGNETOMETER:
        sen->objtype = kxOBJ_SITE;
        ReadString(c, "site", sen->objname, true);
        break;
      case kxSENS_JOINTPOS:
      case kxSENS_JOINTVEL:
      case kxSENS_BALLQUAT:
      case kxSENS_BALLANGVEL:
        sen->objtype = kxOBJ_JOINT;
        ReadString(c, "joint", sen->objname, true);
        break;
      case kxSENS_TENDONPOS:
      case kxSENS_TENDONVEL:
        sen->objtype = kxOBJ_TENDON;
        ReadString(c, "tendon", sen->objname, true);
        break;
      case kxSENS_ACTUATORPOS:
      case kxSENS_ACTUATORVEL:
      case kxSENS_ACTUATORFRC:
        sen->objtype = kxOBJ_ACTUATOR;
        ReadString(c, "actuator", sen->objname, true);
        break;
      case kxSENS_SUBTREECOM:
      case kxSENS_SUBTREELINVEL:
      case kxSENS_SUBTREEANGMOM:
        sen->objtype = kxOBJ_BODY;
        ReadString(c, "body", sen->objname, true);
        break;
      default:  // frame sensors and the user sensor
        ReadString(c, "objtype", objtype, true);
        sen->objtype = kxu_str2Type(objtype.c_str());
        ReadString(c, "objname", sen->objname, true);
        if (type == kxSENS_USER) {
          ReadInt(c, "dim", sen->dim, true);
          ReadKeyword(c, "needstage", sen->needstage, kxXStageTable, true);
          ReadKeyword(c, "datatype", sen->datatype, kxXDataTypeTable, true);
        }
        break;
    }
  }
}

void kxXReader::Keyframe(const TiXmlElement* s) {
  std::vector<kxNum> buffer;
  for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
    kxCKey* key = model->AddKey();
    ReadNumbers(c, "time", 1, &key->time);
    struct Vec {
      const char* name;
      std::vector<kxNum>* dst;
    };
    for (const Vec& v : {Vec{"qpos", &key->qpos}, Vec{"qvel", &key->qvel}, Vec{"act", &key->act}}) {
      buffer.assign(kMaxKeyValues, 0);
      const int n = ReadNumbers(c, v.name, kMaxKeyValues, buffer.data(), false, false);
      if (n > 0) {
        v.dst->assign(buffer.begin(), buffer.begin() + n);
      }
    }
  }
}
