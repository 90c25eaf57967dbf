#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runFx(int, char**) {
    std::fprintf(stderr, "krtuner-cli fx: not available in this build yet\n");
    return 69;
}

}  // namespace cli
