// The process-wide lock that keeps loading, saving and printing of model
// files (and the compilations they run) apart.
#ifndef KIVARO_XML_XML_LOCK_H_
#define KIVARO_XML_XML_LOCK_H_

#include <mutex>

std::mutex& kxXLock();

#endif  // KIVARO_XML_XML_LOCK_H_
