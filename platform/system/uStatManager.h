#pragma once
// Feature-use counting through the maker's statistics library.
//
// The library is an optional plug-in, "zsUtils_x4.so" in the program folder. It exports the
// class-object entry of a COM server and hands out objects as plain C vtables: every object is a
// pointer to a table of function pointers, the three IUnknown methods first. Without the plug-in,
// or with one that refuses any step, counting is silently off.

#include <cstdint>
#include <string>

namespace zv {

struct ZvGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
bool operator==(const ZvGuid& a, const ZvGuid& b);

// The statistics object's class, the class factory interface and the statistics module interface.
extern const ZvGuid CLSID_ZalStat;
extern const ZvGuid IID_IClassFactory;
extern const ZvGuid IID_IZalStatModule;

using ZvHResult = int32_t;

// The C layout of the objects the plug-in hands out.
extern "C" {
struct ZvUnknownVtbl {
    ZvHResult (*QueryInterface)(void* self, const ZvGuid* iid, void** out);
    uint32_t (*AddRef)(void* self);
    uint32_t (*Release)(void* self);
};
struct ZvClassFactoryVtbl {
    ZvUnknownVtbl Unknown;
    ZvHResult (*CreateInstance)(void* self, void* outer, const ZvGuid* iid, void** out);
    ZvHResult (*LockServer)(void* self, int32_t lock);
};
struct ZvStatModuleVtbl {
    ZvUnknownVtbl Unknown;
    ZvHResult (*GetCounter)(void* self, void** counter);  // fills an IZalStatManager reference
    ZvHResult (*Finish)(void* self);
};
struct ZvStatManagerVtbl {
    ZvUnknownVtbl Unknown;
    ZvHResult (*Count)(void* self, int32_t eventId, int32_t n);
};
// The plug-in's entry, exported under this name.
using ZvDllGetClassObject = ZvHResult (*)(const ZvGuid* clsid, const ZvGuid* iid, void** out);
}

// An object: its first member points at its table.
template <typename Vtbl>
struct ZvObject {
    const Vtbl* vtbl;
};

class TStatManager {
public:
    TStatManager() = default;
    ~TStatManager();
    TStatManager(const TStatManager&) = delete;
    TStatManager& operator=(const TStatManager&) = delete;

    // Loads the plug-in from the program folder and obtains the counter; true when it did.
    bool Init();
    // The same from a given file (tests load their own plug-ins).
    bool InitFrom(const std::string& libraryPath);
    // Passes the event to the counter when there is one; always true.
    bool Count(int32_t eventId, int32_t n);
    // Tells the statistics object to finish when there is one; always true.
    bool Finish();
    bool Counting() const { return Counter != nullptr; }

    void* DllHandle = nullptr;
    ZvObject<ZvStatModuleVtbl>* Module = nullptr;
    ZvObject<ZvStatManagerVtbl>* Counter = nullptr;
};

// The program's one counter, made by the first instance and kept to the end of the process.
extern TStatManager* StatManager;
// StatManager->Count(eventId, 1) when the counter exists; the window's commands call this.
void CountEvent(int32_t eventId);

}  // namespace zv
