// Structural validation of a whole kxModel: the one place that knows which
// sizes, ids and addresses a sound model has. Used by the binary model
// reader on every model it reads, and meant for the compiler and
// anyone else who must know that a model can be simulated without reading
// or writing outside its arrays.
#ifndef KIVARO_ENGINE_MODEL_CHECK_H_
#define KIVARO_ENGINE_MODEL_CHECK_H_

#include "kivaro.h"

// Null when m is sound, else the first problem found, as
// "Invalid model: <field> <problem>", for example
// "Invalid model: jnt_qposadr out of range". The text lives in a
// thread-local buffer that the next call on the same thread overwrites.
//
// The model's array pointers must have been laid out from its sizes
// (kx_makeModel, kx_layoutModel); every other field may hold anything. The
// checks read only inside the arrays, allocate at most a few ints per degree
// of freedom and mocap body, and take time linear in the size of the model.
const char* kx_validateModel(const kxModel* m);

#endif  // KIVARO_ENGINE_MODEL_CHECK_H_
