// Draws the reference pictures that kit/tests/render_test.cpp compares
// against. Usage: kit_render_refs <folder> (see kit/tests/data/README.md).
#include <cstdio>
#include <string>

#include "kit/tests/kit_test_env.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  bool ok;
  {
    kittest::KitEnv env;
    ok = kittest::RenderReferences(dir + "/ref_mainwnd.png", dir + "/ref_message_box.png");
  }
  std::fprintf(ok ? stdout : stderr, ok ? "written to %s\n" : "drawing failed (%s)\n", dir.c_str());
  return ok ? 0 : 1;
}
