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

  void ParseRoot(pugi::xml_node) override {}
  // Throws kxXError, also when the file cannot be written.
  void WriteFile(const char* filename) override;
  // The file's text: one element per line, four spaces of indent per level.
  std::string WriteString();

  // Number list: integral values (within 1e-12) as plain integers of any
  // magnitude, others with "%g".
  static std::string FormatNumbers(const double* values, int n);

 private:
  void Build(pugi::xml_document& doc);
  void Compiler(pugi::xml_node root);
  void Option(pugi::xml_node root);
  void Size(pugi::xml_node root);
  KX_X_SECTIONS(KX_X_DECLARE_SECTION_)
  void Default(pugi::xml_node parent, int id);
  void Body(pugi::xml_node elem, kxCBody* body);

  void One(pugi::xml_node e, const kxCMesh* mesh, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCMaterial* mat, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCJoint* joint, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCGeom* geom, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCSite* site, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCCamera* camera, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCLight* light, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCPair* pair, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCEquality* eq, const kxCDefault* ref);
  void One(pugi::xml_node e, const kxCTendon* tendon, const kxCDefault* ref, bool fixed = false);
  void One(pugi::xml_node e, const kxCActuator* act, const kxCDefault* ref);

  // User data: a class's whole, an element's where it differs from its class.
  void writeUser(pugi::xml_node e, const std::vector<kxNum>& v, const std::vector<kxNum>& ref);

  bool indefaults = false;
  std::vector<bool> named_;  // per default class: some element names it
};

#endif  // KIVARO_XML_XML_WRITER_H_
