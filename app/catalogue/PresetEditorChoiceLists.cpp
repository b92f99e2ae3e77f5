// The preset editor's lists of the six preset boxes, named by the box's letter
// (R, V, F, A, S, M) and a number. 47 are item for item lists of the main
// window's and name its arrays; R1, R4 and R13 are the editor's own and hold
// "1920*1200" twice in a row.
#include "ChoiceListItems.h"
#include "PresetEditorCatalogue.h"

#include <iterator>

namespace {

constexpr std::string_view R1[] = {
    "保持原分辨率", "128*96", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576",
    "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1200", "2048*1536", "2560*1600"};
constexpr std::string_view R4[] = {
    "保持原分辨率", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1200",
    "2048*1536", "2560*1600"};
constexpr std::string_view R13[] = {
    "640*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720", "1280*1024",
    "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1200", "2048*1536", "2560*1600"};

constexpr TChoiceList Lists[] = {
    {"R1", R1}, {"R2", ChoiceItems::RS2}, {"R3", ChoiceItems::RS3}, {"R4", R4},
    {"R5", ChoiceItems::RS5}, {"R6", ChoiceItems::RS6}, {"R7", ChoiceItems::RS8}, {"R8", ChoiceItems::RS11},
    {"R9", ChoiceItems::RS12}, {"R10", ChoiceItems::RS13}, {"R11", ChoiceItems::RS14}, {"R12", ChoiceItems::RS15},
    {"R13", R13}, {"R14", ChoiceItems::RS17}, {"R15", ChoiceItems::RS18}, {"R16", ChoiceItems::RS10},
    {"R17", ChoiceItems::RS19}, {"R18", ChoiceItems::RS20}, {"R19", ChoiceItems::RS21}, {"V1", ChoiceItems::VB1},
    {"V2", ChoiceItems::VB2}, {"V3", ChoiceItems::VB3}, {"V4", ChoiceItems::VB4}, {"V5", ChoiceItems::VB5},
    {"V6", ChoiceItems::VB6}, {"V7", ChoiceItems::VB7}, {"V8", ChoiceItems::VB8}, {"V9", ChoiceItems::VB14},
    {"V10", ChoiceItems::VB15}, {"F1", ChoiceItems::FR1}, {"F2", ChoiceItems::FR2}, {"F3", ChoiceItems::FR3},
    {"F4", ChoiceItems::FR4}, {"F5", ChoiceItems::FR5}, {"F6", ChoiceItems::FR6}, {"F7", ChoiceItems::FR7},
    {"A1", ChoiceItems::AB1}, {"A2", ChoiceItems::AB2}, {"A3", ChoiceItems::AB3}, {"A4", ChoiceItems::AB4},
    {"A5", ChoiceItems::AB5}, {"A6", ChoiceItems::AB6}, {"S1", ChoiceItems::SR1}, {"S2", ChoiceItems::SR2},
    {"S3", ChoiceItems::SR3}, {"S4", ChoiceItems::SR4}, {"S5", ChoiceItems::SR5}, {"M1", ChoiceItems::AM1},
    {"M2", ChoiceItems::AM2}, {"M3", ChoiceItems::AM3},
};

static_assert(std::size(Lists) == PresetEditor::ChoiceListCount);

}  // namespace

std::span<const TChoiceList> PresetEditor::ChoiceLists() { return Lists; }
