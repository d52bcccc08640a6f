// Objects of a model by kxObjType: how many there are and where their names
// start. Shared by name lookup, model validation and, later, sensors and
// tuples.
#ifndef KIVARO_ENGINE_OBJECT_TYPES_H_
#define KIVARO_ENGINE_OBJECT_TYPES_H_

#include "kivaro.h"

// Number of objects of a kxObjType in m; -1 for kxOBJ_UNKNOWN and values
// outside the enumeration. Bodies count for both kxOBJ_BODY and kxOBJ_XBODY.
int kx_objectCount(const kxModel* m, int type);

// The name_*adr array of a kxObjType; null for types without names
// (kxOBJ_DOF, kxOBJ_PAIR, kxOBJ_EXCLUDE) and values outside the enumeration.
const int* kx_nameAddresses(const kxModel* m, int type);

#endif  // KIVARO_ENGINE_OBJECT_TYPES_H_
