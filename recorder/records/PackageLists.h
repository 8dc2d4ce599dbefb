#pragma once
// Package-name tables shared by the launch monitor and the statistics code. Each table is built
// on first use, so no unit depends on the order in which the library's statics are initialised,
// and is never destroyed, so pool jobs still running while the process exits can read it.
#include <set>
#include <string>

namespace ost {

// The system camera app.
inline const std::string& systemCameraPackage()
{
    static const std::string* const name = new std::string("com.quenlar.camera");
    return *name;
}

// Apps that reconfigure their streams right after the first frame; their frame-0 result does
// not end a launch.
inline const std::set<std::string>& reConfigureList()
{
    static const std::set<std::string>* const apps = new std::set<std::string>{"tv.danmaku.bili"};
    return *apps;
}

// The three big QR-scanning apps, counted as "SCAN_BIG_THREE" in the launch statistics.
inline const std::set<std::string>& scanBigThreeApps()
{
    static const std::set<std::string>* const apps = new std::set<std::string>{
        "com.tencent.mm", "com.eg.android.AlipayGphone", "com.sankuai.meituan"};
    return *apps;
}

// System services that scan codes themselves.
inline const std::set<std::string>& otherScanApps()
{
    static const std::set<std::string>* const apps = new std::set<std::string>{
        "com.quenlar.securityserver", "vendor.zorvel.hardware.aoservice"};
    return *apps;
}

// Apps whose launches may be QR-scan launches; any other app is on the scan block-list.
inline const std::set<std::string>& scanApps()
{
    static const std::set<std::string>* const apps = new std::set<std::string>{
        "com.tencent.mm",          "com.tencent.mobileqq",         "com.eg.android.AlipayGphone",
        "com.taobao.taobao",       "com.youku.phone",              "com.snda.wifilocating",
        "com.sina.weibo",          "com.smile.gifmaker",           "com.tencent.qqmusic",
        "com.ss.android.ugc.aweme", "com.jingdong.app.mall",       "com.UCMobile",
        "com.tencent.karaoke",     "com.ss.android.ugc.live",      "com.sankuai.meituan",
        "cn.kuwo.player",          "com.sdu.didi.psnger",          "com.tencent.wifimanager",
        "com.hunantv.imgo.activity", "com.ss.android.ugc.aweme.lite", "com.kuaishou.nebula",
        "com.zhihu.android",       "com.xingin.xhs",               "com.unionpay",
        "com.android.bankabc",     "com.chinamworld.main",         "com.icbc",
        "com.chinamworld.bocmbci", "cmb.pb",                       "com.bankcomm.Bankcomm",
        "cn.com.cmbc.newmbank",    "com.cainiao.wireless",
    };
    return *apps;
}

// Name fragments that mark a package as a scan app wherever they occur in its name.
inline const std::set<std::string>& scanAppFragments()
{
    static const std::set<std::string>* const fragments = new std::set<std::string>{"vep.scanner", "vep.tarlink"};
    return *fragments;
}

}  // namespace ost
