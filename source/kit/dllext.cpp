// Dynamic libraries: load by name, look up entry points, release, and name the file of a module.
//
// Library names are path texts: they are converted to native form (either separator accepted)
// before the loader sees them, and the loader's search rules are the platform layer's (the
// program's directory first, never the current directory for a bare name). Relies on the error
// records and the path rules.
#include <cstring>

#include "dirwalk.h"
#include "kit_error.h"
#include "plat/module.h"
#include "qavkit.h"

KIT_MODULE("dllext")

QAV_API void* T_DllOpen(const char* name) {
    if (name == nullptr) {
        KIT_MARK_ERROR(17400, 100);
        return nullptr;
    }
    kit::NativePath native;
    if (!native.from(name, kit::path_charset_now())) {
        KIT_CAPTURE_ERROR(17463, name);
        return nullptr;
    }
    void* module = plat::module_open(native.text);
    if (module == nullptr) KIT_CAPTURE_ERROR(17463, name);
    return module;
}

QAV_API void* T_DllAttach(void* library, const char* entry) {
    if (library == nullptr) {
        KIT_MARK_ERROR(17400, 101);
        return nullptr;
    }
    if (entry == nullptr) {
        KIT_MARK_ERROR(17400, 101);
        return nullptr;
    }
    void* address = plat::module_symbol(library, entry);
    if (address == nullptr) KIT_CAPTURE_ERROR(17464, entry);
    return address;
}

QAV_API PFN_AnyFunc T_DllLink(void* library, const char* entry) {
    return reinterpret_cast<PFN_AnyFunc>(T_DllAttach(library, entry));
}

QAV_API void T_DllClose(void* library) { plat::module_close(library); }

QAV_API int32_t T_DllTrace(const void* address, const char* module, char* file_name, uint32_t size) {
    if (file_name == nullptr || size == 0) {
        KIT_MARK_ERROR(17400, 102);
        return -1;
    }
    size_t length = 0;
    if (module != nullptr && *module != '\0') {
        void* library = T_DllOpen(module);
        if (library == nullptr) return -1;
        length = plat::module_path(library, file_name, size);
        if (length == 0) KIT_CAPTURE_ERROR(17907, nullptr);
        T_DllClose(library);
    } else if (address != nullptr) {
        if (!plat::module_path_of_address(address, file_name, size, &length)) {
            if (plat::last_error() == 0) {
                KIT_SET_ERROR(17908, nullptr);
                return -1;
            }
            KIT_CAPTURE_ERROR(17907, nullptr);
            length = 0;
        }
    } else {
        KIT_MARK_ERROR(17400, 103);
        return -1;
    }
    if (length == 0) {
        file_name[0] = '\0';
        return -1;
    }
    // The name is terminated at its length, or cut at size - 1 (the layer has done both).
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}
