#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runInspect(int, char**) {
    std::fprintf(stderr, "krtuner-cli inspect: not available in this build yet\n");
    return 69;
}

}  // namespace cli
