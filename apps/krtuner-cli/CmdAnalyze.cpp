#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runAnalyze(int, char**) {
    std::fprintf(stderr, "krtuner-cli analyze: not available in this build yet\n");
    return 69;
}

}  // namespace cli
