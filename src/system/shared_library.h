#pragma once

#include <dlfcn.h>

#include <initializer_list>

namespace sonvero {

// Points each function of a library's table at the library's own.
class SymbolFinder {
  public:
    explicit SymbolFinder(void* library) : library_(library) {}
    template <typename Function> void operator()(Function& function, const char* name) {
        function = reinterpret_cast<Function>(::dlsym(library_, name));
        complete_ = complete_ && function != nullptr;
    }
    // False once one was missing.
    bool complete() const { return complete_; }

  private:
    void* library_;
    bool complete_ = true;
};

// The first of `names` that opens, kept open for the run; nullptr when none does.
inline void* openFirstLibrary(std::initializer_list<const char*> names) {
    // Lazily bound: the dozens of libraries FluidSynth brings are not all resolved up front,
    // which would delay the first sound; the calls used are each looked up by dlsym.
    for (const char* name : names)
        if (void* library = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL))
            return library;
    return nullptr;
}

// A library opened at run time rather than at program start, its table filled by `fill`
// (given a SymbolFinder and the table); nullptr when it or one of its calls is missing. Call it
// once per table: the table lives for the run.
template <typename Table, typename Fill>
const Table* openLibrary(std::initializer_list<const char*> names, Fill fill) {
    void* library = openFirstLibrary(names);
    if (library == nullptr)
        return nullptr;
    static Table table;
    SymbolFinder find(library);
    fill(find, table);
    return find.complete() ? &table : nullptr;
}

} // namespace sonvero
