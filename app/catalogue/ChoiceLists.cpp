// The item lists of the six preset boxes, named by the box's two letters and a
// number. Positions are what job rows record, so the order is fixed (and not
// always ascending); no list holds a text twice.
#include "FormatCatalogue.h"

#include <iterator>

namespace {

// Resolution: width*height, or keep the source's size
constexpr std::string_view RS1[] = {
    "保持原分辨率", "128*96", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576",
    "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
constexpr std::string_view RS2[] = {
    "112*96", "128*96", "160*112", "160*120", "176*144", "192*144", "208*176", "220*176", "320*208", "320*224",
    "320*240"};
constexpr std::string_view RS3[] = {"该格式无视频"};
constexpr std::string_view RS4[] = {
    "保持原分辨率", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536",
    "2560*1600"};
constexpr std::string_view RS5[] = {"128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "640*480"};
constexpr std::string_view RS6[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384", "640*272",
    "640*353", "640*480"};
constexpr std::string_view RS7[] = {
    "保持原分辨率", "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384",
    "640*272", "640*353", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768",
    "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080"};
constexpr std::string_view RS8[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384", "640*272",
    "640*353", "640*480", "720*406"};
constexpr std::string_view RS9[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384", "640*272",
    "640*353", "640*480", "720*406", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768",
    "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080"};
constexpr std::string_view RS10[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*272", "640*480", "704*576", "1280*720",
    "1440*1080", "1920*1080"};
constexpr std::string_view RS11[] = {"320*240", "368*208", "480*272", "640*480", "720*480"};
constexpr std::string_view RS12[] = {
    "112*96", "128*96", "160*112", "160*120", "176*144", "192*144", "208*176", "220*176", "320*208", "320*224",
    "320*240", "352*288", "480*360"};
constexpr std::string_view RS13[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "640*480", "1280*720"};
constexpr std::string_view RS14[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*272", "640*480", "704*576"};
constexpr std::string_view RS15[] = {"1280*720", "1440*1080", "1920*1080"};
constexpr std::string_view RS16[] = {
    "640*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720", "1280*1024",
    "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
constexpr std::string_view RS17[] = {"704*576", "1280*720", "1440*1080", "1920*1080"};
constexpr std::string_view RS18[] = {
    "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "640*480", "704*576", "1280*720", "1440*1080",
    "1920*1080"};
constexpr std::string_view RS19[] = {"160*120", "320*240", "480*272", "640*480", "720*480"};
constexpr std::string_view RS20[] = {"320*240", "640*480"};
constexpr std::string_view RS21[] = {
    "保持原分辨率", "128*96", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576",
    "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768"};
constexpr std::string_view RS22[] = {
    "保持原分辨率", "640*480", "720*480", "720*576", "960*540", "1024*768", "1280*720", "1280*1024", "1600*1024",
    "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
constexpr std::string_view RS23[] = {
    "保持原分辨率", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
constexpr std::string_view RS24[] = {
    "保持原分辨率", "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384",
    "640*272", "640*353", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768",
    "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "2048*1536", "2560*1600"};
constexpr std::string_view RS25[] = {
    "保持原分辨率", "128*96", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576",
    "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1440", "2048*1536", "2560*1600"};
constexpr std::string_view RS26[] = {
    "保持原分辨率", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600", "3840*2160"};
constexpr std::string_view RS27[] = {
    "保持原分辨率", "128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368", "512*384",
    "640*272", "640*353", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768",
    "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "2048*1536", "2560*1600", "3840*2160"};
constexpr std::string_view RS28[] = {
    "保持原分辨率", "640*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "2048*1536", "2560*1600"};
constexpr std::string_view RS29[] = {
    "保持原分辨率", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600", "852*480", "1024*768", "1280*720",
    "1280*1024", "1600*1024", "1600*1200", "1920*1080", "2048*1536", "2560*1600"};
constexpr std::string_view RS30[] = {
    "保持原分辨率", "480*480", "480*576", "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "800*600",
    "852*480", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200",
    "2048*1536", "2560*1600"};

// Video bit rate
constexpr std::string_view VB1[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
constexpr std::string_view VB2[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
constexpr std::string_view VB3[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps"};
constexpr std::string_view VB4[] = {
    "8 kbps", "16 kbps", "24 kbps", "32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "128 kbps",
    "160 kbps", "192 kbps", "256 kbps", "320 kbps", "384 kbps"};
constexpr std::string_view VB5[] = {
    "128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
constexpr std::string_view VB6[] = {"无视频"};
constexpr std::string_view VB7[] = {
    "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "2500 kbps", "3000 kbps", "4000 kbps"};
constexpr std::string_view VB8[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps"};
constexpr std::string_view VB9[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps"};
constexpr std::string_view VB10[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps"};
constexpr std::string_view VB11[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "4000 kbps"};
constexpr std::string_view VB12[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "3500 kbps"};
constexpr std::string_view VB13[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "4000 kbps"};
constexpr std::string_view VB14[] = {
    "216 kbps", "384 kbps", "512 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps"};
constexpr std::string_view VB15[] = {
    "8 kbps", "16 kbps", "24 kbps", "32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "128 kbps",
    "160 kbps", "192 kbps", "256 kbps", "320 kbps", "384 kbps", "512 kbps", "600 kbps"};
constexpr std::string_view VB16[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "3500 kbps"};
constexpr std::string_view VB17[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps", "3500 kbps"};
constexpr std::string_view VB18[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps", "3500 kbps"};
constexpr std::string_view VB19[] = {
    "128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps"};
constexpr std::string_view VB20[] = {
    "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "2500 kbps", "3000 kbps",
    "4000 kbps"};
constexpr std::string_view VB21[] = {
    "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "2500 kbps",
    "3000 kbps", "4000 kbps"};
constexpr std::string_view VB22[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps"};
constexpr std::string_view VB23[] = {
    "128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps"};
constexpr std::string_view VB24[] = {
    "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps", "3500 kbps"};
constexpr std::string_view VB25[] = {
    "192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps",
    "2000 kbps", "3000 kbps", "4000 kbps"};
constexpr std::string_view VB26[] = {
    "128 kbps", "288 kbps", "528 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps"};
constexpr std::string_view VB27[] = {
    "128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps"};
constexpr std::string_view VB28[] = {
    "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps", "2000 kbps", "2500 kbps",
    "3000 kbps", "3500 kbps"};
constexpr std::string_view VB29[] = {
    "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps", "1800 kbps", "2000 kbps", "2500 kbps",
    "3000 kbps", "3500 kbps", "4000 kbps"};
constexpr std::string_view VB30[] = {
    "128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
    "2000 kbps", "2500 kbps", "3000 kbps"};
constexpr std::string_view VB31[] = {
    "528 kbps", "600 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps",
    "2500 kbps", "3000 kbps", "4000 kbps"};
constexpr std::string_view VB32[] = {
    "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "3000 kbps",
    "4000 kbps"};
constexpr std::string_view VB33[] = {
    "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps", "3000 kbps",
    "4000 kbps"};

// Frame rate
constexpr std::string_view FR1[] = {
    "保持原帧速率", "10.00", "13.00", "15.00", "18.00", "20.00", "23.00", "23.97", "24.00", "25.00", "29.97", "30.00"};
constexpr std::string_view FR2[] = {"1", "2", "3", "5", "10", "12", "15"};
constexpr std::string_view FR3[] = {"无视频"};
constexpr std::string_view FR4[] = {"保持原帧速率", "25.00", "29.97", "30.00"};
constexpr std::string_view FR5[] = {
    "保持原帧速率", "10.00", "12.00", "15.00", "20.00", "23.98", "24.00", "25.00", "29.97", "30.00"};
constexpr std::string_view FR6[] = {"15.00", "23.98", "29.97"};
constexpr std::string_view FR7[] = {"1", "2", "3", "5", "10", "12", "15", "25"};
constexpr std::string_view FR8[] = {"保持原帧速率", "23.98", "24.00", "25.00", "29.97", "30.00"};

// Audio bit rate
constexpr std::string_view AB1[] = {
    "16 kbps", "24 kbps", "32 kbps", "40 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps",
    "128 kbps", "144 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps"};
constexpr std::string_view AB2[] = {"5 kbps", "6 kbps", "7 kbps", "8 kbps", "10 kbps", "12 kbps"};
constexpr std::string_view AB3[] = {
    "4.75 kbps", "5.15 kbps", "5.9 kbps", "6.7 kbps", "7.4 kbps", "7.95 kbps", "10.2 kbps", "12.2 kbps"};
constexpr std::string_view AB4[] = {"64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps"};
constexpr std::string_view AB5[] = {
    "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "116 kbps", "128 kbps"};
constexpr std::string_view AB6[] = {
    "32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "116 kbps", "128 kbps"};

// Sample rate
constexpr std::string_view SR1[] = {"11025", "16000", "22050", "32000", "44100", "48000"};
constexpr std::string_view SR2[] = {"8000"};
constexpr std::string_view SR3[] = {"22050", "32000", "44100", "48000"};
constexpr std::string_view SR4[] = {"8000", "11025", "16000", "22050", "32000", "44100", "48000"};
constexpr std::string_view SR5[] = {"11025", "22050", "44100"};
constexpr std::string_view SR6[] = {"22050", "24000", "32000", "44100", "48000"};

// Aspect mode
constexpr std::string_view AM1[] = {"保持原视频模式", "普通视频4:3模式", "宽屏视频16:9模式", "宽屏视频37:20模式", "宽屏视频47:20模式"};
constexpr std::string_view AM2[] = {"保持原视频模式", "普通视频4:3模式"};
constexpr std::string_view AM3[] = {"无视频"};

constexpr TChoiceList Lists[] = {
    {"RS1", RS1}, {"RS2", RS2}, {"RS3", RS3}, {"RS4", RS4}, {"RS5", RS5}, {"RS6", RS6},
    {"RS7", RS7}, {"RS8", RS8}, {"RS9", RS9}, {"RS10", RS10}, {"RS11", RS11}, {"RS12", RS12},
    {"RS13", RS13}, {"RS14", RS14}, {"RS15", RS15}, {"RS16", RS16}, {"RS17", RS17}, {"RS18", RS18},
    {"RS19", RS19}, {"RS20", RS20}, {"RS21", RS21}, {"RS22", RS22}, {"RS23", RS23}, {"RS24", RS24},
    {"RS25", RS25}, {"RS26", RS26}, {"RS27", RS27}, {"RS28", RS28}, {"RS29", RS29}, {"RS30", RS30},
    {"VB1", VB1}, {"VB2", VB2}, {"VB3", VB3}, {"VB4", VB4}, {"VB5", VB5}, {"VB6", VB6},
    {"VB7", VB7}, {"VB8", VB8}, {"VB9", VB9}, {"VB10", VB10}, {"VB11", VB11}, {"VB12", VB12},
    {"VB13", VB13}, {"VB14", VB14}, {"VB15", VB15}, {"VB16", VB16}, {"VB17", VB17}, {"VB18", VB18},
    {"VB19", VB19}, {"VB20", VB20}, {"VB21", VB21}, {"VB22", VB22}, {"VB23", VB23}, {"VB24", VB24},
    {"VB25", VB25}, {"VB26", VB26}, {"VB27", VB27}, {"VB28", VB28}, {"VB29", VB29}, {"VB30", VB30},
    {"VB31", VB31}, {"VB32", VB32}, {"VB33", VB33}, {"FR1", FR1}, {"FR2", FR2}, {"FR3", FR3},
    {"FR4", FR4}, {"FR5", FR5}, {"FR6", FR6}, {"FR7", FR7}, {"FR8", FR8}, {"AB1", AB1},
    {"AB2", AB2}, {"AB3", AB3}, {"AB4", AB4}, {"AB5", AB5}, {"AB6", AB6}, {"SR1", SR1},
    {"SR2", SR2}, {"SR3", SR3}, {"SR4", SR4}, {"SR5", SR5}, {"SR6", SR6}, {"AM1", AM1},
    {"AM2", AM2}, {"AM3", AM3},
};

static_assert(std::size(Lists) == ChoiceListCount);

}  // namespace

std::span<const TChoiceList> ChoiceLists() { return Lists; }
