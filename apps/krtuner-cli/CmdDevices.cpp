#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runDevices(int, char**) {
    std::fprintf(stderr, "krtuner-cli devices: not available in this build yet\n");
    return 69;
}

}  // namespace cli
