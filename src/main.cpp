#include <curl/curl.h>

#include <string>
#include <vector>

#include "shell/startup.h"

int main(int argc, char** argv) {
    // libcurl's global set-up is not safe to race with other threads, and
    // the pollers and alert senders each make their own handles.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return tandrel::run_miner(std::vector<std::string>(argv, argv + argc));
}
