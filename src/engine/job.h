// What one sweep mines for one connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tandrel {

struct Job {
    // The work texts made by build_work. The first four are the notify
    // parameters exactly as the pool sent them (empty when not a JSON text),
    // because they go back to the pool verbatim in mining.submit.
    std::string prevhash;     // notify params[1]
    std::string ntime;        // notify params[7]
    std::string param5;       // notify params[5], the last mining.submit parameter
    std::string job_id;       // notify params[0]
    std::string extranonce2;  // hex of the extranonce2 bytes, 2 * max(size, 1) digits
    std::string work_root;    // 64 hex digits

    // Whose job it is: the donation connection's, or the user session at
    // index `session` of the current plan.
    bool donation = false;
    std::size_t session = 0;
    // The connection's share difficulty, normalised: a whole difficulty that
    // the pool sent on the 0xffff-based scale reads back as that whole number.
    double difficulty = 1.0;
    std::uint32_t bits = 0;   // floor(log2 difficulty), 0 below 1
    std::uint32_t nbits = 0;  // compact block target from the notify; 0 = unknown
    // The connection's job epoch when the job was made: a later notify that
    // voids earlier jobs makes it stale.
    std::uint64_t epoch = 0;
    // Where this sweep's search of the work root begins: above 0 when an
    // earlier sweep of the same job hashed the same root.
    std::uint64_t first_nonce = 0;
};

}  // namespace tandrel
