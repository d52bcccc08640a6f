// Reading model files against their size: the text of a generated tree of
// named bodies (each with a hinge, a sphere geom and a site, parent of body i
// is body i / 4), parsed, checked against the schema and read into a user
// model by kxXReadText. Compilation is not part of it.
//
// Counters: bodies, and bytes of text per second. The fitted complexity
// should stay near O(N): the parser, the walk that records positions and
// the reader each visit an element a bounded number of times.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "compiler/user_model.h"
#include "xml/xml_load.h"

namespace {

std::string makeTreeText(int nbody) {
  std::vector<std::vector<int>> children(static_cast<std::size_t>(nbody) + 1);
  for (int i = 1; i <= nbody; i++) {
    children[static_cast<std::size_t>(i / 4)].push_back(i);
  }
  std::string text =
      "<kivaro model=\"tree\">\n<size nstack=\"1000000\" njmax=\"10\"/>\n<worldbody>\n";
  // Depth first without recursion: a stack of (body, next child index).
  std::vector<std::pair<int, std::size_t>> stack = {{0, 0}};
  while (!stack.empty()) {
    auto& [body, next] = stack.back();
    const std::vector<int>& kids = children[static_cast<std::size_t>(body)];
    if (next == kids.size()) {
      if (body) {
        text += "</body>\n";
      }
      stack.pop_back();
      continue;
    }
    const std::string id = std::to_string(kids[next++]);
    text += "<body name=\"body" + id + "\" pos=\"0.1 0 0\">\n  <joint name=\"hinge" + id +
            "\"/>\n  <geom name=\"geom" + id + "\" size=\"0.05\"/>\n  <site name=\"site" + id +
            "\" size=\"0.01\"/>\n";
    stack.push_back({kids[next - 1], 0});
  }
  return text + "</worldbody>\n</kivaro>\n";
}

void BM_ReadModelFile(benchmark::State& state) {
  const int nbody = static_cast<int>(state.range(0));
  const std::string text = makeTreeText(nbody);
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<kxCModel> model(kxXReadText(text, "", error));
    if (!model) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["bodies"] = nbody;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(nbody);
}
BENCHMARK(BM_ReadModelFile)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
