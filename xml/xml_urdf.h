// The URDF reader: a robot description (root robot) into a user model.
// Links become bodies, joints one or three model joints, inertial blocks
// body inertias, visual and collision blocks geoms. Frames are local and
// angles radians; an optional kivaro child carries compiler, option and
// size sections read as in model files.
#ifndef KIVARO_XML_XML_URDF_H_
#define KIVARO_XML_XML_URDF_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "xml/xml_base.h"

class kxXURDF : public kxXBase {
 public:
  explicit kxXURDF(kxCModel* m) : kxXBase(m) {}
  void ParseRoot(pugi::xml_node robot) override;  // throws kxXError

 private:
  void CollectMaterials(pugi::xml_node robot);
  void CollectLinks(pugi::xml_node robot);
  void BuildTree(pugi::xml_node robot);
  void CreateSubtree(int link);
  void Link(pugi::xml_node link);
  void Geom(pugi::xml_node elem, kxCBody* body, bool collision, const float rgba[4]);
  void Joint(pugi::xml_node joint);
  kxCBody* FindBody(const std::string& name) const;
  int FindLink(const std::string& name) const;

  std::vector<std::string> linkname;
  std::vector<int> linkparent;
  std::vector<std::vector<int>> linkchildren;
  std::unordered_map<std::string, int> linkindex;
  std::vector<std::string> matname;
  std::vector<std::vector<float>> matrgba;
  std::unordered_map<std::string, kxCBody*> bodyof;  // link name to its body
};

#endif  // KIVARO_XML_XML_URDF_H_
