// Writes the program's icon file for the Windows programs' resources: vxprog-app-ico OUT.ico.
// Built and run on the build machine; its sources need nothing but the standard library,
// so that a cross build compiles them with the build machine's compiler.
#include <cstdio>
#include <vector>

#include "ui/paint/AppIconRaster.h"
#include "ui/paint/IcoFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vxprog-app-ico OUT.ico\n");
    return 2;
  }
  // The sizes that Explorer, the Start menu and the title bar ask for at 100 % to 200 %;
  // larger views scale the largest.
  std::vector<vxui::IcoPicture> pictures;
  for (int size : {16, 20, 24, 32, 40, 48, 64, 96, 128}) pictures.push_back({size, vxui::AppIconRgba(size)});
  const std::vector<std::uint8_t> bytes = vxui::EncodeIco(pictures);
  std::FILE* out = std::fopen(argv[1], "wb");
  const bool written =
      out != nullptr && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if ((out != nullptr && std::fclose(out) != 0) || !written) {
    std::fprintf(stderr, "vxprog-app-ico: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
