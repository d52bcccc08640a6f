// Process-wide handler and hook pointers, all null when the library loads.
#include "kivaro.h"

// Defines the storage behind the header's extern pointers, in two groups cleared separately:
// library handlers and physics hooks.
void (*kxu_user_error)(const char*) = nullptr;
void (*kxu_user_warning)(const char*) = nullptr;
void* (*kxu_user_malloc)(size_t) = nullptr;
void (*kxu_user_free)(void*) = nullptr;

kxfGeneric kxcb_control = nullptr;
kxfGeneric kxcb_passive = nullptr;
kxfAct kxcb_act_dyn = nullptr;
kxfAct kxcb_act_gain = nullptr;
kxfAct kxcb_act_bias = nullptr;
kxfSensor kxcb_sensor = nullptr;
kxfSolImp kxcb_sol_imp = nullptr;
kxfSolRef kxcb_sol_ref = nullptr;
kxfTime kxcb_time = nullptr;

void kxu_clearHandlers(void) {
  kxu_user_error = nullptr;
  kxu_user_warning = nullptr;
  // Release blocks from a custom allocator first; afterwards kxu_user_free no longer receives
  // them.
  kxu_user_malloc = nullptr;
  kxu_user_free = nullptr;
}

// Leaves the kxu_user_ handlers installed. These are plain unsynchronised writes, so no thread may
// be stepping meanwhile.
void kx_resetCallbacks(void) {
  kxcb_control = nullptr;
  kxcb_passive = nullptr;
  kxcb_act_dyn = nullptr;
  kxcb_act_gain = nullptr;
  kxcb_act_bias = nullptr;
  kxcb_sensor = nullptr;
  kxcb_sol_imp = nullptr;
  kxcb_sol_ref = nullptr;
  kxcb_time = nullptr;
}
