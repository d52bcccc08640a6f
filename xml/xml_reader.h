// The model file reader: validates a parsed document against the schema and
// fills a kxCModel, creating every element from its default class so that
// only the attributes present in the file overwrite it.
#ifndef KIVARO_XML_XML_READER_H_
#define KIVARO_XML_XML_READER_H_

#include "xml/xml_base.h"

class kxXReader : public kxXBase {
 public:
  explicit kxXReader(kxCModel* m);  // throws kxXError when the schema fails
  void ParseRoot(pugi::xml_node root) override;

  // Sections shared with the URDF reader.
  static void Compiler(pugi::xml_node section, kxCModel* m);
  static void Option(pugi::xml_node section, kxOption* opt);
  static void Size(pugi::xml_node section, kxCModel* m);

 private:
  void Visual(pugi::xml_node section);
  void Statistic(pugi::xml_node section);
  void Default(pugi::xml_node section, int parentid);
  void Custom(pugi::xml_node section);
  void Asset(pugi::xml_node section);
  void Body(pugi::xml_node section, kxCBody* body);
  void Contact(pugi::xml_node section);
  void Equality(pugi::xml_node section);
  void Tendon(pugi::xml_node section);
  void Actuator(pugi::xml_node section);
  void Sensor(pugi::xml_node section);
  void Keyframe(pugi::xml_node section);

  // Element readers, for concrete elements and class prototypes alike.
  void OnePair(pugi::xml_node elem, kxCPair* pair);
  void OneEquality(pugi::xml_node elem, kxCEquality* eq);
  void OneActuator(pugi::xml_node elem, kxCActuator* act);

  // Class named by the element's class attribute, else fallback.
  kxCDefault* ClassOf(pugi::xml_node elem, kxCDefault* fallback);

  kxXSchema schema;
  bool indefaults = false;
};

#endif  // KIVARO_XML_XML_READER_H_
