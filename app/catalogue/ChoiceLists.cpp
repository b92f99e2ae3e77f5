// The main window's lists of the six preset boxes, named by the box's two
// letters and a number; no list holds a text twice.
#include "ChoiceListItems.h"
#include "FormatCatalogue.h"

#include <iterator>

namespace {

// Each entry pairs a list id, a box's two letters and a number, with its item list from
// ChoiceItems. FindChoiceList(std::string_view) in FormatCatalogue.cpp hands this table, with the
// id, to the FindChoiceList overload that takes a span. Entries run box by box and by number
// within a box: RS1 .. RS30, VB1 .. VB33, FR1 .. FR8, AB1 .. AB6, SR1 .. SR6, AM1 .. AM3.
constexpr TChoiceList Lists[] = {
    {"RS1", ChoiceItems::RS1}, {"RS2", ChoiceItems::RS2}, {"RS3", ChoiceItems::RS3}, {"RS4", ChoiceItems::RS4},
    {"RS5", ChoiceItems::RS5}, {"RS6", ChoiceItems::RS6}, {"RS7", ChoiceItems::RS7}, {"RS8", ChoiceItems::RS8},
    {"RS9", ChoiceItems::RS9}, {"RS10", ChoiceItems::RS10}, {"RS11", ChoiceItems::RS11}, {"RS12", ChoiceItems::RS12},
    {"RS13", ChoiceItems::RS13}, {"RS14", ChoiceItems::RS14}, {"RS15", ChoiceItems::RS15}, {"RS16", ChoiceItems::RS16},
    {"RS17", ChoiceItems::RS17}, {"RS18", ChoiceItems::RS18}, {"RS19", ChoiceItems::RS19}, {"RS20", ChoiceItems::RS20},
    {"RS21", ChoiceItems::RS21}, {"RS22", ChoiceItems::RS22}, {"RS23", ChoiceItems::RS23}, {"RS24", ChoiceItems::RS24},
    {"RS25", ChoiceItems::RS25}, {"RS26", ChoiceItems::RS26}, {"RS27", ChoiceItems::RS27}, {"RS28", ChoiceItems::RS28},
    {"RS29", ChoiceItems::RS29}, {"RS30", ChoiceItems::RS30}, {"VB1", ChoiceItems::VB1}, {"VB2", ChoiceItems::VB2},
    {"VB3", ChoiceItems::VB3}, {"VB4", ChoiceItems::VB4}, {"VB5", ChoiceItems::VB5}, {"VB6", ChoiceItems::VB6},
    {"VB7", ChoiceItems::VB7}, {"VB8", ChoiceItems::VB8}, {"VB9", ChoiceItems::VB9}, {"VB10", ChoiceItems::VB10},
    {"VB11", ChoiceItems::VB11}, {"VB12", ChoiceItems::VB12}, {"VB13", ChoiceItems::VB13}, {"VB14", ChoiceItems::VB14},
    {"VB15", ChoiceItems::VB15}, {"VB16", ChoiceItems::VB16}, {"VB17", ChoiceItems::VB17}, {"VB18", ChoiceItems::VB18},
    {"VB19", ChoiceItems::VB19}, {"VB20", ChoiceItems::VB20}, {"VB21", ChoiceItems::VB21}, {"VB22", ChoiceItems::VB22},
    {"VB23", ChoiceItems::VB23}, {"VB24", ChoiceItems::VB24}, {"VB25", ChoiceItems::VB25}, {"VB26", ChoiceItems::VB26},
    {"VB27", ChoiceItems::VB27}, {"VB28", ChoiceItems::VB28}, {"VB29", ChoiceItems::VB29}, {"VB30", ChoiceItems::VB30},
    {"VB31", ChoiceItems::VB31}, {"VB32", ChoiceItems::VB32}, {"VB33", ChoiceItems::VB33}, {"FR1", ChoiceItems::FR1},
    {"FR2", ChoiceItems::FR2}, {"FR3", ChoiceItems::FR3}, {"FR4", ChoiceItems::FR4}, {"FR5", ChoiceItems::FR5},
    {"FR6", ChoiceItems::FR6}, {"FR7", ChoiceItems::FR7}, {"FR8", ChoiceItems::FR8}, {"AB1", ChoiceItems::AB1},
    {"AB2", ChoiceItems::AB2}, {"AB3", ChoiceItems::AB3}, {"AB4", ChoiceItems::AB4}, {"AB5", ChoiceItems::AB5},
    {"AB6", ChoiceItems::AB6}, {"SR1", ChoiceItems::SR1}, {"SR2", ChoiceItems::SR2}, {"SR3", ChoiceItems::SR3},
    {"SR4", ChoiceItems::SR4}, {"SR5", ChoiceItems::SR5}, {"SR6", ChoiceItems::SR6}, {"AM1", ChoiceItems::AM1},
    {"AM2", ChoiceItems::AM2}, {"AM3", ChoiceItems::AM3},
};

// Ties the table to ChoiceListCount in FormatCatalogue.h: adding or dropping an entry without
// changing that constant stops the build. Here 30 RS + 33 VB + 8 FR + 6 AB + 6 SR + 3 AM = 86.
static_assert(std::size(Lists) == ChoiceListCount);

}  // namespace

// The span views a namespace-scope constexpr array, so it and any pointer found through it stay
// valid for the whole run.
std::span<const TChoiceList> ChoiceLists() { return Lists; }
