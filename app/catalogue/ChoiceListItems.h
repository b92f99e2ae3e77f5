// The item arrays of the preset boxes' lists, each stored once. The main
// window's list table names them RS1 .. AM3; the preset editor's older table
// gives 47 of them a second name of its own. Positions are what job rows record,
// so the order is fixed (and not always ascending).
#pragma once

#include <string_view>

namespace ChoiceItems {

// Resolution: width*height, or keep the source's size
inline constexpr std::string_view RS1[] = {
    "保持原分辨率", "128*96", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576",
    "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
// Eleven small sizes from 112*96 to 320*240, with no keep item, so position 0 is 112*96.
inline constexpr std::string_view RS2[] = {
    "112*96", "128*96", "160*112", "160*120", "176*144", "192*144", "208*176", "220*176", "320*208", "320*224",
    "320*240"};
// A single item: the only thing the box can show is that the format has no video.
inline constexpr std::string_view RS3[] = {"该格式无视频"};
// RS1's keep item followed by RS1's positions 18 to 26, so 1920*1080 is position 6 here but 23 in
// RS1.
inline constexpr std::string_view RS4[] = {
    "保持原分辨率", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536",
    "2560*1600"};
// Seven sizes; 176*144 comes before 160*120, taking positions 1 and 2.
inline constexpr std::string_view RS5[] = {"128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "640*480"};
// RS5 with 480*320 to 640*353 inserted before 640*480, which moves 640*480 from position 6 to 11.
inline constexpr std::string_view RS6[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384", "640*272",
    "640*353", "640*480"};
// The keep item, then RS6's twelve sizes, then twelve larger ones up to 1920*1080: 25 items, each
// of RS6's one position later.
inline constexpr std::string_view RS7[] = {
    "保持原分辨率", "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384",
    "640*272", "640*353", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768",
    "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080"};
// RS6 with 720*406 appended at position 12.
inline constexpr std::string_view RS8[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384", "640*272",
    "640*353", "640*480", "720*406"};
// RS8 followed by the same twelve sizes that end RS7. There is no keep item, and 720*406 stands
// before the narrower 704*480.
inline constexpr std::string_view RS9[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384", "640*272",
    "640*353", "640*480", "720*406", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768",
    "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080"};
// Twelve sizes that include 480*272 and 1440*1080, which most other resolution lists lack.
inline constexpr std::string_view RS10[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*272", "640*480", "704*576", "1280*720",
    "1440*1080", "1920*1080"};
// Five sizes; from position 2 on they match RS19.
inline constexpr std::string_view RS11[] = {"320*240", "368*208", "480*272", "640*480", "720*480"};
// RS2 with 352*288 and 480*360 appended: 13 items.
inline constexpr std::string_view RS12[] = {
    "112*96", "128*96", "160*112", "160*120", "176*144", "192*144", "208*176", "220*176", "320*208", "320*224",
    "320*240", "352*288", "480*360"};
// RS5 with 1280*720 appended at position 7.
inline constexpr std::string_view RS13[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "640*480", "1280*720"};
// RS10's first nine items, in the same positions.
inline constexpr std::string_view RS14[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*272", "640*480", "704*576"};
// RS10's last three items; 1280*720 is position 0 here and 9 in RS10.
inline constexpr std::string_view RS15[] = {"1280*720", "1440*1080", "1920*1080"};
// Fifteen sizes from 640*480 with no keep item and no 704*480; 704*576 sits at position 1.
inline constexpr std::string_view RS16[] = {
    "640*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720", "1280*1024",
    "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
// RS10's last four items.
inline constexpr std::string_view RS17[] = {"704*576", "1280*720", "1440*1080", "1920*1080"};
// RS10 without 480*272, so every size from 640*480 on sits one position earlier than in RS10.
inline constexpr std::string_view RS18[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "640*480", "704*576", "1280*720", "1440*1080",
    "1920*1080"};
// Five sizes; it differs from RS11 only at positions 0 and 1.
inline constexpr std::string_view RS19[] = {"160*120", "320*240", "480*272", "640*480", "720*480"};
// Two items: 320*240 at 0 and 640*480 at 1.
inline constexpr std::string_view RS20[] = {"320*240", "640*480"};
// RS1's positions 0 to 18, so up to 1024*768 a position means the same item as in RS1.
inline constexpr std::string_view RS21[] = {
    "保持原分辨率", "128*96", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576",
    "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768"};
// The keep item and 13 sizes; the only list with 960*540, at position 4.
inline constexpr std::string_view RS22[] = {
    "保持原分辨率", "640*480", "720*480", "720*576", "960*540", "1024*768", "1280*720", "1280*1024", "1600*1024",
    "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
// RS1's keep item followed by RS1's positions 11 to 26: 17 items, with 640*480 at position 1.
inline constexpr std::string_view RS23[] = {
    "保持原分辨率", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
// RS7 with 2048*1536 and 2560*1600 appended: 27 items.
inline constexpr std::string_view RS24[] = {
    "保持原分辨率", "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384",
    "640*272", "640*353", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768",
    "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "2048*1536", "2560*1600"};
// RS1 with 1920*1440 inserted after 1920*1200: positions 0 to 24 match RS1, and 2048*1536 moves
// from 25 to 26.
inline constexpr std::string_view RS25[] = {
    "保持原分辨率", "128*96", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576",
    "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1440", "2048*1536", "2560*1600"};
// RS23 with 3840*2160 appended at position 17.
inline constexpr std::string_view RS26[] = {
    "保持原分辨率", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600", "3840*2160"};
// RS24 with 3840*2160 appended at position 27.
inline constexpr std::string_view RS27[] = {
    "保持原分辨率", "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384",
    "640*272", "640*353", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768",
    "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "2048*1536", "2560*1600", "3840*2160"};
// The keep item followed by RS16's fifteen sizes, each one position later than in RS16.
inline constexpr std::string_view RS28[] = {
    "保持原分辨率", "640*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
// RS23 without 1920*1200: equal up to 1920*1080 at 13, then 2048*1536 at 14 instead of 15.
inline constexpr std::string_view RS29[] = {
    "保持原分辨率", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "2048*1536", "2560*1600"};
// RS1's keep item followed by RS1's positions 8 to 26: 20 items, with 480*480 at position 1.
inline constexpr std::string_view RS30[] = {
    "保持原分辨率", "480*480", "480*576", "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600",
    "852*480", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200",
    "2048*1536", "2560*1600"};

// Video bit rate
inline constexpr std::string_view VB1[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
// VB1 with 768 kbps inserted after 528 kbps, which moves 816 kbps from position 3 to 4.
inline constexpr std::string_view VB2[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
// VB1 with 1000 kbps inserted after 816 kbps: 9 items.
inline constexpr std::string_view VB3[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps"};
// Fifteen low rates from 8 to 384 kbps, the same as VB15's first fifteen.
inline constexpr std::string_view VB4[] = {
    "8 kbps", "16 kbps", "24 kbps", "32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "128 kbps",
    "160 kbps", "192 kbps", "256 kbps", "320 kbps", "384 kbps"};
// VB1 with 600 kbps inserted after 528 kbps.
inline constexpr std::string_view VB5[] = {
    "128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
// One item, the same no-video text as FR3 and AM3.
inline constexpr std::string_view VB6[] = {"无视频"};
// Eight rates from 816 to 4000 kbps.
inline constexpr std::string_view VB7[] = {
    "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "2500 kbps", "3000 kbps", "4000 kbps"};
// Nine rates from 192 to 2000 kbps.
inline constexpr std::string_view VB8[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps"};
// VB8 with 2500 and 3000 kbps appended.
inline constexpr std::string_view VB9[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps"};
// Twelve rates holding both 768 and 1000 kbps, up to 3000 kbps.
inline constexpr std::string_view VB10[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps"};
// Twelve rates ending at 4000 kbps; VB12 differs only at position 11.
inline constexpr std::string_view VB11[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "4000 kbps"};
// VB11 with 3500 kbps in place of 4000 kbps at position 11.
inline constexpr std::string_view VB12[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "3500 kbps"};
// VB9 with 4000 kbps appended.
inline constexpr std::string_view VB13[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "4000 kbps"};
// Seven rates; the only list that starts at 216 kbps.
inline constexpr std::string_view VB14[] = {
    "216 kbps", "384 kbps", "512 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps"};
// VB4 with 512 and 600 kbps appended: 17 items.
inline constexpr std::string_view VB15[] = {
    "8 kbps", "16 kbps", "24 kbps", "32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "128 kbps",
    "160 kbps", "192 kbps", "256 kbps", "320 kbps", "384 kbps", "512 kbps", "600 kbps"};
// VB9 with 3500 kbps appended; it differs from VB13 only at position 11.
inline constexpr std::string_view VB16[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "3500 kbps"};
// VB2 with 2500, 3000 and 3500 kbps appended.
inline constexpr std::string_view VB17[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps", "3500 kbps"};
// VB10 with 3500 kbps appended: 13 items.
inline constexpr std::string_view VB18[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "3500 kbps"};
// VB5 with 2500 and 3000 kbps appended.
inline constexpr std::string_view VB19[] = {
    "128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps"};
// VB7 with 1000 kbps inserted at position 1.
inline constexpr std::string_view VB20[] = {
    "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "2500 kbps", "3000 kbps",
    "4000 kbps"};
// Ten rates from 528 to 4000 kbps.
inline constexpr std::string_view VB21[] = {
    "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "2500 kbps",
    "3000 kbps", "4000 kbps"};
// VB1 with 2500 kbps appended.
inline constexpr std::string_view VB22[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps"};
// VB5 with 2500 kbps appended.
inline constexpr std::string_view VB23[] = {
    "128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps"};
// VB16 without 192 kbps, so each rate sits one position earlier.
inline constexpr std::string_view VB24[] = {
    "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps", "3500 kbps"};
// Eleven rates that skip 2500 kbps, so position 9 is 3000 kbps.
inline constexpr std::string_view VB25[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps", "3000 kbps", "4000 kbps"};
// VB22 with 3000 kbps appended.
inline constexpr std::string_view VB26[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps"};
// VB2 with 2500 and 3000 kbps appended.
inline constexpr std::string_view VB27[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps"};
// Ten rates from 600 to 3500 kbps.
inline constexpr std::string_view VB28[] = {
    "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps", "2000 kbps", "2500 kbps",
    "3000 kbps", "3500 kbps"};
// VB28 with 4000 kbps appended.
inline constexpr std::string_view VB29[] = {
    "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps", "2000 kbps", "2500 kbps",
    "3000 kbps", "3500 kbps", "4000 kbps"};
// Twelve rates holding both 600 and 1000 kbps, up to 3000 kbps.
inline constexpr std::string_view VB30[] = {
    "128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps"};
// Eleven rates from 528 to 4000 kbps.
inline constexpr std::string_view VB31[] = {
    "528 kbps", "600 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps", "4000 kbps"};
// VB21 without 2500 kbps, so 3000 kbps moves from position 8 to 7.
inline constexpr std::string_view VB32[] = {
    "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "3000 kbps",
    "4000 kbps"};
// VB32 with 600 kbps in place of 768 kbps at position 1.
inline constexpr std::string_view VB33[] = {
    "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "3000 kbps",
    "4000 kbps"};

// Frame rate
inline constexpr std::string_view FR1[] = {
    "保持原帧速率", "10.00", "13.00", "15.00", "18.00", "20.00", "23.00", "23.97", "24.00", "25.00", "29.97", "30.00"};
// Seven whole numbers with no decimals and no keep item.
inline constexpr std::string_view FR2[] = {"1", "2", "3", "5", "10", "12", "15"};
// One item, the no-video text.
inline constexpr std::string_view FR3[] = {"无视频"};
// The keep item, then 25.00 at 1, 29.97 at 2 and 30.00 at 3.
inline constexpr std::string_view FR4[] = {"保持原帧速率", "25.00", "29.97", "30.00"};
// Ten items; its rate near 24 is written 23.98, where FR1 writes 23.97.
inline constexpr std::string_view FR5[] = {
    "保持原帧速率", "10.00", "12.00", "15.00", "20.00", "23.98", "24.00", "25.00", "29.97", "30.00"};
// Three rates and no keep item.
inline constexpr std::string_view FR6[] = {"15.00", "23.98", "29.97"};
// FR2 with 25 appended at position 7.
inline constexpr std::string_view FR7[] = {"1", "2", "3", "5", "10", "12", "15", "25"};
// The keep item and five rates from 23.98.
inline constexpr std::string_view FR8[] = {"保持原帧速率", "23.98", "24.00", "25.00", "29.97", "30.00"};

// Audio bit rate
inline constexpr std::string_view AB1[] = {
    "16 kbps", "24 kbps", "32 kbps", "40 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps",
    "128 kbps", "144 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps"};
// Six whole rates from 5 to 12 kbps.
inline constexpr std::string_view AB2[] = {"5 kbps", "6 kbps", "7 kbps", "8 kbps", "10 kbps", "12 kbps"};
// Eight fractional rates; 7.4 and 10.2 kbps equal the 7400 and 10200 bit/s of audio settings A13
// and A16.
inline constexpr std::string_view AB3[] = {
    "4.75 kbps", "5.15 kbps", "5.9 kbps", "6.7 kbps", "7.4 kbps", "7.95 kbps", "10.2 kbps", "12.2 kbps"};
// Five rates from 64 to 192 kbps.
inline constexpr std::string_view AB4[] = {"64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps"};
// Eight rates from 48 to 128 kbps, with 116 kbps between 112 and 128.
inline constexpr std::string_view AB5[] = {
    "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "116 kbps", "128 kbps"};
// AB5 with 32 kbps at position 0, so every AB5 rate sits one position later.
inline constexpr std::string_view AB6[] = {
    "32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "116 kbps", "128 kbps"};

// Sample rate
inline constexpr std::string_view SR1[] = {"11025", "16000", "22050", "32000", "44100", "48000"};
// One rate, the 8000 Hz used by audio settings A5, A13 and A16.
inline constexpr std::string_view SR2[] = {"8000"};
// SR1's last four rates.
inline constexpr std::string_view SR3[] = {"22050", "32000", "44100", "48000"};
// SR1 with 8000 at position 0: 7 items.
inline constexpr std::string_view SR4[] = {"8000", "11025", "16000", "22050", "32000", "44100", "48000"};
// Three rates, each twice the one before.
inline constexpr std::string_view SR5[] = {"11025", "22050", "44100"};
// SR3 with 24000 inserted at position 1.
inline constexpr std::string_view SR6[] = {"22050", "24000", "32000", "44100", "48000"};

// Aspect mode
inline constexpr std::string_view AM1[] = {"保持原视频模式", "普通视频4:3模式", "宽屏视频16:9模式", "宽屏视频37:20模式", "宽屏视频47:20模式"};
// AM1's first two items, in the same positions.
inline constexpr std::string_view AM2[] = {"保持原视频模式", "普通视频4:3模式"};
// One item, the no-video text.
inline constexpr std::string_view AM3[] = {"无视频"};

}  // namespace ChoiceItems
