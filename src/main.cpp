#include <string>
#include <vector>

#include "shell/startup.h"

int main(int argc, char** argv) {
    return tandrel::run_miner(std::vector<std::string>(argv, argv + argc));
}
