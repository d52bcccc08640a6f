// Parsing a model document safely and reading it into a user model: the
// internal steps on which the load and save entry points build.
#ifndef KIVARO_XML_XML_LOAD_H_
#define KIVARO_XML_XML_LOAD_H_

#include <pugixml.hpp>
#include <string>
#include <unordered_map>

#include "compiler/user_model.h"
#include "xml/xml_base.h"

// Deepest element nesting a model file may have. The validator and the
// readers of bodies and classes recurse once per level; the parser does not.
constexpr int kxXMAX_DEPTH = 1000;

// Throws kxXError at the first element nested deeper than maxdepth (root at
// level 1), walking the tree without recursion.
void kxXCheckTreeDepth(pugi::xml_node root, int maxdepth);

// The element after elem in document order within the subtree of top (the
// first child, else the next sibling of elem or of a parent below top),
// with depth changed by the change of level; empty at the end.
pugi::xml_node kxXNextInTree(pugi::xml_node elem, pugi::xml_node top, int& depth);

// A parsed document that knows the line and column of each of its elements,
// also of those copied in from another document. While it lives, the
// element positions in kxXError messages come from it. It is not copied
// (nor is its pugixml document): the thread's list of live documents holds
// its address.
class kxXDocument {
 public:
  kxXDocument();
  ~kxXDocument();

  // Parses text. False with error set to
  // "XML parse error at line %d, column %d:\n%s\n".
  bool Parse(const std::string& text, std::string& error);
  // The first element at the top level; empty when there is none.
  pugi::xml_node Root() const { return doc.document_element(); }
  // Inserts a copy of src (an element of another document) into parent
  // after the child after; the copies keep the positions src has there.
  pugi::xml_node InsertCopyAfter(pugi::xml_node parent, pugi::xml_node after, pugi::xml_node src);
  // Removes a child element and its subtree.
  void Remove(pugi::xml_node parent, pugi::xml_node child);

  // Names the included file the elements parsed next come from.
  void SetFile(const std::string& name) { file_ = std::make_shared<const std::string>(name); }

  // The position of an element of this document; false when it has none.
  bool Find(pugi::xml_node elem, kxXPos& pos) const;
  // The included file of an element of this document; false when it has
  // none (it is not an element of this document, or of the model file).
  bool FindFile(pugi::xml_node elem, std::shared_ptr<const std::string>& file) const;

  pugi::xml_document doc;

 private:
  std::unordered_map<const void*, kxXPos> positions_;
  // Only the elements of included files have one: most documents have none.
  std::unordered_map<const void*, std::shared_ptr<const std::string>> files_;
  std::shared_ptr<const std::string> file_;
};

// Parses and reads a model document (root kivaro) into a new user model,
// not yet compiled; modelfiledir is where its assets are looked up. Null
// with error set on any problem.
kxCModel* kxXReadText(const std::string& text, const std::string& modelfiledir, std::string& error);

#endif  // KIVARO_XML_XML_LOAD_H_
