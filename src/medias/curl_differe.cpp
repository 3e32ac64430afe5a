// libcurl, loaded the first time it is used rather than with the program.
//
// The application talks HTTP with libcurl only after its window is up (the
// engine's relay, the update check). Linked in, Debian's libcurl and what it
// brings (GnuTLS, LDAP, SASL, SSH, RTMP and their own dependencies: a dozen
// libraries) were loaded and relocated before main, in every start: a few
// milliseconds of it and a few MiB that no window needs. These definitions
// stand in for the functions this program calls; the first one loads the
// library and makes its global set-up (so no caller does), and each then
// calls the library's own.
//
// Each option of curl_easy_setopt takes one argument whose type follows from
// the option's number (the ranges of curl.h's CURLOPTTYPE_*), as libcurl
// itself reads it; every piece of information of curl_easy_getinfo takes a
// pointer.

// Not the header's type-checking macros: these are the functions themselves.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Curl {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;

    bool complete() const {
        return global_init && easy_init && easy_setopt && easy_perform && easy_cleanup &&
               easy_getinfo && easy_strerror && slist_append && slist_free_all;
    }
};

template <typename F>
void find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
}

// The library, loaded once (kept for the life of the process) and its global
// set-up made with it, which is not safe to race with the first handles of
// several threads; every member null when it cannot be loaded whole.
const Curl& curl() {
    static Curl loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        Curl c;
        find(library, "curl_global_init", c.global_init);
        find(library, "curl_easy_init", c.easy_init);
        find(library, "curl_easy_setopt", c.easy_setopt);
        find(library, "curl_easy_perform", c.easy_perform);
        find(library, "curl_easy_cleanup", c.easy_cleanup);
        find(library, "curl_easy_getinfo", c.easy_getinfo);
        find(library, "curl_easy_strerror", c.easy_strerror);
        find(library, "curl_slist_append", c.slist_append);
        find(library, "curl_slist_free_all", c.slist_free_all);
        if (c.complete() && c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) loaded = c;
    });
    return loaded;
}

}  // namespace

extern "C" {

CURL* curl_easy_init() {
    const Curl& c = curl();
    return c.easy_init ? c.easy_init() : nullptr;
}

// A handle only comes from curl_easy_init: where there is one, the library is
// loaded.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const Curl& c = curl();
    if (!c.easy_setopt) return CURLE_FAILED_INIT;
    va_list argument;
    va_start(argument, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = c.easy_setopt(handle, option, va_arg(argument, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = c.easy_setopt(handle, option, va_arg(argument, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        code = c.easy_setopt(handle, option, va_arg(argument, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = c.easy_setopt(handle, option, va_arg(argument, curl_off_t));
    } else {
        code = c.easy_setopt(handle, option, va_arg(argument, void*));
    }
    va_end(argument);
    return code;
}

CURLcode curl_easy_perform(CURL* handle) {
    const Curl& c = curl();
    return c.easy_perform ? c.easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    const Curl& c = curl();
    if (c.easy_cleanup) c.easy_cleanup(handle);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const Curl& c = curl();
    if (!c.easy_getinfo) return CURLE_FAILED_INIT;
    va_list argument;
    va_start(argument, info);
    const CURLcode code = c.easy_getinfo(handle, info, va_arg(argument, void*));
    va_end(argument);
    return code;
}

const char* curl_easy_strerror(CURLcode code) {
    const Curl& c = curl();
    return c.easy_strerror ? c.easy_strerror(code) : "libcurl introuvable";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Curl& c = curl();
    return c.slist_append ? c.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    const Curl& c = curl();
    if (c.slist_free_all) c.slist_free_all(list);
}

}  // extern "C"
