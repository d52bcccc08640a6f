// LeakSanitizer reads its suppressions from this hook when the tests run
// under the sanitizers (and ignores it otherwise).
//
// assimp's ASCII STL reader leaks the parts it had built when it gives up on
// a malformed file, a few kilobytes each time; the mesh tests feed it such
// files on purpose. The leak is the library's own, so allocations made
// inside it are not reported.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libassimp.so\n";
}
