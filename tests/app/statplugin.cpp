// A stand-in for the statistics plug-in, built in several variants (STATPLUGIN_VARIANT):
// 1 exports no entry, 2 gives no factory, 3 makes a module that refuses the counter, 4 records.
// Every count is also appended to the file named by $ZV_STAT_LOG, one "id n" line each, so that a
// test can watch a running program.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system/uStatManager.h"

using namespace zv;

namespace {

int counts[2048];
int finishes = 0;
int liveObjects = 0;

// The published identifiers, as a plug-in's author would copy them.
const ZvGuid kClsidZalStat = {0x8f68db54, 0xef9c, 0x4262, {0x97, 0x57, 0x45, 0x16, 0xd0, 0x34, 0x4f, 0xcb}};
const ZvGuid kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const ZvGuid kIidZalStatModule = {0xBA82ED14, 0x0AE3, 0x484e, {0xA6, 0x75, 0x01, 0x0C, 0xB3, 0xD3, 0x1F, 0x3A}};

bool sameGuid(const ZvGuid* a, const ZvGuid& b) {
    return a && std::memcmp(a, &b, sizeof b) == 0;
}

ZvHResult qi(void*, const ZvGuid*, void** out) {
    if (out) *out = nullptr;
    return static_cast<ZvHResult>(0x80004002u);  // E_NOINTERFACE: nothing else is asked here
}
uint32_t addRef(void*) {
    return static_cast<uint32_t>(++liveObjects);
}
uint32_t release(void*) {
    return static_cast<uint32_t>(--liveObjects);
}

ZvHResult count(void*, int32_t id, int32_t n) {
    if (id >= 0 && id < 2048) counts[id] += n;
    if (const char* log = std::getenv("ZV_STAT_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%d %d\n", id, n);
            std::fclose(f);
        }
    }
    return 0;
}
const ZvStatManagerVtbl counterVtbl = {{qi, addRef, release}, count};
// The variant that refuses the counter never hands it out.
[[maybe_unused]] ZvObject<ZvStatManagerVtbl> counter = {&counterVtbl};

ZvHResult getCounter(void*, void** out) {
#if STATPLUGIN_VARIANT == 3
    *out = nullptr;
    return static_cast<ZvHResult>(0x80004005u);  // E_FAIL
#else
    ++liveObjects;
    *out = &counter;
    return 0;
#endif
}
ZvHResult finish(void*) {
    ++finishes;
    return 0;
}
const ZvStatModuleVtbl moduleVtbl = {{qi, addRef, release}, getCounter, finish};
ZvObject<ZvStatModuleVtbl> module = {&moduleVtbl};

ZvHResult createInstance(void*, void* outer, const ZvGuid* iid, void** out) {
    *out = nullptr;
    if (outer || !sameGuid(iid, kIidZalStatModule)) return static_cast<ZvHResult>(0x80004002u);
    ++liveObjects;
    *out = &module;
    return 0;
}
ZvHResult lockServer(void*, int32_t) {
    return 0;
}
const ZvClassFactoryVtbl factoryVtbl = {{qi, addRef, release}, createInstance, lockServer};
// The variants without an entry or without a factory never hand it out.
[[maybe_unused]] ZvObject<ZvClassFactoryVtbl> factory = {&factoryVtbl};

}  // namespace

extern "C" {

#if STATPLUGIN_VARIANT != 1
__attribute__((visibility("default"))) ZvHResult DllGetClassObject(const ZvGuid* clsid, const ZvGuid* iid, void** out) {
    *out = nullptr;
#if STATPLUGIN_VARIANT == 2
    (void)clsid;
    (void)iid;
    return static_cast<ZvHResult>(0x80040111u);  // CLASS_E_CLASSNOTAVAILABLE
#else
    if (!sameGuid(clsid, kClsidZalStat) || !sameGuid(iid, kIidClassFactory)) return static_cast<ZvHResult>(0x80040111u);
    ++liveObjects;
    *out = &factory;
    return 0;
#endif
}
#endif

__attribute__((visibility("default"))) int ZvTestCountOf(int id) {
    return id >= 0 && id < 2048 ? counts[id] : 0;
}
__attribute__((visibility("default"))) int ZvTestFinishes() {
    return finishes;
}
__attribute__((visibility("default"))) int ZvTestLiveObjects() {
    return liveObjects;
}
}
