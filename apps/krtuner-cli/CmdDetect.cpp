#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runDetect(int, char**) {
    std::fprintf(stderr, "krtuner-cli detect: not available in this build yet\n");
    return 69;
}

}  // namespace cli
