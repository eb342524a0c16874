/*
 * Limits the stored page before moving it, so Left from a stale 9 goes to index 2, one back from
 * the page on screen.
 */
#include "ui/tab_learn_keys.h"

#include <algorithm>
#include <cstddef>

#include "ui/tab_learn.h"

namespace tandrel {

namespace {

using tk::Key;
using tk::KeyCode;

}  // namespace

void learn_key(App& app, const Key& key) {
    constexpr std::size_t kLastPage = kLearnPages - 1;
    std::size_t& page = app.learn_page;
    page = std::min(page, kLastPage);  // as drawn
    if (key.code == KeyCode::Left && page > 0) --page;
    if (key.code == KeyCode::Right && page < kLastPage) ++page;
}

}  // namespace tandrel
