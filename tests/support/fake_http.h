// The fake HTTP(S) server (tests/tools/fake_http.py) for the tests of the
// miner's HTTP clients: replies from a routes file the test writes, every
// request in a log the test reads, and a certificate made at test time for
// its https mode.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/miner_run.h"

namespace support {

// A self-signed certificate for 127.0.0.1 and localhost and its key, both
// PEM, made by the `openssl` command into `dir`.
struct TestCert {
    std::filesystem::path cert;
    std::filesystem::path key;
};

inline std::optional<TestCert> make_test_cert(const std::filesystem::path& dir) {
    TestCert out{dir / "cert.pem", dir / "key.pem"};
    ProgramRun run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=tandrel-test", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", out.key.string(), "-out", out.cert.string()},
                   dir / "openssl.out", 60);
    if (run.wait_exit(std::chrono::seconds(60)) != 0) return std::nullopt;
    return out;
}

class FakeHttp {
  public:
    // Starts the server with `routes` (the routes file's JSON) and the
    // fake_http.py `options` (e.g. {"--mode", "silent"}); `tls` serves https.
    FakeHttp(const std::filesystem::path& dir, const nlohmann::json& routes,
             const std::vector<std::string>& options = {},
             const std::optional<TestCert>& tls = std::nullopt, int max_seconds = 60)
        : tls_(tls.has_value()) {
        static std::atomic<int> counter{0};
        const std::string name = "fake_http-" + std::to_string(counter++);
        routes_ = dir / (name + ".routes.json");
        log_ = dir / (name + ".log");
        stdout_ = dir / (name + ".out");
        set_routes(routes);
        std::vector<std::string> args = {
            "python3",       std::string(TANDREL_TEST_TOOLS) + "/fake_http.py",
            "--routes",      routes_.string(),
            "--log",         log_.string(),
            "--max-seconds", std::to_string(max_seconds)};
        if (tls) {
            args.insert(args.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
        }
        args.insert(args.end(), options.begin(), options.end());
        run_.emplace(args, stdout_, max_seconds + 10);
        port_ = wait_for_port(stdout_);
    }

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" ("https://..." when serving TLS).
    std::string base() const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }

    // Replaces the replies; the server reads the file again for every request.
    void set_routes(const nlohmann::json& routes) const {
        std::filesystem::path tmp = routes_;
        tmp += ".tmp";
        std::ofstream(tmp, std::ios::trunc) << routes.dump();
        std::filesystem::rename(tmp, routes_);
    }

    // Every request so far, oldest first: method, path, headers (lower-case
    // names), body, utf8, t.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_text(log_));
        for (std::string line; std::getline(in, line);) {
            auto request = nlohmann::json::parse(line, nullptr, false);
            if (request.is_object()) out.push_back(std::move(request));
        }
        return out;
    }

    // The request log itself, one JSON line per request.
    const std::filesystem::path& log_path() const { return log_; }

    // What the server printed, for failure messages.
    std::string output() const { return read_text(stdout_); }

  private:
    bool tls_;
    std::filesystem::path routes_;
    std::filesystem::path log_;
    std::filesystem::path stdout_;
    std::optional<ProgramRun> run_;
    int port_ = 0;
};

}  // namespace support
