// Nearest names by edit distance, for "did you mean" in load messages.
#include "compiler/nearest_name.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "compiler/compiler_internal.h"

namespace {

char fold(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Names in messages are short; a longer text is not a misspelt name.
constexpr std::size_t kMaxCompared = 64;

}  // namespace

// Optimal string alignment distance: d[i][j] for the prefixes a[0, i) and
// b[0, j) is the least of d[i-1][j] + 1, d[i][j-1] + 1,
// d[i-1][j-1] + (a[i-1] != b[j-1]) and, when the last two characters are
// swapped, d[i-2][j-2] + 1. Three rows suffice.
int kxEditDistance(const std::string& a, const std::string& b) {
  const std::size_t n = b.size();
  std::vector<int> prev2(n + 1), prev(n + 1), row(n + 1);
  for (std::size_t j = 0; j <= n; j++) {
    prev[j] = static_cast<int>(j);
  }
  for (std::size_t i = 1; i <= a.size(); i++) {
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= n; j++) {
      const char ai = fold(a[i - 1]), bj = fold(b[j - 1]);
      int d = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (ai == bj ? 0 : 1)});
      if (i > 1 && j > 1 && ai == fold(b[j - 2]) && fold(a[i - 2]) == bj) {
        d = std::min(d, prev2[j - 2] + 1);
      }
      row[j] = d;
    }
    std::swap(prev2, prev);
    std::swap(prev, row);
  }
  return prev[n];
}

void kxNearestName::Offer(const std::string& candidate) {
  if (name_.empty() || candidate.empty() || candidate == name_ || name_.size() > kMaxCompared ||
      candidate.size() > kMaxCompared) {
    return;
  }
  const int longer = static_cast<int>(std::max(name_.size(), candidate.size()));
  const int shorter = static_cast<int>(std::min(name_.size(), candidate.size()));
  const int limit = std::min({3, (longer + 3) / 4, shorter - 1});
  const int d = kxEditDistance(name_, candidate);
  if (d <= limit && (best_.empty() || d < distance_)) {
    best_ = candidate;
    distance_ = d;
  }
}

std::string kxNearestName::Hint() const {
  return best_.empty() ? std::string() : "Did you mean '" + best_ + "'?";
}

std::string kxCNearestObject(kxCModel* model, int type, const std::string& name) {
  kxNearestName nearest(name);
  const int lookup = type == kxOBJ_XBODY ? kxOBJ_BODY : type;
  const int n = model->NumObjects(lookup);
  for (int i = 0; i < n; i++) {
    if (const kxCBase* obj = model->GetObject(lookup, i)) {
      nearest.Offer(obj->name);
    }
  }
  return nearest.Hint();
}

void kxCThrowUnknownName(const kxCBase* obj, int type, const std::string& name, const char* msg,
                         const char* str, int pos1, int pos2) {
  std::string text = msg;
  const std::string hint = obj && obj->model ? kxCNearestObject(obj->model, type, name) : "";
  if (!hint.empty()) {
    // The hint quotes a name from the file: a '%' in it is text, not a format.
    text += '\n';
    for (char c : hint) {
      text += c;
      if (c == '%') {
        text += '%';
      }
    }
  }
  kxCThrow(obj, text.c_str(), str, pos1, pos2);
}
