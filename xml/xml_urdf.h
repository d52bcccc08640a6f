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
  void ParseRoot(const TiXmlElement* robot) override;  // throws kxXError

 private:
  void CollectMaterials(const TiXmlElement* robot);
  void CollectLinks(const TiXmlElement* robot);
  void BuildTree(const TiXmlElement* robot);
  void CreateSubtree(int link);
  void Link(const TiXmlElement* link);
  void Geom(const TiXmlElement* elem, kxCBody* body, bool collision, const float rgba[4]);
  void Joint(const TiXmlElement* joint);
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
