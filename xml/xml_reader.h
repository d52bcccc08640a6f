// The model file reader: validates a parsed document against the schema and
// fills a kxCModel, creating every element from its default class so that
// only the attributes present in the file overwrite it.
#ifndef KIVARO_XML_XML_READER_H_
#define KIVARO_XML_XML_READER_H_

#include "xml/xml_base.h"

class kxXReader : public kxXBase {
 public:
  explicit kxXReader(kxCModel* m);  // throws kxXError when the schema fails
  void ParseRoot(const TiXmlElement* root) override;

  // Sections shared with the URDF reader.
  static void Compiler(const TiXmlElement* section, kxCModel* m);
  static void Option(const TiXmlElement* section, kxOption* opt);
  static void Size(const TiXmlElement* section, kxCModel* m);

 private:
  void Visual(const TiXmlElement* section);
  void Statistic(const TiXmlElement* section);
  void Default(const TiXmlElement* section, int parentid);
  void Custom(const TiXmlElement* section);
  void Asset(const TiXmlElement* section);
  void Body(const TiXmlElement* section, kxCBody* body);
  void Contact(const TiXmlElement* section);
  void Equality(const TiXmlElement* section);
  void Tendon(const TiXmlElement* section);
  void Actuator(const TiXmlElement* section);
  void Sensor(const TiXmlElement* section);
  void Keyframe(const TiXmlElement* section);

  // Element readers, for concrete elements and class prototypes alike.
  void OneMesh(const TiXmlElement* elem, kxCMesh* mesh);
  void OneMaterial(const TiXmlElement* elem, kxCMaterial* mat);
  void OneJoint(const TiXmlElement* elem, kxCJoint* joint);
  void OneGeom(const TiXmlElement* elem, kxCGeom* geom);
  void OneSite(const TiXmlElement* elem, kxCSite* site);
  void OneCamera(const TiXmlElement* elem, kxCCamera* camera);
  void OneLight(const TiXmlElement* elem, kxCLight* light);
  void OnePair(const TiXmlElement* elem, kxCPair* pair);
  void OneEquality(const TiXmlElement* elem, kxCEquality* eq);
  void OneTendon(const TiXmlElement* elem, kxCTendon* tendon);
  void OneActuator(const TiXmlElement* elem, kxCActuator* act);

  // Class named by the element's class attribute, else fallback.
  kxCDefault* ClassOf(const TiXmlElement* elem, kxCDefault* fallback);

  kxXSchema schema;
  bool indefaults = false;
};

#endif  // KIVARO_XML_XML_READER_H_
