// Error and warning handlers of the calling thread. When set they take
// precedence over kxu_user_error and kxu_user_warning, so that the model
// compiler can catch engine errors of its own thread while simulations on
// other threads keep the process-wide handlers.
#ifndef KIVARO_ENGINE_ERRORS_INTERNAL_H_
#define KIVARO_ENGINE_ERRORS_INTERNAL_H_

struct kxThreadHandlers {
  void (*error)(const char* msg) = nullptr;    // may return or throw
  void (*warning)(const char* msg) = nullptr;  // receives the full warning text
};

// Install handlers for the calling thread; returns the previous ones.
kxThreadHandlers kx_setThreadHandlers(kxThreadHandlers handlers);

// Errors reported on the calling thread so far (kxu_error and its
// formatting forms), whatever the handler did with them.
unsigned kx_errorCount();

#endif  // KIVARO_ENGINE_ERRORS_INTERNAL_H_
