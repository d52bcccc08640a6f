// The model file writer: a compiled user model as a compact model file that
// the reader reads back into the same model. Frames are written compiled and
// parent-relative, inertial frames explicitly, actuators in general form;
// attributes equal to what the reader would obtain anyway are left out.
#ifndef KIVARO_XML_XML_WRITER_H_
#define KIVARO_XML_XML_WRITER_H_

#include <string>

#include "xml/xml_base.h"

class kxXWriter : public kxXBase {
 public:
  explicit kxXWriter(kxCModel* m) : kxXBase(m) {}

  void ParseRoot(const TiXmlElement*) override {}
  // Throws kxXError, also when the file cannot be written.
  void WriteFile(const char* filename) override;
  // The file's text: one element per line, four spaces of indent per level.
  std::string WriteString();

  // Number list: integral values (within 1e-12) as plain integers of any
  // magnitude, others with "%g".
  static std::string FormatNumbers(const double* values, int n);

 private:
  void Build(TiXmlDocument& doc);
  void Compiler(TiXmlElement* root);
  void Option(TiXmlElement* root);
  void Size(TiXmlElement* root);
  void Visual(TiXmlElement* root);
  void Statistic(TiXmlElement* root);
  void Default(TiXmlElement* parent, int id);
  void Custom(TiXmlElement* root);
  void Asset(TiXmlElement* root);
  void Body(TiXmlElement* elem, kxCBody* body);
  void Contact(TiXmlElement* root);
  void Equality(TiXmlElement* root);
  void Tendon(TiXmlElement* root);
  void Actuator(TiXmlElement* root);
  void Sensor(TiXmlElement* root);
  void Keyframe(TiXmlElement* root);

  void OneMesh(TiXmlElement* e, const kxCMesh* mesh, const kxCDefault* ref);
  void OneMaterial(TiXmlElement* e, const kxCMaterial* mat, const kxCDefault* ref);
  void OneJoint(TiXmlElement* e, const kxCJoint* joint, const kxCDefault* ref);
  void OneGeom(TiXmlElement* e, const kxCGeom* geom, const kxCDefault* ref);
  void OneSite(TiXmlElement* e, const kxCSite* site, const kxCDefault* ref);
  void OneCamera(TiXmlElement* e, const kxCCamera* camera, const kxCDefault* ref);
  void OneLight(TiXmlElement* e, const kxCLight* light, const kxCDefault* ref);
  void OnePair(TiXmlElement* e, const kxCPair* pair, const kxCDefault* ref);
  void OneEquality(TiXmlElement* e, const kxCEquality* eq, const kxCDefault* ref);
  void OneTendon(TiXmlElement* e, const kxCTendon* tendon, const kxCDefault* ref, bool fixed);
  void OneActuator(TiXmlElement* e, const kxCActuator* act, const kxCDefault* ref);

  bool indefaults = false;
  std::vector<bool> named_;  // per default class: some element names it
};

#endif  // KIVARO_XML_XML_WRITER_H_
