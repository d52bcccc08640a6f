// Stand-ins for the model constants and the step, built only while the
// engine has no forward dynamics (compiler/CMakeLists.txt adds this file
// when engine/forward.cpp is absent). Compile calls both as its last steps;
// with these the compiled model keeps zero constants and the test step does
// nothing, which is enough to build, read and write models.
#include "kivaro.h"

void kx_setConst(kxModel*, kxData*, int) {}

void kx_step(const kxModel*, kxData*) {}
