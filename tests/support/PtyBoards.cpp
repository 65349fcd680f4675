// vxpty-boards N: N simulated VX7395 boards, each behind its own pseudo-terminal, for
// the programs' --tty PATH --no-reset-lines (and, under Wine, a COM port mapped to such a
// path). Prints one path per line, then serves until its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/PtyBoard.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  if (count < 1 || count > 64) {
    std::fprintf(stderr, "usage: vxpty-boards N (1 to 64)\n");
    return 2;
  }
  std::vector<std::unique_ptr<PtyBoard>> boards;
  for (int i = 0; i < count; ++i) {
    boards.push_back(std::make_unique<PtyBoard>(0x0011223344556600ull + static_cast<uint64_t>(i)));
    if (boards.back()->Path().empty()) {
      std::fprintf(stderr, "vxpty-boards: no pseudo-terminal\n");
      return 1;
    }
    std::printf("%s\n", boards.back()->Path().c_str());
  }
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
