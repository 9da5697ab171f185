#include "platform/system/uStatManager.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/classes/safefile.h"
#include "platform/system/paths.h"

namespace zv {

const ZvGuid CLSID_ZalStat = {0x8f68db54, 0xef9c, 0x4262, {0x97, 0x57, 0x45, 0x16, 0xd0, 0x34, 0x4f, 0xcb}};
const ZvGuid IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const ZvGuid IID_IZalStatModule = {0xBA82ED14, 0x0AE3, 0x484e, {0xA6, 0x75, 0x01, 0x0C, 0xB3, 0xD3, 0x1F, 0x3A}};

TStatManager* StatManager = nullptr;

bool operator==(const ZvGuid& a, const ZvGuid& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

TStatManager::~TStatManager() {
    // The program never destroys its counter; a test's manager lets go of what it obtained. The
    // library stays loaded: code of it may still be referenced by the objects' tables.
    if (Counter) Counter->vtbl->Unknown.Release(Counter);
    if (Module) Module->vtbl->Unknown.Release(Module);
}

bool TStatManager::Init() {
    return InitFrom(ProgramFolder() + "zsUtils_x4.so");
}

bool TStatManager::InitFrom(const std::string& libraryPath) {
    // Loading runs the library's code as this user: only one that nobody else can have put there
    // or changed is loaded.
    if (!OwnedSafely(libraryPath)) return false;
    DllHandle = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!DllHandle) return false;
    void* sym = ::dlsym(DllHandle, "DllGetClassObject");
    if (!sym) return false;
    ZvDllGetClassObject getClassObject;
    static_assert(sizeof getClassObject == sizeof sym);
    std::memcpy(&getClassObject, &sym, sizeof sym);

    void* factoryPtr = nullptr;
    if (getClassObject(&CLSID_ZalStat, &IID_IClassFactory, &factoryPtr) != 0 || !factoryPtr) return false;
    auto* factory = static_cast<ZvObject<ZvClassFactoryVtbl>*>(factoryPtr);
    void* modulePtr = nullptr;
    factory->vtbl->CreateInstance(factory, nullptr, &IID_IZalStatModule, &modulePtr);
    Module = static_cast<ZvObject<ZvStatModuleVtbl>*>(modulePtr);
    bool ok = false;
    if (Module) {
        void* counterPtr = nullptr;
        ok = Module->vtbl->GetCounter(Module, &counterPtr) == 0;
        // A counter handed back with a failure result is not used.
        Counter = ok ? static_cast<ZvObject<ZvStatManagerVtbl>*>(counterPtr) : nullptr;
        if (!ok && counterPtr) static_cast<ZvObject<ZvUnknownVtbl>*>(counterPtr)->vtbl->Release(counterPtr);
        ok = ok && Counter != nullptr;
    }
    factory->vtbl->Unknown.Release(factory);
    return ok;
}

bool TStatManager::Count(int32_t eventId, int32_t n) {
    if (Counter) Counter->vtbl->Count(Counter, eventId, n);
    return true;
}

bool TStatManager::Finish() {
    if (Module) Module->vtbl->Finish(Module);
    return true;
}

void CountEvent(int32_t eventId) {
    if (StatManager) StatManager->Count(eventId, 1);
}

}  // namespace zv
