// The nearest valid name to a misspelt one, for "did you mean" in the
// messages of the model-file reader and the compiler.
#ifndef KIVARO_COMPILER_NEAREST_NAME_H_
#define KIVARO_COMPILER_NEAREST_NAME_H_

#include <string>

#include "compiler/user_model.h"

// Collects candidates one by one and keeps the one closest to name by edit
// distance (insertion, deletion, substitution and the swap of two
// neighbouring characters each cost one; letter case is ignored). A
// candidate counts as close when the distance is at most a quarter of the
// longer name, rounded up, never more than 3 and less than the shorter
// name's length: one typo in a short name, a few in a long one, never an
// unrelated word. Names differing in letter case alone are close. The first
// of equally close
// candidates wins, and the name itself is never suggested.
class kxNearestName {
 public:
  explicit kxNearestName(const std::string& name) : name_(name) {}

  void Offer(const std::string& candidate);
  // The closest candidate; empty when none is close.
  const std::string& Best() const { return best_; }
  // "Did you mean 'best'?" or empty.
  std::string Hint() const;

 private:
  std::string name_;
  std::string best_;
  int distance_ = 0;
};

// Edit distance between a and b as kxNearestName measures it.
int kxEditDistance(const std::string& a, const std::string& b);

// The "did you mean" line for a name that no object of the type has: the
// nearest name among the model's objects of that type, or empty.
std::string kxCNearestObject(kxCModel* model, int type, const std::string& name);

// Throws the compile error msg (see kxCError) about obj, with the line
// "Did you mean 'x'?" after its text when an object of the type has a name
// close to name.
[[noreturn]] void kxCThrowUnknownName(const kxCBase* obj, int type, const std::string& name,
                                      const char* msg, const char* str, int pos1 = 0, int pos2 = 0);

#endif  // KIVARO_COMPILER_NEAREST_NAME_H_
