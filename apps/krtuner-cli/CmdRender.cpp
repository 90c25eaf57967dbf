#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runRender(int, char**) {
    std::fprintf(stderr, "krtuner-cli render: not available in this build yet\n");
    return 69;
}

}  // namespace cli
