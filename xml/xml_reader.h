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
  KX_X_SECTIONS(KX_X_DECLARE_SECTION_)
  void Default(pugi::xml_node section, int parentid);
  void Body(pugi::xml_node section, kxCBody* body);

  // Element readers, for concrete elements and class prototypes alike.
  template <typename T>
  void One(pugi::xml_node elem, T* obj);  // the elements with a field table alone
  void One(pugi::xml_node elem, kxCPair* pair);
  void One(pugi::xml_node elem, kxCEquality* eq);
  void One(pugi::xml_node elem, kxCActuator* act);

  // Class named by the element's class attribute, else fallback.
  kxCDefault* ClassOf(pugi::xml_node elem, kxCDefault* fallback);

  kxXSchema schema;
  bool indefaults = false;
};

#endif  // KIVARO_XML_XML_READER_H_
