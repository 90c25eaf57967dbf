#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runPlay(int, char**) {
    std::fprintf(stderr, "krtuner-cli play: not available in this build yet\n");
    return 69;
}

}  // namespace cli
