#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runListen(int, char**) {
    std::fprintf(stderr, "krtuner-cli listen: not available in this build yet\n");
    return 69;
}

}  // namespace cli
