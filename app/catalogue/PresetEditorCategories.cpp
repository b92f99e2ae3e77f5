// The preset editor's category list. A category's position is also its group
// (its formats are keyed 100 x (position + 1) + index) and its picture's index.
#include "PresetEditorCatalogue.h"

#include <iterator>

namespace {

constexpr TCategory CategoryRows[] = {
    {"常用视频", 0},  // 15 formats
    {"常用音频", 1},  // 13 formats
    {"HD视频", 2},  // 10 formats
    {"iPod视频", 3},  // 14 formats
    {"iPhone视频", 4},  // 6 formats
    {"PSP视频", 5},  // 5 formats
    {"3GP视频", 6},  // 14 formats
    {"APPLE视频", 7},  // 5 formats
    {"XboX视频", 8},  // 10 formats
    {"PMP视频", 9},  // 8 formats
    {"MP4视频", 10},  // 5 formats
    {"Flash视频", 11},  // 4 formats
};

static_assert(std::size(CategoryRows) == PresetEditor::CategoryCount);

}  // namespace

std::span<const TCategory> PresetEditor::Categories() { return CategoryRows; }
