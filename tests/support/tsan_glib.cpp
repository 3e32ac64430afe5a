// ThreadSanitizer builds only. GLib is not built with ThreadSanitizer: the
// order its thread pools and main loop give to the work handed through them
// (a task pushed, then run on a worker; a callback queued, then dispatched on
// the main thread; a pool freed once its tasks are done) is invisible to it,
// and every such hand-off would read as a race. The GLib entry points our
// code uses are wrapped here so that each hand-off also tells
// ThreadSanitizer what it orders; the real functions do the work.
#include <dlfcn.h>
#include <glib.h>
#include <sanitizer/tsan_interface.h>

#include <mutex>
#include <unordered_map>

namespace {

template <class F>
F reelle(const char* nom) {
    static_assert(sizeof(F) == sizeof(void*));
    void* f = dlsym(RTLD_NEXT, nom);
    if (!f) g_error("%s: not found in GLib", nom);
    F resultat;
    __builtin_memcpy(&resultat, &f, sizeof f);
    return resultat;
}

// A callback and its data, as handed to the main loop.
struct Rappel {
    GSourceFunc fonction;
    gpointer donnees;
    GDestroyNotify liberer;
};

gboolean appeler(gpointer p) {
    auto* r = static_cast<Rappel*>(p);
    __tsan_acquire(r);
    const gboolean encore = r->fonction(r->donnees);
    __tsan_release(r);
    return encore;
}

void oublier(gpointer p) {
    auto* r = static_cast<Rappel*>(p);
    __tsan_acquire(r);
    if (r->liberer) r->liberer(r->donnees);
    delete r;
}

Rappel* rappel(GSourceFunc fonction, gpointer donnees, GDestroyNotify liberer) {
    auto* r = new Rappel{fonction, donnees, liberer};
    __tsan_release(r);
    return r;
}

// A pool's own function and data; the pool is freed once its last task has
// released this.
struct Pool {
    GFunc fonction;
    gpointer donnees;
};

std::mutex pools_verrou;
std::unordered_map<GThreadPool*, Pool*> pools;

void executer(gpointer tache, gpointer p) {
    auto* pool = static_cast<Pool*>(p);
    __tsan_acquire(tache);
    pool->fonction(tache, pool->donnees);
    __tsan_release(pool);
}

}  // namespace

extern "C" {

guint g_idle_add_full(gint priorite, GSourceFunc fonction, gpointer donnees,
                      GDestroyNotify liberer) {
    static const auto vraie =
        reelle<guint (*)(gint, GSourceFunc, gpointer, GDestroyNotify)>("g_idle_add_full");
    return vraie(priorite, appeler, rappel(fonction, donnees, liberer), oublier);
}

guint g_idle_add(GSourceFunc fonction, gpointer donnees) {
    return g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, fonction, donnees, nullptr);
}

void g_source_set_callback(GSource* source, GSourceFunc fonction, gpointer donnees,
                           GDestroyNotify liberer) {
    static const auto vraie =
        reelle<void (*)(GSource*, GSourceFunc, gpointer, GDestroyNotify)>("g_source_set_callback");
    // Only idle and timeout sources call a GSourceFunc; the others (a file
    // descriptor's, a child's, a signal's) call theirs with other arguments
    // and are handed on untouched.
    if (source->source_funcs != &g_idle_funcs && source->source_funcs != &g_timeout_funcs)
        return vraie(source, fonction, donnees, liberer);
    vraie(source, appeler, rappel(fonction, donnees, liberer), oublier);
}

GThreadPool* g_thread_pool_new(GFunc fonction, gpointer donnees, gint max, gboolean exclusif,
                               GError** erreur) {
    static const auto vraie =
        reelle<GThreadPool* (*)(GFunc, gpointer, gint, gboolean, GError**)>("g_thread_pool_new");
    auto* p = new Pool{fonction, donnees};
    GThreadPool* pool = vraie(executer, p, max, exclusif, erreur);
    if (!pool) {
        delete p;
        return nullptr;
    }
    std::lock_guard l(pools_verrou);
    pools[pool] = p;
    return pool;
}

gboolean g_thread_pool_push(GThreadPool* pool, gpointer tache, GError** erreur) {
    static const auto vraie =
        reelle<gboolean (*)(GThreadPool*, gpointer, GError**)>("g_thread_pool_push");
    __tsan_release(tache);
    return vraie(pool, tache, erreur);
}

void g_thread_pool_free(GThreadPool* pool, gboolean immediat, gboolean attendre) {
    static const auto vraie =
        reelle<void (*)(GThreadPool*, gboolean, gboolean)>("g_thread_pool_free");
    Pool* p = nullptr;
    {
        std::lock_guard l(pools_verrou);
        if (auto it = pools.find(pool); it != pools.end()) {
            p = it->second;
            pools.erase(it);
        }
    }
    vraie(pool, immediat, attendre);
    if (p && attendre) {
        __tsan_acquire(p);
        delete p;
    }
}

}  // extern "C"
