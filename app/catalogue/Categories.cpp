// The category list: each category shows one group of formats, and its picture is
// that group's icon. The position in this table is the category's index.
#include "FormatCatalogue.h"

#include <iterator>

namespace {

constexpr TCategory CategoryRows[] = {
    {"APPLE视频", 7},  // 0: 5 formats
    {"iPhone视频", 4},  // 1: 15 formats
    {"iPod视频", 3},  // 2: 14 formats
    {"iPad视频", 12},  // 3: 11 formats
    {"AVI视频", 15},  // 4: 7 formats
    {"MTS视频", 21},  // 5: 13 formats
    {"MOD视频", 22},  // 6: 13 formats
    {"电脑视频", 0},  // 7: 15 formats
    {"经典音频", 1},  // 8: 13 formats
    {"高清视频", 2},  // 9: 10 formats
    {"MP4视频", 10},  // 10: 5 formats
};

static_assert(std::size(CategoryRows) == CategoryCount);

}  // namespace

std::span<const TCategory> Categories() { return CategoryRows; }
